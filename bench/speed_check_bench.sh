#!/usr/bin/env bash
# The network speed check's reported rate at 1 MiB transfers against a bare TCP send loop
# (tcp_send_loop) and against iperf3 over the same pair of network namespaces joined by one veth
# pair, so that the figure a user reads is the network's, not the check's: the check's figures
# held to iperf3's for the same direction, window and transfer size, sender and receiver alike
# (goals below). The bare loop runs twice: with default socket options, and with the 64 KB receive
# buffer the check's listeners ask for; iperf3 (-l 1M -n the same bytes) also twice: with its
# default window and with -w 64K. Each direction is measured: master to client (iperf3 from the
# master's side) and client to master (iperf3 -R). The master (and every sender from its side)
# runs on CPU $SENDER_CPU, the client on CPU $RECEIVER_CPU (defaults 2 and 3): unpinned, the
# rate of a veth pair swings by half from run to run with where the scheduler puts the two
# sides. The check runs twice: with its default window (the 64 KB receive buffer its listeners
# ask for) and with --speed-window auto (the kernel sizes the window), which is held against
# iperf3's default window. Goals: the default check at least 0.90 of iperf3 -w 64K, and the
# check with --speed-window auto at least 0.90 of iperf3's default, in both directions. Needs
# root; iperf3 (a Debian package) is installed when missing and apt-get can, else its columns
# hold 0.
#   bench/speed_check_bench.sh [BUILD_DIR [GIB_PER_RUN [RUNS]]]   (defaults: build 2 5)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
gib=${2:-2}
runs=${3:-5}
sender_cpu=${SENDER_CPU:-2}
receiver_cpu=${RECEIVER_CPU:-3}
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
cpu_of() { [ "$1" = "$a" ] && echo "$sender_cpu" || echo "$receiver_cpu"; }
pinned() { local ns=$1; shift; on "$ns" taskset -c "$(cpu_of "$ns")" "$@"; }

size=1048576
count=$((gib * 1024))
# The client copy is pinned through its program path.
printf '#!/bin/sh\nexec taskset -c %s %s "$@"\n' "$receiver_cpu" "$bin" >"$work/client"
chmod +x "$work/client"
printf '%s /tmp %s\n' "$b" "$work/client" >"$work/clients"

bare() {  # receive buffer (or "default"); prints: sender-rate receiver-rate
    rm -f "$work/recv"
    local buffer=()
    [ "$1" = default ] || buffer=(TCP_LOOP_RCVBUF="$1")
    pinned "$b" env "${buffer[@]}" "$loop" receive 5001 $size $count >"$work/recv" &
    local receiver=$!
    while ! grep -q listening "$work/recv" 2>/dev/null; do sleep 0.05; done
    local sent
    sent=$(pinned "$a" "$loop" send 10.232.0.2 5001 $size $count | awk '{ print $3 }')
    wait $receiver
    echo "$sent $(awk '/^received/ { print $3 }' "$work/recv")"
}

have_iperf=0
command -v iperf3 >/dev/null ||
    DEBIAN_FRONTEND=noninteractive timeout 300 apt-get install -y -qq --no-install-recommends \
        iperf3 >/dev/null 2>&1
command -v iperf3 >/dev/null && have_iperf=1
iperf() {  # window ("default" or a size), direction (out: master to client; back: -R); prints
           # sender-rate receiver-rate in KB/s
    local window=() reverse=()
    [ "$1" = default ] || window=(-w "$1")
    [ "$2" = back ] && reverse=(-R)
    pinned "$b" timeout 300 iperf3 -s -1 -p 5202 >/dev/null 2>&1 &
    local server=$!
    local tries
    for tries in $(seq 100); do
        [ -n "$(ip netns exec "$b" ss -Hltn 'sport = :5202')" ] && break
        sleep 0.05
    done
    pinned "$a" timeout 300 iperf3 -c 10.232.0.2 -p 5202 -l $size -n $((count * size)) "${window[@]}" \
        "${reverse[@]}" -J 2>/dev/null | /usr/bin/python3 -c '
import json, sys
end = json.load(sys.stdin)["end"]
print("%.2f %.2f" % (end["sum_sent"]["bits_per_second"] / 8192, end["sum_received"]["bits_per_second"] / 8192))'
    wait $server
}

check() {  # [tamrok options]; prints: master-sent client-received client-sent master-received
    pinned "$a" env RSH="$nsrsh" timeout 300 "$bin" -+m "$work/clients" -+t -r 1024 \
        -s $((count * 1024)) "$@" >"$work/check"
    local status=$?
    [ "$status" -eq 0 ] || { echo "the check failed ($status):" >&2; cat "$work/check" >&2; exit 1; }
    awk -v a="$a" -v b="$b" '
        $1 == a && $2 == "sent" { ms = $(NF - 1) }
        $1 == b && $2 == "received" { cr = $(NF - 1) }
        $1 == b && $2 == "sent" { cs = $(NF - 1) }
        $1 == a && $2 == "received" { mr = $(NF - 1) }
        END { print ms, cr, cs, mr }' "$work/check"
}

echo "speed check against a bare TCP loop and iperf3: 1 MiB transfers, $gib GiB per direction,"
echo "veth pair, sender/master on CPU $sender_cpu, receiver/client on CPU $receiver_cpu; rates in KB/s"
[ $have_iperf = 1 ] || echo "(iperf3 not installed: its columns hold 0)"
printf '%-6s %12s %12s %12s %12s | %12s %12s %12s %12s\n' run "bare sent" "bare recv" \
    "64K sent" "64K recv" "master sent" "client recv" "client sent" "master recv"
