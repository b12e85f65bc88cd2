// The statistics of the compare command: medians, the exact rank test, its interval of the
// ratio and its power, the corrections for many figures, and the verdict on samples where the
// right answer is known.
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
    f.test = &single_test_names[0];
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

// The exact test against a count of every way to choose the new samples, for small sets with
// and without equal values: the same p value, and the side the new samples lean to.
TEST(statistics, rank_test_is_the_exact_count_of_every_choice)
{
    struct {
        const char* name;
        std::vector<double> base, next;
    } cases[] = {
        {"apart, 5 a side", {10, 11, 12, 13, 14}, {1, 2, 3, 4, 5}},
        {"apart, 3 a side", {100, 110, 120}, {80, 95, 99}},
        {"interleaved", {1, 3, 5, 7}, {2, 4, 6, 8, 10}},
        {"equal values", {1, 1, 2, 3, 3}, {2, 3, 3, 4}},
        {"all equal", {5, 5, 5}, {5, 5, 5}},
        {"one a side", {100}, {94}},
        {"uneven", {1, 2, 3, 4, 5, 6, 7}, {2.5, 8}},
    };
    for (const auto& c : cases) {
        std::vector<double> all = c.base;
        all.insert(all.end(), c.next.begin(), c.next.end());
        size_t n = all.size(), chosen = c.next.size();
        std::vector<double> rank(n);
        for (size_t k = 0; k < n; k++) {
            double below = 0, equal = 0;
            for (double v : all)
                below += v < all[k], equal += v == all[k];
            rank[k] = below + (equal + 1) / 2;
        }
        double observed = 0;
        for (size_t k = c.base.size(); k < n; k++)
            observed += rank[k];
        double mean = static_cast<double>(chosen) * static_cast<double>(n + 1) / 2;
        double low = 0, high = 0, total = 0;
        for (unsigned mask = 0; mask < (1u << n); mask++) {
            if (static_cast<size_t>(__builtin_popcount(mask)) != chosen)
                continue;
            double sum = 0;
            for (size_t k = 0; k < n; k++)
                sum += (mask >> k & 1) ? rank[k] : 0;
            total++;
            low += sum <= observed + 1e-9;
            high += sum >= observed - 1e-9;
        }
        rank_test t = rank_test_of(c.base, c.next);
        EXPECT_NEAR(t.p, std::min(1.0, 2 * std::min(low, high) / total), 1e-12) << c.name;
        EXPECT_EQ(t.direction, observed < mean ? -1 : observed > mean ? 1 : 0) << c.name;
    }
}

// Past the exact counts (100 samples in all, 40 with equal values) the normal approximation.
TEST(statistics, rank_test_of_many_samples)
{
    std::vector<double> base, next, same;
    for (int k = 0; k < 60; k++) {
        base.push_back(1000 + k);
        next.push_back(900 + k);
        same.push_back(1000 + k);
    }
    rank_test apart = rank_test_of(base, next);
    EXPECT_LT(apart.p, 1e-9);
    EXPECT_EQ(apart.direction, -1);
    EXPECT_NEAR(rank_test_of(base, same).p, 1, 1e-9);
    std::vector<double> five(30, 5.0);
    EXPECT_EQ(rank_test_of(five, five).p, 1);
}

// How many samples a side the test needs to reach 95 % among so many figures (the man page
// prints this table), and whether given sizes can.
TEST(statistics, samples_needed_for_the_figures_compared)
{
    struct {
        long long figures, needed;
    } cases[] = {{1, 4}, {4, 5}, {13, 6}, {26, 7}, {100, 8}, {10000, 11}, {1000000, 14}};
    for (const auto& c : cases) {
        EXPECT_EQ(samples_needed(c.figures), c.needed) << c.figures;
        EXPECT_TRUE(level_reachable(c.needed, c.needed, c.figures)) << c.figures;
        EXPECT_FALSE(level_reachable(c.needed - 1, c.needed - 1, c.figures)) << c.figures;
    }
    // C(10, 3) = 120 = 40 x 3: exactly at the level for 3 figures.
    EXPECT_TRUE(level_reachable(3, 7, 3));
    EXPECT_FALSE(level_reachable(3, 7, 4));
    EXPECT_FALSE(level_reachable(0, 7, 1));
}

