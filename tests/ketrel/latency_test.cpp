// ketrel's per-kind latency histograms (--latency): recorded from the measured call itself, so
// no clock read is added; percentiles of series whose percentiles are known.
#include <gtest/gtest.h>

#include <cstring>

#include "ketrel.h"

namespace {

struct latency_on {
    latency_on()
    {
        latency_flag = 1;
        memset(kind_latency, 0, sizeof kind_latency);
    }
    ~latency_on()
    {
        latency_flag = 0;
    }
};

TEST(KetrelLatency, EveryMeasuredCallLandsInItsKindsHistogram)
{
    latency_on on;
    clear_stats();
    start_record(stats[kind_stat]);
    for (int us = 1; us <= 1000; us++)
        record_elapsed(stats[kind_stat], us * 1e-6);
    const latency_histogram& h = kind_latency[kind_stat];
    EXPECT_EQ(h.total, 1000u);
    EXPECT_EQ(h.max_ns, 1000000u);
    EXPECT_EQ(h.min_ns, 1000u);
    EXPECT_DOUBLE_EQ(latency_mean(h), 500500.0);
    EXPECT_NEAR(latency_stddev(h), 288819.436, 0.01);  // 1..1000 us: sqrt(1000 * 1001 / 12) us
    EXPECT_EQ(kind_latency[kind_mkdir].total, 0u);
    struct {
        const char* name;
        double p;
        unsigned long long exact;
    } cases[] = {{"p50", 0.5, 500000},
                 {"p90", 0.9, 900000},
                 {"p99", 0.99, 990000},
                 {"p99.9", 0.999, 999000}};
    for (const auto& c : cases) {
        unsigned long long got = latency_percentile(h, c.p);
        EXPECT_GE(got, c.exact) << c.name;
        EXPECT_LE(got, c.exact + c.exact / 64) << c.name;
    }
    // A record outside the statistics (a test's own) is not counted.
    op_stat own{};
    record_elapsed(own, 1e-6);
    EXPECT_EQ(kind_latency[kind_stat].total, 1000u);
}

TEST(KetrelLatency, NothingIsRecordedWithoutTheOption)
{
    memset(kind_latency, 0, sizeof kind_latency);
    latency_flag = 0;
    clear_stats();
    record_elapsed(stats[kind_read], 2e-6);
    EXPECT_EQ(kind_latency[kind_read].total, 0u);
}
}  // namespace
