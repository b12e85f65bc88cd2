#!/usr/bin/env bash
# --time-limit 2: how far past the limit each limited pass or phase ends (goal: within 50 ms),
# on a tmpfs, with files far larger than 2 s of writing:
#  - single stream (-i 0 -i 1 -i 2 -i 3 -i 5 -i 6 -i 7): each limited pass's own timed span;
#  - 16 worker processes and 16 worker threads (-i 0 -i 1 -+u): the driver's phase time (from
#    the release to the last worker's end) and, for processes, the longest worker's own span;
#  - 16 cluster clients on 8 namespace hosts (needs root): the master's phase time (from the
#    release to the last result).
# Prints one line per limited figure: its name, the limit and how far past it it ended. The
# phase times include the flush and close of the files after the workers' spans (the fsync of
# what 16 workers wrote in the limit on a disk takes long): the workers' own spans show the
# stop. The files go to DIR (default: a directory on the disk under /var/tmp; a tmpfs would have
# to hold what 16 workers write in the limit).
#   bench/time_limit_bench.sh [BUILD_DIR [SECONDS [DIR]]]   (defaults: build 2 /var/tmp)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
limit=${2:-2}
bin=$build/tamrok
[ -x "$bin" ] || { echo "build tamrok in $build first"; exit 1; }
shm=$(mktemp -d "${3:-/var/tmp}/time_limit_bench.XXXXXX")
trap 'rm -rf "$shm"' EXIT

# overruns RESULTS: one line per figure the limit stopped.
overruns() {
    /usr/bin/python3 - "$1" "$limit" <<'PY'
import json, sys
doc, limit = json.load(open(sys.argv[1])), float(sys.argv[2])
for f in doc["figures"]:
    t = f.get("time_limit")
    if not t or not t["hit"]:
        continue
    name = f["phase"] if f["mode"] == "throughput" else f["test"]
    line = "  %-16s limit %.3f s  past it: %7.1f ms" % (name, limit, (f["wall_s"] - limit) * 1000)
    # A worker thread's CPU time is its process's, which its span is raised to.
    threads = doc["settings"]["workers_are"] == "threads"
    walls = [w["wall_s"] for w in f.get("per_worker", []) if w.get("wall_s") and not threads]
    if walls:
        line += "  (longest worker's own span: %7.1f ms past)" % ((max(walls) - limit) * 1000)
    print(line)
PY
}

echo "single stream, 16 GB file, 4 KB records:"
(cd "$shm" && "$bin" -i 0 -i 1 -i 2 -i 3 -i 5 -i 6 -i 7 -s 16g -r 4 -f "$shm/single" \
    --time-limit "$limit" --results single.json >/dev/null 2>&1) || echo "  run failed"
overruns "$shm/single.json"
for kind in processes threads; do
    thread=()
    [ "$kind" = threads ] && thread=(-T)
    echo "16 worker $kind, 4 GB files, 4 KB records:"
    (cd "$shm" && "$bin" -t 16 "${thread[@]}" -i 0 -i 1 -s 4g -r 4 -+u --time-limit "$limit" \
        --results "$kind.json" >/dev/null 2>&1) || echo "  run failed"
    overruns "$shm/$kind.json"
    rm -f "$shm"/tamrok.DUMMY.*
done

if [ "$(id -u)" -ne 0 ]; then
    echo "16 cluster clients: skipped (needs root for the namespace hosts)"
    exit 0
fi
. "$here/../tests/tamrok/cluster/support/hosts.sh"
hosts_setup 8
hosts_at_exit "rm -rf '$shm'"
export TAMROK_CLUSTER_WAIT=60
: >"$shm/clients"
for slot in $(seq 0 15); do
    mkdir -p "$shm/c$slot"
    echo "${HOSTS_NAMES[$((slot % 8))]} $shm/c$slot $bin" >>"$shm/clients"
done
echo "16 cluster clients on 8 hosts, 4 GB files, 4 KB records:"
(cd "$shm" && RSH=$HOSTS_NSRSH timeout 300 "$HOSTS_ON" "$HOSTS_MASTER" env RSH="$HOSTS_NSRSH" \
    "$bin" -+m clients -t 16 -i 0 -i 1 -s 4g -r 4 --time-limit "$limit" \
    --results cluster.json >/dev/null 2>&1) || echo "  run failed"
overruns "$shm/cluster.json"
