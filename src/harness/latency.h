// The latency histograms of --latency, the same in both programs: fixed log-scale buckets over
// nanoseconds, so that the histograms of passes, workers, hosts and runs merge by adding counts,
// and their form in a results document. Recording is a few integer operations: a timed pass
// pays only for its own clock readings.
#pragma once

#include <nlohmann/json_fwd.hpp>

// Fixed log-scale buckets over nanoseconds, the same for every pass, worker and program run, so
// histograms merge by adding counts. Values 0..63 ns have a bucket each; from 64 ns on every
// power of two [2^e, 2^(e+1)) is split into 64 equal buckets (each at most 1/64, 1.6%, of its
// lower bound wide), up to 2^36 ns (68.7 s); anything longer goes to the overflow bucket.
constexpr int LATENCY_SUB_BITS = 6;
constexpr int LATENCY_SUB_BUCKETS = 1 << LATENCY_SUB_BITS;
constexpr int LATENCY_TOP_POWER = 36;
constexpr int LATENCY_OVERFLOW = LATENCY_SUB_BUCKETS * (LATENCY_TOP_POWER - LATENCY_SUB_BITS + 1);  // 1984
constexpr int LATENCY_BUCKETS = LATENCY_OVERFLOW + 1;
// All zero is the empty histogram (shared memory starts so).
struct latency_histogram {
    unsigned long long counts[LATENCY_BUCKETS];
    unsigned long long total;     // operations recorded
    unsigned long long min_ns;    // shortest operation, exact (meaningless while total is 0)
    unsigned long long max_ns;    // longest operation, exact
    unsigned long long sum_ns;    // for the mean
    unsigned __int128 sum_sq_ns;  // for the standard deviation, exact
};
void latency_clear(latency_histogram& h);
inline int latency_bucket(unsigned long long ns)
{
    if (ns < LATENCY_SUB_BUCKETS) return static_cast<int>(ns);
    int power = 63 - __builtin_clzll(ns);
    if (power >= LATENCY_TOP_POWER) return LATENCY_OVERFLOW;
    int sub = static_cast<int>(ns >> (power - LATENCY_SUB_BITS)) - LATENCY_SUB_BUCKETS;
    return LATENCY_SUB_BUCKETS * (power - LATENCY_SUB_BITS + 1) + sub;
}
// Lower bound and width in ns of a bucket (the overflow bucket: 2^36 and 0).
unsigned long long latency_bucket_low(int bucket);
unsigned long long latency_bucket_width(int bucket);
// Adds one operation; a few integer operations, no allocation, no lock.
inline void latency_add_ns(latency_histogram& h, unsigned long long ns)
{
    h.counts[latency_bucket(ns)]++;
    if (ns < h.min_ns || h.total == 0) h.min_ns = ns;
    if (ns > h.max_ns) h.max_ns = ns;
    h.total++;
    h.sum_ns += ns;
    h.sum_sq_ns += static_cast<unsigned __int128>(ns) * ns;
}
// An operation of `seconds` in ns (negative counts as 0).
inline unsigned long long latency_ns(double seconds)
{
    return seconds > 0 ? static_cast<unsigned long long>(seconds * 1e9 + 0.5) : 0;
}
// The same for an operation of `seconds`.
inline void latency_add(latency_histogram& h, double seconds)
{
    latency_add_ns(h, latency_ns(seconds));
}
void latency_merge(latency_histogram& into, const latency_histogram& from);
// The p-quantile (0 < p <= 1) by nearest rank: the upper edge of the bucket that holds the
// ceil(p * total)-th operation, never above the longest one; 0 for an empty histogram.
unsigned long long latency_percentile(const latency_histogram& h, double p);
// Mean and sample standard deviation (n - 1) in ns; 0 when there are too few operations.
double latency_mean(const latency_histogram& h);
double latency_stddev(const latency_histogram& h);

// The histogram as a results document holds it: count, min, mean, stddev, p50 to p99_9 and max
// in ns, and the buckets that hold operations as [index, lower bound ns, count].
nlohmann::ordered_json latency_document(const latency_histogram& h);
// What the document's "latency_buckets" says of the layout above.
extern const char latency_buckets_text[];
