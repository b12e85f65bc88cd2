# A small ext4 image for the remount tests, loop-mounted inside a private mount namespace whose
# private fstab (bind-mounted over /etc/fstab there) makes `mount MOUNTPOINT` work as on a real
# system, while the real fstab stays untouched. Source it from a test script (bash, set -e).
#
#   loop_fs_setup NAME TOOL...   root and the tools, or exit 77 with the reason; makes $work (a
#                                temporary directory removed at exit), $img (64 MB ext4), $mp
#                                (the mount point, empty) and $work/fstab naming them
#   loop_fs_run_inner            runs $work/inner.sh "$work" "$mp" "$tamrok" in a private mount
#                                namespace, the test's own part; exit 77 when it says it cannot
#                                loop-mount, fails on any other status but 0
skip() { echo "SKIPPED: $*"; exit 77; }

loop_fs_setup() {
    local name=$1 tool
    shift
    [ "$(id -u)" -eq 0 ] || skip "needs root to loop-mount an image in a mount namespace"
    for tool in mkfs.ext4 unshare mount umount losetup truncate "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    [ -e /dev/loop-control ] || skip "no loop device support (/dev/loop-control missing)"
    work=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
    inner_pid=
    trap loop_fs_cleanup EXIT
    img=$work/fs.img
    mp=$work/mnt
    mkdir "$mp"
    truncate -s 64M "$img"
    mkfs.ext4 -q -F "$img"
    printf '%s %s ext4 loop,noatime 0 0\n' "$img" "$mp" >"$work/fstab"
}

loop_fs_cleanup() {
    if [ -n "$inner_pid" ]; then wait "$inner_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}

loop_fs_run_inner() {
    local rc
    set +e
    unshare -m --propagation private bash "$work/inner.sh" "$work" "$mp" "$tamrok" &
    inner_pid=$!
    wait "$inner_pid"
    rc=$?
    inner_pid=
    set -e
    [ "$rc" -eq 77 ] && skip "cannot loop-mount here"
    [ "$rc" -eq 0 ] || { echo "FAIL: namespace set-up ended with $rc"; exit 1; }
}
