#!/usr/bin/env bash
# tamrok --engine io_uring against fio's io_uring engine at the same depth, run interleaved
# (tamrok, fio, fio, tamrok, ... per round), the median of ROUNDS rounds:
#  - 4 KiB random read, O_DIRECT (-I / --direct=1) on a loop-mounted ext4, and buffered on a tmpfs,
#    at depths 1, 4, 16, 64 (goal: at least 1.0 of fio's IOPS at every depth), and at depth 1
#    against tamrok's own calls (goal: at least 0.98). The calls have no O_DIRECT random read:
#    they are compared buffered, from the page cache, and O_DIRECT in the sequential read with
#    -+U (the calls' O_DIRECT|O_SYNC, the engine with the same flags);
#  - 1 MiB sequential write and read at depth 8, O_DIRECT on the ext4 (goal: at least 1.0);
#  - throughput mode, 4 workers x depth 16, 4 KiB random read, O_DIRECT (goal: at least 1.0 of
#    fio numjobs=4 iodepth=16).
# Both sides register their buffers (fio fixedbufs) and read every block once per pass (fio's
# random map); tamrok reads with -+E (no pattern check, as fio has none). Needs root (the mounts)
# and fio (installed here when missing).
# Files: FILE_MB for the random reads, 4 x FILE_MB for the sequential pass (at several GB/s a
# smaller one is over in milliseconds), FILE_MB / 2 per throughput worker.
#   bench/uring_bench.sh [BUILD_DIR [ROUNDS [FILE_MB]]]   (defaults: build 5 512)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
rounds=${2:-5}
mb=${3:-512}
bin=$build/tamrok
[ -x "$bin" ] || { echo "build tamrok in $build first"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (loop mount, tmpfs)"; exit 1; }
command -v fio >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends fio >/dev/null
py=/usr/bin/python3

if [ -z "${URING_BENCH_INSIDE:-}" ]; then
    # The mounts live in a mount namespace of their own, gone with the benchmark.
    exec env URING_BENCH_INSIDE=1 unshare -m --propagation private "$0" "$build" "$rounds" "$mb"
fi
work=$(mktemp -d /tmp/uring_bench.XXXXXX)
trap 'cd /; umount "$work/ext4" "$work/tmpfs" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/ext4" "$work/tmpfs"
truncate -s $((mb * 8 + 1024))M "$work/ext4.img"
mkfs.ext4 -q -F "$work/ext4.img"
mount -o loop,noatime "$work/ext4.img" "$work/ext4"
mount -t tmpfs -o size=$((mb + 64))m uring_bench "$work/tmpfs"
echo "tamrok $("$bin" --version | sed -n 's/^Build revision: //p'), $(fio --version), kernel $(uname -r), $(nproc) cores"

# The value of the first figure of test TEST in a tamrok results file.
figure() {
    $py -c 'import json,sys; d=json.load(open(sys.argv[1])); print(next(f["value"] for f in d["figures"] if f["test"]==sys.argv[2]))' "$1" "$2"
}
# fio's IOPS (read or write) or bandwidth in KiB/s, all jobs together.
fio_value() {
    $py -c 'import json,sys; j=json.load(open(sys.argv[1]))["jobs"][0][sys.argv[2]]; print(j[sys.argv[3]])' "$1" "$2" "$3"
}
median() {
    printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}'
}

# One tamrok run; prints the figure TEST of its results file. Its standard output is kept in
# $work/last.out for a failure.
tamrok_figure() {
    local test=$1
    shift
    (cd "$work" && "$bin" "$@" --results "$work/t.json" >"$work/last.out" 2>&1) ||
        { echo "tamrok failed: $*" >&2; tail -5 "$work/last.out" >&2; echo 0; return; }
    figure "$work/t.json" "$test"
}
fio_figure() {
    local side=$1 stat=$2
    shift 2
    fio --output-format=json --output="$work/f.json" "$@" >/dev/null 2>&1 ||
        { echo "fio failed: $*" >&2; echo 0; return; }
    fio_value "$work/f.json" "$side" "$stat"
}

random_read() {
    local where=$1 direct=$2
    local file=$work/$where/rand
    [ -f "$file" ] || dd if=/dev/urandom of="$file" bs=1M count="$mb" status=none
    local tamrok_direct=() fio_direct=--direct=0
    [ "$direct" = 1 ] && tamrok_direct=(-I) fio_direct=--direct=1
    echo "== 4 KiB random read, $where, O_DIRECT $direct, $mb MiB file: IOPS, median of $rounds"
    printf '%6s %12s %12s %7s\n' depth tamrok fio ratio
    local depth
    for depth in 1 4 16 64; do
        local t=() f=() r
        for ((r = 0; r < rounds; r++)); do
            local tv fv
            run_tamrok() { tamrok_figure "random read" -+E -i 2 -f "$file" -s "${mb}m" -r 4 -O "${tamrok_direct[@]}" --engine io_uring --iodepth "$depth"; }
            run_fio() { fio_figure read iops --name=rr --filename="$file" --rw=randread --bs=4k --size="${mb}m" --ioengine=io_uring --iodepth="$depth" --fixedbufs=1 "$fio_direct"; }
            if ((r % 2 == 0)); then tv=$(run_tamrok); fv=$(run_fio); else fv=$(run_fio); tv=$(run_tamrok); fi
            t+=("$tv")
            f+=("$fv")
        done
        local tm fm
        tm=$(median "${t[@]}")
        fm=$(median "${f[@]}")
        printf '%6s %12.0f %12.0f %7s\n' "$depth" "$tm" "$fm" "$(ratio "$tm" "$fm")"
    done
    # Depth 1 against the calls: buffered (the calls' random pass has no O_DIRECT), the file in
    # the page cache for both.
    cat "$file" >/dev/null
    local calls=() one=()
    for ((r = 0; r < rounds; r++)); do
        calls+=("$(tamrok_figure "random read" -+E -i 2 -f "$file" -s "${mb}m" -r 4 -O)")
        one+=("$(tamrok_figure "random read" -+E -i 2 -f "$file" -s "${mb}m" -r 4 -O --engine io_uring --iodepth 1)")
    done
    local cm om
    cm=$(median "${calls[@]}")
    om=$(median "${one[@]}")
    printf 'depth 1, buffered, page cache, against the calls: engine %.0f, calls %.0f, ratio %s\n' "$om" "$cm" "$(ratio "$om" "$cm")"
}

