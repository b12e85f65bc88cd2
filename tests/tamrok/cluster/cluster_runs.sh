#!/usr/bin/env bash
# A cluster run of three clients on three namespace hosts (-t 3 -i 0 -i 1 -R) prints the same
# summary lines, result rows and report as a local run of the same size, keeps each client's
# file in that client's working directory while the phases run, and leaves no file and no
# process behind.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export TAMROK_BIN=${TAMROK_BIN:?TAMROK_BIN not set}
. "$here/support/hosts.sh"
. "$here/support/cluster_run.sh"
hosts_setup 3
export TAMROK_CLUSTER_WAIT=20 TAMROK_CLUSTER_GRACE=2
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
h1=${HOSTS_NAMES[0]} h2=${HOSTS_NAMES[1]} h3=${HOSTS_NAMES[2]}
sizes=(-t 3 -i 0 -i 1 -s 1m -r 64k -R)

mkdir -p "$HOSTS_DIR/local"
(cd "$HOSTS_DIR/local" && timeout 120 "$TAMROK_BIN" "${sizes[@]}" >out 2>err) ||
    fail "local run: exit status $?"

cluster_run three-hosts nsrsh "$h1 w1
$h2 w2
$h3 w3" "${sizes[@]}"
if ! diff <(cluster_shape "$HOSTS_DIR/local/out") <(cluster_shape "$RUN_DIR/out") >"$RUN_DIR/diff"; then
    fail "three-hosts: the output differs in shape from the local run's:"
    cat "$RUN_DIR/diff"
fi
grep -q 'Children see throughput for  3 initial writers' "$RUN_DIR/out" ||
    fail "three-hosts: no initial-write summary for 3 writers"
[ "$(grep -c 'Test running:' "$RUN_DIR/out")" -eq 4 ] || fail "three-hosts: not 4 measured phases"
grep -q 'Parent sees' "$RUN_DIR/out" && fail "three-hosts: a cluster master printed a parent line"
for i in 1 2 3; do cluster_seen three-hosts w$i "tamrok.DUMMY.$((i - 1))"; done

[ "$failures" -eq 0 ] && echo "a cluster run on three hosts matches the local run and leaves nothing behind"
exit $((failures > 0))
