#!/usr/bin/env bash
# Cluster mode on network-namespace hosts over a real ssh (a private sshd per host):
#  - start-up: the seconds from the master's first remote shell to the phase's release (its
#    first "Test running:") for 16 slots on 8 hosts and 64 slots on 16 hosts, started at once,
#    one remote shell at a time (TAMROK_CLUSTER_SHELLS=1), and, with REFERENCE_BIN, by a build
#    that starts its clients one after another (goals: 16 slots under 2 s, 64 under 4 s); and 64
#    slots through the namespace shell (nsrsh), which shows what is left without ssh's logins;
#  - the spread of the release: from the first of 8 clients (one per host, fewer than the cores:
#    a released writer takes a core the others' wake-up then waits for) leaving its wait for the
#    go to the last (goal: under 1 ms), from each client's receive of the go (strace timestamps);
#  - the aggregate initial write and read of 16 clients on 8 hosts against 16 local worker
#    processes on the same tmpfs (goal: cluster / local at least 0.95), median of RUNS runs, and
#    the clients' rate together (the concurrent rate of the note) beside the Children line;
#  - the wall time of a whole two-test run (-i 0 -i 1) of 16 slots on 8 hosts (goal: under 40 s),
#    against REFERENCE_BIN and against fio's client/server mode doing the same passes on the
#    same hosts when fio is installed.
# Needs root (namespaces), sshd and strace.
#   bench/cluster_bench.sh [BUILD_DIR [MB_PER_WORKER [RUNS]]]   (defaults: build 128 3)
#   REFERENCE_BIN=/path/to/an/older/tamrok bench/cluster_bench.sh ...
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
mb=${2:-128}
runs=${3:-3}
bin=$build/tamrok
reference=${REFERENCE_BIN:-}
[ -x "$bin" ] || { echo "build tamrok in $build first"; exit 1; }
command -v strace >/dev/null || { echo "needs strace"; exit 1; }
. "$here/../tests/tamrok/cluster/support/hosts.sh"
hosts_setup 16
hosts_start_sshd
export RSH=$HOSTS_SSH TAMROK_CLUSTER_WAIT=60
shm=$(mktemp -d /dev/shm/cluster_bench.XXXXXX)
hosts_at_exit "rm -rf '$shm'"

# clients NAME SLOTS HOSTS PROGRAM: a client file of SLOTS lines on the first HOSTS hosts, each
# slot with its own working directory on the tmpfs.
clients() {
    local name=$1 slots=$2 hosts=$3 program=$4 i
    : >"$shm/$name.clients"
    for i in $(seq 0 $((slots - 1))); do
        mkdir -p "$shm/$name/w$i"
        echo "${HOSTS_NAMES[i % hosts]} $shm/$name/w$i $program" >>"$shm/$name.clients"
    done
}

# master NAME PROGRAM ARGS...: runs a cluster master with NAME's client file, output in
# $shm/NAME.out; sets STARTUP to the seconds from its start (its first remote shell follows in
# milliseconds) to its first "Test running:" (all clients of the first phase released) and WALL
# to the seconds of the whole run.
master() {
    local name=$1 program=$2
    shift 2
    local t0 t1= t2
    t0=$(date +%s.%N)
    "$HOSTS_ON" "$HOSTS_MASTER" env ${SHELLS:+TAMROK_CLUSTER_SHELLS=$SHELLS} "$program" \
        -+m "$shm/$name.clients" "$@" >"$shm/$name.out" 2>"$shm/$name.err" &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        [ -z "$t1" ] && grep -q 'Test running:' "$shm/$name.out" && t1=$(date +%s.%N)
        sleep 0.01
    done
    wait "$pid" || { echo "cluster run $name failed ($?):"; cat "$shm/$name.out" "$shm/$name.err"; exit 1; }
    t2=$(date +%s.%N)
    STARTUP=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
    WALL=$(awk -v a="$t0" -v b="$t2" 'BEGIN { printf "%.1f", b - a }')
}

