#!/usr/bin/env bash
# Progress on a real pseudo-terminal: shown on standard error, cleared at the end, never on
# standard output; absent when standard error is a file, unless --progress asks for it.
exec /usr/bin/python3 "$(dirname "$0")/progress_check.py"
