// Clocks and CPU accounting: the resolution measurement over a scripted clock, the utilisation
// figure, the per-slot time store, the compute delay and the barrier sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/resource.h>
#include <vector>

#include "run/settings.h"
#include "single/single.h"
#include "support/test_support.h"
#include "timing/timing.h"

namespace {

using tamrok_test::scoped_setting;

// A clock that replays a script of readings, so the samples of the measurement are known.
std::vector<double> script;
size_t script_pos = 0;
double scripted_clock()
{
    return script_pos < script.size() ? script[script_pos++] : script.back() + (script_pos++);
}

TEST(MeasureResolution, SkipsEqualPairsAndKeepsTheSmallestOfTenSteps)
{
    script = {0, 0,  // warm-up, discarded
              10, 10, 20, 20,  // equal pairs: not counted
              100, 105, 200, 203, 300, 310, 400, 404, 500, 502.5,
              600, 600,  // not counted
              700, 709, 800, 806, 900, 907, 1000, 1008, 1100, 1104,
              // an 11th step, smaller, must not be looked at
              1200, 1200.5};
    script_pos = 0;
    double seconds = measure_resolution(scripted_clock);
    EXPECT_DOUBLE_EQ(seconds, 2.5e-6);
    EXPECT_EQ(script_pos, script.size() - 2) << "stops after 10 counted samples";
}

TEST(MeasureResolution, RealClockHasAPositiveStepBelowAMillisecond)
{
    scoped_setting tr(time_res, 0.0);
    get_resolution();
    EXPECT_GT(time_res, 0.0);
    EXPECT_LT(time_res, 1e-3);
}

TEST(Clocks, WallClockMovesForwardAndBothUnitsAgree)
{
    double a = time_so_far();
    double us = time_so_far1();
    double b = time_so_far();
    EXPECT_LE(a, b);
    EXPECT_GE(us / 1e6, a);
    EXPECT_LE(us / 1e6, b);
}

TEST(Clocks, CpuTimeGrowsWithWork)
{
    double before = cputime_so_far();
    double u = utime_so_far();
    volatile double sink = 0;
    double start = time_so_far();
    while (time_so_far() - start < 0.05)
        sink = sink + std::sqrt(sink + 1.0);
    EXPECT_GT(cputime_so_far(), before);
    EXPECT_GE(utime_so_far(), u);
    EXPECT_GE(stime_so_far(), 0.0);
}

TEST(Clocks, RusageResolutionIsPositive)
{
    scoped_setting res(cputime_res, 0.0);
    scoped_setting d(delay, 0LL);
    get_rusage_resolution();
    EXPECT_GT(cputime_res, 0.0);
    EXPECT_GE(delay, 0);
}

TEST(CpuUtil, ZeroWallOrNegativeCpuGiveZero)
{
    struct case_t {
        const char* name;
        double cpu, wall, expected;
    } cases[] = {
        {"zero wall time", 5.0, 0.0, 0.0},
        {"negative wall time", 5.0, -1.0, 0.0},
        {"negative cpu time", -1.0, 2.0, 0.0},
        {"quarter", 1.0, 4.0, 25.0},
        {"more cpu than wall", 3.0, 2.0, 150.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(cpu_util(c.cpu, c.wall), c.expected) << c.name;
}

TEST(StoreTimes, WritesTheCurrentSlotAndNothingOutsideTheMatrix)
{
    scoped_setting x(current_x, static_cast<short>(3));
    scoped_setting y(current_y, static_cast<short>(7));
    store_times(2.0, 0.5);
    EXPECT_FLOAT_EQ(runtimes[3][7].walltime, 2.0f);
    EXPECT_FLOAT_EQ(runtimes[3][7].cputime, 0.5f);
    EXPECT_FLOAT_EQ(runtimes[3][7].cpuutil, 25.0f);

    // Regression guard: a column past the matrix would have written beyond runtimes before
    // store_value ended the run.
    runtime_entry last = runtimes[MAX_X - 1][MAX_Y - 1];
    current_x = MAX_X;
    current_y = 0;
    store_times(9.0, 9.0);
    EXPECT_FLOAT_EQ(runtimes[MAX_X - 1][MAX_Y - 1].walltime, last.walltime);
}

TEST(DoCompute, ZeroReturnsAtOnceOtherwiseAtLeastTheDelay)
{
    EXPECT_EQ(do_compute(0.0f), 0.0f);
    float spent = do_compute(0.01f);
    EXPECT_GE(spent, 0.01f);
}

TEST(Poll, SleepsAtLeastTheGivenMicroseconds)
{
    double start = time_so_far();
    Poll(20000);
    EXPECT_GE(time_so_far() - start, 0.019);
    Poll(-5);  // nothing to wait for
}

}  // namespace
