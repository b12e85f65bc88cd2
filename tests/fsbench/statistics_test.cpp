// The statistics of the compare command: medians, the bootstrap interval of a ratio of medians,
// and the verdict on samples where the right answer is known.
#include "fsbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

figure figure_with(std::vector<double> samples, const char* unit = "KB/s")
{
    figure f;
    f.program = "tamrok";
    f.mode = "sweep";
    f.test = &single_tests[0];
    f.file_kb = 64;
    f.record_kb = 4;
    f.unit = unit;
    f.samples = std::move(samples);
    for (size_t k = 0; k < f.samples.size(); k++)
        f.repetitions.push_back(static_cast<int>(k + 1));
    return f;
}

struct threshold_scope {
    double saved = compare_threshold;
    explicit threshold_scope(double t)
    {
        compare_threshold = t;
    }
    ~threshold_scope()
    {
        compare_threshold = saved;
    }
};

}  // namespace

TEST(statistics, median_of_odd_even_and_single_counts)
{
    struct {
        const char* name;
        std::vector<double> values;
        double median;
    } cases[] = {
        {"odd", {5, 1, 3}, 3},
        {"even", {4, 1, 3, 2}, 2.5},
        {"one", {7}, 7},
        {"equal", {2, 2, 2, 2}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(median(c.values), c.median) << c.name;
    EXPECT_TRUE(std::isnan(median({})));
}

TEST(statistics, bootstrap_interval_of_the_ratio)
{
    std::vector<double> tight = {100, 101, 99, 100, 102};
    std::vector<double> shifted = {80, 81, 79, 80, 80};
    interval same = bootstrap_ratio(tight, tight);
    EXPECT_LE(same.low, 1.0);
    EXPECT_GE(same.high, 1.0);
    interval constant = bootstrap_ratio({5, 5, 5}, {5, 5, 5});
    EXPECT_EQ(constant.low, 1.0);
    EXPECT_EQ(constant.high, 1.0);
    interval lower = bootstrap_ratio(tight, shifted);
    EXPECT_LT(lower.high, 1.0);
    EXPECT_GT(lower.low, 0.75);
    // A fixed seed: the same samples give the same interval, whatever ran before.
    interval again = bootstrap_ratio(tight, shifted);
    EXPECT_EQ(lower.low, again.low);
    EXPECT_EQ(lower.high, again.high);
}

TEST(statistics, verdicts_on_known_samples)
{
    threshold_scope t(0.05);
    struct {
        const char* name;
        std::vector<double> base, next;
        const char* unit;
        verdict_kind verdict;
        bool confident;
    } cases[] = {
        {"identical samples",
         {100, 102, 98, 101, 99},
         {100, 102, 98, 101, 99},
         "KB/s",
         no_change,
         true},
        {"20% lower, tight", {100, 101, 99, 100, 102}, {80, 81, 79, 80, 80}, "KB/s", slower, true},
        {"20% higher, tight",
         {100, 101, 99, 100, 102},
         {120, 121, 119, 120, 122},
         "KB/s",
         faster,
         true},
        {"wide and overlapping",
         {100, 60, 140, 90, 110},
         {95, 130, 70, 105, 85},
         "KB/s",
         no_change,
         true},
        {"real but within the threshold",
         {100, 100.2, 99.9, 100.1, 100},
         {98, 98.1, 97.9, 98, 98.2},
         "KB/s",
         slower_within,
         true},
        {"us/op higher is slower",
         {10, 10.1, 9.9, 10, 10},
         {12, 12.1, 11.9, 12, 12},
         "us/op",
         slower,
         true},
        {"us/op lower is faster",
         {10, 10.1, 9.9, 10, 10},
         {8, 8.1, 7.9, 8, 8},
         "us/op",
         faster,
         true},
        {"one sample a side, 20% lower", {100}, {80}, "KB/s", slower, false},
        {"one sample a side, 2% lower", {100}, {98}, "KB/s", no_change, false},
        {"one sample on one side only", {100, 101, 99}, {70}, "KB/s", slower, false},
        {"a null value", {NAN}, {100}, "KB/s", no_value, false},
        {"a base of 0", {0, 0}, {1, 1}, "KB/s", no_value, false},
    };
    for (const auto& c : cases) {
        figure base = figure_with(c.base, c.unit), next = figure_with(c.next, c.unit);
        comparison r = compare_figure(base, next);
        EXPECT_EQ(r.verdict, c.verdict) << c.name << ": " << verdict_text(r.verdict);
        EXPECT_EQ(r.confident, c.confident) << c.name;
    }
}

TEST(statistics, threshold_decides_between_a_small_change_and_a_reported_one)
{
    figure base = figure_with({100, 101, 99, 100, 100}), next = figure_with({90, 91, 89, 90, 90});
    struct {
        double threshold;
        verdict_kind verdict;
        const char* text;
    } cases[] = {
        {0.05, slower, "slower"}, {0.15, slower_within, "slower by < 15%"}, {0, slower, "slower"}};
    for (const auto& c : cases) {
        threshold_scope t(c.threshold);
        comparison r = compare_figure(base, next);
        EXPECT_EQ(r.verdict, c.verdict) << c.threshold;
        EXPECT_EQ(verdict_text(r.verdict), c.text) << c.threshold;
    }
}
