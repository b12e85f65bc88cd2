// The statistics of the harness that the programs' repetition summaries print.
#include "harness/statistics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The figures of the rank test that both repetition summaries print and the compare command
// decides by: the repetitions a side it needs among so many figures, and the change two runs
// find with 80 % power.
TEST(statistics, power_figures_of_the_repetition_summaries)
{
    struct {
        long long figures, needed;
    } sizes[] = {{1, 4}, {4, 5}, {13, 6}, {100, 8}, {10000, 11}};
    for (const auto& c : sizes) {
        EXPECT_EQ(samples_needed(c.figures), c.needed) << c.figures;
        EXPECT_TRUE(level_reachable(c.needed, c.needed, c.figures)) << c.figures;
        EXPECT_FALSE(level_reachable(c.needed - 1, c.needed - 1, c.figures)) << c.figures;
    }
    struct {
        double cv;
        long long n_base, n_new, figures;
        double change;
    } changes[] = {{0.05, 10, 10, 1, 0.06919809102353644},
                   {0.05, 5, 5, 1, 0.11624381895295809},
                   {0.1, 7, 9, 13, 0.23322833734963547},
                   {0.05, 200, 200, 1, 0.014334684891415437}};
    for (const auto& c : changes)
        EXPECT_NEAR(change_found(c.cv, c.n_base, c.n_new, c.figures), c.change, 1e-9 * c.change)
            << c.n_base << " " << c.figures;
    EXPECT_EQ(change_found(0.05, 3, 3, 1), INFINITY);
    EXPECT_TRUE(std::isnan(change_found(NAN, 5, 5, 1)));
}

}  // namespace
