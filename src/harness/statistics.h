// The statistics of repeated samples: median, range and spread, the exact rank test that
// decides whether a figure changed, the corrections that hold the error of a whole comparison,
// and the change a number of repetitions can find. The compare command decides with them and the
// repetition summaries of both programs print the same figures.
#pragma once

#include <cmath>
#include <vector>

double median(std::vector<double> values);
double smallest(const std::vector<double>& values);
double largest(const std::vector<double>& values);

// The coefficient of variation (standard deviation with n - 1, over the mean); NaN below two
// values or for a mean of 0.
double variation(const std::vector<double>& values);

struct interval {
    double low;
    double high;
};

// ---- The test of a change ----
//
// Each figure is decided by the exact Wilcoxon-Mann-Whitney rank test of its two sets of
// samples, two-sided: it assumes only that, with no change, the repetitions of both runs are
// independent draws from one distribution, so its error rate holds at every sample size and
// for skewed noise and stalls alike. The comparison holds the chance of any false verdict
// among its figures to family_level with Holm's correction.

constexpr double family_level = 0.05;

struct rank_test {
    double p = NAN;     // two-sided p value; NaN when a side has no sample
    int direction = 0;  // -1: the new samples tend lower, +1 higher, 0 neither
};
// The exact test (mid-ranks for equal values, the exact distribution given those ties) up to
// 100 samples in all without ties and 40 with them; the normal approximation beyond.
rank_test rank_test_of(const std::vector<double>& base, const std::vector<double>& next);
// Whether the test can reach family_level among figures figures at these sample sizes: its
// smallest p, 2 / C(n_base + n_new, n_base), is at most family_level / figures.
bool level_reachable(long long n_base, long long n_new, long long figures);
// The fewest samples a side at which it can (5 for 4 figures, 6 for 13, 8 for 100, 11 for 10^4).
long long samples_needed(long long figures);
// The ratios r of new / base for which the test does not tell next from base scaled by r at
// level (two-sided): the distribution-free interval of the ratio, made of two of the ratios of
// a new sample to a base sample. {NaN, NaN} when it cannot reach level or a base sample is not
// above 0.
interval ratio_interval(const std::vector<double>& base, const std::vector<double>& next,
                        double level);
// Holm's step-down adjusted p values (family-wise), and Benjamini-Hochberg's (false-discovery
// rate): a figure is decided at level when its adjusted value is at most level. NaN entries
// take no part and stay NaN.
std::vector<double> holm_adjusted(const std::vector<double>& p);
std::vector<double> bh_adjusted(const std::vector<double>& p);

// The change of a median (a fraction, 0.1 for 10 %) that the test finds with 80 % power when
// two runs of n_base and n_new repetitions with a spread of cv are compared among figures
// figures at 95 %: the shift of normal samples, in standard deviations, that the exact test
// at level 5 % / figures (Holm's first step) calls a change in 80 % of 4000 simulated pairs
// (from a fixed seed), times cv. Infinity where the level cannot be reached, NaN without a cv.
// tamrok's and ketrel's repetition summaries print the same figure.
double change_found(double cv, long long n_base, long long n_new, long long figures);
