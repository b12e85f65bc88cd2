#!/usr/bin/env bash
# tamrok-srun, the remote shell that runs a command as a job step of the current allocation
# (a real Slurm on two namespace hosts): it behaves as ssh does for the master (the host's
# name, the command's status and output, no input, the home directory), returns at once when a
# client has started while the step goes on, stops its step cleanly on an interrupt (the task
# gets SIGTERM, not SIGKILL), carries the network speed check, and an interrupted cluster run
# under it leaves no file, job step or process behind.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export TAMROK_BIN=${TAMROK_BIN:?TAMROK_BIN not set}
adapter=$(dirname "$TAMROK_BIN")/tamrok-srun
clients=$(dirname "$TAMROK_BIN")/tamrok-clients
. "$here/support/hosts.sh"
. "$here/support/slurm.sh"
hosts_setup 2
slurm_setup
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
h1=${HOSTS_NAMES[0]} h2=${HOSTS_NAMES[1]}
work=$HOSTS_DIR/work
mkdir -p "$work"
echo leaked >"$work/leak"

"$SLURM_ON_MASTER" salloc --no-shell -N 2 --ntasks-per-node=2 >"$work/salloc" 2>&1
job=$(grep -o 'Granted job allocation [0-9]*' "$work/salloc" | awk '{ print $4 }')
[ -n "$job" ] || { echo "no allocation: $(cat "$work/salloc")"; exit 1; }
in_job=("$SLURM_ON_MASTER" env SLURM_JOB_ID="$job" HOME="$work")  # ends in an exec of the command

