#!/usr/bin/env bash
# Clients of the network speed check that fail, on namespace hosts, with a wait bound of 3
# seconds: each row must end within its bound, name the failed client in one line, still check
# the sound client after it, end with status 216 (22 for a host that does not resolve), and
# leave no process on any host, the remote shell's included. A stranger's result record for
# the checked client is refused and changes nothing. An interrupted master leaves no client.
# The master's data connection keeps off the results port, and -+t needs a client file. The
# established texts are on standard output, tamrok's own lines on standard error only.
set -u
. "$(dirname "$0")/support/hosts.sh"
bin=${TAMROK_BIN:?TAMROK_BIN not set}
hosts_setup 2
h1=${HOSTS_NAMES[0]} h2=${HOSTS_NAMES[1]}
fault=$HOSTS_SUPPORT_DIR/speed_client_fault.py
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# A program path on the client host that runs the faulty client in the given mode.
faulty() {
    printf '#!/bin/sh\nexec /usr/bin/python3 %s %s "$@"\n' "$fault" "$1" >"$HOSTS_DIR/$1"
    chmod +x "$HOSTS_DIR/$1"
    echo "$HOSTS_DIR/$1"
}

# case, status, first client's program, "sound" when the second client must still be checked,
# and the expected lines: grep -x patterns of standard output, or of standard error after
# "err:", in order within each stream
row() {
    local name=$1 expected_status=$2 program=$3 sound=$4
    shift 4
    printf '%s /tmp %s\n%s /tmp %s\n' "$h1" "$program" "$h2" "$bin" >"$HOSTS_DIR/clients"
    local start=$SECONDS status
    timeout 60 "$HOSTS_ON" "$HOSTS_MASTER" env RSH="$HOSTS_NSRSH" TAMROK_CLUSTER_WAIT=3 \
        HOSTS_NSRSH="$HOSTS_NSRSH" SPEED_STRANGER="$h2" \
        "$bin" -+m "$HOSTS_DIR/clients" -+t -r 64 -s 1024 >"$HOSTS_DIR/out" 2>"$HOSTS_DIR/err"
    status=$?
    [ "$status" -eq "$expected_status" ] ||
        fail "$name: exit status $status, expected $expected_status"
    [ $((SECONDS - start)) -le 30 ] || fail "$name: took $((SECONDS - start)) s"
    local pattern stream out_line=0 err_line=0 line at
    for pattern in "$@"; do
        stream=out line=$out_line
        case $pattern in err:*) stream=err line=$err_line pattern=${pattern#err:} ;; esac
        at=$(tail -n +$((line + 1)) "$HOSTS_DIR/$stream" | grep -n -x -m 1 -- "$pattern" | cut -d: -f1)
        if [ -z "$at" ]; then
            fail "$name: no line '$pattern' on standard $stream after line $line"
            break
        fi
        if [ $stream = out ]; then out_line=$((line + at)); else err_line=$((line + at)); fi
    done
    grep -q '^tamrok: ' "$HOSTS_DIR/out" &&
        fail "$name: a line of tamrok's own on standard output: $(grep '^tamrok: ' "$HOSTS_DIR/out")"
    if [ "$sound" = sound ]; then
        [ "$(grep -c "^$h2 .* @ *[1-9][0-9.]* Kbytes/sec $" "$HOSTS_DIR/out")" -eq 2 ] ||
            fail "$name: the sound client $h2 was not checked"
    fi
    hosts_left 10 || fail "$name: processes left on the hosts"
    if [ "$failures" -gt 0 ]; then
        echo "--- $name: output"; cat "$HOSTS_DIR/out"; echo "--- standard error"; cat "$HOSTS_DIR/err"
    fi
}

h1p=$(printf '%-20s' "$h1")
failed_line="tamrok: the network speed check failed for 1 of 2 clients"
row "client program missing" 216 /nonexistent/tamrok sound \
    "Master: connect failed" ": Connection refused" "Error 111" \
    "err:tamrok: speed check of $h1 failed: no connection to its listener within 3 seconds" \
    "err:$failed_line"
row "short result record" 216 "$(faulty short)" sound \
    "err:tamrok: speed check of $h1 failed: its result record ended after 100 of 1024 bytes" \
    "err:$failed_line"
row "rate not a number" 216 "$(faulty garbage)" sound \
    "err:tamrok: speed check of $h1 failed: its result record does not hold two numbers (kilobytes and rate)" \
    "err:$failed_line"
row "client ends its sending early" 216 "$(faulty early)" sound \
    "$h1p received        1024 Kbytes @ .*" \
    "err:tamrok: speed check of $h1 failed: it closed the data connection after 524288 of 1048576 bytes" \
    "err:$failed_line"
