#!/usr/bin/env bash
# The results file of tamrok and ketrel after every kind of end: normal, SIGINT/SIGTERM/SIGHUP,
# fatal error, failed worker process and thread, killed worker, refused option, full disk (a
# small tmpfs, as root), a document that cannot be written at the end.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/results_ends.py" "${TAMROK_BIN:?TAMROK_BIN names the tamrok binary}" \
    "${KETREL_BIN:-$(dirname "$TAMROK_BIN")/ketrel}"
