#!/usr/bin/env bash
# A cluster run of three clients on three namespace hosts (-t 3 -i 0 -i 1 -R -+u) prints the same
# summary lines, result rows and report as a local run of the same size, keeps each client's
# file in that client's working directory while the phases run, and leaves no file and no
# process behind. Its results file names each slot's host and working directory, the file
# system its client wrote to (one slot on a tmpfs), the times each client measured, and each
# phase's concurrent rate.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export TAMROK_BIN=${TAMROK_BIN:?TAMROK_BIN not set}
. "$here/support/hosts.sh"
. "$here/support/cluster_run.sh"
hosts_setup 3
export TAMROK_CLUSTER_WAIT=20 TAMROK_CLUSTER_GRACE=2
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
h1=${HOSTS_NAMES[0]} h2=${HOSTS_NAMES[1]} h3=${HOSTS_NAMES[2]}
sizes=(-t 3 -i 0 -i 1 -s 1m -r 64k -R -+u)

mkdir -p "$HOSTS_DIR/local"
(cd "$HOSTS_DIR/local" && timeout 120 "$TAMROK_BIN" "${sizes[@]}" >out 2>err) ||
    fail "local run: exit status $?"

# Slot 0 works on a tmpfs, the others beside the master's directory: the results name the file
# system each client wrote to, not the master's.
shm=$(mktemp -d /dev/shm/cluster_runs.XXXXXX)
hosts_at_exit "rm -rf '$shm'"
cluster_run three-hosts nsrsh "$h1 $shm/w1
$h2 w2
$h3 w3" "${sizes[@]}" --results results.json
if ! diff <(cluster_shape "$HOSTS_DIR/local/out") <(cluster_shape "$RUN_DIR/out") >"$RUN_DIR/diff"; then
    fail "three-hosts: the output differs in shape from the local run's:"
    cat "$RUN_DIR/diff"
fi
grep -q 'Children see throughput for  3 initial writers' "$RUN_DIR/out" ||
    fail "three-hosts: no initial-write summary for 3 writers"
[ "$(grep -c 'Test running:' "$RUN_DIR/out")" -eq 4 ] || fail "three-hosts: not 4 measured phases"
grep -q 'Parent sees' "$RUN_DIR/out" && fail "three-hosts: a cluster master printed a parent line"
cluster_seen three-hosts "$shm/w1" "tamrok.DUMMY.0"
for i in 2 3; do cluster_seen three-hosts w$i "tamrok.DUMMY.$((i - 1))"; done
workdirs=("$shm/w1" "$RUN_DIR/w2" "$RUN_DIR/w3")
types=()
for w in "${workdirs[@]}"; do types+=("$(findmnt -n -o FSTYPE --target "$w" | head -n 1)"); done
/usr/bin/python3 - "$RUN_DIR/results.json" "$h1 $h2 $h3" "${workdirs[*]}" "${types[*]}" <<'PY' || fail "three-hosts: results file"
import json, os, sys
doc = json.load(open(sys.argv[1]))
hosts, workdirs, types = (a.split() for a in sys.argv[2:5])
slots = doc["cluster"]["slots"]
assert [s["host"] for s in slots] == hosts, slots
assert [s["workdir"] for s in slots] == workdirs, slots
# Each slot's file system as its client saw it; the master wrote no test file.
for s, w, t in zip(slots, workdirs, types):
    d = s["test_directory"]
    assert d["path"] == os.path.realpath(w) and d["fs_type"] == t, (d, w, t)
    assert d["free_bytes"] > 0 and d["block_size"] > 0 and d["mount_point"], d
assert doc["cluster"]["fs_type"] == ", ".join(dict.fromkeys(types)), (doc["cluster"]["fs_type"], types)
assert all(v is None for v in doc["host"]["test_directory"].values()), doc["host"]["test_directory"]
phases = [f for f in doc["figures"] if f["mode"] == "throughput"]
assert [f["test"] for f in phases] == ["write", "rewrite", "read", "re-read"], phases
for f in phases:
    assert f["parent_value"] is None, f
    assert f["concurrent_value"] is not None and f["concurrent_value"] > 0, f
    assert [w["host"] for w in f["per_worker"]] == hosts, f
    assert all(w["wall_s"] > 0 and w["cpu_s"] is not None for w in f["per_worker"]), f
PY

[ "$failures" -eq 0 ] && echo "a cluster run on three hosts matches the local run and leaves nothing behind"
exit $((failures > 0))
