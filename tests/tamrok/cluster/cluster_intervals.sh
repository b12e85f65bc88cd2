#!/usr/bin/env bash
# --interval in a cluster run on two namespace hosts: each client's series comes back after its
# phase, on the master's clock. Per figure: both hosts' series, the same interval length, starts
# within one interval of each other, each summing exactly to its client's amount and records,
# the figure's series their exact merge (histograms too), and the clock offset of each client.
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

shm=$(mktemp -d /dev/shm/cluster_intervals.XXXXXX)
hosts_at_exit "rm -rf '$shm'"

check() {  # NAME: the results file of the run
    /usr/bin/python3 - "$RUN_DIR/results.json" "$h1" "$h2" <<'PY' || fail "$1: results file"
import json, sys
doc = json.load(open(sys.argv[1]))
hosts = set(sys.argv[2:])
assert doc["settings"]["interval_s"] == 0.1, doc["settings"]
phases = [f for f in doc["figures"] if f["mode"] == "throughput"]
assert phases, doc["figures"]
for f in phases:
    agg = f["intervals"]
    workers = f["per_worker"]
    assert {w["host"] for w in workers} == hosts, [w["host"] for w in workers]
    for w in workers:
        s = w["intervals"]
        assert s["interval_s"] == agg["interval_s"] == 0.1, (s["interval_s"], agg["interval_s"])
        assert abs(s["start_s"] - agg["start_s"]) < 0.1, (s["start_s"], agg["start_s"])
        assert s["count"] == agg["count"] == len(s["amount"]), (s["count"], agg["count"])
        assert sum(s["amount"]) == round(w["amount"]) * 1024, (f["test"], sum(s["amount"]), w["amount"])
        assert sum(s["records"]) * 64 == round(w["amount"]), (f["test"], sum(s["records"]), w["amount"])
        assert isinstance(w["clock_offset_s"], float) and abs(w["clock_offset_s"]) < 0.05, w
    for k in range(agg["count"]):
        assert agg["amount"][k] == sum(w["intervals"]["amount"][k] for w in workers)
        assert agg["records"][k] == sum(w["intervals"]["records"][k] for w in workers)
        merged = {}
        for w in workers:
            for b, low, n in w["intervals"]["buckets"][k]:
                merged[b] = merged.get(b, 0) + n
        assert merged == {b: n for b, low, n in agg["buckets"][k]}, (f["test"], k)
        # Records behind a stone wall are timed, not counted.
        assert sum(merged.values()) >= agg["records"][k], (f["test"], k)
    assert sum(agg["amount"]) == sum(round(w["amount"]) for w in workers) * 1024
    assert agg["count"] >= 1
limited = [f for f in phases if f["test"] == "write" and "time_limit" in f]
for f in limited:
    assert f["intervals"]["count"] >= 3, f["intervals"]["count"]
PY
}

# A write of 8 GB per client stopped at 0.5 s spans several intervals; the phases after it
# read what was written.
cluster_run limited nsrsh "$h1 $shm/w1
$h2 $shm/w2" -t 2 -i 0 -i 1 -s 8g -r 64k --time-limit 0.5 --interval 100ms --latency \
    --results results.json
check limited

# Two clients on one host and one on the other, without a limit.
cluster_run plain nsrsh "$h1 $shm/p1
$h1 $shm/p2
$h2 $shm/p3" -t 3 -i 0 -i 2 -s 16m -r 64k --interval 100ms --latency --results results.json
check plain

[ "$failures" -eq 0 ] && echo "a cluster run's clients send their series back, aligned on the master's clock"
exit $((failures > 0))