printf '%-6s %12s %12s %12s %12s | %12s %12s %12s %12s\n' "" "iperf out" "iperf out r" \
    "iperf back" "iperf back r" "-w64K out" "-w64K out r" "-w64K back" "-w64K back r"
printf '%-6s %12s %12s %12s %12s   (the check with --speed-window auto)\n' "" "master sent" \
    "client recv" "client sent" "master recv"
: >"$work/all"
for run in $(seq "$runs"); do
    read -r bs br < <(bare default)
    read -r ks kr < <(bare 65536)
    read -r ms cr cs mr < <(check)
    read -r ams acr acs amr < <(check --speed-window auto)
    io=(0 0) ib=(0 0) wo=(0 0) wb=(0 0)
    if [ $have_iperf = 1 ]; then
        read -r -a io < <(iperf default out)
        read -r -a ib < <(iperf default back)
        read -r -a wo < <(iperf 64K out)
        read -r -a wb < <(iperf 64K back)
    fi
    printf '%-6s %12s %12s %12s %12s | %12s %12s %12s %12s\n' "$run" "$bs" "$br" "$ks" "$kr" \
        "$ms" "$cr" "$cs" "$mr"
    printf '%-6s %12s %12s %12s %12s | %12s %12s %12s %12s\n' "" "${io[0]}" "${io[1]}" \
        "${ib[0]}" "${ib[1]}" "${wo[0]}" "${wo[1]}" "${wb[0]}" "${wb[1]}"
    printf '%-6s %12s %12s %12s %12s\n' "" "$ams" "$acr" "$acs" "$amr"
    echo "$bs $br $ks $kr $ms $cr $cs $mr ${io[0]} ${io[1]} ${ib[0]} ${ib[1]} ${wo[0]} ${wo[1]} ${wb[0]} ${wb[1]} $ams $acr $acs $amr" >>"$work/all"
done
# Medians, as the machine may be shared: one slow run must not decide the figure.
median() { cut -d' ' -f"$1" "$work/all" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bs=$(median 1) br=$(median 2) ks=$(median 3) kr=$(median 4)
ms=$(median 5) cr=$(median 6) cs=$(median 7) mr=$(median 8)
ios=$(median 9) ior=$(median 10) ibs=$(median 11) ibr=$(median 12)
wos=$(median 13) wor=$(median 14) wbs=$(median 15) wbr=$(median 16)
ams=$(median 17) acr=$(median 18) acs=$(median 19) amr=$(median 20)
printf '%-6s %12s %12s %12s %12s | %12s %12s %12s %12s\n' median "$bs" "$br" "$ks" "$kr" \
    "$ms" "$cr" "$cs" "$mr"
printf '%-6s %12s %12s %12s %12s | %12s %12s %12s %12s\n' "" "$ios" "$ior" "$ibs" "$ibr" \
    "$wos" "$wor" "$wbs" "$wbr"
printf '%-6s %12s %12s %12s %12s\n' "" "$ams" "$acr" "$acs" "$amr"
awk -v bs="$bs" -v br="$br" -v ks="$ks" -v kr="$kr" -v ms="$ms" -v cr="$cr" -v cs="$cs" -v mr="$mr" \
    -v ios="$ios" -v ior="$ior" -v ibs="$ibs" -v ibr="$ibr" -v wos="$wos" -v wor="$wor" \
    -v wbs="$wbs" -v wbr="$wbr" -v ams="$ams" -v acr="$acr" -v acs="$acs" -v amr="$amr" \
    -v iperf="$have_iperf" 'BEGIN {
    printf "check / bare loop, default options:      master sent %.3f, client received %.3f, client sent %.3f, master received %.3f\n", ms / bs, cr / br, cs / bs, mr / br
    printf "check / bare loop, 64 KB receive buffer: master sent %.3f, client received %.3f, client sent %.3f, master received %.3f\n", ms / ks, cr / kr, cs / ks, mr / kr
    if (iperf) {
        printf "check / iperf3:                          master sent %.3f, client received %.3f, client sent %.3f, master received %.3f\n", ms / ios, cr / ior, cs / ibs, mr / ibr
        printf "check / iperf3 -w 64K (goal >= 0.90):    master sent %.3f, client received %.3f, client sent %.3f, master received %.3f\n", ms / wos, cr / wor, cs / wbs, mr / wbr
        printf "check auto / iperf3 (goal >= 0.90):      master sent %.3f, client received %.3f, client sent %.3f, master received %.3f\n", ams / ios, acr / ior, acs / ibs, amr / ibr
    }
}'
# On a shared machine the rate drifts from minute to minute: the ratio of the check to the tool
# measured right after it, run by run, is the steadier figure.
if [ $have_iperf = 1 ]; then
    ratio() {
        awk -v a="$1" -v b="$2" '{ print $a / $b }' "$work/all" | sort -g |
            awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
    }
    printf "median of the runs' check / iperf3:       master sent %.3f, client received %.3f, client sent %.3f, master received %.3f\n" \
        "$(ratio 5 9)" "$(ratio 6 10)" "$(ratio 7 11)" "$(ratio 8 12)"
    printf "median of the runs' check / iperf3 -w 64K: master sent %.3f, client received %.3f, client sent %.3f, master received %.3f\n" \
        "$(ratio 5 13)" "$(ratio 6 14)" "$(ratio 7 15)" "$(ratio 8 16)"
    printf "median of the runs' check auto / iperf3:  master sent %.3f, client received %.3f, client sent %.3f, master received %.3f\n" \
        "$(ratio 17 9)" "$(ratio 18 10)" "$(ratio 19 11)" "$(ratio 20 12)"
fi
