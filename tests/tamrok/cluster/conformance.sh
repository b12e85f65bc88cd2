#!/usr/bin/env bash
# Conformance of the cluster protocol against a peer of the suite's own (peer/), which knows
# only the record layout: a real master drives peer clients (every received field checked,
# summaries equal to the peers' figures, a stranger's forged results ignored, a protocol-22
# peer warned about and used, a slot's second result record reported; six slots on two hosts
# started at once, their joins out of slot order; a slot that never joins while the others
# are ready), and the peer as master drives a real client (its file-system facts line on the
# command channel checked against the directory it works in). Master and
# clients each run on their own namespace host; a host of their network plays the stranger.
# PEER_KEEP=DIR keeps a copy of each master run (peer logs, master output) in DIR.
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=${TAMROK_BIN:?TAMROK_BIN not set}
python=/usr/bin/python3
peer=$here/peer/peer.py

[ -x "$python" ] || { echo "SKIP: $python not installed"; exit 77; }
"$python" "$peer" selfcheck || exit 1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to make network namespaces"; exit 77; }

. "$here/support/hosts.sh"
hosts_setup 3  # clients on hosts 1 and 2, host 3 the stranger
client1=${HOSTS_NAMES[0]} client2=${HOSTS_NAMES[1]} stranger=${HOSTS_NAMES[2]}
status=0
common=(--dir "$HOSTS_DIR" --tamrok "$bin" --on-host "$HOSTS_ON" --nsrsh "$HOSTS_NSRSH"
        --master "$HOSTS_MASTER" --stranger "$stranger" --clients "$client1" "$client2")

for scenario in settings old-protocol parallel never-joins; do
    "$python" "$peer" against-master "$scenario" "${common[@]}" || status=1
    [ -n "${PEER_KEEP:-}" ] && cp -r "$HOSTS_DIR/$scenario" "$PEER_KEEP/"
    hosts_left 10 || { echo "FAIL real master, scenario $scenario: processes left"; status=1; }
done

workdir=$HOSTS_DIR/client-work
mkdir -p "$workdir"
"$HOSTS_ON" "$HOSTS_MASTER" "$python" "$peer" against-client --tamrok "$bin" \
    --on-host "$HOSTS_ON" --nsrsh "$HOSTS_NSRSH" --client "$client1" --stranger "$stranger" \
    --workdir "$workdir" || status=1
hosts_left 10 || { echo "FAIL real client: client processes left after R_TERMINATE"; status=1; }

[ "$status" -eq 0 ] && echo "the real master and client speak the protocol of the record layout"
exit "$status"
