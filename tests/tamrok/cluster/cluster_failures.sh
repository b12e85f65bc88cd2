#!/usr/bin/env bash
# How cluster runs fail, on namespace hosts: each row ends within its bound with its exact
# status and a line naming the client's host (the established messages on standard output,
# tamrok's own lines on standard error and nowhere else), and leaves no test file in any
# working directory and no client process on any host. The bounds come from the environment: a long join bound,
# so that a row ending in seconds shows it ended by the grace or by the fault it names. Records
# that the kernel dropped because the master's receive buffer was full are named.
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=${TAMROK_BIN:?TAMROK_BIN not set}
. "$here/support/hosts.sh"
hosts_setup 3
export TAMROK_CLUSTER_WAIT=30 TAMROK_CLUSTER_GRACE=1 RSH=$HOSTS_NSRSH
h1=${HOSTS_NAMES[0]} h2=${HOSTS_NAMES[1]} h3=${HOSTS_NAMES[2]}
# A host the master can resolve but the remote shell cannot reach.
ghost=${HOSTS_PREFIX}ghost
echo "10.231.0.99 $ghost" >>"/etc/netns/$HOSTS_MASTER/hosts"
# A client that takes three seconds to start, so the others are ready well before it.
slow=$HOSTS_DIR/slow-tamrok
printf '#!/bin/sh\nsleep 3\nexec %s "$@"\n' "$bin" >"$slow"
chmod +x "$slow"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The processes of a client: those working in its directory; the worker is the one whose
# parent is not among them (the other is its async listener).
client_worker() {
    local dir=$1 p pids=()
    # A test of the shell, not a readlink per process: the row's window is a second, and on a
    # busy machine hundreds of forks outlast it.
    for p in /proc/[0-9]*; do
        [ "$p/cwd" -ef "$dir" ] 2>/dev/null && pids+=("${p#/proc/}")
    done
    for p in "${pids[@]}"; do
        case " ${pids[*]} " in *" $(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null) "*) ;; *) echo "$p" ;; esac
    done
}

wait_for() {  # seconds, shell condition
    local until=$((SECONDS + $1))
    while ! eval "$2"; do
        [ $SECONDS -ge $until ] && return 1
        sleep 0.05
    done
}

# Actions taken while the master runs (DIR and MASTER are set).
# Slots 0 and 1 are set up (the starts run at once, so one's file says nothing of the other's);
# slot 2 (the slow one) takes seconds more to start, so the go has not come.
kill_first_before_go() {
    local worker=
    wait_for 20 '[ -e "$DIR/w1/tamrok.DUMMY.0" ] && [ -e "$DIR/w2/tamrok.DUMMY.1" ]' &&
        wait_for 5 'worker=$(client_worker "$DIR/w1"); [ -n "$worker" ]' || return
    kill -KILL $worker
}
kill_second_mid_phase() {
    wait_for 20 'grep -q "Test running:" "$DIR/out"' && sleep 0.5
    kill -KILL $(client_worker "$DIR/w2")
}
interrupt_master() {
    wait_for 20 'grep -q "Test running:" "$DIR/out"' && sleep 0.5
    kill -INT "$MASTER"
}
take_host_off() {  # the host of slot 1 stops answering: its link goes down
    wait_for 20 'grep -q "Test running:" "$DIR/out"' && sleep 0.5
    ip -n "$h2" link set eth0 down
}
kill_master() {
    wait_for 20 'grep -q "Test running:" "$DIR/out"' && sleep 0.5
    kill -KILL "$MASTER"
}

