#!/usr/bin/env bash
# tamrok -U on a real file system, started the usual way: from inside the mount point. A small
# ext4 image is loop-mounted inside a private mount namespace whose private fstab makes
# `mount MOUNTPOINT` work.
#
# What it shows: every pass of the write and read tests (four) got a fresh mount of the image
# (the superblock's mount count grows by one per pass), so the umount was not kept busy by the
# run's own working directory; no remount failed; the test file was written on the image and
# removed; nothing reached the directory underneath the mount.
# Exits 77 (skipped) when it cannot set this up.
set -euo pipefail

tamrok=${TAMROK_BIN:?TAMROK_BIN names the binary under test}
. "$(dirname "$0")/support/loop_fs.sh"
loop_fs_setup tamrok_remount dumpe2fs

mount_count() { dumpe2fs -h "$1" 2>/dev/null | sed -n 's/^Mount count: *//p'; }
before=$(mount_count "$img")

cat >"$work/inner.sh" <<'EOF2'
set -euo pipefail
work=$1 mp=$2 tamrok=$3
mount --bind "$work/fstab" /etc/fstab
if ! mount "$mp" 2>"$work/mount.err"; then
    echo "initial mount failed: $(cat "$work/mount.err")"
    exit 77
fi
status=0
# Only tamrok itself stands in the mount point (an interactive shell there would keep it busy
# too); timeout, the hang guard, stays outside.
timeout 60 sh -c 'cd "$1" && exec "$2" -U "$1" -i 0 -i 1 -s 256 -r 4' sh "$mp" "$tamrok" \
    >"$work/out" 2>"$work/err" || status=$?
echo "$status" >"$work/status"
ls -A "$mp" >"$work/left_on_image"
umount "$mp" || echo "the mount point was not mounted at the end"
ls -A "$mp" >"$work/left_below"
EOF2

loop_fs_run_inner

fail=0
check() { # description, got, want
    if [ "$2" == "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got '$2', want '$3'"; fail=1; fi
}

check "tamrok exit status" "$(cat "$work/status")" 0
check "no remount message" "$(grep -c 'cannot' "$work/out" || true)" 0
check "completion line" "$(grep -c '^tamrok test complete\.$' "$work/out")" 1
# The remount before each test empties the page cache: no note says the reads come from it.
check "page-cache note" "$(grep -c 'reads measure the page cache' "$work/err" || true)" 0
check "left on the image" "$(cat "$work/left_on_image")" "lost+found"
check "left in the directory under the mount" "$(cat "$work/left_below")" ""
after=$(mount_count "$img")
# One initial mount, then one per pass.
check "mounts of the image during the run" "$((after - before))" 5

[ "$fail" -eq 0 ] && echo "PASS: four passes, each on a fresh mount, started inside the mount point"
exit "$fail"
