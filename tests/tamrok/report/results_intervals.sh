#!/usr/bin/env bash
# The series of --interval in the results file after real runs: sums against the figures
# (exact) in a single-stream run, in throughput runs of processes and of threads (also through
# io_uring when the build has it) and in ketrel; interval histograms against the per-worker and
# per-figure ones; a process stopped in the middle of a pass shows intervals of nothing; standard
# output the same without and with the option.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/results_intervals.py" "${TAMROK_BIN:?TAMROK_BIN names the tamrok binary}" \
    "${KETREL_BIN:-$(dirname "$TAMROK_BIN")/ketrel}"
