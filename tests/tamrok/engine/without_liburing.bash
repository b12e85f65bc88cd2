#!/usr/bin/env bash
# A tamrok built without liburing (scripts/test makes one with -DFSBENCH_IO_URING=OFF): the
# engine's options are refused with their own status before any test, and everything else
# runs as in any build. Not a ctest script: the ordinary build has the engine.
set -u
bin=$(realpath "${TAMROK_BIN:?}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failed=0
"$bin" -i 0 -s 64 -r 4 --engine io_uring --iodepth 8 >out 2>err
status=$?
[ $status -eq 232 ] || { echo "FAIL: --engine io_uring ended with $status, not 232"; failed=1; }
grep -qF "tamrok: --engine io_uring: this tamrok was built without liburing, so it has no io_uring engine" err ||
    { echo "FAIL: no refusal line"; cat err; failed=1; }
[ ! -e tamrok.tmp ] || { echo "FAIL: a test ran"; failed=1; }
"$bin" -i 0 -s 64 -r 4 --engine io_uring -B >out 2>err
[ $? -eq 233 ] || { echo "FAIL: -B with the engine not refused with 233"; failed=1; }
"$bin" -i 0 -i 1 -s 64 -r 4 -+s >out 2>err
[ $? -eq 0 ] || { echo "FAIL: a run without the engine failed"; failed=1; }
[ $failed -eq 0 ] && echo "without liburing: 3 passed, 0 failed"
exit $failed
