// The series of --interval: the operand, the timer that advances the interval number, records
// counted where the number stands, series merged across workers exactly (counts and
// histograms), and the document's form.
#include <gtest/gtest.h>

#include "harness/intervals.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace {

TEST(Intervals, Operand)
{
    struct case_ {
        const char* text;
        bool taken;
        long long ns;
    } cases[] = {
        {"1s", true, 1'000'000'000},      {"1", true, 1'000'000'000},
        {"100ms", true, 100'000'000},     {"250ms", true, 250'000'000},
        {"2.5s", true, 2'500'000'000},    {"60s", true, 60'000'000'000},
        {"0.1", true, 100'000'000},       {"99ms", false, 0},
        {"61s", false, 0},                {"0", false, 0},
        {"", false, 0},                   {"-1s", false, 0},
        {"1m", false, 0},                 {"1 s", false, 0},
        {"ms", false, 0},                 {"1sx", false, 0},
        {"nan", false, 0},                {"inf", false, 0},
    };
    for (const case_& c : cases) {
        long long ns = 0;
        EXPECT_EQ(interval_operand(c.text, ns), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(ns, c.ns) << c.text;
        }
    }
}

// Two workers' series with known counts and latencies; their merge holds the sums exactly.
TEST(Intervals, MergeIsExactAndTheDocumentSaysSo)
{
    interval_ns = 100'000'000;
    interval_set set;
    ASSERT_TRUE(intervals_prepare(set, 2, true));
    intervals_begin(set);
    // Slot by slot, as the timed loops would fill them.
    for (unsigned k = 0; k < 3; k++)
        for (unsigned long long r = 0; r < 10 * (k + 1); r++) {
            set.of[0].counts[k].amount += 4096;
            set.of[0].counts[k].records++;
            latency_add_ns(set.of[0].latency[k], 1000 + r);
            if (k == 1) continue;  // worker 1 stalls in interval 1
            set.of[1].counts[k].amount += 8192;
            set.of[1].counts[k].records++;
            latency_add_ns(set.of[1].latency[k], 5000);
        }
    interval_set sum;
    ASSERT_TRUE(intervals_prepare(sum, 1, true));
    intervals_begin(sum);
    sum.of[0].first = set.of[0].first;
    for (int w = 0; w < 2; w++) intervals_merge(sum.of[0], set.of[w], 3);
    nlohmann::ordered_json d = interval_document(sum.of[0], 0, 3, "bytes");
    EXPECT_EQ(d["amount"], nlohmann::ordered_json({10 * 4096 + 10 * 8192, 20 * 4096, 30 * 4096 + 30 * 8192}));
    EXPECT_EQ(d["records"], nlohmann::ordered_json({20, 20, 60}));
    EXPECT_EQ(d["count"], 3);
    EXPECT_EQ(d["interval_s"], 0.1);
    // Interval 1 has worker 0 alone: its percentiles are worker 0's; interval 0 is half 5000 ns.
    nlohmann::ordered_json one = interval_document(set.of[0], 1, 1, "bytes");
    EXPECT_EQ(d["p99_ns"][1], one["p99_ns"][0]);
    EXPECT_EQ(d["p99_ns"][0], latency_percentile(sum.of[0].latency[0], 0.99));
    EXPECT_GE(d["p99_ns"][0].get<unsigned long long>(), 5000u);
    unsigned long long in_buckets = 0;
    for (const auto& interval : d["buckets"])
        for (const auto& bucket : interval) in_buckets += bucket[2].get<unsigned long long>();
    EXPECT_EQ(in_buckets, 100u);
    // Started over: nothing left of the counts up to the interval the run is in.
    intervals_begin(set);
    EXPECT_EQ(set.of[0].counts[0].records, 0u);
    EXPECT_EQ(set.of[1].latency[0].total, 0u);
    intervals_release(set);
    intervals_release(sum);
}

// The timer moves the number on; a record lands in the slot of the interval it ends in.
TEST(Intervals, TimerAdvancesTheSlot)
{
    interval_ns = 100'000'000;
    interval_set set;
    ASSERT_TRUE(intervals_prepare(set, 1, false));
    intervals_start();
    intervals_begin(set);
    interval_add(set.of[0], 10);
    unsigned start = interval_now();
    for (int waited = 0; interval_now() < start + 2 && waited < 600; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(interval_now(), start + 2) << "the timer did not move in 30 s";
    interval_add(set.of[0], 20);
    unsigned count = interval_span(set.of[0], interval_now());
    EXPECT_GE(count, 3u);
    EXPECT_EQ(set.of[0].counts[0].amount, 10u);
    EXPECT_EQ(set.of[0].counts[interval_slot(set.of[0])].amount, 20u);
    nlohmann::ordered_json d = interval_document(set.of[0], 0, count, "bytes");
    EXPECT_FALSE(d.contains("p50_ns"));
    intervals_release(set);
}

}  // namespace
