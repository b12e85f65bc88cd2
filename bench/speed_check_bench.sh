#!/usr/bin/env bash
# The network speed check's reported rate at 1 MiB transfers against a bare TCP send loop
# (tcp_send_loop) over the same pair of network namespaces joined by one veth pair, so that the
# figure a user reads is the network's, not the check's. Goal: the check's figures at least 0.90
# of the bare loop's, sender and receiver alike. Needs root.
#   bench/speed_check_bench.sh [BUILD_DIR [GIB_PER_RUN [RUNS]]]   (defaults: build 2 5)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
gib=${2:-2}
runs=${3:-5}
bin=$build/tamrok
loop=$build/tcp_send_loop
nsrsh=$here/../tests/tamrok/cluster/support/nsrsh
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)"; exit 1; }
[ -x "$bin" ] && [ -x "$loop" ] || { echo "build tamrok and tcp_send_loop in $build first"; exit 1; }

p=sb$(tr -dc 'a-z0-9' </dev/urandom | head -c 4)
a=${p}a b=${p}b
work=$(mktemp -d)
cleanup() {
    for ns in "$a" "$b"; do
        pids=$(ip netns pids "$ns" 2>/dev/null)
        [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
        ip netns del "$ns" 2>/dev/null
        rm -rf "/etc/netns/$ns"
    done
    rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$a" && ip netns add "$b" &&
    ip link add "${p}x" netns "$a" type veth peer name "${p}y" netns "$b" &&
    ip -n "$a" addr add 10.232.0.1/24 dev "${p}x" && ip -n "$b" addr add 10.232.0.2/24 dev "${p}y" &&
    ip -n "$a" link set "${p}x" up && ip -n "$b" link set "${p}y" up &&
    ip -n "$a" link set lo up && ip -n "$b" link set lo up || { echo "cannot make the namespaces"; exit 1; }
for ns in "$a" "$b"; do
    mkdir -p "/etc/netns/$ns"
    printf '127.0.0.1 localhost\n10.232.0.1 %s\n10.232.0.2 %s\n' "$a" "$b" >"/etc/netns/$ns/hosts"
done
on() { local ns=$1; shift; ip netns exec "$ns" unshare --uts sh -c 'hostname "$0" && exec "$@"' "$ns" "$@"; }

size=1048576
count=$((gib * 1024))
printf '%s /tmp %s\n' "$b" "$bin" >"$work/clients"

bare() {  # prints: sender-rate receiver-rate
    rm -f "$work/recv"
    on "$b" "$loop" receive 5001 $size $count >"$work/recv" &
    local receiver=$!
    while ! grep -q listening "$work/recv" 2>/dev/null; do sleep 0.05; done
    local sent
    sent=$(on "$a" "$loop" send 10.232.0.2 5001 $size $count | awk '{ print $3 }')
    wait $receiver
    echo "$sent $(awk '/^received/ { print $3 }' "$work/recv")"
}

check() {  # prints: master-sent client-received client-sent master-received
    on "$a" env RSH="$nsrsh" "$bin" -+m "$work/clients" -+t -r 1024 -s $((count * 1024)) >"$work/check"
    local status=$?
    [ "$status" -eq 0 ] || { echo "the check failed ($status):" >&2; cat "$work/check" >&2; exit 1; }
    awk -v a="$a" -v b="$b" '
        $1 == a && $2 == "sent" { ms = $(NF - 1) }
        $1 == b && $2 == "received" { cr = $(NF - 1) }
        $1 == b && $2 == "sent" { cs = $(NF - 1) }
        $1 == a && $2 == "received" { mr = $(NF - 1) }
        END { print ms, cr, cs, mr }' "$work/check"
}

echo "speed check against a bare TCP loop: 1 MiB transfers, $gib GiB per direction, veth pair"
printf '%-4s %14s %14s | %14s %14s %14s %14s  (KB/s)\n' run "bare sent" "bare received" \
    "master sent" "client recv" "client sent" "master recv"
: >"$work/all"
for run in $(seq "$runs"); do
    read -r bs br < <(bare)
    read -r ms cr cs mr < <(check)
    printf '%-4s %14s %14s | %14s %14s %14s %14s\n' "$run" "$bs" "$br" "$ms" "$cr" "$cs" "$mr"
    echo "$bs $br $ms $cr $cs $mr" >>"$work/all"
done
# Medians, as the machine may be shared: one slow run must not decide the figure.
median() { cut -d' ' -f"$1" "$work/all" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bs=$(median 1) br=$(median 2) ms=$(median 3) cr=$(median 4) cs=$(median 5) mr=$(median 6)
printf '%-4s %14s %14s | %14s %14s %14s %14s\n' median "$bs" "$br" "$ms" "$cr" "$cs" "$mr"
awk -v bs="$bs" -v br="$br" -v ms="$ms" -v cr="$cr" -v cs="$cs" -v mr="$mr" 'BEGIN {
    printf "ratios of the medians (goal >= 0.90): sent by the master %.3f, received by the client %.3f,", ms / bs, cr / br
    printf " sent by the client %.3f, received by the master %.3f\n", cs / bs, mr / br
}'