# name | command (run by sh on the master's host) | status | standard output | standard error
cases=(
"host, output and status|'$adapter' $h2 -n 'hostname; exit 7'|7|$h2|"
"no input|'$adapter' $h1 -n 'cat; echo end' <'$work/leak'|0|end|"
"words joined as ssh joins them|'$adapter' $h1 printf '%s-' a b|0|a-b-|"
"home directory|'$adapter' $h1 -n pwd|0|$work|"
"client started: returns while the step goes on|'$adapter' $h1 -n 'echo before; printf \"tamrok: cluster client started\\\\n\"; echo after; exec sleep 60'|0|before|"
"no command|'$adapter' $h1 -n|255||tamrok-srun: usage: tamrok-srun HOST [-n] COMMAND... (no command given)"
"a node list is not one node|'$adapter' '$h1,$h2' -n true|255||tamrok-srun: '$h1,$h2' is not the name of one node"
"outside an allocation|env -u SLURM_JOB_ID '$adapter' $h1 -n true|255||tamrok-srun: not inside a Slurm allocation (SLURM_JOB_ID is not set)"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name command status want_out want_err <<<"$c"
    start=$SECONDS
    out=$("${in_job[@]}" timeout 30 sh -c "$command" 2>"$work/err")
    got=$?
    [ "$got" -eq "$status" ] || fail "$name: status $got, expected $status"
    [ "$out" = "$want_out" ] || fail "$name: output '$out', expected '$want_out'"
    [ "$(head -n 1 "$work/err")" = "$want_err" ] ||
        fail "$name: error '$(cat "$work/err")', expected '$want_err'"
    [ $((SECONDS - start)) -lt 10 ] || fail "$name: took $((SECONDS - start)) s"
done
# The started "client" of the case above still runs as its step.
slurm_steps "$job" | grep -q ' tamrok-srun$' || fail "client started: its step did not go on"
"$SLURM_ON_MASTER" scancel --quiet "$job.$(slurm_steps "$job" | awk '$2 == "tamrok-srun" { sub(/.*\./, "", $1); print $1; exit }')"
slurm_steps_gone "$job" || fail "client started: its step was not ended"

# An interrupt of tamrok-srun, or the end of the shell that ran it (as a master ends the remote
# shell of a client it gives up on), reaches the remote command as SIGTERM: its trap removes its
# file.
for how in TERM INT caller-gone; do
    flag=$work/running.$how
    remote="trap 'rm -f $flag; exit 5' TERM; touch $flag; while :; do sleep 0.1; done"
    if [ "$how" = caller-gone ]; then
        "${in_job[@]}" sh -c '"$0" "$1" -n "$2"; echo "$?" >"$3"' "$adapter" "$h2" "$remote" \
            "$work/status.$how" >"$work/out.$how" 2>&1 &
    else
        "${in_job[@]}" "$adapter" "$h2" -n "$remote" >"$work/out.$how" 2>&1 &
    fi
    pid=$!
    for i in $(seq 100); do [ -e "$flag" ] && break; sleep 0.05; done
    [ -e "$flag" ] || fail "$how: the remote command did not start: $(cat "$work/out.$how")"
    if [ "$how" = caller-gone ]; then
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null
        for i in $(seq 100); do [ -e "$flag" ] || break; sleep 0.05; done
    else
        kill -"$how" "$pid"
        wait "$pid"
        got=$?
        expected=$((128 + $(kill -l "$how")))
        [ "$got" -eq "$expected" ] || fail "SIG$how: status $got, expected $expected"
    fi
    [ -e "$flag" ] && fail "$how: the remote command was not stopped, or killed before its trap ran"
    slurm_steps_gone "$job" || fail "$how: step left"
done

# The network speed check's client stays in its step's foreground until the check is done: the
# adapter returns with it.
printf '%s /tmp %s\n%s /tmp %s\n' "$h1" "$TAMROK_BIN" "$h2" "$TAMROK_BIN" >"$work/speed-clients"
(cd "$work" && exec "${in_job[@]}" RSH="$adapter" TAMROK_CLUSTER_WAIT=20 timeout 120 \
    "$TAMROK_BIN" -+m speed-clients -+t -r 64 -s 1024 >"$work/speed.out" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "speed check: status $status: $(tail -n 5 "$work/speed.out")"
for h in "$h1" "$h2"; do
    [ "$(grep -c "^$h  *\(sent\|received\)  *1024 Kbytes @ " "$work/speed.out")" -eq 2 ] ||
        fail "speed check: not the two result lines of $h: $(cat "$work/speed.out")"
done
slurm_steps_gone "$job" || fail "speed check: step left"

# An interrupted cluster run under the adapter: the master tells its clients, which remove
# their files and end their steps.
base=$work/run
mkdir -p "$base"
"${in_job[@]}" SLURM_JOB_NODELIST="$h1,$h2" SLURM_TASKS_PER_NODE="2(x2)" "$clients" --slurm \
    --workdir "$base" --program "$TAMROK_BIN" >"$base/clients" || fail "interrupt: no client file"
(cd "$base" && exec "$SLURM_ON_MASTER" env SLURM_JOB_ID="$job" RSH="$adapter" TAMROK_CLUSTER_WAIT=20 \
    "$TAMROK_BIN" -+m clients -t 4 -i 0 -i 1 -i 2 -s 4m -r 64k >"$base/out" 2>"$base/err") &
master=$!
files=0
for i in $(seq 200); do
    entries=("$base"/slot*/*DUMMY*)
    files=0
    [ -e "${entries[0]}" ] && files=${#entries[@]}
    [ "$files" -eq 4 ] && break
    sleep 0.1
done
[ "$files" -eq 4 ] || fail "interrupt: the clients' files did not all appear: $(cat "$base/out")"
sleep 1
kill -INT "$master"
wait "$master"
status=$?
[ "$status" -eq 130 ] || fail "interrupt: status $status, expected 130: $(tail -n 5 "$base/out")"
left=$(ls "$base"/slot*/ 2>/dev/null | grep -v -e '^$' -e ':$')
[ -z "$left" ] || fail "interrupt: files left: $left"
slurm_steps_gone "$job" || fail "interrupt: job steps left"
hosts_left 10 || fail "interrupt: processes left"

[ "$failures" -eq 0 ] && echo "tamrok-srun runs commands and clients as job steps and stops them cleanly"
exit $((failures > 0))
