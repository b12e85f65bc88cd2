// The latency histograms of --latency: bucket arithmetic, merging, percentiles and moments, and
// the histogram's form in a results document. Recording (latency_add_ns, inline in latency.h)
// is a few integer operations so a timed pass pays only its two clock reads per operation.
#include "harness/latency.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

using nlohmann::ordered_json;

// Works on histograms whose bucket layout is fixed by latency_bucket in the header. The bound and
// width functions invert that mapping, and percentiles and documents are built on them. Mean and
// standard deviation come from the exact sums instead, so bucket width does not blur them. A
// change to the layout has to be made in latency_bucket, in both inverse functions and in this
// text together.
const char latency_buckets_text[] =
    "ns; 0..63 one bucket each, then 64 per power of two up to 2^36 ns, then one overflow bucket";

void latency_clear(latency_histogram& h)
{
    memset(&h, 0, sizeof h);
}

// Undoes latency_bucket: 1000 ns falls in bucket 317, and here 317 / 64 + 5 gives power 9, 317 %
// 64 gives sub 61, and (64 + 61) << 3 is 1000 again.
unsigned long long latency_bucket_low(int bucket)
{
    if (bucket < LATENCY_SUB_BUCKETS) return static_cast<unsigned long long>(bucket);
    if (bucket >= LATENCY_OVERFLOW) return 1ULL << LATENCY_TOP_POWER;
    int power = bucket / LATENCY_SUB_BUCKETS + LATENCY_SUB_BITS - 1;
    unsigned long long sub = static_cast<unsigned long long>(bucket % LATENCY_SUB_BUCKETS);
    return (LATENCY_SUB_BUCKETS + sub) << (power - LATENCY_SUB_BITS);
}

unsigned long long latency_bucket_width(int bucket)
{
    if (bucket < LATENCY_SUB_BUCKETS) return 1;
    if (bucket >= LATENCY_OVERFLOW) return 0;
    // Bucket 317 gives 1 << 3, so it holds 1000 to 1007 ns.
    return 1ULL << (bucket / LATENCY_SUB_BUCKETS - 1);
}

void latency_merge(latency_histogram& into, const latency_histogram& from)
{
    // An empty histogram holds min_ns 0, which would otherwise replace the real minimum.
    if (from.total == 0) return;
    for (int b = 0; b < LATENCY_BUCKETS; b++) into.counts[b] += from.counts[b];
    // into.total must still be the old count here: 0 means that into.min_ns says nothing yet and
    // has to be taken over.
    if (into.total == 0 || from.min_ns < into.min_ns) into.min_ns = from.min_ns;
    if (from.max_ns > into.max_ns) into.max_ns = from.max_ns;
    into.total += from.total;
    into.sum_ns += from.sum_ns;
    into.sum_sq_ns += from.sum_sq_ns;
}

unsigned long long latency_percentile(const latency_histogram& h, double p)
{
    if (h.total == 0) return 0;
    double wanted = p * static_cast<double>(h.total);
    unsigned long long rank = static_cast<unsigned long long>(wanted);
    // Rounds up to the nearest rank: p 0.99 of 10 operations is 9.9, so rank 10; p 0.50 is exactly
    // 5 and stays.
    if (static_cast<double>(rank) < wanted) rank++;
    if (rank == 0) rank = 1;
    unsigned long long seen = 0;
    for (int b = 0; b < LATENCY_BUCKETS; b++) {
        seen += h.counts[b];
        if (seen >= rank) {
            // The overflow bucket has no upper edge, so the longest operation stands in for it.
            if (b == LATENCY_OVERFLOW) return h.max_ns;
            unsigned long long top = latency_bucket_low(b) + latency_bucket_width(b) - 1;
            // A single operation of 1002 ns lies in the bucket ending at 1007; the cap returns
            // 1002.
            return top < h.max_ns ? top : h.max_ns;
        }
    }
    return h.max_ns;
}

double latency_mean(const latency_histogram& h)
{
    return h.total ? static_cast<double>(h.sum_ns) / static_cast<double>(h.total) : 0;
}

double latency_stddev(const latency_histogram& h)
{
    if (h.total < 2) return 0;
    // n * sum(x^2) - (sum x)^2 exactly in 128 bits while it fits; long double past that.
    long double n = static_cast<long double>(h.total);
    long double sum = static_cast<long double>(h.sum_ns);
    long double spread = n * static_cast<long double>(h.sum_sq_ns) - sum * sum;
    // Rounding can leave nearly equal values slightly below zero, and the square root would then
    // be NaN.
    if (spread < 0) spread = 0;
    // For 2 and 4 ns: spread is 2 * 20 - 36 = 4, divided by 2 * 1 is 2, so about 1.41 ns.
    return static_cast<double>(std::sqrt(spread / (n * (n - 1))));
}

ordered_json latency_document(const latency_histogram& h)
{
    ordered_json l;
    // For an empty histogram min and mean are null, while the percentiles and max are written as
    // 0; stddev needs two operations.
    bool some = h.total > 0;
    l["unit"] = "ns";
    l["count"] = h.total;
    l["min"] = some ? ordered_json(h.min_ns) : ordered_json();
    l["mean"] = some ? ordered_json(latency_mean(h)) : ordered_json();
    l["stddev"] = h.total > 1 ? ordered_json(latency_stddev(h)) : ordered_json();
    l["p50"] = latency_percentile(h, 0.50);
    l["p90"] = latency_percentile(h, 0.90);
    l["p99"] = latency_percentile(h, 0.99);
    l["p99_9"] = latency_percentile(h, 0.999);
    l["max"] = h.max_ns;
    // Only the buckets that hold operations: [index, lower bound ns, count].
    ordered_json buckets = ordered_json::array();
    for (int b = 0; b < LATENCY_BUCKETS; b++)
        if (h.counts[b] != 0) buckets.push_back({b, latency_bucket_low(b), h.counts[b]});
    l["buckets"] = buckets;
    return l;
}
