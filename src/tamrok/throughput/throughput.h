// Throughput mode: N concurrent workers (processes or threads) on N files, the shared status
// records, the start barrier, stone-walling, and the worker-count sweep.
#pragma once

#include "run/settings.h"

// Per-slot worker identifier: a process id, or the slot number of a worker thread.
extern long long childids[MAXSTREAMS + 1];

// Runs throughput mode for every worker count (t_range, or mint..maxt) and, with -R, the
// throughput report. In a cluster client it does not return.
void multi_throughput_test(long long mint, long long maxt);
