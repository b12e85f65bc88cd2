#!/usr/bin/env bash
# Ctrl-C while the master starts a later phase's clients (the read phase of 8 slots on 4 hosts,
# its remote shells slowed to a second each, two at a time): the master ends with 130 within
# its bound, every test file the write phase left on every host is gone, the slots not started
# yet included, and no client outlives the master by more than a few seconds.
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=${TAMROK_BIN:?TAMROK_BIN not set}
. "$here/support/hosts.sh"
hosts_setup 4
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The remote shell: nsrsh, from the ninth call on (the read phase) a second late, after a mark.
calls=$HOSTS_DIR/calls
slow_rsh=$HOSTS_DIR/slow-rsh
cat >"$slow_rsh" <<EOT
#!/bin/sh
echo x >>"$calls"
if [ "\$(wc -l <"$calls")" -gt 8 ]; then
    : >"$HOSTS_DIR/later-phase"
    sleep 1
fi
exec "$HOSTS_NSRSH" "\$@"
EOT
chmod +x "$slow_rsh"

dir=$HOSTS_DIR/run
: >"$calls"
mkdir -p "$dir"
for slot in $(seq 0 7); do
    mkdir -p "$dir/w$slot"
    echo "${HOSTS_NAMES[slot % 4]} $dir/w$slot $bin" >>"$dir/clients"
done
(cd "$dir" && exec "$HOSTS_ON" "$HOSTS_MASTER" env RSH="$slow_rsh" TAMROK_CLUSTER_SHELLS=2 \
    "$bin" -+m clients -t 8 -i 0 -i 1 -+n -s 256k -r 64k >"$dir/out" 2>"$dir/err") &
master=$!
for i in $(seq 600); do [ -e "$HOSTS_DIR/later-phase" ] && break; sleep 0.05; done
[ -e "$HOSTS_DIR/later-phase" ] || fail "the read phase's clients were never started"
files=$(ls "$dir"/w*/ | grep -c DUMMY)
[ "$files" -eq 8 ] || fail "the write phase left $files files, expected 8"
sleep 1.5  # some of the read phase's clients started, most not
kill -INT "$master"
start=$SECONDS
wait "$master"
status=$?
took=$((SECONDS - start))
[ "$status" -eq 130 ] || { fail "exit status $status, expected 130"; cat "$dir/out" "$dir/err"; }
[ "$took" -le 25 ] || fail "the interrupted master took $took s to end"
left=$(cd "$dir" && ls w*/ | grep DUMMY)
[ -z "$left" ] || fail "test files left on the hosts: $(echo $left)"
hosts_left 5 || fail "clients outlived the master by more than a few seconds"

[ "$failures" -eq 0 ] && echo "an interrupted start of a later phase leaves no file and no client behind"
exit $((failures > 0))
