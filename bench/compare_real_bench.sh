#!/usr/bin/env bash
# fsbench-compare on real repeated runs: tamrok (write, rewrite, read, re-read of a 512 MiB file)
# and ketrel (force factor 10) each run twice with --repeat 8 on one CPU, the second time as
# it was (status 0 expected: no change), and again with a CPU hog pinned beside it on the same
# CPU (status 1 expected: slower). The passes are long enough (tens of milliseconds) for the
# scheduler to share the CPU within them; the dirty pages of one run are written back before the
# next. Prints the comparisons and their status; never a test, the machine decides (another load
# on that CPU makes the plain pair differ too).
# Usage: bench/compare_real_bench.sh BUILD_DIR [DIR [CPU]]   (defaults $TMPDIR or /tmp, the last CPU)
set -u
build=$(cd "${1:?usage: $0 BUILD_DIR [DIR [CPU]]}" && pwd) || exit 1
dir=${2:-${TMPDIR:-/tmp}}
cpu=${3:-$(($(nproc) - 1))}
work=$(mktemp -d "$dir/compare-real-XXXXXX")
hog=
cleanup() {
    [ -n "$hog" ] && kill "$hog" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

tamrok_run() {  # RESULTS
    sync
    taskset -c "$cpu" "$build/tamrok" --repeat 8 --repeat-pause 0 --results "$1" -i 0 -i 1 -s 512m -r 1m \
        -f "$work/tamrok.file" >/dev/null 2>&1 || echo "tamrok run for $1 failed"
}
ketrel_run() {  # RESULTS
    mkdir -p "$work/tree"
    sync
    taskset -c "$cpu" "$build/ketrel" --repeat 8 --repeat-pause 0 --results "$1" -f 10 -d "$work/tree" \
        >/dev/null 2>&1 || echo "ketrel run for $1 failed"
}
compare() {  # WHAT WANT BASE NEW
    echo "== $1 (status $2 expected)"
    "$build/fsbench-compare" "$3" "$4"
    echo "status $?"
    echo
}
with_hog() {  # COMMAND...
    taskset -c "$cpu" sh -c 'while :; do :; done' &
    hog=$!
    "$@"
    kill "$hog"
    wait "$hog" 2>/dev/null
    hog=
}

echo "runs pinned to CPU $cpu in $work"
tamrok_run tamrok-base.json
tamrok_run tamrok-same.json
with_hog tamrok_run tamrok-hog.json
ketrel_run ketrel-base.json
ketrel_run ketrel-same.json
with_hog ketrel_run ketrel-hog.json

compare "tamrok, the same settings twice" 0 tamrok-base.json tamrok-same.json
compare "tamrok, a CPU hog beside the second run" 1 tamrok-base.json tamrok-hog.json
compare "ketrel, the same settings twice" 0 ketrel-base.json ketrel-same.json
compare "ketrel, a CPU hog beside the second run" 1 ketrel-base.json ketrel-hog.json
