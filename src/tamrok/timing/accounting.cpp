// CPU accounting of the passes: the utilisation figure, the per-slot store of wall time, CPU
// time and utilisation that the CPU reports print, and the interval rule of every timed span.
#include "timing/timing.h"

#include "run/settings.h"
#include "single/single.h"

runtime_entry runtimes[MAX_X][MAX_Y];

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

double interval_since(double start, double compute_total, bool& floored)
{
    double elapsed = time_so_far() - start - time_res - compute_total;
    floored = elapsed < 0.000001;
    return floored ? time_res : elapsed;
}

void note_floored_interval(long long record_bytes)
{
    res_prob = 1;
    if (rec_prob < record_bytes)
        rec_prob = record_bytes;
}
