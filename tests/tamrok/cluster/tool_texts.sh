#!/usr/bin/env bash
# The cluster tools' --help and --version: status 0, the text on standard output and nothing
# on standard error; --version in tamrok's form (the program's line, tamrok's version line and
# the build's revision, the same as tamrok's own). tamrok-srun --help used to end with 255 ("no
# command given"), and --version in both tools with 2 or 255.
set -u
export TAMROK_BIN=${TAMROK_BIN:?TAMROK_BIN not set}
build=$(dirname "$TAMROK_BIN")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

version_line=$("$TAMROK_BIN" --version | grep 'Version \$Revision')
revision_line=$("$TAMROK_BIN" --version | grep '^Build revision: ')
for tool in tamrok-clients tamrok-srun; do
    for option in --help --version; do
        # No Slurm around: the texts must not need one.
        env -u SLURM_JOB_ID timeout 20 "$build/$tool" "$option" >"$work/out" 2>"$work/err"
        got=$?
        [ "$got" -eq 0 ] || fail "$tool $option: status $got"
        [ -s "$work/err" ] && fail "$tool $option: standard error: $(cat "$work/err")"
        case $option in
        --help)
            head -n 1 "$work/out" | grep -q "^usage: $tool " ||
                fail "$tool --help: no usage line first: $(head -n 1 "$work/out")"
            grep -q -- '--version' "$work/out" || fail "$tool --help: --version not named"
            ;;
        --version)
            expected=$(printf "       'Tamrok' Filesystem Benchmark Program: %s\n \n%s\n%s" \
                "$tool" "$version_line" "$revision_line")
            [ "$(cat "$work/out")" = "$expected" ] ||
                fail "$tool --version: '$(cat "$work/out")', expected '$expected'"
            ;;
        esac
    done
done
# A remote-shell call is still one: a host named like an option is refused as before.
env -u SLURM_JOB_ID "$build/tamrok-srun" --help -n true >/dev/null 2>&1
[ $? -eq 255 ] || fail "tamrok-srun --help -n true: not refused with 255"

[ "$failures" -eq 0 ] && echo "the cluster tools' --help and --version say their texts and end with 0"
exit $((failures > 0))
