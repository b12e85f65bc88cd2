#!/usr/bin/env bash
# fsbench-plot on the CSV of a real small sweep, throughput run and ketrel run: a PNG and an SVG
# per chart, non-empty and of the size asked for.
set -u
src=${SOURCE_DIR:?}
command -v gnuplot >/dev/null || { echo "SKIP: gnuplot is not installed (scripts/test-deps installs it)"; exit 77; }
work=$(mktemp -d /tmp/fsbench-plot-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
"$TAMROK_BIN" --results sweep.csv -a -n 64 -g 256 -i 0 -i 1 -f "$work/s.tmp" >/dev/null 2>&1 || fail "sweep"
"$TAMROK_BIN" --results tp.csv -l 1 -u 2 -i 0 -+n -s 64 -r 16 -F "$work/a" "$work/b" >/dev/null 2>&1 || fail "throughput"
mkdir tree && "$KETREL_BIN" --results k.csv -l 1 -u 2 -d tree >/dev/null 2>&1 || fail "ketrel"

png_size() { /usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$1"; }
expect() {  # csv, chart names...
    local csv=$1
    shift
    "$src/scripts/fsbench-plot" --size 640x480 "$csv" charts >plot.log 2>&1 || { cat plot.log; fail "plot $csv"; }
    for chart in "$@"; do
        [ -s "charts/$chart.png" ] && [ -s "charts/$chart.svg" ] || { fail "$chart not drawn"; continue; }
        [ "$(png_size "charts/$chart.png")" = 640x480 ] || fail "$chart.png is $(png_size "charts/$chart.png")"
        grep -q 'width="640"' "charts/$chart.svg" && grep -q 'height="480"' "charts/$chart.svg" ||
            fail "$chart.svg size"
        grep -q "$chart.png" plot.log || fail "$chart not named"
    done
}
expect sweep.csv tamrok-write tamrok-rewrite tamrok-read tamrok-re-read
expect tp.csv tamrok-throughput
expect k.csv ketrel-ops
# A file that is not a results CSV is refused with a clear line.
echo "a,b" > other.csv
out=$("$src/scripts/fsbench-plot" other.csv charts 2>&1); status=$?
[ $status -eq 1 ] && [ "$out" = "fsbench-plot: 'other.csv' is not a results CSV of tamrok or ketrel" ] ||
    fail "not a results CSV: status $status, '$out'"
[ "$failures" -eq 0 ] && echo "charts drawn for sweep, throughput and ketrel"
exit $((failures > 0))
