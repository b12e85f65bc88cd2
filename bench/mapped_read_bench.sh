#!/usr/bin/env bash
# Mapped reads (-B) by tamrok's read, reread and stride read passes against bare loops of the
# same work (build/mapped_read_bench), on tmpfs and on an ext4 image loop-mounted for the run
# (1 GiB, sparse, in a temporary directory; unmounted and removed at the end), 4 KiB and 1 MiB
# records, ROUNDS interleaved rounds each; medians and ranges. Goal: tamrok at least 0.95 of the
# bare loop in every cell. Both sides run on CPU $BENCH_CPU (default 2): unpinned, a pass's rate
# swings with the core the scheduler picks. Needs root (the loop mount).
#   bench/mapped_read_bench.sh [BUILD_DIR [ROUNDS]]   (defaults: build 9)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
rounds=${2:-9}
cpu=${BENCH_CPU:-2}
bench=$build/mapped_read_bench
[ "$(id -u)" -eq 0 ] || { echo "needs root (loop mount)"; exit 1; }
[ -x "$bench" ] || { echo "build mapped_read_bench in $build first"; exit 1; }
for tool in truncate mkfs.ext4 mount umount taskset; do
    command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mapped_read_bench.XXXXXX")
shm=$(mktemp -d /dev/shm/mapped_read_bench.XXXXXX)
mounted=
cleanup() {
    [ -n "$mounted" ] && umount "$work/mnt"
    rm -rf "$work" "$shm"
}
trap cleanup EXIT
mkdir "$work/mnt"
truncate -s 1G "$work/ext4.img"
mkfs.ext4 -q -F "$work/ext4.img" || exit 1
mount -o loop,noatime "$work/ext4.img" "$work/mnt" || exit 1
mounted=1
taskset -c "$cpu" "$bench" "$rounds" "$shm" "$work/mnt"
