// CPU accounting of the passes: the utilisation figure and the per-slot store of wall time, CPU
// time and utilisation that the CPU reports print.
#include "timing/timing.h"

#include "run/settings.h"
#include "single/single.h"

runtime_entry runtimes[100][512];

double cpu_util(double cputime, double walltime)
{
    if (walltime <= 0.0)
        return 0.0;
    if (cputime <= 0.0)
        cputime = 0.0;
    return 100.0 * cputime / walltime;
}

void store_times(double walltime, double cputime)
{
    // store_value, called right after, ends the run when the slot is outside the matrix; the
    // times must not land outside it first.
    if (current_x < 0 || current_x >= MAX_X || current_y < 0 || current_y >= MAX_Y)
        return;
    runtime_entry& entry = runtimes[current_x][current_y];
    entry.walltime = static_cast<float>(walltime);
    entry.cputime = static_cast<float>(cputime);
    entry.cpuutil = static_cast<float>(cpu_util(cputime, walltime));
}
