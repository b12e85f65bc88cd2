// The interval rule of every timed span and the rate of a pass: an interval of zero or below
// (a clock that did not move, or a start in the future) counts as the clock resolution and is
// noted for the end-of-run warning; worker threads note theirs per slot until the join; a rate
// never divides by zero, with -N and no operation, or with -O.
#include <gtest/gtest.h>

#include "run/settings.h"
#include "single/single.h"
#include "support/test_support.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

namespace {

using tamrok_test::scoped_setting;

struct interval_case {
    const char* name;
    double start_offset;  // seconds added to now for the start of the span
    bool floored;
};

TEST(IntervalSince, AnIntervalUnderAMicrosecondIsTheResolutionAndFlagged)
{
    scoped_setting<double> res(time_res, 0.25);
    const interval_case cases[] = {
        {"zero_interval", 0.0, true},
        {"negative_interval", 10.0, true},
        {"long_interval", -100.0, false},
    };
    for (const interval_case& c : cases) {
        bool floored = !c.floored;
        double elapsed = interval_since(time_so_far() + c.start_offset, 0, floored);
        EXPECT_EQ(floored, c.floored) << c.name;
        if (c.floored)
            EXPECT_EQ(elapsed, 0.25) << c.name;
        else
            EXPECT_GT(elapsed, 99.0) << c.name;
    }
}

TEST(IntervalSince, ComputeDelaysAreTakenOffAndCanFloorTheInterval)
{
    scoped_setting<double> res(time_res, 0.0);
    bool floored = false;
    double elapsed = interval_since(time_so_far() - 5.0, 6.0, floored);
    EXPECT_TRUE(floored);
    EXPECT_EQ(elapsed, 0.0);
}

TEST(PassElapsed, AFlooredPassRaisesTheWarningFlagsWithItsLargestRecord)
{
    scoped_setting<long long> res_flag(res_prob, 0);
    scoped_setting<long long> rec_flag(rec_prob, 0);
    scoped_setting<double> res(time_res, 0.5);
    EXPECT_EQ(pass_elapsed(time_so_far() + 1.0, 0, 65536), 0.5);
    EXPECT_EQ(pass_elapsed(time_so_far() + 1.0, 0, 4096), 0.5);
    EXPECT_EQ(res_prob, 1);
    EXPECT_EQ(rec_prob, 65536);
}

// Before: every worker thread wrote res_prob and rec_prob itself while the others did the same.
TEST(WorkerElapsed, ThreadNotesStayInTheirSlotUntilTheMergeAfterTheJoin)
{
    scoped_setting<long long> res_flag(res_prob, 0);
    scoped_setting<long long> rec_flag(rec_prob, 0);
    scoped_setting<double> res(time_res, 0.5);
    scoped_setting<long long> length(reclen, 8192);
    scoped_setting<long long> slot(chid, 3);
    EXPECT_EQ(worker_elapsed(time_so_far() + 1.0, 0), 0.5);
    EXPECT_EQ(res_prob, 0);
    EXPECT_EQ(rec_prob, 0);
    merge_worker_resolution_notes();
    EXPECT_EQ(res_prob, 1);
    EXPECT_EQ(rec_prob, 8192);
    res_prob = 0;
    merge_worker_resolution_notes();
    EXPECT_EQ(res_prob, 0) << "a merged note is cleared";
}

struct rate_case {
    const char* name;
    bool ms;
    bool ops;
    double elapsed;
    long long bytes;
    long long operations;
    long long rate;
};

TEST(PassRate, EveryUnitAndTheCasesThatWouldDivideByZero)
{
    const rate_case cases[] = {
        {"kilobytes_per_second", false, false, 2.0, 4 << 20, 1024, 2048},
        {"operations_per_second", false, true, 2.0, 4 << 20, 1024, 512},
        {"microseconds_per_operation", true, false, 2.0, 4 << 20, 1000, 2000},
        {"microseconds_without_an_operation", true, false, 2.0, 0, 0, 0},
        {"zero_interval", false, false, 0.0, 4096, 1, 0},
        {"negative_interval", false, true, -1.0, 4096, 1, 0},
    };
    for (const rate_case& c : cases) {
        scoped_setting<signed char> ms(MS_flag, c.ms);
        scoped_setting<signed char> ops(OPS_flag, c.ops);
        EXPECT_EQ(pass_rate(c.elapsed, c.bytes, c.operations), c.rate) << c.name;
    }
}

}  // namespace
