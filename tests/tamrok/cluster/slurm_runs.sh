#!/usr/bin/env bash
# A cluster run as a Slurm batch job on two namespace hosts with a real Slurm: the batch script
# builds the client file from its allocation (tamrok-clients --slurm: one slot per task, a
# working directory per slot) and runs tamrok with RSH=tamrok-srun. Each client lives as a job
# step of its own while its phase runs (a client that detached would end its step at once),
# keeps its file in its own working directory, made on use, and after the run no file, no job
# step and no process is left.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export TAMROK_BIN=${TAMROK_BIN:?TAMROK_BIN not set}
build=$(dirname "$TAMROK_BIN")
. "$here/support/hosts.sh"
. "$here/support/slurm.sh"
hosts_setup 2
slurm_setup
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
h1=${HOSTS_NAMES[0]} h2=${HOSTS_NAMES[1]}

base=$HOSTS_DIR/run
mkdir -p "$base"
# The batch script of the documentation, with the programs named by their paths.
cat >"$base/job.sh" <<EOF
#!/bin/sh
set -e
"$build/tamrok-clients" --slurm --workdir "$base" --program "$TAMROK_BIN" >"$base/clients"
export RSH="$build/tamrok-srun" TAMROK_CLUSTER_WAIT=20
cd "$base"
exec "$TAMROK_BIN" -+m clients -t "\$SLURM_NTASKS" -i 0 -i 1 -+n -s 1m -r 64k
EOF
chmod +x "$base/job.sh"

"$SLURM_ON_MASTER" timeout 200 sbatch --parsable --wait -N 2 --ntasks-per-node=2 \
    -o "$base/out" -e "$base/err" "$base/job.sh" >"$base/job" 2>"$base/sbatch.err" &
sbatch_pid=$!
job=
most_steps=0
tick=0
while kill -0 "$sbatch_pid" 2>/dev/null; do
    [ -z "$job" ] && job=$(head -n 1 "$base/job" 2>/dev/null)
    # Globs, not ls: the tests running beside this one are timed, and forks cost them.
    for slot in 0 1 2 3; do
        entries=("$base/slot$slot"/*)
        [ -e "${entries[0]}" ] && printf '%s\n' "${entries[@]##*/}" >>"$base/slot$slot.seen"
    done
    # The steps of a phase all run for seconds: a look every half second sees them.
    tick=$((tick + 1))
    if [ -n "$job" ] && [ $((tick % 10)) -eq 0 ]; then
        steps=$(slurm_steps "$job" | grep -c ' tamrok-srun$')
        [ "$steps" -gt "$most_steps" ] && most_steps=$steps
    fi
    sleep 0.05
done
wait "$sbatch_pid"
status=$?
[ -z "$job" ] && job=$(head -n 1 "$base/job" 2>/dev/null)

[ "$status" -eq 0 ] || { fail "batch job: status $status"; cat "$base/sbatch.err" "$base/out" "$base/err" 2>/dev/null; }
# Notes on honest numbers (the clients' rate together) are the only words allowed there.
grep -qv '^tamrok: note: ' "$base/err" && fail "batch job: standard error: $(cat "$base/err")"
want="# tamrok client file: 4 slots on 2 hosts
$h1 $base/slot0 $TAMROK_BIN
$h1 $base/slot1 $TAMROK_BIN
$h2 $base/slot2 $TAMROK_BIN
$h2 $base/slot3 $TAMROK_BIN"
[ "$(cat "$base/clients" 2>/dev/null)" = "$want" ] ||
    fail "client file from the allocation: '$(cat "$base/clients" 2>/dev/null)', expected '$want'"
grep -q 'Children see throughput for  4 initial writers' "$base/out" || fail "no initial-write summary"
grep -q 'Children see throughput for  4 readers' "$base/out" || fail "no read summary"
[ "$most_steps" -eq 4 ] ||
    fail "at most $most_steps of the 4 clients' job steps were seen at once (a client left its step?)"
for slot in 0 1 2 3; do
    seen=$(sort -u "$base/slot$slot.seen" 2>/dev/null | grep -v '^$' | tr '\n' ' ')
    [ "$seen" = "tamrok.DUMMY.$slot " ] || fail "slot $slot: saw '$seen' in its directory, expected its file"
    [ -z "$(ls -A "$base/slot$slot" 2>/dev/null)" ] || fail "slot $slot: left $(ls -A "$base/slot$slot")"
done
[ -n "$job" ] && { slurm_steps_gone "$job" || fail "job steps left"; }
hosts_left 10 || fail "processes left"

[ "$failures" -eq 0 ] && echo "a batch job runs its clients as job steps through tamrok-srun and leaves nothing behind"
exit $((failures > 0))
