#!/usr/bin/env bash
# A full file system under the io_uring engine, single-stream and in a throughput worker, beside
# the same run with the calls: the same status, the same message (the first record that did
# not fit, "No space left on device"), and no test file left. A tmpfs of 1 MB in a private
# mount namespace is the file system (root only).
set -u
[ "$(id -u)" -eq 0 ] || { echo "skipped: a private tmpfs needs root"; exit 77; }
bin=${TAMROK_BIN:?}
"$bin" -i 0 -s 64 -r 4 -+s --engine io_uring >/dev/null 2>&1
[ $? -eq 232 ] && { echo "skipped: built without liburing"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
unshare -m --propagation private bash -c '
    mount -t tmpfs -o size=1m tamrok-full "$1" || exit 77
    cd "$1"
    run() {
        "$2" "${@:3}" -s 2m -r 4 >out 2>err
        echo "$1 status $?"
        grep -A1 "Error writing block" out
        ls | grep -v "^out$\|^err$"
    }
    for engine in "" "--engine io_uring --iodepth 8"; do
        run "single $engine" "$2" -i 0 $engine
        run "worker $engine" "$2" -t 1 -i 0 $engine
    done
' _ "$dir" "$bin" >"$dir/seen"
status=$?
[ $status -eq 77 ] && { echo "skipped: no tmpfs mount here"; exit 77; }
failed=0
expect() {
    grep -qxF -- "$1" "$dir/seen" || { echo "FAIL: missing line: $1"; failed=1; }
}
expect "single  status 223"
expect "single --engine io_uring --iodepth 8 status 223"
expect "worker  status 127"
expect "worker --engine io_uring --iodepth 8 status 127"
expect "write: No space left on device"
# Both forms name the same record, the first that did not fit, and the same descriptor.
blocks=$(grep '^Error writing block' "$dir/seen")
[ "$(echo "$blocks" | wc -l)" -eq 4 ] || { echo "FAIL: not four write errors"; failed=1; }
[ "$(echo "$blocks" | sed -n 1p)" = "$(echo "$blocks" | sed -n 3p)" ] || { echo "FAIL: single-stream blocks differ"; failed=1; }
[ "$(echo "$blocks" | sed -n 2p)" = "$(echo "$blocks" | sed -n 4p)" ] || { echo "FAIL: worker blocks differ"; failed=1; }
# Nothing but out and err is left behind.
[ "$(grep -vc 'status\|Error writing\|^write:' "$dir/seen")" -eq 0 ] || { echo "FAIL: files left"; failed=1; }
[ $failed -eq 0 ] || cat "$dir/seen"
exit $failed
