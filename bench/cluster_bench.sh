#!/usr/bin/env bash
# Cluster mode on network-namespace hosts, against local workers on the same tmpfs:
#  - the aggregate initial write and read of 4 clients on 4 hosts against 4 local worker
#    processes (goal: cluster / local at least 0.95), median of RUNS runs each;
#  - the spread of the release: from the first of 8 clients leaving its wait for the go to the
#    last (goal: under 1 ms), taken from each client's receive of the go (strace timestamps);
#  - the start-up time per client (the master's start of the clients is sequential);
#  - 16 clients on 8 hosts in one run.
# Needs root (namespaces) and strace.
#   bench/cluster_bench.sh [BUILD_DIR [MB_PER_WORKER [RUNS]]]   (defaults: build 256 3)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
mb=${2:-256}
runs=${3:-3}
bin=$build/tamrok
[ -x "$bin" ] || { echo "build tamrok in $build first"; exit 1; }
command -v strace >/dev/null || { echo "needs strace"; exit 1; }
. "$here/../tests/tamrok/cluster/support/hosts.sh"
hosts_setup 8
export RSH=$HOSTS_NSRSH TAMROK_CLUSTER_WAIT=60
shm=$(mktemp -d /dev/shm/cluster_bench.XXXXXX)
hosts_at_exit "rm -rf '$shm'"

# master NAME CLIENT-LINES ARGS...: runs a cluster master (client lines "host workdir program"),
# output in $shm/NAME.out; sets STARTUP to the seconds from its first worker-count line to its
# first "Test running:" (the start of all clients of the first phase).
master() {
    local name=$1 lines=$2
    shift 2
    printf '%s\n' "$lines" >"$shm/$name.clients"
    "$HOSTS_ON" "$HOSTS_MASTER" "$bin" -+m "$shm/$name.clients" "$@" >"$shm/$name.out" 2>&1 &
    local pid=$! t0= t1=
    while kill -0 "$pid" 2>/dev/null; do
        [ -z "$t0" ] && grep -q 'Each process writes' "$shm/$name.out" && t0=$(date +%s.%N)
        [ -z "$t1" ] && grep -q 'Test running:' "$shm/$name.out" && t1=$(date +%s.%N)
        sleep 0.01
    done
    wait "$pid" || { echo "cluster run $name failed ($?):"; cat "$shm/$name.out"; exit 1; }
    STARTUP=$(echo "$t0 $t1" | awk '{ print $2 - $1 }')
}

