#!/usr/bin/env bash
# The cost of --interval 1s: tamrok's single-stream write, rewrite, read and re-read of a 1 GiB
# file in 4 KiB records on tmpfs, with and without the option (both with --results), as pairs
# run back to back (each side first in every other pair); and the same with --latency on both sides, against --latency alone. Prints
# each pass's median rate of 5 pairs and the median of the pairs' ratios.
# Run: bench/interval_bench.sh BUILD_DIR [TMPFS_DIR] [PAIRS]
set -eu
build=${1:?build directory}
dir=${2:-/dev/shm}
pairs=${3:-5}
tamrok="$build/tamrok"
work=$(mktemp -d "$dir/interval_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The rates of the four passes of one run, from its results file, one per line.
rates() {
    "$tamrok" -i0 -i1 -s 1g -r 4k -f "$work/f" --results "$work/r.json" "$@" >/dev/null 2>&1
    python3 -c 'import json,sys; [print(f["test"], f["value"]) for f in json.load(open(sys.argv[1]))["figures"]]' \
        "$work/r.json"
}

compare() {
    local label=$1
    shift
    local base=("$@") with=("$@" --interval 1s)
    : >"$work/pairs"
    for p in $(seq "$pairs"); do
        # Each side goes first in every other pair: the second run of a pair meets the first
        # one's freed pages.
        if [ $((p % 2)) -eq 1 ]; then
            rates "${base[@]}" >"$work/a"
            rates "${with[@]}" >"$work/b"
        else
            rates "${with[@]}" >"$work/b"
            rates "${base[@]}" >"$work/a"
        fi
        paste "$work/a" "$work/b" >>"$work/pairs"
    done
    python3 - "$label" "$work/pairs" <<'PY'
import statistics, sys
label, path = sys.argv[1], sys.argv[2]
by_test = {}
for line in open(path):
    t, a, t2, b = line.split()
    by_test.setdefault(t, []).append((float(a), float(b)))
for t, rows in by_test.items():
    a = statistics.median(r[0] for r in rows)
    b = statistics.median(r[1] for r in rows)
    ratio = statistics.median(r[1] / r[0] for r in rows)
    print(f"{label:26} {t:8} without {a:12.0f} KB/s  with --interval 1s {b:12.0f} KB/s  "
          f"median ratio {ratio:.4f} ({(ratio - 1) * 100:+.2f} %)")
PY
}

compare "plain"
compare "with --latency" --latency
