// What --latency adds to every record of a timed pass: the two readings of the local clock and
// one histogram update, against the same loop without them; and what --interval adds: the
// count of the current interval's slot, and with --latency that slot's histogram too. Prints
// nanoseconds per record; never a test.
// Usage: latency_bench [RECORDS]   (default 20,000,000)
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "harness/intervals.h"
#include "timing/timing.h"

namespace {

// A spread of operation times from 100 ns to about 1 ms, so every power of two is visited.
unsigned long long next_ns(unsigned long long& state)
{
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return 100 + ((state >> 33) & 0xFFFFF);
}

}  // namespace

int main(int argc, char** argv)
{
    long long records = argc > 1 ? atoll(argv[1]) : 20000000;
    auto h = std::make_unique<latency_histogram>();
    latency_clear(*h);
    unsigned long long state = 1, sink = 0;

    double start = latency_clock();
    for (long long i = 0; i < records; i++) sink += next_ns(state);
    double bare = latency_clock() - start;

    state = 1;
    start = latency_clock();
    for (long long i = 0; i < records; i++) latency_add_ns(*h, next_ns(state));
    double recorded = latency_clock() - start;

    start = latency_clock();
    double last = 0;
    for (long long i = 0; i < records; i++) {
        double before = latency_clock();
        last = latency_clock() - before;
        sink += static_cast<unsigned long long>(last > 0);
    }
    double clocked = latency_clock() - start;

    interval_ns = 1'000'000'000;
    intervals_start();
    interval_set set;
    if (!intervals_prepare(set, 1, true)) return 1;
    intervals_begin(set);
    state = 1;
    start = latency_clock();
    for (long long i = 0; i < records; i++) interval_add(set.of[0], 4096 + (next_ns(state) & 1));
    double counted = latency_clock() - start;
    state = 1;
    start = latency_clock();
    for (long long i = 0; i < records; i++) interval_add_timed(set.of[0], 4096, next_ns(state));
    double counted_timed = latency_clock() - start;

    double per = 1e9 / static_cast<double>(records);
    printf("records                         %lld\n", records);
    printf("histogram update                %6.2f ns per record\n", (recorded - bare) * per);
    printf("two clock readings              %6.2f ns per record\n", clocked * per);
    printf("interval count (--interval)     %6.2f ns per record\n", (counted - bare) * per);
    printf("interval count and histogram    %6.2f ns per record\n", (counted_timed - bare) * per);
    printf("histogram: %llu operations, p50 %llu ns, p99 %llu ns, max %llu ns (sink %llu)\n", h->total,
           latency_percentile(*h, 0.5), latency_percentile(*h, 0.99), h->max_ns, sink % 10);
    return 0;
}
