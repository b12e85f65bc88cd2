#!/usr/bin/env bash
# The man pages tamrok(1) and ketrel(1) against the code, both ways: their EXIT STATUS sections
# against the status headers and the signals handled, their ENVIRONMENT sections against the
# variables the code reads, their options against the getopt strings, the plus options and the
# long options (and the -h texts); docs/platform.md against the statuses. See man_pages_check.py.
exec /usr/bin/python3 "$(dirname "$0")/man_pages_check.py"
