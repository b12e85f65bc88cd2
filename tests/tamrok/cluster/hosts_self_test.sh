#!/usr/bin/env bash
# The test hosts themselves: two namespace hosts and a master; each resolves the others and
# knows its own name, nsrsh, rsh on PATH and the private sshd run commands there, and the
# teardown leaves no process, namespace, link or file behind.
set -u
. "$(dirname "$0")/support/hosts.sh"
hosts_setup 2
hosts_start_sshd
h1=${HOSTS_NAMES[0]} h2=${HOSTS_NAMES[1]}
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

expect() {  # name, expected output, command...
    local name=$1 expected=$2 out
    shift 2
    out=$(timeout 20 "$@" 2>&1)
    [ "$out" = "$expected" ] || fail "$name: got '$out', expected '$expected'"
}

expect "hosts_run sets the host name" "$h1" "$HOSTS_ON" "$h1" hostname
expect "nsrsh runs on the host" "$h2" "$HOSTS_NSRSH" "$h2" -n hostname
expect "nsrsh stdin is /dev/null" "" sh -c "echo data | '$HOSTS_NSRSH' '$h1' -n cat"
expect "nsrsh returns the status" "3" sh -c "'$HOSTS_NSRSH' '$h1' -n 'exit 3'; echo \$?"
expect "rsh on PATH is nsrsh" "$h1" "$HOSTS_ON" "$HOSTS_MASTER" env PATH="$HOSTS_RSH_PATH:$PATH" \
    rsh "$h1" -n hostname
expect "ssh from the master" "$h1" "$HOSTS_ON" "$HOSTS_MASTER" "$HOSTS_SSH" "$h1" -n hostname
expect "ssh between hosts" "$h1 $HOSTS_MASTER" "$HOSTS_ON" "$h2" "$HOSTS_SSH" "$h1" -n \
    "echo \$(hostname) \$(getent hosts $HOSTS_MASTER | awk '{ print \$2 }')"
expect "ssh returns once a detached process let go" "0" "$HOSTS_ON" "$HOSTS_MASTER" sh -c \
    "'$HOSTS_SSH' '$h2' -n 'sleep 30 </dev/null >/dev/null 2>&1 & echo \$! >$HOSTS_DIR/sleep.pid'; echo \$?"
hosts_left 1 >/dev/null && fail "hosts_left: a running sleep on $h2 went unseen"
kill "$(cat "$HOSTS_DIR/sleep.pid")"
hosts_left || fail "hosts_left: processes still there after the sleep ended"

prefix=$HOSTS_PREFIX dir=$HOSTS_DIR
hosts_teardown
[ -z "$(ip netns list | grep "^$prefix")" ] || fail "teardown: namespaces left"
[ -z "$(ip -o link show | grep ": $prefix")" ] || fail "teardown: links left"
ls -d /etc/netns/"$prefix"* "$dir" 2>/dev/null && fail "teardown: files left"
[ -z "$(pgrep -f "$dir")" ] || fail "teardown: sshd left"

[ "$failures" -eq 0 ] && echo "the test hosts work and leave nothing behind"
exit $((failures > 0))