# Rows: name | client-file lines (@ is the row's directory, $bin the program) | arguments |
# action | exit status | the stream that must hold the line (out; err: then followed by
# "tamrok: throughput test stopped", and not on out; same: both streams in one file, where the
# line must be a whole line of its own, not glued to "Test running:") | the line | seconds the
# row may take.
long_phase="-t 2 -i 0 -+n -s 2m -r 64k -J 200"
short_run="-t 2 -i 0 -+n -s 256k -r 64k"
rows=(
"host unknown to the remote shell|$h1 @/w1 $bin;$ghost @/w2 $bin|$short_run|:|213|err|tamrok: cluster client 1 on host $ghost did not join within 1 seconds after its remote shell ended with status|5"
"host unknown to the master|nosuchhost.invalid @/w1 $bin|-t 1 -i 0|:|22|out|Master: Bad hostname >nosuchhost.invalid<|10"
"wrong program path|$h1 @/w1 $bin;$h2 @/w2 /nonexistent/tamrok|$short_run|:|213|err|tamrok: cluster client 1 on host $h2 did not join within 1 seconds after its remote shell ended with status 127|5"
"client killed before the go|$h1 @/w1 $bin;$h2 @/w2 $bin;$h3 @/w3 $slow|-t 3 -i 0 -+n -s 256k -r 64k|kill_first_before_go|214|err|tamrok: cluster client 0 on host $h1 closed its command channel, but no result record arrived within 1 seconds|15"
"client killed mid-phase|$h1 @/w1 $bin;$h2 @/w2 $bin|$long_phase|kill_second_mid_phase|214|err|tamrok: cluster client 1 on host $h2 closed its command channel, but no result record arrived within 1 seconds|8"
"client host that stops answering mid-phase|$h1 @/w1 $bin;$h2 @/w2 $bin|$long_phase|take_host_off|214|err|tamrok: cluster client 1 on host $h2 is lost: no answer from host $h2|8"
"client killed mid-phase, both streams in one file|$h1 @/w1 $bin;$h2 @/w2 $bin|$long_phase|kill_second_mid_phase|214|same|tamrok: cluster client 1 on host $h2 closed its command channel, but no result record arrived within 1 seconds|8"
"master interrupted mid-phase|$h1 @/w1 $bin;$h2 @/w2 $bin|$long_phase|interrupt_master|130|out|tamrok: interrupted|15"
"master killed mid-phase|$h1 @/w1 $bin;$h2 @/w2 $bin|$long_phase|kill_master|137|out|Test running:|15"
"working directory the client cannot enter|$h1 @/w1 $bin;$h2 /nonexistent/workdir $bin|$short_run|:|0|out|Client # 1 reporting an error No such file or directory !|40"
)

index=0
for row in "${rows[@]}"; do
    IFS='|' read -r name lines args action status stream expected limit <<<"$row"
    index=$((index + 1))
    DIR=$HOSTS_DIR/row$index
    mkdir -p "$DIR/w1" "$DIR/w2" "$DIR/w3"
    tr ';' '\n' <<<"${lines//@/$DIR}" >"$DIR/clients"
    start=$SECONDS
    # shellcheck disable=SC2086
    if [ "$stream" = same ]; then
        (cd "$DIR" && exec "$HOSTS_ON" "$HOSTS_MASTER" "$bin" -+m clients $args --results results.json >"$DIR/out" 2>&1) &
    else
        (cd "$DIR" && exec "$HOSTS_ON" "$HOSTS_MASTER" "$bin" -+m clients $args --results results.json >"$DIR/out" 2>"$DIR/err") &
    fi
    MASTER=$!
    $action
    # The row's bound, with room for the hosts' clean-up, then the master is stopped for good.
    if ! wait_for "$limit" '! kill -0 "$MASTER" 2>/dev/null || [ "$(awk "{ print \$3 }" /proc/$MASTER/stat 2>/dev/null)" = Z ]'; then
        fail "$name: still running after $limit s"
        kill -KILL "$MASTER"
    fi
    wait "$MASTER" 2>/dev/null
    got=$?
    took=$((SECONDS - start))
    ip -n "$h2" link set eth0 up
    [ "$got" -eq "$status" ] || fail "$name: exit status $got, expected $status"
    case $stream in
    out | err) grep -qF -- "$expected" "$DIR/$stream" ;;
    same) grep -A1 -xF -- "$expected" "$DIR/out" | grep -qx 'tamrok: throughput test stopped' ;;
    esac || { fail "$name: no line '$expected' in $stream:"; cat "$DIR/${stream/same/out}"; }
    if [ "$stream" = err ]; then
        grep -qF -- "$expected" "$DIR/out" && fail "$name: '$expected' on standard output"
        grep -A1 -F -- "$expected" "$DIR/err" | grep -qx 'tamrok: throughput test stopped' ||
            { fail "$name: no 'throughput test stopped' after the line in:"; cat "$DIR/err"; }
        grep -q '^tamrok: ' "$DIR/out" && fail "$name: a line of tamrok's own on standard output: $(grep '^tamrok: ' "$DIR/out")"
        # The results file names the client that ended the run.
        /usr/bin/python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert not doc["complete"] and doc["exit_status"] == int(sys.argv[2]), doc["exit_status"]
