#!/usr/bin/env bash
# Cluster mode at its largest: 255 slots (the most a client file holds) on 32 namespace hosts,
# RUNS runs per remote shell, each a phase of initial writes and the cleanup (-i 0 -+n, 64 KB
# files): how many runs complete (status 0) and how long the start takes, from the master's
# worker-count line ("Each process writes ...", just before its first remote shell) to its first
# "Test running:" (every client of the phase started and ready). Goal: 10 of 10 over ssh and
# under Slurm. The remote shells:
#   ssh    a private sshd per host (the tests' own: its logins skip root's ~/.bashrc)
#   slurm  a real Slurm (munged, slurmctld, one slurmd per host, 8 CPUs each): the client file
#          from tamrok-clients --slurm inside an allocation of 255 tasks, RSH=tamrok-srun
#   nsrsh  the namespace shell of the tests (no login at all): what is left of the start
# Every run is bounded (RUN_TIMEOUT seconds, default 240); a failed run's last lines are shown.
# Needs root (namespaces), sshd, and for slurm slurm-wlm and munge.
#   bench/cluster_scale_bench.sh [BUILD_DIR [RUNS [SLOTS [HOSTS]]]]   (defaults: build 10 255 32)
#   SHELLS="ssh slurm nsrsh" (default "ssh slurm") chooses the remote shells.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
runs=${2:-10}
slots=${3:-255}
host_count=${4:-32}
shells=${SHELLS:-ssh slurm}
run_timeout=${RUN_TIMEOUT:-240}
bin=$build/tamrok
[ -x "$bin" ] && [ -x "$build/tamrok-clients" ] && [ -x "$build/tamrok-srun" ] ||
    { echo "build tamrok and its tools in $build first"; exit 1; }
[ "$slots" -le 255 ] || { echo "a client file holds at most 255 slots"; exit 1; }
. "$here/../tests/tamrok/cluster/support/hosts.sh"
hosts_setup "$host_count"
case " $shells " in *" ssh "*) hosts_start_sshd ;; esac
if [[ " $shells " == *" slurm "* ]]; then
    . "$here/../tests/tamrok/cluster/support/slurm.sh"
    slurm_setup $(((slots + host_count - 1) / host_count))
fi
work=$(mktemp -d /dev/shm/cluster_scale.XXXXXX)
hosts_at_exit "rm -rf '$work'"
chmod 755 "$work"

# The client file of a run over ssh or nsrsh: slot i on host i mod HOSTS, as
# tamrok-clients --distribution cyclic orders them.
host_clients() {
    local dir=$1 i
    for i in $(seq 0 $((slots - 1))); do
        echo "${HOSTS_NAMES[i % host_count]} $dir/slot$i $bin"
    done >"$dir/clients"
}

# One run: prints "STATUS READY_SECONDS WALL_SECONDS" (READY "-" when it never got ready).
one_run() {
    local shell=$1 dir=$2 start t0= t1= t2
    local args=(-t "$slots" -i 0 -+n -s 64k -r 64k)
    start=$(date +%s.%N)
    case $shell in
    ssh | nsrsh)
        host_clients "$dir"
        local rsh=$HOSTS_SSH
        [ "$shell" = nsrsh ] && rsh=$HOSTS_NSRSH
        (cd "$dir" && exec timeout "$run_timeout" "$HOSTS_ON" "$HOSTS_MASTER" env RSH="$rsh" \
            TAMROK_CLUSTER_WAIT=60 "$bin" -+m clients "${args[@]}" >"$dir/out" 2>"$dir/err") &
        ;;
    slurm)
        # The batch script's steps: the client file from the allocation, then the master.
        cat >"$dir/job.sh" <<EOF
#!/bin/sh
"$build/tamrok-clients" --slurm --distribution cyclic --workdir "$dir" --program "$bin" \
    >"$dir/clients" || exit 99
cd "$dir" && RSH="$build/tamrok-srun" TAMROK_CLUSTER_WAIT=60 exec "$bin" -+m clients ${args[*]}
EOF
        chmod +x "$dir/job.sh"
        (exec timeout "$run_timeout" "$SLURM_ON_MASTER" env HOME="$dir" salloc --quiet \
            -N "$host_count" -n "$slots" "$dir/job.sh" >"$dir/out" 2>"$dir/err") &
        ;;
    esac
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        [ -z "$t0" ] && grep -q 'Each process writes' "$dir/out" && t0=$(date +%s.%N)
        [ -z "$t1" ] && grep -q 'Test running:' "$dir/out" && t1=$(date +%s.%N)
        sleep 0.01
    done
    wait "$pid"
    local status=$?
    t2=$(date +%s.%N)
    [ -n "$t0" ] || t0=$start
    awk -v s="$status" -v z="$start" -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
        printf "%d %s %.1f\n", s, b == "" ? "-" : sprintf("%.2f", b - a), c - z }'
}


echo "$slots slots on $host_count namespace hosts, $runs runs per remote shell (-t $slots -i 0 -+n -s 64k -r 64k)"
for shell in $shells; do
    : >"$work/ready.$shell"
    completed=0
    for run in $(seq "$runs"); do
        dir=$work/$shell.$run
        mkdir -p "$dir"
        read -r status ready wall < <(one_run "$shell" "$dir")
        printf '  %-5s run %2d: status %3d, ready after %5s s, whole run %5s s\n' "$shell" "$run" \
            "$status" "$ready" "$wall"
        if [ "$status" -eq 0 ]; then
            completed=$((completed + 1))
            echo "$ready" >>"$work/ready.$shell"
        else
            grep -h '^tamrok:' "$dir/err" | head -n 5 | awk '{ print "          " $0 }'
            tail -n 3 "$dir/out" | awk '{ print "          " $0 }'
        fi
        hosts_left 20 >/dev/null || echo "          processes were left after run $run"
        rm -rf "$dir"
    done
    sort -g "$work/ready.$shell" | awk -v s="$shell" -v c="$completed" -v n="$runs" '
        { v[NR] = $1 }
        END { printf "%-5s: %d of %d runs complete; ready after %s s (median), %s to %s s\n", s, c, n,
              NR ? v[int((NR + 1) / 2)] : "-", NR ? v[1] : "-", NR ? v[NR] : "-" }' >>"$work/summary"
done
echo
cat "$work/summary"
