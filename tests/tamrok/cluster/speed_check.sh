#!/usr/bin/env bash
# The network speed check between a master and its clients, on namespace hosts: one client
# through a real ssh with -r 64 -s 1024 (transfer size 65536 bytes, count 16, 1024 kbytes),
# three clients with RSH unset (the rsh found on PATH) and the default sizes (1024 bytes,
# count 512), and one client named localhost on the master's own host. The report must be
# byte for byte as users' scripts read it: the banner once, then for each client a blank
# line, its four result lines (every rate above 0, the Kbytes the total) and a blank line.
# With --speed-window the report is the same, and the client copy gets the window. Nothing may
# be left running on any host.
set -u
. "$(dirname "$0")/support/hosts.sh"
bin=${TAMROK_BIN:?TAMROK_BIN not set}
hosts_setup 3
hosts_start_sshd "${HOSTS_NAMES[0]}"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# Checks one result line: its rate field is a number above 0 and the line is exactly what the
# format prints with that rate.
check_line() {  # case, line number, actual line, format, host, kbytes
    local name=$1 number=$2 line=$3 format=$4 host=$5 kbytes=$6 rate
    rate=$(printf '%s\n' "$line" | sed -n 's/.* @ *\([0-9][0-9.]*\) Kbytes\/sec $/\1/p')
    if [ -z "$rate" ] || ! awk -v r="$rate" 'BEGIN { exit !(r > 0) }'; then
        fail "$name: line $number has no rate above 0: '$line'"
        return
    fi
    local expected
    expected=$(printf "$format" "$host" "$kbytes" "$rate")
    [ "$line" = "$expected" ] || fail "$name: line $number is '$line', expected '$expected'"
}

# Checks a whole report: case, output file, transfer size, count, client names...
check_report() {
    local name=$1 file=$2 size=$3 count=$4
    shift 4
    local total=$((size * count / 1024)) lines=() expected=() i=0 n=0 host
    mapfile -t lines <"$file"
    expected+=("Checking $# clients")
    for host in "$@"; do
        expected+=("")
        if [ "$n" -eq 0 ]; then
            expected+=("***************************************************"
                "* >>>>>     Client Network Speed check      <<<<< *"
                "***************************************************" ""
                "Master: $HOSTS_MASTER" "Transfer size $size bytes  " "Count $count"
                "Total size $total kbytes  " "")
        fi
        for i in 1 2 3 4; do expected+=("@$host@$i"); done
        expected+=("")
        n=$((n + 1))
    done
    [ ${#lines[@]} -eq ${#expected[@]} ] ||
        fail "$name: ${#lines[@]} lines, expected ${#expected[@]}"
    for i in "${!expected[@]}"; do
        local want=${expected[i]} got=${lines[i]-}
        case $want in
        @*@1) check_line "$name" $((i + 1)) "$got" '%-20s received  %10d Kbytes @ %10.2f Kbytes/sec ' \
            "$(echo "$want" | cut -d@ -f2)" "$total" ;;
        @*@2) check_line "$name" $((i + 1)) "$got" '%-20s  sent     %10d kbytes @ %10.2f Kbytes/sec ' \
            "$HOSTS_MASTER" "$total" ;;
        @*@3) check_line "$name" $((i + 1)) "$got" '%-20s  sent     %10d Kbytes @ %10.2f Kbytes/sec ' \
            "$(echo "$want" | cut -d@ -f2)" "$total" ;;
        @*@4) check_line "$name" $((i + 1)) "$got" '%-20s received  %10d kbytes @ %10.2f Kbytes/sec ' \
            "$HOSTS_MASTER" "$total" ;;
        *) [ "$got" = "$want" ] || fail "$name: line $((i + 1)) is '$got', expected '$want'" ;;
        esac
    done
}

run_check() {  # case, client file, env assignments and options...
    local name=$1 clients=$2
    shift 2
    timeout 120 "$HOSTS_ON" "$HOSTS_MASTER" env "$@" >"$HOSTS_DIR/out" 2>"$HOSTS_DIR/err"
    local status=$?
    [ "$status" -eq 0 ] || { fail "$name: exit status $status"; cat "$HOSTS_DIR/err"; }
    [ -s "$HOSTS_DIR/err" ] && fail "$name: standard error: $(cat "$HOSTS_DIR/err")"
    hosts_left 10 || fail "$name: processes left on the hosts"
}

h1=${HOSTS_NAMES[0]}
printf '%s /tmp %s\n' "$h1" "$bin" >"$HOSTS_DIR/one"
run_check "one client over ssh" "$HOSTS_DIR/one" RSH="$HOSTS_SSH" \
    "$bin" -+m "$HOSTS_DIR/one" -+t -r 64 -s 1024