children() {  # FILE PHASE-WORDS: the phase's children-line figure
    grep "Children see throughput for .* $2" "$1" | head -n 1 | awk -F'= *' '{ print $2 }' | awk '{ print $1 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

args=(-i 0 -i 1 -+n -s "${mb}m" -r 1m)
lines=
for i in 1 2 3 4; do
    mkdir -p "$shm/c$i"
    lines+="${HOSTS_NAMES[i - 1]} $shm/c$i $bin"$'\n'
done
mkdir -p "$shm/local"
: >"$shm/lw" ; : >"$shm/lr" ; : >"$shm/cw" ; : >"$shm/cr" ; : >"$shm/su"
local_run() {
    (cd "$shm/local" && "$bin" -t 4 "${args[@]}" >"$shm/local.out" 2>&1) || { echo "local run failed"; exit 1; }
    children "$shm/local.out" "initial writers" >>"$shm/lw"
    children "$shm/local.out" "readers" >>"$shm/lr"
}
cluster_run() {
    master four "${lines%$'\n'}" -t 4 "${args[@]}"
    children "$shm/four.out" "initial writers" >>"$shm/cw"
    children "$shm/four.out" "readers" >>"$shm/cr"
    echo "$STARTUP" | awk '{ print $1 / 4 }' >>"$shm/su"
}
# Alternating which goes first, so neither always finds the other's freed pages.
for run in $(seq "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then local_run; cluster_run; else cluster_run; local_run; fi
done
lw=$(median <"$shm/lw") lr=$(median <"$shm/lr") cw=$(median <"$shm/cw") cr=$(median <"$shm/cr")
echo "4 clients on 4 hosts against 4 local workers, ${mb} MB each on tmpfs, 1 MB records, median of $runs:"
awk -v l="$lw" -v c="$cw" 'BEGIN { printf "  initial write: local %.0f KB/s, cluster %.0f KB/s, cluster/local %.3f (goal >= 0.95)\n", l, c, c / l }'
awk -v l="$lr" -v c="$cr" 'BEGIN { printf "  read:          local %.0f KB/s, cluster %.0f KB/s, cluster/local %.3f (goal >= 0.95)\n", l, c, c / l }'
echo "  start-up per client: $(median <"$shm/su") s"

# The release of 8 clients: each client runs under strace (only its receives are stopped at),
# detached so that the remote shell returns as it does for a bare client.
traced=$shm/traced-tamrok
mkdir -p "$shm/traces"
cat >"$traced" <<EOT
#!/bin/sh
strace --seccomp-bpf -f -ff -ttt -T -s 0 -e trace=recvfrom,poll -e signal=none \\
    -o "$shm/traces/\$(hostname)" "$bin" "\$@" </dev/null >/dev/null 2>&1 &
EOT
chmod +x "$traced"
lines=
for i in $(seq 8); do
    mkdir -p "$shm/r$i"
    lines+="${HOSTS_NAMES[i - 1]} $shm/r$i $traced"$'\n'
done
: >"$shm/spread_write"; : >"$shm/spread_cleanup"
for run in $(seq "$runs"); do
    rm -f "$shm"/traces/*
    master release "${lines%$'\n'}" -t 8 -i 0 -+n -s 64m -r 1m
    hosts_left 20 >/dev/null
    # A worker's trace (the one that waits with poll for its identity; its async listener never
    # polls) has two 1598-byte receives: the identity and the go. The go's return is entry + time.
    for f in $(grep -l 'poll(' "$shm"/traces/*); do
        awk '/recvfrom\(.*= 1598 </ { n++; if (n == 2) { t = $1; sub(/.*</, ""); sub(/>.*/, ""); printf "%.6f\n", t + $0 } }' "$f"
    done | sort -g >"$shm/go_times"
    # Two phases ran (initial write and cleanup), 8 gos each, seconds apart.
    [ "$(wc -l <"$shm/go_times")" -eq 16 ] || { echo "found $(wc -l <"$shm/go_times") go receives, expected 16"; exit 1; }
    awk 'NR == 1 { a = $1 } NR == 8 { printf "%.3f\n", ($1 - a) * 1000 }' "$shm/go_times" >>"$shm/spread_write"
    awk 'NR == 9 { a = $1 } NR == 16 { printf "%.3f\n", ($1 - a) * 1000 }' "$shm/go_times" >>"$shm/spread_cleanup"
done
echo "release of 8 clients on 8 hosts, first to last leaving the wait for the go, median of $runs" \
    "(goal < 1 ms): initial write $(median <"$shm/spread_write") ms, cleanup $(median <"$shm/spread_cleanup") ms"

# 16 clients on 8 hosts, two per host.
lines=
for i in $(seq 16); do
    mkdir -p "$shm/s$i"
    lines+="${HOSTS_NAMES[(i - 1) % 8]} $shm/s$i $bin"$'\n'
done
master sixteen "${lines%$'\n'}" -t 16 -i 0 -i 1 -+n -s 64m -r 1m
echo "16 clients on 8 hosts, 64 MB each: initial write $(children "$shm/sixteen.out" "initial writers") KB/s," \
    "read $(children "$shm/sixteen.out" "readers") KB/s, start-up per client $(echo "$STARTUP" | awk '{ printf "%.2f", $1 / 16 }') s"
hosts_left 20 >/dev/null || echo "processes left on the hosts"