children() {  # FILE PHASE-WORDS: the phase's children-line figure
    grep "Children see throughput for .* $2" "$1" | head -n 1 | awk -F'= *' '{ print $2 }' | awk '{ print $1 }'
}
together() {  # FILE PHASE: the rate of the clients together from the note, when it was given
    sed -n "s/^tamrok: note: $2.*the clients moved \([0-9.]*\) .*/\1/p" "$1" | head -n 1
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ---- Start-up ----
echo "start-up, first remote shell to release, over ssh (median of $runs):"
startup_row() {  # LABEL SLOTS HOSTS PROGRAM SHELLS RUNS
    local label=$1 slots=$2 hosts=$3 program=$4 runs_here=$6 r
    : >"$shm/su.times"
    for r in $(seq "$runs_here"); do
        clients su "$slots" "$hosts" "$program"
        SHELLS=$5 master su "$program" -t "$slots" -i 0 -+n -s 64k -r 64k
        echo "$STARTUP" >>"$shm/su.times"
        rm -rf "$shm/su"
    done
    printf '  %-44s %6s s\n' "$label" "$(median <"$shm/su.times")"
}
startup_row "16 slots on 8 hosts, at once" 16 8 "$bin" "" "$runs"
startup_row "16 slots on 8 hosts, one remote shell at a time" 16 8 "$bin" 1 "$runs"
[ -n "$reference" ] && startup_row "16 slots on 8 hosts, reference build" 16 8 "$reference" "" 1
startup_row "64 slots on 16 hosts, at once" 64 16 "$bin" "" "$runs"
RSH=$HOSTS_NSRSH startup_row "64 slots on 16 hosts, at once, nsrsh" 64 16 "$bin" "" "$runs"
startup_row "64 slots on 16 hosts, one remote shell at a time" 64 16 "$bin" 1 1
[ -n "$reference" ] && startup_row "64 slots on 16 hosts, reference build" 64 16 "$reference" "" 1

# ---- The release of 8 clients on 8 hosts ----
# Each client runs under strace (only its receives are stopped at), detached so that the
# remote shell returns as it does for a bare client.
traced=$shm/traced-tamrok
mkdir -p "$shm/traces"
cat >"$traced" <<EOT
#!/bin/sh
strace --seccomp-bpf -f -ff -ttt -T -s 0 -e trace=recvfrom,poll -e signal=none \\
    -o "$shm/traces/\$(hostname).\$\$" "$bin" "\$@" </dev/null >/dev/null 2>&1 &
EOT
chmod +x "$traced"
: >"$shm/spread_write"; : >"$shm/spread_cleanup"
for run in $(seq "$runs"); do
    rm -f "$shm"/traces/*
    clients release 8 8 "$traced"
    master release "$traced" -t 8 -i 0 -+n -s 64m -r 1m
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
    rm -rf "$shm/release"
done
echo "release of 8 clients on 8 hosts, first to last leaving the wait for the go, median of $runs" \
    "(goal < 1 ms): initial write $(median <"$shm/spread_write") ms, cleanup $(median <"$shm/spread_cleanup") ms"

# ---- The aggregate of 16 clients against 16 local workers ----
args=(-i 0 -i 1 -+n -s "${mb}m" -r 1m)
mkdir -p "$shm/local"
: >"$shm/lw"; : >"$shm/lr"; : >"$shm/cw"; : >"$shm/cr"; : >"$shm/tw"; : >"$shm/tr"
local_run() {
    (cd "$shm/local" && "$bin" -t 16 "${args[@]}" >"$shm/local.out" 2>&1) || { echo "local run failed"; exit 1; }
    children "$shm/local.out" "initial writers" >>"$shm/lw"
    children "$shm/local.out" "readers" >>"$shm/lr"
}
cluster_run() {
    clients agg 16 8 "$bin"
    master agg "$bin" -t 16 "${args[@]}"
    children "$shm/agg.out" "initial writers" >>"$shm/cw"
    children "$shm/agg.out" "readers" >>"$shm/cr"
    together "$shm/agg.err" "Initial write" >>"$shm/tw"
    rm -rf "$shm/agg"
}
# Alternating which goes first, so neither always finds the other's freed pages.
for run in $(seq "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then local_run; cluster_run; else cluster_run; local_run; fi
done
lw=$(median <"$shm/lw") lr=$(median <"$shm/lr") cw=$(median <"$shm/cw") cr=$(median <"$shm/cr")
echo "16 clients on 8 hosts against 16 local workers, ${mb} MB each on tmpfs, 1 MB records, median of $runs:"
awk -v l="$lw" -v c="$cw" 'BEGIN { printf "  initial write: local %.0f KB/s, cluster %.0f KB/s, cluster/local %.3f (goal >= 0.95)\n", l, c, c / l }'
awk -v l="$lr" -v c="$cr" 'BEGIN { printf "  read:          local %.0f KB/s, cluster %.0f KB/s, cluster/local %.3f (goal >= 0.95)\n", l, c, c / l }'
[ -s "$shm/tw" ] && echo "  initial write, the clients together (first go to last result): $(median <"$shm/tw") KB/s"

# ---- A whole two-test run of 16 slots on 8 hosts ----
whole_mb=64
clients whole 16 8 "$bin"
master whole "$bin" -t 16 -i 0 -i 1 -s "${whole_mb}m" -r 1m
echo "a whole -i 0 -i 1 run of 16 slots on 8 hosts, ${whole_mb} MB each (goal < 40 s): $WALL s" \
    "(first phase ready after $STARTUP s)"
rm -rf "$shm/whole"
if [ -n "$reference" ]; then
    clients whole 16 8 "$reference"
    master whole "$reference" -t 16 -i 0 -i 1 -s "${whole_mb}m" -r 1m
    echo "  the same run by the reference build: $WALL s"
    rm -rf "$shm/whole"
fi
if command -v fio >/dev/null; then
    # fio's servers on the same hosts, two jobs each: write, rewrite, read, re-read of the same
    # files, one after another, as tamrok's four passes.
    fio_clients=()
    for i in $(seq 0 7); do
        host=${HOSTS_NAMES[i]}
        mkdir -p "$shm/fio/$host"
        cat >"$shm/fio/$host.fio" <<EOT
[global]
directory=$shm/fio/$host
bs=1m
size=${whole_mb}m
numjobs=2
group_reporting
[write]
rw=write
[rewrite]
stonewall
rw=write
[read]
stonewall
rw=read
[reread]
stonewall
rw=read
EOT
        "$HOSTS_ON" "$host" setsid fio --server </dev/null >/dev/null 2>&1 &
        disown
        fio_clients+=("--client=$host" "$shm/fio/$host.fio")
    done
    sleep 1
    t0=$(date +%s.%N)
    "$HOSTS_ON" "$HOSTS_MASTER" fio "${fio_clients[@]}" >"$shm/fio.out" 2>&1 ||
        { echo "fio failed:"; tail -n 20 "$shm/fio.out"; }
    t1=$(date +%s.%N)
    echo "  fio client/server, the same four passes on the same hosts: $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }') s"
fi
hosts_teardown
