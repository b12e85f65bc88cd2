#!/usr/bin/env bash
# The remote shells a cluster master starts its clients with: with RSH unset it runs the
# `rsh` found on PATH (here with a file name per slot from the client file, which each client
# then uses in its working directory), and with RSH naming ssh it crosses a real ssh into each
# namespace host. No file and no process is left behind.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export TAMROK_BIN=${TAMROK_BIN:?TAMROK_BIN not set}
. "$here/support/hosts.sh"
. "$here/support/cluster_run.sh"
hosts_setup 3
hosts_start_sshd
export TAMROK_CLUSTER_WAIT=20 TAMROK_CLUSTER_GRACE=2
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
h1=${HOSTS_NAMES[0]} h2=${HOSTS_NAMES[1]} h3=${HOSTS_NAMES[2]}

cluster_run rsh-on-path-with-file-names path "$h1 w1 first.dat
$h2 w2 second.dat
$h3 w3 third.dat" -t 3 -i 0 -i 1 -+n -s 512k -r 64k
grep -q 'Children see throughput for  3 readers' "$RUN_DIR/out" ||
    fail "rsh-on-path-with-file-names: no read summary"
cluster_seen rsh-on-path-with-file-names w1 first.dat
cluster_seen rsh-on-path-with-file-names w2 second.dat
cluster_seen rsh-on-path-with-file-names w3 third.dat

cluster_run ssh ssh "$h1 w1
$h2 w2" -t 2 -i 0 -+n -s 512k -r 64k
grep -q 'Children see throughput for  2 initial writers' "$RUN_DIR/out" ||
    fail "ssh: no initial-write summary"
for i in 1 2; do cluster_seen ssh w$i "tamrok.DUMMY.$((i - 1))"; done

[ "$failures" -eq 0 ] && echo "clients start through rsh on PATH and through ssh, and leave nothing behind"
exit $((failures > 0))
