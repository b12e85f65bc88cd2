#!/usr/bin/env bash
# What every results document of tamrok and ketrel holds: the same facts in JSON and CSV,
# names that are not UTF-8, a long ketrel -d, the runs called invalid, --latency with -+H.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/results_schema.py" "${TAMROK_BIN:?TAMROK_BIN names the tamrok binary}" \
    "${KETREL_BIN:-$(dirname "$TAMROK_BIN")/ketrel}"
