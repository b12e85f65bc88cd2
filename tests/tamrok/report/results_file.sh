#!/usr/bin/env bash
# The results file of --results, read by a real JSON parser and a real CSV reader after real
# runs of tamrok and ketrel: a sweep, a throughput run with 2 workers, a ketrel run, an
# interrupted sweep, a refused option and (as root) a run that fills a small file system.
# Also the golden check: standard output, -R tables, the spreadsheet file and the -Q logs are
# the same with and without the new options, timing figures aside.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/results_file.py" "${TAMROK_BIN:?TAMROK_BIN names the tamrok binary}" \
    "${KETREL_BIN:-$(dirname "$TAMROK_BIN")/ketrel}"