// The interval of the ratio holds 1 exactly when the test does not call a change at its level;
// it is made of ratios of a new sample to a base sample.
TEST(statistics, ratio_interval_agrees_with_the_test)
{
    uint64_t state = 7;
    auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    for (int round = 0; round < 300; round++) {
        size_t n1 = 4 + round % 5, n2 = 4 + round % 7;
        double shift = 1 + (round % 9 - 4) * 0.02;
        std::vector<double> base, next;
        for (size_t k = 0; k < n1; k++)
            base.push_back(100 * (1 + 0.03 * uniform()));
        for (size_t k = 0; k < n2; k++)
            next.push_back(100 * shift * (1 + 0.03 * uniform()));
        interval ci = ratio_interval(base, next, 0.05);
        rank_test t = rank_test_of(base, next);
        ASSERT_TRUE(std::isfinite(ci.low)) << round;
        EXPECT_EQ(ci.low > 1 || ci.high < 1, t.p <= 0.05) << round << ": p " << t.p;
        EXPECT_LE(ci.low, ci.high) << round;
    }
    EXPECT_TRUE(std::isnan(ratio_interval({1, 2, 3}, {1, 2, 3}, 0.05).low));
    EXPECT_TRUE(std::isnan(ratio_interval({0, 2, 3, 4}, {1, 2, 3, 4}, 0.05).low));
    interval same = ratio_interval({5, 5, 5, 5}, {5, 5, 5, 5}, 0.05);
    EXPECT_EQ(same.low, 1);
    EXPECT_EQ(same.high, 1);
}

TEST(statistics, holm_and_benjamini_hochberg)
{
    std::vector<double> p = {0.01, 0.04, NAN, 0.03, 0.005};
    std::vector<double> holm = holm_adjusted(p), bh = bh_adjusted(p);
    std::vector<double> want_holm = {0.03, 0.06, NAN, 0.06, 0.02};
    std::vector<double> want_bh = {0.02, 0.04, NAN, 0.04, 0.02};
    for (size_t k = 0; k < p.size(); k++) {
        if (std::isnan(p[k])) {
            EXPECT_TRUE(std::isnan(holm[k]) && std::isnan(bh[k])) << k;
            continue;
        }
        EXPECT_NEAR(holm[k], want_holm[k], 1e-12) << k;
        EXPECT_NEAR(bh[k], want_bh[k], 1e-12) << k;
    }
    EXPECT_EQ(holm_adjusted({0.9, 0.8}), (std::vector<double>{1, 1}));
}

// The power figure: a multiple of the CV, larger among more figures and smaller with more
// samples; none where the level cannot be reached, NaN without a CV.
TEST(statistics, change_found_with_80_percent_power)
{
    double five = change_found(0.05, 5, 5, 1), ten = change_found(0.05, 10, 10, 1);
    EXPECT_GT(five, ten);
    EXPECT_NEAR(change_found(0.10, 10, 10, 1), 2 * ten, 1e-12);
    EXPECT_GT(change_found(0.05, 10, 10, 4), ten);
    // About 1.4 standard deviations at 10 a side, 2.3 at 5 (the t test's 1.3 and 2.0 need
    // samples that are normal and a level the rank test cannot quite reach).
    EXPECT_NEAR(ten / 0.05, 1.40, 0.06);
    EXPECT_NEAR(five / 0.05, 2.31, 0.1);
    EXPECT_EQ(change_found(0.05, 3, 3, 1), INFINITY);
    EXPECT_TRUE(std::isnan(change_found(NAN, 5, 5, 1)));
    // Past 100 a side the normal approximation, still falling with more samples.
    EXPECT_LT(change_found(0.05, 200, 200, 1), change_found(0.05, 100, 100, 1));
}

