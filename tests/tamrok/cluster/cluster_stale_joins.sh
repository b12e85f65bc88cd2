#!/usr/bin/env bash
# A stale R_JOIN (well sized, from the client's host, naming ports nothing listens on) reaches
# the master before the real client's join, or alone: the master uses the real client when it
# comes, drops a join of another protocol version whose client cannot be reached, and ends
# within TAMROK_CLUSTER_WAIT otherwise (it used to go on connecting for 301 seconds), naming the
# client on standard error.
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=${TAMROK_BIN:?TAMROK_BIN not set}
python=/usr/bin/python3
[ -x "$python" ] || { echo "SKIP: $python not installed"; exit 77; }
. "$here/support/hosts.sh"
hosts_setup 1
export TAMROK_CLUSTER_WAIT=4 TAMROK_CLUSTER_GRACE=1 RSH=$HOSTS_NSRSH
h1=${HOSTS_NAMES[0]}
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# stale-client PROTO then-client|alone: the program of the client file, run with the client's
# options (the last one names the master).
stale() {
    local program=$HOSTS_DIR/stale-$1-$2
    cat >"$program" <<EOT
#!/bin/sh
eval master=\\\${\$#}
$python $here/peer/peer.py stale-join "\$master" $1 || exit 1
[ $2 = then-client ] && exec $bin "\$@"
exit 0
EOT
    chmod +x "$program"
    echo "$program"
}

# Rows: name | program | exit status | the stream that must hold the line (out: the established
# texts; err: tamrok's own lines, never on out) | the line | seconds the row may take.
version_warning="Client > $h1 < is not running the same version of Tamrok !!"
rows=(
"a stale join, then the client|$(stale 23 then-client)|0|out|tamrok test complete.|20"
"a stale join of protocol 22, then the client|$(stale 22 then-client)|0|out|$version_warning|20"
"a stale join alone|$(stale 23 alone)|25|out|Master: connect failed|7"
"a stale join alone names the client|$(stale 23 alone)|25|err|tamrok: cluster client 0 on host $h1 could not be reached: its command channel (port|7"
"a stale join of protocol 22 alone|$(stale 22 alone)|213|err|tamrok: cluster client 0 on host $h1 did not join within 4 seconds|7"
)
index=0
for row in "${rows[@]}"; do
    IFS='|' read -r name program status stream expected limit <<<"$row"
    index=$((index + 1))
    dir=$HOSTS_DIR/row$index
    mkdir -p "$dir/w"
    echo "$h1 $dir/w $program" >"$dir/clients"
    start=$SECONDS
    (cd "$dir" && timeout 60 "$HOSTS_ON" "$HOSTS_MASTER" "$bin" -+m clients -t 1 -i 0 -+n -s 64k \
        -r 16k >"$dir/out" 2>"$dir/err")
    got=$?
    took=$((SECONDS - start))
    [ "$got" -eq "$status" ] || { fail "$name: exit status $got, expected $status"; cat "$dir/out"; }
    grep -qF -- "$expected" "$dir/$stream" ||
        { fail "$name: no line '$expected' on standard $stream:"; cat "$dir/$stream"; }
    [ "$stream" = err ] && grep -qF -- "$expected" "$dir/out" && fail "$name: '$expected' on standard output"
    [ "$took" -le "$limit" ] || fail "$name: took $took s, more than $limit"
    hosts_left 10 || fail "$name: processes left"
    [ -z "$(ls -A "$dir/w")" ] || fail "$name: files left: $(ls -A "$dir/w")"
done

[ "$failures" -eq 0 ] && echo "a stale join costs a run at most its join bound, and the real client is used"
exit $((failures > 0))
