// The error rates of fsbench-compare's verdicts, measured: simulated pairs of runs with no
// change and with known changes, written as results files, read back and decided as the
// command decides them (calibration.h). Each cell prints what it measured; the bounds are the
// goals the command is held to. Seeded, so every run measures the same; a few thousand pairs
// per cell tell 2.5 % from 5 %. bench/compare_calibration_bench.cpp runs larger counts.
#include "calibration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using calibration::noise_kind;

const noise_kind kinds[] = {calibration::normal_noise, calibration::lognormal_noise,
                            calibration::busy_noise};

struct scratch {
    std::string path;
    scratch()
    {
        char name[] = "/tmp/fsbench-calibration-XXXXXX";
        path = mkdtemp(name);
    }
    ~scratch()
    {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0)
            perror("rm");
    }
};

struct cell {
    noise_kind kind;
    double cv;
    int n;           // samples a side
    size_t figures;  // in one comparison
    size_t comparisons;
    size_t slowed = 0;  // the first figures of each comparison, slowed by factor
    double factor = 1;
    double shift = 0;  // or moved down by shift (the rates are about 1000)
};

struct measured {
    double slower = 0;  // share of the unchanged figures called slower
    double exits = 0;   // share of the comparisons that end with status 1
    double named = 0;   // slowed figures called slower, on average per comparison
};

