#!/usr/bin/env bash
# The kinds of --results path for tamrok and ketrel: an absent name or a regular file is replaced,
# a pipe, /dev/stdout or - written into, a link, a directory or an unwritable directory refused
# at start-up before any work.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/results_paths.py" "${TAMROK_BIN:?TAMROK_BIN names the tamrok binary}" \
    "${KETREL_BIN:-$(dirname "$TAMROK_BIN")/ketrel}"