check_report "one client over ssh" "$HOSTS_DIR/out" 65536 16 "$h1"

for host in "${HOSTS_NAMES[@]}"; do printf '%s /tmp %s\n' "$host" "$bin"; done >"$HOSTS_DIR/three"
run_check "three clients, RSH unset" "$HOSTS_DIR/three" -u RSH PATH="$HOSTS_RSH_PATH:$PATH" \
    "$bin" -+m "$HOSTS_DIR/three" -+t
check_report "three clients, RSH unset" "$HOSTS_DIR/out" 1024 512 "${HOSTS_NAMES[@]}"

# A client on the master's own host, named localhost: each side's connections come from
# whichever local address the route picked, and must still be taken as the other side's.
cat >"$HOSTS_DIR/local-shell" <<'SHELL'
#!/bin/sh
# HOST [-n] CMD...: runs CMD on this host, which HOST must name.
[ "$1" = localhost ] || exit 1
shift
[ "$1" = -n ] && shift
exec sh -c "$*" </dev/null
SHELL
chmod +x "$HOSTS_DIR/local-shell"
printf 'localhost /tmp %s\n' "$bin" >"$HOSTS_DIR/local"
run_check "client on the master's host" "$HOSTS_DIR/local" RSH="$HOSTS_DIR/local-shell" \
    "$bin" -+m "$HOSTS_DIR/local" -+t -r 4 -s 64
check_report "client on the master's host" "$HOSTS_DIR/out" 4096 16 localhost

# --speed-window: the report is the same, the client copy is given the master's window, and
# the results file names it (the default run names 65536 and starts its client as before).
cat >"$HOSTS_DIR/logging-shell" <<SHELL
#!/bin/sh
printf '%s\n' "\$*" >>"$HOSTS_DIR/commands"
exec "$HOSTS_NSRSH" "\$@"
SHELL
chmod +x "$HOSTS_DIR/logging-shell"
for row in "default|| 65536| -+t$" "auto|--speed-window auto|\"auto\"| -+t --speed-window auto$" \
    "a size|--speed-window=256k|262144| -+t --speed-window 256k$"; do
    IFS='|' read -r name option window tail <<<"$row"
    rm -f "$HOSTS_DIR/commands" "$HOSTS_DIR/r.json"
    # shellcheck disable=SC2086
    run_check "window $name" "$HOSTS_DIR/one" RSH="$HOSTS_DIR/logging-shell" \
        "$bin" -+m "$HOSTS_DIR/one" -+t -r 64 -s 1024 $option --results "$HOSTS_DIR/r.json"
    check_report "window $name" "$HOSTS_DIR/out" 65536 16 "$h1"
    grep -q -- "$tail" "$HOSTS_DIR/commands" ||
        fail "window $name: the client copy's command ends not in '$tail': $(cat "$HOSTS_DIR/commands")"
    /usr/bin/python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["complete"] and doc["exit_status"] == 0, (doc["complete"], doc["reason"])
assert json.dumps(doc["settings"]["speed_window"]) == sys.argv[2].strip(), doc["settings"]["speed_window"]
' "$HOSTS_DIR/r.json" "$window" || fail "window $name: the results file"
done

# What the option refuses, before anything runs; and a window without the check is only noted.
for operand in 0 2k 2g 64x 64kb -1 "" auto1; do
    "$bin" -+m "$HOSTS_DIR/one" -+t --speed-window "$operand" >"$HOSTS_DIR/out" 2>"$HOSTS_DIR/err"
    got=$?
    [ "$got" -eq 225 ] || fail "--speed-window '$operand': status $got, expected 225"
    grep -qxF "tamrok: --speed-window takes auto or a size from 4 KB to 1 GB, not '$operand'" "$HOSTS_DIR/err" ||
        fail "--speed-window '$operand': $(cat "$HOSTS_DIR/err")"
done
(cd "$HOSTS_DIR" && "$bin" -s 64k -r 4k -i 0 --speed-window auto >"$HOSTS_DIR/out" 2>"$HOSTS_DIR/err") ||
    fail "--speed-window without -+t: status $?"
grep -qxF "tamrok: --speed-window has no effect without -+t" "$HOSTS_DIR/err" ||
    fail "--speed-window without -+t: $(cat "$HOSTS_DIR/err")"

[ "$failures" -eq 0 ] && echo "the speed check reports every client as it should"
exit $((failures > 0))
