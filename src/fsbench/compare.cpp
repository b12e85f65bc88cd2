// The verdict on each figure measured in two runs. A figure changed when the rank test of its
// samples says so after Holm's correction over every figure compared, so that a comparison
// without a real change calls no figure faster or slower in 95 % of cases however many figures
// it holds; it is reported as faster or slower when its median also moved by more than the
// threshold. Sample sizes at which the test cannot reach that level are left undecided, never
// counted as a change. With --threshold-only the threshold alone decides. For us/op a lower
// value is the faster one.
#include "fsbench.h"

#include <cmath>
#include <cstdio>

namespace {

// p values equal to the level in exact arithmetic may land a rounding above it.
bool decided(double adjusted)
{
    return adjusted <= family_level * (1 + 1e-9);
}

// The spread of both sides together (their variances pooled by degrees of freedom).
double pooled_variation(const std::vector<double>& before, const std::vector<double>& after)
{
    double squares = 0, degrees = 0;
    for (const std::vector<double>* side : {&before, &after}) {
        double cv = variation(*side);
        if (std::isfinite(cv)) {
            squares += cv * cv * static_cast<double>(side->size() - 1);
            degrees += static_cast<double>(side->size() - 1);
        }
    }
    return degrees > 0 ? std::sqrt(squares / degrees) : NAN;
}

// The verdict of a change in direction (-1 lower, +1 higher) found real, by its size.
verdict_kind sized(const comparison& c, int direction)
{
    bool better = lower_is_better(c.base->unit) ? direction < 0 : direction > 0;
    bool moved = direction < 0 ? c.ratio < 1 - compare_threshold : c.ratio > 1 + compare_threshold;
    if (better)
        return moved ? faster : faster_within;
    return moved ? slower : slower_within;
}

}  // namespace

comparison compare_figure(const figure& base, const figure& next)
{
    comparison c;
    c.base = &base;
    c.next = &next;
    std::vector<double> before = finite_samples(base), after = finite_samples(next);
    c.n_base = static_cast<long long>(before.size());
    c.n_new = static_cast<long long>(after.size());
    c.base_median = median(before);
    c.next_median = median(after);
    c.ratio = NAN;
    if (before.empty() || after.empty() || !(c.base_median > 0) || c.next_median < 0) {
        c.verdict = no_value;
        return c;
    }
    c.ratio = c.next_median / c.base_median;
    if (!threshold_only)
        c.test = rank_test_of(before, after);
    return c;
}

void decide(std::vector<comparison>& rows)
{
    std::vector<double> p;
    p.reserve(rows.size());
    for (const comparison& c : rows)
        p.push_back(c.verdict == no_value ? NAN : c.test.p);
    std::vector<double> holm = holm_adjusted(p), bh = bh_adjusted(p);
    long long figures = 0;
    for (double v : p)
        figures += std::isfinite(v);
    for (size_t k = 0; k < rows.size(); k++) {
        comparison& c = rows[k];
        if (c.verdict == no_value)
            continue;
        if (threshold_only) {
            int direction = c.ratio < 1 ? -1 : c.ratio > 1 ? 1 : 0;
            c.verdict = direction != 0 ? sized(c, direction) : no_change;
            if (c.verdict == faster_within || c.verdict == slower_within)
                c.verdict = no_change;
            c.fdr_verdict = c.verdict;
            continue;
        }
        c.holm = holm[k];
        c.bh = bh[k];
        std::vector<double> before = finite_samples(*c.base), after = finite_samples(*c.next);
        c.power_change = change_found(pooled_variation(before, after), c.n_base, c.n_new, figures);
        if (!level_reachable(c.n_base, c.n_new, figures)) {
            c.verdict = c.fdr_verdict = too_few;
            continue;
        }
        c.ci = ratio_interval(before, after, family_level / static_cast<double>(figures));
        c.verdict =
            decided(c.holm) && c.test.direction != 0 ? sized(c, c.test.direction) : no_change;
        c.fdr_verdict =
            decided(c.bh) && c.test.direction != 0 ? sized(c, c.test.direction) : no_change;
    }
}

std::string verdict_text(verdict_kind v)
{
    char percent[32];
    snprintf(percent, sizeof percent, "%g%%", compare_threshold * 100);
    switch (v) {
    case faster: return "faster";
    case slower: return "slower";
    case faster_within: return std::string("faster by < ") + percent;
    case slower_within: return std::string("slower by < ") + percent;
    case no_value: return "no value";
    case too_few: return "too few samples";
    case no_change: break;
    }
    return "no change";
}

std::string verdict_text(const comparison& c, long long figures)
{
    if (c.verdict != too_few)
        return verdict_text(c.verdict);
    std::string n = c.n_base == c.n_new
                        ? std::to_string(c.n_base)
                        : std::to_string(c.n_base) + " and " + std::to_string(c.n_new);
    return "too few samples: n = " + n + ", need " + std::to_string(samples_needed(figures)) +
           " for " + std::to_string(figures) + (figures == 1 ? " figure" : " figures");
}
