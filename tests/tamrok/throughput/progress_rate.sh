#!/usr/bin/env bash
# --progress with --interval on a terminal: while a throughput phase runs, the line is redrawn
# after every interval with the last interval's rate beside the remaining time, on standard
# error only; without --interval the line has no rate.
set -u
TAMROK_BIN=${TAMROK_BIN:?TAMROK_BIN not set}
command -v script >/dev/null || { echo "skipped: no script(1) for a terminal"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

run() {  # NAME ARGS...: the terminal's text in $dir/NAME.tty, standard output in $dir/NAME.out
    local name=$1
    shift
    # A compute delay per record and the limit keep the write going for a second on any machine.
    (cd "$dir" && script -qfec "stty cols 200; '$TAMROK_BIN' -t 2 -i 0 -s 256m -r 64k -J 2 \
        -F $dir/a $dir/b --time-limit 1 --progress $* >$dir/$name.out" /dev/null) |
        tr '\r' '\n' >"$dir/$name.tty"
    grep -q 'Children see throughput for  2 initial writers' "$dir/$name.out" ||
        fail "$name: no summary"
}

run rate --interval 200ms --results r.json
grep -Eq 'Initial write \(1 of 2\), elapsed [0-9]+s(, about [0-9a-z]+ left)?, last 0.2s at [0-9]+\.[0-9] MB/s$' \
    "$dir/rate.tty" || fail "rate: no line with the last interval's rate: $(cat -v "$dir/rate.tty" | head -c 600)"
grep -q 'last 0.2s' "$dir/rate.out" && fail "rate: the rate on standard output"

run plain
grep -q 'Initial write (1 of 2)' "$dir/plain.tty" || fail "plain: no progress line"
grep -q 'last ' "$dir/plain.tty" && fail "plain: a rate without --interval"

[ "$failures" -eq 0 ] && echo "the progress line shows the last interval's rate"
exit $((failures > 0))
