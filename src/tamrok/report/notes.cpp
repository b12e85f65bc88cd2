// The honest-number notes that depend on the run's set-up: a test file that fits in memory
// (reads then measure the page cache), a clock that is coarse against a pass, and a clock
// reading that costs much against an operation whose latency it times.
#include "report/report.h"

#include "harness/host_facts.h"
#include "harness/latency.h"

#include "run/settings.h"
#include "timing/timing.h"

void note_page_cache(long long largest_file_kb, long long files)
{
    // In cluster mode the data lives on the clients' hosts, and a client copy's own sizes are
    // stand-ins until its identity arrives: this host's memory says nothing about them.
    if (distributed) return;
    // -U remounts the file system before each test, which empties its page cache: the reads
    // after it come from the file system, not from memory.
    if (Uflag) return;
    long long memory = physical_memory_bytes();
    if (unbuffered || memory <= 0 || largest_file_kb <= 0) return;
    long long total_kb = largest_file_kb * (files > 0 ? files : 1);
    if (total_kb * 1024 >= memory) return;
    results_note("page_cache",
                 "the test data (%lld KB) fits in memory (%lld KB): reads measure the page cache; "
                 "use -+U (unbuffered), -e/-c (flush and close in the timing) or a file larger "
                 "than memory",
                 total_kb, memory / 1024);
}

void note_coarse_clock(double elapsed)
{
    // A clock step above 1% of a pass makes that pass's figure uncertain by more than 1%.
    if (time_res <= 0 || elapsed <= 0 || time_res * 100 < elapsed) return;
    results_note("coarse_clock",
                 "the clock's resolution (%.9f s) is more than 1%% of a timed pass (%.9f s): "
                 "use a larger file",
                 time_res, elapsed);
}

void note_latency_clock_cost(const char* test, const latency_histogram& h)
{
    double cost_ns = clock_read_cost() * 1e9;
    double median = static_cast<double>(latency_percentile(h, 0.5));
    if (h.total == 0 || median <= 0 || cost_ns * 10 < median) return;
    results_note(
        "latency_clock_cost",
        "a clock reading costs %.0f ns, more than a tenth of the median operation of the %s "
        "pass (%.0f ns): its latencies include that cost",
        cost_ns, test, median);
}

double clock_read_cost()
{
    // Measured once, over a short loop outside any pass.
    static double cost = -1;
    if (cost < 0) {
        constexpr int readings = 1000;
        double start = time_so_far();
        for (int k = 0; k < readings - 1; k++)
            time_so_far();
        cost = (time_so_far() - start) / readings;
    }
    return cost;
}
