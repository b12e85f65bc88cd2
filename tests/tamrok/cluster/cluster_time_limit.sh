#!/usr/bin/env bash
# --time-limit in a cluster run on two namespace hosts: each client stops its initial write at
# the limit (from its master's go), the phases after it read and rewrite only what each client
# wrote (the run ends with 0: no short read), and the results file says which phases the limit
# stopped. A client's count of the write may stop before its writes do: the first client at its
# limit stone-walls the others, which write on to their own limits.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export TAMROK_BIN=${TAMROK_BIN:?TAMROK_BIN not set}
. "$here/support/hosts.sh"
. "$here/support/cluster_run.sh"
hosts_setup 2
export TAMROK_CLUSTER_WAIT=20 TAMROK_CLUSTER_GRACE=2
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
h1=${HOSTS_NAMES[0]} h2=${HOSTS_NAMES[1]}

# Files of 8 GB each could never be written in half a second: the limit must stop the write.
shm=$(mktemp -d /dev/shm/cluster_time_limit.XXXXXX)
hosts_at_exit "rm -rf '$shm'"
cluster_run limited nsrsh "$h1 $shm/w1
$h2 $shm/w2" -t 2 -i 0 -i 1 -i 2 -s 8g -r 64k --time-limit 0.5 --results results.json
grep -q 'Children see throughput for  2 initial writers' "$RUN_DIR/out" ||
    fail "limited: no initial-write summary"
/usr/bin/python3 - "$RUN_DIR/results.json" <<'PY' || fail "limited: results file"
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["settings"]["time_limit_s"] == 0.5, doc["settings"]["time_limit_s"]
phases = {f["test"]: f for f in doc["figures"] if f["mode"] == "throughput"}
write = phases["write"]
assert write["time_limit"] == {"limit_s": 0.5, "hit": True, "stonewall": "time"}, write["time_limit"]
# Every client wrote for the limit, far less than its file.
assert all(0 < w["amount"] < 8 * 1024 * 1024 for w in write["per_worker"]), write["per_worker"]
# The phases after it ran to their ends without a short read (the run ended with 0).
for test in ("rewrite", "read", "re-read", "random read", "random write"):
    assert phases[test]["time_limit"]["limit_s"] == 0.5, phases[test]
PY
[ "$failures" -eq 0 ] && echo "a cluster run stops each client at the time limit and reads only what was written"
exit $((failures > 0))
