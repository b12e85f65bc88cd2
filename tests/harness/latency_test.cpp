// The latency histograms of --latency: bucket edges, percentiles on series whose percentiles
// are known (within the 1/64 a bucket is wide), the exact moments, merging across workers, and
// the document's form.
#include <gtest/gtest.h>

#include "harness/latency.h"

namespace {

// Records first_ns, first_ns + step and so on, with last_ns included when the steps land on it, so
// series(1, 7, 1) holds seven samples. A step of 0 would never end the loop.
latency_histogram series(unsigned long long first_ns, unsigned long long last_ns, unsigned long long step)
{
    latency_histogram h;
    latency_clear(h);
    // latency_add takes seconds, hence the factor 1e-9.
    for (unsigned long long ns = first_ns; ns <= last_ns; ns += step) latency_add(h, ns * 1e-9);
    return h;
}

TEST(LatencyHistogram, BucketsTileTheRangeWithoutGapsOrOverlap)
{
    // Stops one short of the last regular bucket, whose successor is the overflow bucket; the
    // checks after the loop cover that edge.
    for (int b = 0; b + 1 < LATENCY_OVERFLOW; b++) {
        EXPECT_EQ(latency_bucket_low(b) + latency_bucket_width(b), latency_bucket_low(b + 1)) << "bucket " << b;
        EXPECT_EQ(latency_bucket(latency_bucket_low(b)), b) << "bucket " << b;
        EXPECT_EQ(latency_bucket(latency_bucket_low(b + 1) - 1), b) << "bucket " << b;
        // Each bucket is at most 1/64 of its lower edge wide: percentiles within 1.6%.
        if (b >= LATENCY_SUB_BUCKETS) {
            // Buckets below LATENCY_SUB_BUCKETS are left out because the ratio cannot hold there:
            // a bucket 1 ns wide starting at 10 would need 64 <= 10.
            EXPECT_LE(latency_bucket_width(b) * 64, latency_bucket_low(b)) << "bucket " << b;
        }
    }
    EXPECT_EQ(latency_bucket((1ULL << LATENCY_TOP_POWER) - 1), LATENCY_OVERFLOW - 1);
    EXPECT_EQ(latency_bucket(1ULL << LATENCY_TOP_POWER), LATENCY_OVERFLOW);
    // The largest 64-bit value must still land in the overflow bucket rather than wrap or index
    // past it.
    EXPECT_EQ(latency_bucket(~0ULL), LATENCY_OVERFLOW);
}

TEST(LatencyHistogram, PercentilesOfKnownSeries)
{
    struct case_ {
        const char* name;
        latency_histogram h;
        double p;
        // Nearest rank takes the sample at position ceil(p * n): for 1..63 at 0.9 that is
        // ceil(56.7) = 57.
        unsigned long long exact;  // the true nearest-rank percentile
    };
    case_ cases[] = {
        {"1..7 ns, median exact", series(1, 7, 1), 0.5, 4},
        {"1..63 ns, p90 exact", series(1, 63, 1), 0.9, 57},
        {"1..1000 us, p50", series(1000, 1000000, 1000), 0.50, 500000},
        {"1..1000 us, p90", series(1000, 1000000, 1000), 0.90, 900000},
        {"1..1000 us, p99", series(1000, 1000000, 1000), 0.99, 990000},
        {"1..1000 us, p99.9", series(1000, 1000000, 1000), 0.999, 999000},
        {"1..1000 us, max", series(1000, 1000000, 1000), 1.0, 1000000},
        {"one value", series(12345, 12345, 1), 0.99, 12345},
    };
    for (const case_& c : cases) {
        unsigned long long got = latency_percentile(c.h, c.p);
        // The estimate may err upwards within the bucket's width, but not below the true
        // percentile.
        EXPECT_GE(got, c.exact) << c.name;
        EXPECT_LE(got, c.exact + c.exact / 64) << c.name;
        // A bucket's upper edge can lie past the largest sample: 1000000 falls in [999424,
        // 1007616), so the result has to be capped at max_ns.
        EXPECT_LE(got, c.h.max_ns) << c.name;
    }
    latency_histogram empty;
    latency_clear(empty);
    EXPECT_EQ(latency_percentile(empty, 0.5), 0u);
}

TEST(LatencyHistogram, MinMeanAndStandardDeviationAreExact)
{
    struct case_ {
        const char* name;
        latency_histogram h;
        unsigned long long min;
        // In nanoseconds, with the sample (n - 1) form of the deviation: 10000000..10000010 gives
        // sqrt(110 / 10) = 3.3166. A single sample must give 0, although n - 1 is 0 there.
        double mean, stddev;
    };
    case_ cases[] = {
        // 2, 4, 4, 4, 5, 5, 7, 9 us: mean 5, sample standard deviation sqrt(32 / 7).
        {"eight values", [] {
             latency_histogram h;
             latency_clear(h);
             for (int us : {4, 2, 4, 4, 5, 5, 7, 9}) latency_add(h, us * 1e-6);
             return h;
         }(), 2000, 5000, 2138.0899},
        // A tight cluster far from zero: the moments must not cancel away.
        {"tight at 10 ms", series(10000000, 10000010, 1), 10000000, 10000005, 3.3166},
        {"one value", series(777, 777, 1), 777, 777, 0},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(c.h.min_ns, c.min) << c.name;
        EXPECT_DOUBLE_EQ(latency_mean(c.h), c.mean) << c.name;
        EXPECT_NEAR(latency_stddev(c.h), c.stddev, 1e-3) << c.name;
    }
}

TEST(LatencyHistogram, OverflowAndMaxStayExact)
{
    latency_histogram h = series(100, 100, 1);
    latency_add(h, 120.0);  // two minutes: past the last bucket
    EXPECT_EQ(h.counts[LATENCY_OVERFLOW], 1u);
    EXPECT_EQ(h.max_ns, 120000000000ULL);
    // The overflow bucket has no upper edge to report, so the percentile has to come from max_ns.
    EXPECT_EQ(latency_percentile(h, 1.0), 120000000000ULL);
    latency_add(h, -1.0);  // a clock step backwards counts as 0
    EXPECT_EQ(h.counts[0], 1u);
}

TEST(LatencyHistogram, MergedHalvesEqualTheWhole)
{
    latency_histogram whole = series(1, 2000000, 997);
    latency_histogram low = series(1, 1000000, 997);
    // Starts at the first value of the whole series past 1000000: 1000000 % 997 is 9, so 1000000 +
    // 988 + 1 = 1000989 = 1 + 1004 * 997. The halves then share no sample and skip none.
    latency_histogram high = series(1000000 + (997 - 1000000 % 997) + 1, 2000000, 997);
    // Merges into low, which from here on stands for both halves; its maximum must now come from
    // high.
    latency_merge(low, high);
    EXPECT_EQ(low.total, whole.total);
    EXPECT_EQ(low.max_ns, whole.max_ns);
    EXPECT_EQ(low.min_ns, whole.min_ns);
    EXPECT_DOUBLE_EQ(latency_stddev(low), latency_stddev(whole));
    for (double p : {0.5, 0.9, 0.99, 0.999}) EXPECT_EQ(latency_percentile(low, p), latency_percentile(whole, p)) << p;
}

TEST(LatencyHistogram, TheDocumentedBucketEdges)
{
    // The layout docs/results-file.md gives, which readers of the buckets rely on.
    EXPECT_EQ(LATENCY_BUCKETS, 1985);
    // 63 and 64 sit on either side of the first power-of-two group, and both still have buckets 1
    // ns wide.
    EXPECT_EQ(latency_bucket(63), 63);
    EXPECT_EQ(latency_bucket(64), 64);
    EXPECT_EQ(latency_bucket(1000), 64 * 4 + 61);  // [1000, 1008): 512 + 61 * 8 wide 8
    EXPECT_EQ(latency_bucket_low(64 * 4 + 61), 1000u);
    EXPECT_EQ(latency_bucket((1ULL << 36) - 1), LATENCY_OVERFLOW - 1);
    EXPECT_EQ(latency_bucket(1ULL << 36), LATENCY_OVERFLOW);
}

}  // namespace
