#!/usr/bin/env bash
# tamrok -U on a real loop-mounted ext4 when the remount cannot happen. A small image, a private
# fstab bind-mounted over /etc/fstab inside a private mount namespace, so `mount MOUNTPOINT`
# works as on a real system.
#
# What it shows, one row each:
#  - the mount point is not mounted at the start: the run is refused with 230 before any test
#    (before: 9 + 9 failed attempts per test, 90 s, then the figures of the directory underneath
#    and status 0); nothing is mounted, nothing is written under the mount point;
#  - Ctrl-C while umount keeps failing (a process holds the file system busy) ends the waits
#    between the attempts: the run ends with 130 at once, not after 45 s;
#  - Ctrl-C while mount keeps failing after the umount (fstab names an image that is not there)
#    does the same.
# Exits 77 (skipped) when it cannot set this up.
set -euo pipefail

tamrok=${TAMROK_BIN:?TAMROK_BIN names the binary under test}
. "$(dirname "$0")/support/loop_fs.sh"
loop_fs_setup tamrok_unmounted mountpoint timeout
mkdir "$work/elsewhere"
printf '%s %s ext4 loop,noatime 0 0\n' "$work/missing.img" "$mp" >"$work/fstab.missing"

cat >"$work/inner.sh" <<'EOF'
set -uo pipefail
work=$1 mp=$2 tamrok=$3
cd "$work/elsewhere"
mount --bind "$work/fstab" /etc/fstab || exit 77
# A run that is interrupted 1.5 s after its start: by then its first umount or mount has failed
# and it waits before the next attempt. timeout ends one that waits for all of them.
interrupted_run() { # name, tamrok arguments...
    local name=$1
    shift
    timeout 30 "$tamrok" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    local pid=$!
    sleep 1.5
    pkill -INT -P "$pid" -x tamrok || true
    local status=0
    wait "$pid" || status=$?
    echo "$status" >"$work/$name.status"
}

# 1. Not mounted at the start.
status=0
timeout 60 "$tamrok" -U "$mp" -i 0 -s 64 -r 4 -f "$work/elsewhere/t" >"$work/refused.out" 2>"$work/refused.err" || status=$?
echo "$status" >"$work/refused.status"
ls -A "$mp" >"$work/refused.below"
if mountpoint -q "$mp"; then echo mounted; else echo "not mounted"; fi >"$work/refused.mounted"

# 2. Mounted, but kept busy by a process standing in it: every umount fails.
mountpoint -q "$mp" || mount "$mp" || { echo "initial mount failed"; exit 77; }
(cd "$mp" && exec sleep 60) &
holder=$!
interrupted_run busy -U "$mp" -i 0 -s 64 -r 4 -f "$work/elsewhere/t"
kill "$holder"
wait "$holder" 2>/dev/null || true
ls -A "$work/elsewhere" >"$work/busy.left"

# 3. The umount works, then fstab names an image that is not there: every mount fails.
mount --bind "$work/fstab.missing" /etc/fstab
interrupted_run lost -U "$mp" -i 0 -s 64 -r 4 -f "$work/elsewhere/t"
if mountpoint -q "$mp"; then echo mounted; umount "$mp"; else echo "not mounted"; fi >"$work/lost.mounted"
ls -A "$work/elsewhere" >"$work/lost.left"
exit 0
EOF

loop_fs_run_inner

fail=0
check() { # description, got, want
    if [ "$2" == "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got '$2', want '$3'"; fail=1; fi
}
own_lines() { grep -v '^tamrok: note: ' "$1" || true; }

check "not mounted: status" "$(cat "$work/refused.status")" 230
check "not mounted: message" "$(own_lines "$work/refused.err")" \
    "tamrok: -U $mp is not a mount point (is it mounted?); the remounts would measure the directory underneath"
check "not mounted: no test ran" "$(grep -c reclen "$work/refused.out" || true)" 0
check "not mounted: nothing was mounted" "$(cat "$work/refused.mounted")" "not mounted"
check "not mounted: nothing under the mount point" "$(cat "$work/refused.below")" ""

check "busy: ended by the interrupt at once" "$(cat "$work/busy.status")" 130
check "busy: the umount was tried" "$(grep -c 'umount' "$work/busy.err" | awk '{ print ($1 > 0) }')" 1
check "busy: not every attempt was waited for" "$(grep -c 'cannot unmount' "$work/busy.err" || true)" 0
check "busy: interrupted line" "$(grep -c '^tamrok: interrupted$' "$work/busy.out")" 1
check "busy: the test file is removed" "$(cat "$work/busy.left")" ""

check "mount fails: ended by the interrupt at once" "$(cat "$work/lost.status")" 130
check "mount fails: said not mounted" "$(grep -c "^tamrok: $mp is not mounted again$" "$work/lost.err")" 1
check "mount fails: interrupted line" "$(grep -c '^tamrok: interrupted$' "$work/lost.out")" 1
check "mount fails: the mount point afterwards" "$(cat "$work/lost.mounted")" "not mounted"
check "mount fails: the test file is removed" "$(cat "$work/lost.left")" ""

[ "$fail" -eq 0 ] && echo "PASS: an unmounted mount point is refused at once, and an interrupt ends the retries"
exit "$fail"