# The calls' one O_DIRECT read: the sequential read pass with -+U (O_DIRECT|O_SYNC), 4 KiB
# records, against the engine at depth 1 with the same open flags.
direct_calls() {
    local file=$work/ext4/rand
    echo "== 4 KiB sequential read, ext4, -+U (O_DIRECT|O_SYNC), depth 1 against the calls: KB/s, median of $rounds"
    local calls=() one=() r
    for ((r = 0; r < rounds; r++)); do
        calls+=("$(tamrok_figure read -+E -i 1 -+n -+U -f "$file" -s "${mb}m" -r 4)")
        one+=("$(tamrok_figure read -+E -i 1 -+n -+U -f "$file" -s "${mb}m" -r 4 --engine io_uring --iodepth 1)")
    done
    local cm om
    cm=$(median "${calls[@]}")
    om=$(median "${one[@]}")
    printf 'engine %.0f, calls %.0f, ratio %s\n' "$om" "$cm" "$(ratio "$om" "$cm")"
}

sequential() {
    local file=$work/ext4/seq seq_mb=$((mb * 4))
    [ -f "$file" ] || dd if=/dev/zero of="$file" bs=1M count="$seq_mb" status=none
    echo "== 1 MiB sequential, ext4, O_DIRECT, depth 8, $seq_mb MiB file: KB/s, median of $rounds"
    local tw=() tr=() fw=() fr=() r
    run_tamrok() {
        # -+N writes over the file in place, as fio's write job does.
        (cd "$work" && "$bin" -i 0 -i 1 -+n -+N -w -f "$file" -s "${seq_mb}m" -r 1m -I --engine io_uring --iodepth 8 \
            --results "$work/t.json" >"$work/last.out" 2>&1) || { echo "tamrok failed" >&2; tail -5 "$work/last.out" >&2; }
        tw+=("$(figure "$work/t.json" write)")
        tr+=("$(figure "$work/t.json" read)")
    }
    run_fio() {
        fw+=("$(fio_figure write bw --name=sw --filename="$file" --rw=write --bs=1m --size="${seq_mb}m" --ioengine=io_uring --iodepth=8 --fixedbufs=1 --direct=1)")
        fr+=("$(fio_figure read bw --name=sr --filename="$file" --rw=read --bs=1m --size="${seq_mb}m" --ioengine=io_uring --iodepth=8 --fixedbufs=1 --direct=1)")
    }
    for ((r = 0; r < rounds; r++)); do
        if ((r % 2 == 0)); then run_tamrok; run_fio; else run_fio; run_tamrok; fi
    done
    local a b
    a=$(median "${tw[@]}"); b=$(median "${fw[@]}")
    printf 'write  tamrok %10.0f  fio %10.0f  ratio %s\n' "$a" "$b" "$(ratio "$a" "$b")"
    a=$(median "${tr[@]}"); b=$(median "${fr[@]}")
    printf 'read   tamrok %10.0f  fio %10.0f  ratio %s\n' "$a" "$b" "$(ratio "$a" "$b")"
}

throughput() {
    local per=$((mb / 2)) k
    local files=()
    for k in 0 1 2 3; do
        files+=("$work/ext4/tp.$k.0")
        [ -f "$work/ext4/tp.$k.0" ] || dd if=/dev/urandom of="$work/ext4/tp.$k.0" bs=1M count="$per" status=none
    done
    echo "== throughput, 4 workers x depth 16, 4 KiB random read, ext4, O_DIRECT, 4 x $per MiB: IOPS, median of $rounds"
    local t=() f=() r
    run_tamrok() { t+=("$(tamrok_figure "random read" -t 4 -+E -i 2 -F "${files[@]}" -s "${per}m" -r 4 -O -I --engine io_uring --iodepth 16)"); }
    run_fio() { f+=("$(fio_figure read iops --name=tp --directory="$work/ext4" --numjobs=4 --group_reporting --rw=randread --bs=4k --size="${per}m" --ioengine=io_uring --iodepth=16 --fixedbufs=1 --direct=1)"); }
    for ((r = 0; r < rounds; r++)); do
        if ((r % 2 == 0)); then run_tamrok; run_fio; else run_fio; run_tamrok; fi
    done
    local a b
    a=$(median "${t[@]}"); b=$(median "${f[@]}")
    printf 'tamrok %10.0f  fio %10.0f  ratio %s\n' "$a" "$b" "$(ratio "$a" "$b")"
}

random_read ext4 1
direct_calls
random_read tmpfs 0
sequential
throughput
