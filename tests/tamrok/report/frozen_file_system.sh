#!/usr/bin/env bash
# A loop-mounted ext4 frozen (fsfreeze) for 2 s in the middle of a write pass slowed to a few
# seconds by a compute delay: with --interval the series shows intervals of nothing at the
# time of the freeze and a p99 of about the freeze after it, in a single stream and in each of
# 4 workers. Needs root (skipped with the reason otherwise).
set -euo pipefail
tamrok=${TAMROK_BIN:?TAMROK_BIN names the tamrok binary}
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../data/support/loop_fs.sh"
loop_fs_setup tamrok_frozen fsfreeze python3 timeout

cat >"$work/inner.sh" <<'EOF2'
set -euo pipefail
work=$1 mp=$2 tamrok=$3
mount --bind "$work/fstab" /etc/fstab
if ! mount "$mp" 2>"$work/mount.err"; then
    echo "initial mount failed: $(cat "$work/mount.err")"
    exit 77
fi
# case NAME FILE-TO-WATCH TAMROK-ARGS...: runs tamrok, freezes the file system once the file
# has 64 KB, thaws it 2 s later from a process of its own (a frozen writer cannot be killed).
freeze_case() {
    local name=$1 watch=$2
    shift 2
    timeout 300 "$tamrok" "$@" --latency --interval 100ms --results "$work/$name.json" \
        >"$work/$name.out" 2>&1 &
    local pid=$!
    local waited=0
    while [ "$(stat -c %s "$watch" 2>/dev/null || echo 0)" -lt 65536 ] && [ $waited -lt 6000 ]; do
        sleep 0.01
        waited=$((waited + 1))
    done
    (fsfreeze -f "$mp"; sleep 2; fsfreeze -u "$mp") &
    local thaw=$!
    wait "$thaw"
    wait "$pid" || echo "$name: tamrok ended with $?" >>"$work/failures"
}
freeze_case single "$mp/f" -i0 -s 2m -r 4k -J 5 -f "$mp/f"
freeze_case workers "$mp/w0" -i0 -t 4 -s 2m -r 4k -J 5 -F "$mp/w0" "$mp/w1" "$mp/w2" "$mp/w3"
rm -f "$mp"/f "$mp"/w?
umount "$mp"
EOF2

loop_fs_run_inner
[ ! -s "$work/failures" ] || { cat "$work/failures"; exit 1; }
python3 - "$work" <<'EOF2'
import json, sys
work = sys.argv[1]
bad = []

def frozen(series, what):
    records, p99 = series["records"], series["p99_ns"]
    first = next(k for k, r in enumerate(records) if r)
    last = max(k for k, r in enumerate(records) if r)
    gap = longest = 0
    for r in records[first:last + 1]:
        gap = gap + 1 if r == 0 else 0
        longest = max(longest, gap)
    # 2 s of 100 ms intervals; the write blocked through the freeze ends after it.
    if longest < 15:
        bad.append(f"{what}: no run of 15 empty intervals in {records}")
    if max(p for p in p99 if p is not None) < 1_500_000_000:
        bad.append(f"{what}: no interval p99 of the freeze: {p99}")

single = json.load(open(f"{work}/single.json"))["figures"][0]
frozen(single["intervals"], "single write")
workers = json.load(open(f"{work}/workers.json"))["figures"][0]
frozen(workers["intervals"], "throughput write")
for w in workers["per_worker"]:
    frozen(w["intervals"], f"worker {w['slot']}")
print("\n".join(bad) or "frozen intervals seen")
sys.exit(1 if bad else 0)
EOF2
