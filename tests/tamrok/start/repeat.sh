#!/usr/bin/env bash
# Repeated runs (--repeat): real runs of tamrok read back with a real JSON and CSV reader, a
# failing and an interrupted repetition, and the output of a run without the new options.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/repeat.py" "${TAMROK_BIN:?TAMROK_BIN names the tamrok binary}"
