#!/usr/bin/env bash
# Repeated runs (--repeat): real runs of ketrel read back with a real JSON and CSV reader, a
# failing and an interrupted repetition, the output of a run without the new options, and an
# interrupt while the results pipe waits for its reader.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/repeat.py" "${1:?the ketrel binary}"
