// The latency histograms of --latency: bucket arithmetic, merging and percentiles. Recording
// (latency_add, inline in timing.h) is a few integer operations so a timed pass pays only its
// two clock reads per operation.
#include "timing/timing.h"

#include <cstring>

void latency_clear(latency_histogram& h)
{
    memset(&h, 0, sizeof h);
}

// Maps by leading bit, then by the next three bits: 100 ns has power 6, 100 >> 3 is 12, sub is 4,
// so it lands in bucket 36.
int latency_bucket(unsigned long long ns)
{
    // Small values get a bucket each; this also keeps 0 away from __builtin_clzll, which is
    // undefined for it.
    if (ns < LATENCY_SUB_BUCKETS) return static_cast<int>(ns);
    int power = 63 - __builtin_clzll(ns);
    if (power >= LATENCY_TOP_POWER) return LATENCY_OVERFLOW;
    int sub = static_cast<int>(ns >> (power - 3)) - LATENCY_SUB_BUCKETS;
    return LATENCY_SUB_BUCKETS * (power - 2) + sub;
}

// Inverse of latency_bucket: bucket 36 gives power 6 and sub 4, so 12 << 3 = 96; with width 8 it
// spans 96 to 103 ns.
unsigned long long latency_bucket_low(int bucket)
{
    if (bucket < LATENCY_SUB_BUCKETS) return static_cast<unsigned long long>(bucket);
    if (bucket >= LATENCY_OVERFLOW) return 1ULL << LATENCY_TOP_POWER;
    int power = bucket / LATENCY_SUB_BUCKETS + 2;
    unsigned long long sub = static_cast<unsigned long long>(bucket % LATENCY_SUB_BUCKETS);
    return (LATENCY_SUB_BUCKETS + sub) << (power - 3);
}

unsigned long long latency_bucket_width(int bucket)
{
    if (bucket < LATENCY_SUB_BUCKETS) return 1;
    if (bucket >= LATENCY_OVERFLOW) return 0;
    return 1ULL << (bucket / LATENCY_SUB_BUCKETS - 1);
}

void latency_merge(latency_histogram& into, const latency_histogram& from)
{
    for (int b = 0; b < LATENCY_BUCKETS; b++) into.counts[b] += from.counts[b];
    into.total += from.total;
    into.sum_ns += from.sum_ns;
    if (from.max_ns > into.max_ns) into.max_ns = from.max_ns;
}

// p is a fraction, not a percentage; the result is a bucket's upper edge, so it may exceed the
// true sample.
unsigned long long latency_percentile(const latency_histogram& h, double p)
{
    if (h.total == 0) return 0;
    double wanted = p * static_cast<double>(h.total);
    unsigned long long rank = static_cast<unsigned long long>(wanted);
    // Rounds up: p 0.5 of 5 samples wants 2.5, hence rank 3.
    if (static_cast<double>(rank) < wanted) rank++;
    // Rank 0 would match bucket 0 even when it is empty.
    if (rank == 0) rank = 1;
    unsigned long long seen = 0;
    for (int b = 0; b < LATENCY_BUCKETS; b++) {
        seen += h.counts[b];
        if (seen >= rank) {
            // The overflow bucket has no upper edge, so the recorded maximum stands in.
            if (b == LATENCY_OVERFLOW) return h.max_ns;
            unsigned long long top = latency_bucket_low(b) + latency_bucket_width(b) - 1;
            return top < h.max_ns ? top : h.max_ns;
        }
    }
    return h.max_ns;
}