row "a stranger's result record" 0 "$(faulty stranger)" sound \
    "$h1p received        1024 Kbytes @    1000.00 Kbytes/sec " \
    "$h1p  sent           1024 Kbytes @    1000.00 Kbytes/sec "
grep -qx "tamrok: speed check of $h1: refused a connection from 10.231.0.12" "$HOSTS_DIR/err" ||
    fail "a stranger's result record: no refusal on standard error: $(cat "$HOSTS_DIR/err")"
grep -q ' 999 ' "$HOSTS_DIR/out" && fail "a stranger's result record: its figures were printed"

printf 'nosuchhost%s /tmp %s\n' "$HOSTS_PREFIX" "$bin" >"$HOSTS_DIR/unknown"
timeout 60 "$HOSTS_ON" "$HOSTS_MASTER" env RSH="$HOSTS_NSRSH" TAMROK_CLUSTER_WAIT=3 \
    "$bin" -+m "$HOSTS_DIR/unknown" -+t -r 64 -s 1024 >"$HOSTS_DIR/out" 2>"$HOSTS_DIR/err"
status=$?
[ "$status" -eq 22 ] || fail "unknown host: exit status $status, expected 22"
[ "$(tail -n 1 "$HOSTS_DIR/out")" = "Master: Bad hostname >nosuchhost$HOSTS_PREFIX<" ] ||
    fail "unknown host: last line '$(tail -n 1 "$HOSTS_DIR/out")'"
hosts_left 10 || fail "unknown host: processes left on the hosts"

# The master's local ports from 31030 upward in use (as a minute of checks leaves them, in
# TIME_WAIT): its data connection must not take the results port 31040, which the client sends
# its result records to, so both clients are checked.
printf '%s /tmp %s\n%s /tmp %s\n' "$h1" "$bin" "$h2" "$bin" >"$HOSTS_DIR/two"
"$HOSTS_ON" "$HOSTS_MASTER" /usr/bin/python3 -c '
import socket, sys, time
held = []
for port in range(31030, 31040):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # over the earlier rows TIME_WAIT
    try:
        s.bind(("", port))
        held.append(s)
    except OSError:
        pass  # still held by an earlier rows connection: taken all the same
open(sys.argv[1], "w").close()
time.sleep(120)' "$HOSTS_DIR/held" &
holder=$!
for i in $(seq 100); do [ -e "$HOSTS_DIR/held" ] && break; sleep 0.05; done
[ -e "$HOSTS_DIR/held" ] || fail "ports 31030-31039 taken: the holder could not take them"
timeout 60 "$HOSTS_ON" "$HOSTS_MASTER" env RSH="$HOSTS_NSRSH" TAMROK_CLUSTER_WAIT=3 \
    "$bin" -+m "$HOSTS_DIR/two" -+t -r 64 -s 1024 >"$HOSTS_DIR/out" 2>"$HOSTS_DIR/err"
status=$?
kill "$holder"
wait "$holder" 2>/dev/null
[ "$status" -eq 0 ] || fail "ports 31030-31039 taken: exit status $status, expected 0"
[ "$(grep -c ' @ *[1-9][0-9.]* Kbytes/sec $' "$HOSTS_DIR/out")" -eq 8 ] ||
    { fail "ports 31030-31039 taken: not every client checked:"; cat "$HOSTS_DIR/out"; }
hosts_left 10 || fail "ports 31030-31039 taken: processes left on the hosts"

# -+t without a client file is refused, as -+m without a worker count is.
timeout 20 "$bin" -+t >"$HOSTS_DIR/out" 2>"$HOSTS_DIR/err"
status=$?
[ "$status" -eq 208 ] || fail "-+t without -+m: exit status $status, expected 208"
[ "$(cat "$HOSTS_DIR/err")" = 'invalid options: the network speed check (-+t) needs a client file: -+m' ] ||
    { fail "-+t without -+m: no refusal alone on standard error:"; cat "$HOSTS_DIR/err"; }
grep -q 'Checking' "$HOSTS_DIR/out" && fail "-+t without -+m: it checked clients"

# An interrupted master: its client copy finds the master gone and ends within its own bound.
printf '%s /tmp %s\n' "$h1" "$bin" >"$HOSTS_DIR/one"
"$HOSTS_ON" "$HOSTS_MASTER" env RSH="$HOSTS_NSRSH" TAMROK_CLUSTER_WAIT=3 \
    "$bin" -+m "$HOSTS_DIR/one" -+t -r 64 -s 1024 >"$HOSTS_DIR/out" 2>"$HOSTS_DIR/err" &
master=$!
sleep 2.5
kill -INT "$master"
wait "$master"
status=$?
[ "$status" -eq 130 ] || fail "master interrupted: exit status $status, expected 130"
hosts_left 15 || fail "master interrupted: processes left on the hosts"

[ "$failures" -eq 0 ] && echo "every failed client is named, bounded and cleaned up"
exit $((failures > 0))
