#!/usr/bin/env bash
# ketrel -U on a real file system: a small ext4 image, loop-mounted inside a private mount
# namespace whose private fstab makes `mount MOUNTPOINT` work, is remounted before each pass.
#
# What it shows:
#  - the superblock's mount count grows by exactly one per pass: every pass got a new mount of
#    the image, so nothing of the previous mount's caches was reused;
#  - (with strace) in ketrel's own process, every pass starts only after a successful umount2
#    and a successful mount of the mount point, and after ketrel has entered the mount point
#    again by its path, so its work lands on the fresh mount rather than on a detached one;
#  - the tree was built and removed on the image, and nothing reached the directory under it;
#  - when the mount point cannot be mounted again, the run stops with status 3 and its message
#    instead of going on in the directory under the mount point.
# Usage: remount_real_fs.sh KETREL_BINARY. Exits 77 (skipped) when it cannot set this up.
set -euo pipefail

ketrel=${1:?usage: remount_real_fs.sh KETREL_BINARY}
skip() { echo "SKIPPED: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root to loop-mount an image in a mount namespace"
for tool in mkfs.ext4 dumpe2fs unshare mount umount mountpoint losetup truncate; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -e /dev/loop-control ] || skip "no loop device support (/dev/loop-control missing)"

work=$(mktemp -d "${TMPDIR:-/tmp}/ketrel_remount.XXXXXX")
inner_pid=
cleanup() {
    if [ -n "$inner_pid" ]; then wait "$inner_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

img=$work/fs.img
mp="$work/mount point"   # a blank in the name: it must reach the commands as one argument
mkdir "$mp"
truncate -s 64M "$img"
mkfs.ext4 -q -F "$img"
# fstab separates fields by blanks: \040 is its escape for one inside the mount point.
printf '%s %s ext4 loop,noatime 0 0\n' "$img" "${mp// /\\040}" >"$work/fstab"
printf '%s %s ext4 loop,noatime 0 0\n' "$work/missing.img" "${mp// /\\040}" >"$work/fstab.missing"

mount_count() { dumpe2fs -h "$1" 2>/dev/null | sed -n 's/^Mount count: *//p'; }
before=$(mount_count "$img")

use_strace=0
if command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then use_strace=1; fi

cat >"$work/inner.sh" <<'EOF'
set -euo pipefail
work=$1 mp=$2 ketrel=$3 use_strace=$4
mount --bind "$work/fstab" /etc/fstab
if ! mount "$mp" 2>"$work/mount.err"; then
    echo "initial mount failed: $(cat "$work/mount.err")"
    exit 77
fi
status=0
if [ "$use_strace" = 1 ]; then
    # LeakSanitizer cannot run under ptrace; a sanitizer build would fail for that alone.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -qq -z -e signal=none -e trace=umount2,mount,chdir -o "$work/trace" \
        "$ketrel" -e -f 2 -U "$mp" -d "$mp" >"$work/out" 2>"$work/err" || status=$?
else
    "$ketrel" -e -f 2 -U "$mp" -d "$mp" >"$work/out" 2>"$work/err" || status=$?
fi
echo "$status" >"$work/status"
ls -A "$mp" >"$work/left_on_image"
umount "$mp" || echo "the mount point was not mounted at the end"
ls -A "$mp" >"$work/left_below"
# A mount point that cannot be mounted again: from now on fstab names an image that is not there.
mount -o loop,noatime "$work/fs.img" "$mp"
mount --bind "$work/fstab.missing" /etc/fstab
status=0
"$ketrel" -e -f 1 -U "$mp" -d "$mp" >"$work/out.missing" 2>"$work/err.missing" || status=$?
echo "$status" >"$work/status.missing"
if mountpoint -q "$mp"; then echo mounted; umount "$mp"; else echo "not mounted"; fi >"$work/mounted.missing"
ls -A "$mp" >"$work/left_below.missing"
EOF

set +e
unshare -m --propagation private bash "$work/inner.sh" "$work" "$mp" "$ketrel" "$use_strace" &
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

check "ketrel exit status" "$(cat "$work/status")" 0
check "nothing on standard error" "$(cat "$work/err")" ""
check "output lines (header and the A row)" "$(wc -l <"$work/out")" 2
row='^A    2( +[0-9]+){13} +8 $'
check "A row shape" "$(sed -n 2p "$work/out" | grep -Ec "$row")" 1
check "left on the image" "$(cat "$work/left_on_image")" "lost+found"
check "left in the directory under the mount" "$(cat "$work/left_below")" ""
after=$(mount_count "$img")
# One initial mount, then one mount per pass; then the one mount before the run that cannot
# mount it again.
check "mounts of the image during the run" "$((after - before))" 12

if [ "$use_strace" = 1 ]; then
    # One letter per event of interest: B ketrel enters the mount point by path, S it goes to
    # "/", U the mount point was unmounted, M it was mounted, P a pass moves in the tree.
    main_pid=$(awk 'NR == 1 { print $1 }' "$work/trace")
    events=$(awk -v mp="\"$mp\"" -v main="$main_pid" '
        $2 ~ /^umount2\(/ && index($0, mp ",") && / = 0$/ { printf "U"; next }
        $2 ~ /^mount\(/ && index($0, ", " mp ",") && / = 0$/ { printf "M"; next }
        $1 == main && $2 ~ /^chdir\(/ {
            if (index($0, "chdir(" mp ")")) printf "B"
            else if (index($0, "chdir(\"/\")")) printf "S"
            else printf "P"
        }' "$work/trace" | tr -s P)
    check "order of remounts and passes" "$events" "B$(printf 'SUMBP%.0s' $(seq 10))"
else
    echo "note: strace unavailable or not permitted; the order of remounts and passes was not traced"
fi

# Before, a failed mount went unnoticed and the run measured the directory under the mount point.
check "not mounted again: status" "$(cat "$work/status.missing")" 3
check "not mounted again: output" "$(cat "$work/out.missing")" "$(head -1 "$work/out")"
# After mount's own complaint, ketrel's line on standard error.
check "not mounted again: message" "$(tail -1 "$work/err.missing")" "ketrel: cannot mount '$mp' again: the run stops"
check "not mounted again: the mount point afterwards" "$(cat "$work/mounted.missing")" "not mounted"
check "not mounted again: nothing in the directory under the mount" "$(cat "$work/left_below.missing")" ""

[ "$fail" -eq 0 ] && echo "PASS: ten passes, each on a fresh mount of the image"
exit "$fail"
