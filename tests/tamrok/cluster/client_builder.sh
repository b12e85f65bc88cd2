#!/usr/bin/env bash
# tamrok-clients from a host list (a comma-separated list or a host file): the exact client
# file, which tamrok then reads back as its slots, and every refusal with its status. Under
# Slurm it builds from the allocation (slurm_runs.sh).
set -u
export TAMROK_BIN=${TAMROK_BIN:?TAMROK_BIN not set}
clients=$(dirname "$TAMROK_BIN")/tamrok-clients
[ -x "$clients" ] || { echo "tamrok-clients not built beside $TAMROK_BIN"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

printf '# the hosts\nalpha\n\n  beta   spare words\n' >"$work/hosts"
printf '# nothing\n\n' >"$work/no-hosts"
long=/$(printf 'd%.0s' $(seq 94))

# name | arguments (|-separated words) | status | standard output | standard error
cases=(
"list, two slots each|--hosts|alpha,beta|--slots-per-host|2|--workdir|/scratch/run|--program|/opt/tamrok|0|# tamrok client file: 4 slots on 2 hosts
alpha /scratch/run/slot0 /opt/tamrok
alpha /scratch/run/slot1 /opt/tamrok
beta /scratch/run/slot2 /opt/tamrok
beta /scratch/run/slot3 /opt/tamrok|"
"list, cyclic|--hosts|alpha,beta|--slots-per-host|2|--distribution|cyclic|--workdir|/w/|--program|/t|0|# tamrok client file: 4 slots on 2 hosts
alpha /w/slot0 /t
beta /w/slot1 /t
alpha /w/slot2 /t
beta /w/slot3 /t|"
"host file|--hosts|$work/hosts|--slots-per-host|1|--workdir|/w|--program|/t|0|# tamrok client file: 2 slots on 2 hosts
alpha /w/slot0 /t
beta /w/slot1 /t|"
"host file without a host|--hosts|$work/no-hosts|--slots-per-host|1|--workdir|/w|--program|/t|4||tamrok-clients: host file '$work/no-hosts' names no host"
"empty name in the list|--hosts|alpha,,beta|--slots-per-host|1|--workdir|/w|--program|/t|4||tamrok-clients: 'alpha,,beta' is neither a host file nor a list of host names"
"unsafe working directory|--hosts|alpha|--slots-per-host|1|--workdir|/w;rm|--program|/t|5||tamrok-clients: slot 0 (alpha /w;rm/slot0 /t): a working directory that is empty or holds a character not safe in a shell command"
"working directory too long for the record|--hosts|alpha|--slots-per-host|10|--workdir|$long|--program|/t|5||tamrok-clients: slot 0 (alpha $long/slot0 /t): a working directory longer than 99 characters"
"option-like host|--hosts|-oProxyCommand=x|--slots-per-host|1|--workdir|/w|--program|/t|5||tamrok-clients: slot 0 (-oProxyCommand=x /w/slot0 /t): a host name that starts with '-'"
"more slots than tamrok takes|--hosts|a,b|--slots-per-host|128|--workdir|/w|--program|/t|5||tamrok-clients: 256 slots: a client file holds at most 255"
"no slots per host|--hosts|alpha|--workdir|/w|--program|/t|2||tamrok-clients: --hosts needs --slots-per-host"
"no program|--hosts|alpha|--slots-per-host|1|--workdir|/w|2||tamrok-clients: --workdir and --program are needed"
"both sources|--slurm|--hosts|alpha|--slots-per-host|1|--workdir|/w|--program|/t|2||tamrok-clients: give either --slurm or --hosts"
"zero slots|--hosts|alpha|--slots-per-host|0|--workdir|/w|--program|/t|2||tamrok-clients: --slots-per-host needs a number from 1 to 255"
"outside an allocation|--slurm|--workdir|/w|--program|/t|3||tamrok-clients: not inside a Slurm allocation (SLURM_JOB_NODELIST or SLURM_TASKS_PER_NODE is not set)"
)
for c in "${cases[@]}"; do
    IFS='|' read -r -d '' -a f <<<"$c" || true
    n=${#f[@]}
    name=${f[0]} status=${f[n - 3]} want_out=${f[n - 2]} want_err=${f[n - 1]%$'\n'}
    args=("${f[@]:1:n-4}")
    out=$(env -u SLURM_JOB_NODELIST -u SLURM_NODELIST -u SLURM_TASKS_PER_NODE \
        "$clients" "${args[@]}" 2>"$work/err")
    got=$?
    [ "$got" -eq "$status" ] || fail "$name: status $got, expected $status"
    [ "$out" = "$want_out" ] || fail "$name: output '$out', expected '$want_out'"
    err=$(head -n 1 "$work/err")
    [ "$err" = "$want_err" ] || fail "$name: error '$err', expected '$want_err'"
done

# Inside an allocation whose tasks add up to more slots than a client file holds, the count is
# refused before any slot is made (it used to build every one first and end in bad_alloc), and
# before the node list is expanded.
slurm_cases=(
"2147483647|tamrok-clients: 2147483647 slots: a client file holds at most 255"
"8(x31),8|tamrok-clients: 256 slots: a client file holds at most 255"
"1(x65536)|tamrok-clients: 65536 slots: a client file holds at most 255"
)
for c in "${slurm_cases[@]}"; do
    IFS='|' read -r tasks want_err <<<"$c"
    out=$(SLURM_JOB_NODELIST='n[1-9]' SLURM_TASKS_PER_NODE=$tasks timeout 20 "$clients" --slurm \
        --workdir /w --program /t 2>"$work/err")
    got=$?
    [ "$got" -eq 5 ] || fail "tasks per node $tasks: status $got, expected 5"
    [ -z "$out" ] || fail "tasks per node $tasks: output '$out'"
    [ "$(cat "$work/err")" = "$want_err" ] || fail "tasks per node $tasks: error '$(cat "$work/err")', expected '$want_err'"
done

# tamrok reads the built file as one slot per line: a worker count above it is refused.
"$clients" --hosts alpha,beta --slots-per-host 2 --workdir "$work" --program "$TAMROK_BIN" \
    >"$work/clients"
out=$(cd "$work" && "$TAMROK_BIN" -+m clients -t 5 -i 0 2>&1)
status=$?
[ "$status" -eq 202 ] || fail "tamrok on the built file: status $status, expected 202 (4 slots): $out"

[ "$failures" -eq 0 ] && echo "tamrok-clients builds client files from host lists and refuses what tamrok would"
exit $((failures > 0))