TEST(statistics, verdicts_on_known_samples)
{
    threshold_scope t(0.05);
    struct {
        const char* name;
        std::vector<double> base, next;
        const char* unit;
        verdict_kind verdict;
        bool threshold_alone;
    } cases[] = {
        {"identical samples",
         {100, 102, 98, 101, 99},
         {100, 102, 98, 101, 99},
         "KB/s",
         no_change,
         false},
        {"20% lower, tight", {100, 101, 99, 100, 102}, {80, 81, 79, 80, 80}, "KB/s", slower, false},
        {"20% higher, tight",
         {100, 101, 99, 100, 102},
         {120, 121, 119, 120, 122},
         "KB/s",
         faster,
         false},
        {"wide and overlapping",
         {100, 60, 140, 90, 110},
         {95, 130, 70, 105, 85},
         "KB/s",
         no_change,
         false},
        {"real but within the threshold",
         {100, 100.2, 99.9, 100.1, 100},
         {98, 98.1, 97.9, 98, 98.2},
         "KB/s",
         slower_within,
         false},
        {"us/op higher is slower",
         {10, 10.1, 9.9, 10, 10},
         {12, 12.1, 11.9, 12, 12},
         "us/op",
         slower,
         false},
        {"us/op lower is faster",
         {10, 10.1, 9.9, 10, 10},
         {8, 8.1, 7.9, 8, 8},
         "us/op",
         faster,
         false},
        {"one sample a side, 20% lower", {100}, {80}, "KB/s", too_few, false},
        {"three a side, apart", {100, 110, 120}, {80, 95, 99}, "KB/s", too_few, false},
        {"one sample on one side only", {100, 101, 99}, {70}, "KB/s", too_few, false},
        {"a null value", {NAN}, {100}, "KB/s", no_value, false},
        {"a base of 0", {0, 0}, {1, 1}, "KB/s", no_value, false},
        {"threshold alone, 20% lower", {100}, {80}, "KB/s", slower, true},
        {"threshold alone, 2% lower", {100}, {98}, "KB/s", no_change, true},
        {"threshold alone, 20% higher", {100, 100}, {120}, "KB/s", faster, true},
        {"threshold alone, us/op higher", {10}, {12}, "us/op", slower, true},
    };
    for (const auto& c : cases) {
        threshold_only = c.threshold_alone;
        figure base = figure_with(c.base, c.unit), next = figure_with(c.next, c.unit);
        std::vector<comparison> rows{compare_figure(base, next)};
        decide(rows);
        threshold_only = false;
        EXPECT_EQ(rows[0].verdict, c.verdict) << c.name << ": " << verdict_text(rows[0], 1);
    }
}

// Holm's correction decides the verdict: a change that one figure alone shows is no change
// among many figures whose samples are too few to show it after the correction.
TEST(statistics, the_correction_for_many_figures_decides)
{
    figure base = figure_with({100, 101, 99, 100, 102, 101}),
           next = figure_with({94, 95, 93, 94, 96, 95});
    std::vector<figure> others(12, figure_with({100, 101, 99, 100, 102, 101}));
    std::vector<comparison> one{compare_figure(base, next)};
    decide(one);
    EXPECT_EQ(one[0].verdict, slower);
    EXPECT_NEAR(one[0].holm, 2.0 / 924, 1e-12);
    std::vector<comparison> many{compare_figure(base, next)};
    for (int k = 0; k < 30; k++)
        many.push_back(compare_figure(others[0], others[1]));
    decide(many);
    EXPECT_EQ(many[0].verdict, too_few);  // 6 a side: 924 orders, fewer than 40 x 31
    EXPECT_EQ(verdict_text(many[0], 31), "too few samples: n = 6, need 7 for 31 figures");
    std::vector<comparison> thirteen{compare_figure(base, next)};
    for (int k = 0; k < 12; k++)
        thirteen.push_back(compare_figure(others[k], others[(k + 1) % 12]));
    decide(thirteen);
    EXPECT_EQ(thirteen[0].verdict, slower);
    EXPECT_NEAR(thirteen[0].holm, 13 * 2.0 / 924, 1e-12);
    EXPECT_TRUE(std::isfinite(thirteen[0].power_change));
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
        std::vector<comparison> rows{compare_figure(base, next)};
        decide(rows);
        EXPECT_EQ(rows[0].verdict, c.verdict) << c.threshold;
        EXPECT_EQ(verdict_text(rows[0].verdict), c.text) << c.threshold;
    }
}
