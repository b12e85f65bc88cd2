#!/usr/bin/env bash
# The network speed check (-+t) is not built yet: it must end with its one clear line and
# status 210, leave no file behind, and never hang.
set -u
bin=${TAMROK_BIN:?TAMROK_BIN not set}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
printf '# host workdir program\nlocalhost %s %s\n' "$scratch" "$bin" > clients
failures=0

check() {  # name, expected last line, arguments...
    local name=$1 expected=$2
    shift 2
    local out status
    out=$(timeout 30 "$bin" "$@" 2>&1)
    status=$?
    if [ "$status" -ne 210 ]; then
        echo "FAIL $name: exit status $status, expected 210"; failures=$((failures + 1))
    fi
    if [ "$(printf '%s\n' "$out" | tail -n 1)" != "$expected" ]; then
        echo "FAIL $name: last line '$(printf '%s\n' "$out" | tail -n 1)'"; failures=$((failures + 1))
    fi
    local left
    left=$(ls -A | grep -v '^clients$')
    if [ -n "$left" ]; then
        echo "FAIL $name: files left behind: $left"; failures=$((failures + 1))
        rm -f -- $left
    fi
}

check "speed check" "tamrok: the network speed check is not available in this build" -+t

[ "$failures" -eq 0 ] && echo "the speed-check stand-in ends clearly"
exit $((failures > 0))
