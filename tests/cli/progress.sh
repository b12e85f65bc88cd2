#!/usr/bin/env bash
# Progress on a real pseudo-terminal, rendered by a terminal emulator: shown on standard error
# for most of a sweep, beside standard output on the same terminal without running into the
# rows, cleared at the end, never on standard output; absent when standard error is a file,
# unless --progress asks for it; throughput mode counts the phases it runs.
/usr/bin/python3 -c 'import pyte' 2>/dev/null || { echo "SKIPPED: python3-pyte (a terminal emulator) is not installed"; exit 77; }
exec /usr/bin/python3 "$(dirname "$0")/progress_check.py"