assert sys.argv[3] in (doc["message"] or ""), doc["message"]' "$DIR/results.json" "$status" "$expected" ||
            fail "$name: the results file does not name the client that ended the run"
    fi
    [ "$took" -le "$limit" ] || fail "$name: took $took s, more than $limit"
    # A client of a killed master cleans up on its own, once its channels end.
    hosts_left 10 || fail "$name: processes left"
    left=$(cd "$DIR" && find . -mindepth 1 ! -name clients ! -name out ! -name err ! -name results.json ! -name w1 ! -name w2 ! -name w3)
    [ -z "$left" ] || fail "$name: files left: $left"
done

# A client whose master never connects (it is gone after the remote shell returned) ends by
# its own bound.
DIR=$HOSTS_DIR/orphan
mkdir -p "$DIR"
start=$SECONDS
(cd "$DIR" && TAMROK_CLUSTER_WAIT=2 "$HOSTS_ON" "$h1" "$bin" -+s -t 1 -r 4 -s 4 -+c "$HOSTS_MASTER") ||
    fail "orphaned client: its first process did not return 0"
hosts_left 0 >/dev/null && fail "orphaned client: no client was left waiting for its master"
hosts_left 6 || fail "orphaned client: still running after its bound"
[ $((SECONDS - start)) -le 6 ] || fail "orphaned client: took $((SECONDS - start)) s"
[ -z "$(ls -A "$DIR")" ] || fail "orphaned client: files left: $(ls -A "$DIR")"

# Records the kernel drops are named: the master stops while a stranger's datagrams fill its
# receive buffer, then goes on; its one client, started seconds later, still makes the run.
DIR=$HOSTS_DIR/drops
mkdir -p "$DIR/w1"
late=$HOSTS_DIR/late-tamrok
printf '#!/bin/sh\nsleep 6\nexec %s "$@"\n' "$bin" >"$late"
chmod +x "$late"
echo "$h1 $DIR/w1 $late" >"$DIR/clients"
(cd "$DIR" && exec "$HOSTS_ON" "$HOSTS_MASTER" "$bin" -+m clients -t 1 -i 0 -+n -s 256k -r 64k >"$DIR/out" 2>"$DIR/err") &
MASTER=$!
if wait_for 20 '[ -n "$(ip netns exec "$HOSTS_MASTER" ss -Hlun "sport = :20000")" ]'; then
    kill -STOP "$MASTER"
    # Far more than any receive buffer the master may have holds (8 MiB of 744-byte records).
    "$HOSTS_ON" "$h3" /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for _ in range(40000):
    s.sendto(bytes(744), (sys.argv[1], 20000))' "$HOSTS_MASTER"
    kill -CONT "$MASTER"
else
    fail "kernel drops: the master's listen channel did not open"
fi
wait "$MASTER"
got=$?
[ "$got" -eq 0 ] || { fail "kernel drops: exit status $got"; cat "$DIR/out" "$DIR/err"; }
grep -qE '^tamrok: [0-9]+ cluster records were dropped by the kernel: the receive buffer is full$' "$DIR/err" ||
    { fail "kernel drops: no line naming them on standard error:"; cat "$DIR/err"; }
grep -q 'dropped by the kernel' "$DIR/out" && fail "kernel drops: named on standard output"
hosts_left 10 || fail "kernel drops: processes left"

[ "$failures" -eq 0 ] && echo "every cluster failure ends in its bound, names the host and leaves nothing"
exit $((failures > 0))