// Writes the cell's runs as results files (JSON or CSV), reads them and decides them.
measured run(const cell& c, uint64_t seed, bool json)
{
    calibration::rng r{seed};
    std::vector<std::vector<double>> base, next;
    for (size_t k = 0; k < c.comparisons; k++)
        for (size_t f = 0; f < c.figures; f++) {
            base.push_back(calibration::draws(r, c.kind, c.cv, c.n));
            bool slowed = f < c.slowed;
            std::vector<double> after =
                calibration::draws(r, c.kind, c.cv, c.n, slowed ? c.factor : 1);
            for (double& v : after)
                v -= slowed ? c.shift : 0;
            next.push_back(after);
        }
    scratch dir;
    const char* suffix = json ? ".json" : ".csv";
    std::string base_path = dir.path + "/base" + suffix, next_path = dir.path + "/new" + suffix;
    std::ofstream(base_path) << calibration::results_text(base, json);
    std::ofstream(next_path) << calibration::results_text(next, json);
    results_file b, n;
    std::string error;
    EXPECT_TRUE(read_results(base_path, b, error)) << error;
    EXPECT_TRUE(read_results(next_path, n, error)) << error;
    std::vector<verdict_kind> v = calibration::verdicts(b, n, c.figures);
    measured m;
    size_t unchanged = 0;
    for (size_t k = 0; k < c.comparisons; k++) {
        bool any = false;
        for (size_t f = 0; f < c.figures; f++) {
            bool slower_verdict = v.at(k * c.figures + f) == slower;
            any = any || slower_verdict;
            if (f < c.slowed)
                m.named += slower_verdict;
            else {
                m.slower += slower_verdict;
                unchanged++;
            }
        }
        m.exits += any;
    }
    m.slower = unchanged ? m.slower / static_cast<double>(unchanged) : 0;
    m.exits /= static_cast<double>(c.comparisons);
    m.named /= static_cast<double>(c.comparisons);
    printf("  %-10s CV %4.1f%%  n = %2d  %4zu figures x %5zu: slower %5.2f%%, exit 1 %6.2f%%, "
           "named %.2f of %zu\n",
           calibration::noise_name(c.kind), c.cv * 100, c.n, c.figures, c.comparisons,
           m.slower * 100, m.exits * 100, m.named, c.slowed);
    return m;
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

// With no change, one figure, five samples or more: "slower" in at most 2.5 % of the pairs
// (the bootstrap said so in 5 % at three samples, more at two); three samples are too few.
TEST(calibration, no_change_in_one_figure_is_called_slower_at_most_2_5_percent)
{
    uint64_t seed = 1;
    for (noise_kind kind : kinds)
        for (double cv : {0.01, 0.05, 0.15}) {
            for (int n : {5, 10}) {
                measured m = run({kind, cv, n, 1, 4000}, seed++, n == 5);
                EXPECT_LE(m.slower, 0.030)
                    << calibration::noise_name(kind) << " " << cv << " " << n;
            }
            measured few = run({kind, cv, 3, 1, 1000}, seed++, true);
            EXPECT_EQ(few.slower, 0) << calibration::noise_name(kind) << " " << cv;
        }
}

// With no change in any of 100 figures at the documented minimum of 8 samples: status 1 in at
// most 5 % of the comparisons (without the correction, in nearly all of them).
TEST(calibration, no_change_in_100_figures_exits_1_at_most_5_percent)
{
    ASSERT_EQ(samples_needed(100), 8);
    uint64_t seed = 100;
    for (noise_kind kind : kinds) {
        measured m = run({kind, 0.05, 8, 100, 300}, seed++, kind != calibration::busy_noise);
        EXPECT_LE(m.exits, 0.05) << calibration::noise_name(kind);
    }
}

// A real 10 % slowdown at a CV of 5 % with 10 samples a side, one figure: found in 80 % of
// the pairs or more.
TEST(calibration, a_10_percent_slowdown_at_cv_5_percent_is_found)
{
    uint64_t seed = 200;
    for (noise_kind kind : kinds) {
        cell c{kind, 0.05, 10, 1, 2000, 1, 0.9};
        EXPECT_GE(run(c, seed++, true).named, 0.80) << calibration::noise_name(kind);
    }
}

// A real 20 % slowdown of 10 figures among 100, CV 5 %, 10 samples: status 1 in 95 % of the
// comparisons or more, and most of the slowed figures named.
TEST(calibration, a_20_percent_slowdown_of_10_figures_among_100_is_found)
{
    uint64_t seed = 300;
    for (noise_kind kind : kinds) {
        cell c{kind, 0.05, 10, 100, 200, 10, 0.8};
        measured m = run(c, seed++, kind == calibration::normal_noise);
        EXPECT_GE(m.exits, 0.95) << calibration::noise_name(kind);
        EXPECT_GE(m.named, 8) << calibration::noise_name(kind);
        EXPECT_LE(m.slower, 0.005) << calibration::noise_name(kind);
    }
}

// The change the summary and the compare command print as found with 80 % power is found in
// about 80 % of the pairs (normal noise moved down by it, one figure slowed among figures).
TEST(calibration, the_power_figure_is_found_80_percent_of_the_time)
{
    threshold_scope no_threshold(0);
    uint64_t seed = 400;
    struct {
        int n;
        size_t figures;
    } cases[] = {{5, 1}, {8, 1}, {12, 1}, {20, 1}, {6, 4}, {10, 4}};
    for (const auto& k : cases) {
        double change = change_found(0.05, k.n, k.n, static_cast<long long>(k.figures));
        cell c{calibration::normal_noise,      0.05, k.n, k.figures,
               k.figures == 1 ? 2000u : 1000u, 1,    1,   1000 * change};
        measured m = run(c, seed++, true);
        EXPECT_GE(m.named, 0.72) << k.n << " " << k.figures << ": " << change;
        EXPECT_LE(m.named, 0.88) << k.n << " " << k.figures << ": " << change;
    }
}

// Three samples that do not overlap are no evidence at 95 % (the bootstrap said "slower", exit
// status 1): a rank test's smallest p at 3 a side is 0.1.
TEST(calibration, three_samples_that_do_not_overlap_are_too_few_not_slower)
{
    figure base, next;
    for (figure* f : {&base, &next}) {
        f->program = "tamrok";
        f->mode = "sweep";
        f->test = &single_test_names[0];
        f->file_kb = 64;
        f->record_kb = 4;
        f->unit = "KB/s";
    }
    base.samples = {100, 110, 120};
    next.samples = {80, 95, 99};
    std::vector<comparison> rows{compare_figure(base, next)};
    decide(rows);
    EXPECT_EQ(rows[0].verdict, too_few);
    EXPECT_NEAR(rows[0].test.p, 0.1, 1e-12);
    EXPECT_EQ(verdict_text(rows[0], 1), "too few samples: n = 3, need 4 for 1 figure");

    base.samples = {100};
    next.samples = {94};
    rows = {compare_figure(base, next)};
    decide(rows);
    EXPECT_EQ(rows[0].verdict, too_few);
    threshold_only = true;
    rows = {compare_figure(base, next)};
    decide(rows);
    threshold_only = false;
    EXPECT_EQ(rows[0].verdict, slower);
}

// 10^4 unchanged figures of 12 samples: none called slower (the uncorrected bootstrap called 83
// of them slower at 10 samples); at 10 samples they are all too few for 10^4 figures.
TEST(calibration, ten_thousand_unchanged_figures_call_none_slower)
{
    measured m = run({calibration::normal_noise, 0.05, 12, 10000, 1}, 500, true);
    EXPECT_EQ(m.exits, 0);
    EXPECT_EQ(samples_needed(10000), 11);
}
