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
skip() { echo "SKIPPED: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root to loop-mount an image in a mount namespace"
for tool in mkfs.ext4 dumpe2fs unshare mount umount losetup truncate; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -e /dev/loop-control ] || skip "no loop device support (/dev/loop-control missing)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tamrok_remount.XXXXXX")
inner_pid=
cleanup() {
    if [ -n "$inner_pid" ]; then wait "$inner_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

img=$work/fs.img
mp=$work/mnt
mkdir "$mp"
truncate -s 64M "$img"
mkfs.ext4 -q -F "$img"
printf '%s %s ext4 loop,noatime 0 0\n' "$img" "$mp" >"$work/fstab"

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

set +e
unshare -m --propagation private bash "$work/inner.sh" "$work" "$mp" "$tamrok" &
inner_pid=$!
wait "$inner_pid"
rc=$?
inner_pid=
set -e
[ "$rc" -eq 77 ] && skip "cannot loop-mount here"
[ "$rc" -eq 0 ] || { echo "FAIL: namespace set-up ended with $rc"; exit 1; }

fail=0
check() { # description, got, want
    if [ "$2" == "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got '$2', want '$3'"; fail=1; fi
}

check "tamrok exit status" "$(cat "$work/status")" 0
check "no remount message" "$(grep -c 'cannot' "$work/out" || true)" 0
check "completion line" "$(grep -c '^tamrok test complete\.$' "$work/out")" 1
check "left on the image" "$(cat "$work/left_on_image")" "lost+found"
check "left in the directory under the mount" "$(cat "$work/left_below")" ""
after=$(mount_count "$img")
# One initial mount, then one per pass.
check "mounts of the image during the run" "$((after - before))" 5

[ "$fail" -eq 0 ] && echo "PASS: four passes, each on a fresh mount, started inside the mount point"
exit "$fail"
