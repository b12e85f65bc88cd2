#!/usr/bin/env bash
# Start-up of cluster clients over the Slurm adapter (tamrok-srun) on namespace hosts with a real
# Slurm (the test suite's own set-up: munged, slurmctld, one slurmd per host):
#  - one job step through tamrok-srun (a command that ends at once), median of 10;
#  - 16 and 64 client starts through tamrok-srun at once (a stand-in client that says it has
#    started and stays), until every tamrok-srun has returned: what a master that starts its
#    clients in parallel pays for Slurm;
#  - a real phase of 16 slots on 8 hosts and of 64 slots on 16 hosts: from the master's
#    worker-count line to its first "Test running:" (every client of the phase started and
#    ready), over tamrok-srun and, for the same slots, over the namespace remote shell of the
#    tests (nsrsh), so the adapter's share shows.
# Needs root, slurm-wlm and munge.
#   bench/slurm_startup_bench.sh [BUILD_DIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
bin=$build/tamrok
adapter=$build/tamrok-srun
clients=$build/tamrok-clients
[ -x "$bin" ] && [ -x "$adapter" ] && [ -x "$clients" ] || { echo "build tamrok and its tools in $build first"; exit 1; }
. "$here/../tests/tamrok/cluster/support/hosts.sh"
. "$here/../tests/tamrok/cluster/support/slurm.sh"
hosts_setup 16
slurm_setup 4
work=$HOSTS_DIR/bench
mkdir -p "$work"

"$SLURM_ON_MASTER" salloc --no-shell -N 16 --ntasks-per-node=4 >"$work/salloc" 2>&1
job=$(grep -o 'Granted job allocation [0-9]*' "$work/salloc" | awk '{ print $4 }')
[ -n "$job" ] || { echo "no allocation: $(cat "$work/salloc")"; exit 1; }
in_job=("$SLURM_ON_MASTER" env SLURM_JOB_ID="$job" HOME="$work")
ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "start-up over tamrok-srun: ${#HOSTS_NAMES[@]} namespace hosts, 4 CPUs each, a real Slurm"
for i in $(seq 10); do
    t=$(date +%s%N)
    "${in_job[@]}" "$adapter" "${HOSTS_NAMES[1]}" -n true
    ms_since "$t"
done | median | awk '{ printf "one step (a command that ends at once):          %6d ms (median of 10)\n", $1 }'

# N stand-in clients through the adapter at once, spread over the hosts as a client file would.
parallel_starts() {
    local n=$1 k t pids=()
    t=$(date +%s%N)
    for k in $(seq 0 $((n - 1))); do
        "${in_job[@]}" "$adapter" "${HOSTS_NAMES[k % ${#HOSTS_NAMES[@]}]}" -n \
            "printf 'tamrok: cluster client started\\n'; exec sleep 30" &
        pids+=($!)
    done
    wait "${pids[@]}"
    local elapsed
    elapsed=$(ms_since "$t")
    printf '%2d client starts at once, until all returned:      %6d ms\n' "$n" "$elapsed"
    slurm_steps "$job" | awk '$2 == "tamrok-srun" { print $1 }' | while read -r step; do
        "$SLURM_ON_MASTER" scancel --quiet "$step"
    done
    slurm_steps_gone "$job" 30 >/dev/null
}
parallel_starts 16
parallel_starts 64

# A phase of SLOTS slots on HOSTS hosts through RSH (tamrok-srun or nsrsh): the master's start-up.
phase() {
    local slots=$1 hosts=$2 rsh=$3 name=$work/$1.$(basename "$3")
    mkdir -p "$name"
    local list
    list=$(IFS=,; echo "${HOSTS_NAMES[*]:0:hosts}")
    "$clients" --hosts "$list" --slots-per-host $((slots / hosts)) --workdir "$name" \
        --program "$bin" >"$name/clients"
    (cd "$name" && exec "${in_job[@]}" RSH="$rsh" TAMROK_CLUSTER_WAIT=60 "$bin" -+m clients \
        -t "$slots" -i 0 -+n -s 64k -r 64k >"$name/out" 2>&1) &
    local pid=$! t0= t1=
    while kill -0 "$pid" 2>/dev/null; do
        [ -z "$t0" ] && grep -q 'Each process writes' "$name/out" && t0=$(date +%s%N)
        [ -z "$t1" ] && grep -q 'Test running:' "$name/out" && t1=$(date +%s%N)
        sleep 0.01
    done
    wait "$pid" || { echo "the run of $slots slots over $(basename "$rsh") failed:"; tail "$name/out"; return; }
    awk -v s="$slots" -v h="$hosts" -v r="$(basename "$rsh")" -v a="$t0" -v b="$t1" 'BEGIN {
        printf "phase of %2d slots on %2d hosts over %-11s %8.2f s to ready (%.3f s per client)\n",
            s, h, r ":", (b - a) / 1e9, (b - a) / 1e9 / s }'
}
phase 16 8 "$adapter"
phase 16 8 "$HOSTS_NSRSH"
phase 64 16 "$adapter"
phase 64 16 "$HOSTS_NSRSH"
