// The verdict on one figure measured in two runs. A change is beyond noise when the 95 %
// bootstrap interval of the ratio of the medians lies wholly above or below 1, and it is
// reported as faster or slower when the median also moves by more than the threshold. With
// one sample on either side there is no interval: the single values are compared against the
// threshold alone. For us/op a lower value is the faster one.
#include "fsbench.h"

#include <cmath>
#include <cstdio>

comparison compare_figure(const figure& base, const figure& next)
{
    comparison c;
    c.base = &base;
    c.next = &next;
    std::vector<double> before = finite_samples(base), after = finite_samples(next);
    c.ci = {NAN, NAN};
    if (before.empty() || after.empty()) {
        c.verdict = no_value;
        c.base_median = before.empty() ? NAN : median(before);
        c.next_median = after.empty() ? NAN : median(after);
        c.ratio = NAN;
        return c;
    }
    c.base_median = median(before);
    c.next_median = median(after);
    if (!(c.base_median > 0) || c.next_median < 0) {
        c.verdict = no_value;
        c.ratio = NAN;
        return c;
    }
    c.ratio = c.next_median / c.base_median;
    c.confident = before.size() >= 2 && after.size() >= 2;
    bool up, down;
    if (c.confident) {
        c.ci = bootstrap_ratio(before, after);
        up = c.ci.low > 1 && c.ratio > 1;
        down = c.ci.high < 1 && c.ratio < 1;
    } else {
        up = c.ratio > 1;
        down = c.ratio < 1;
    }
    bool beyond = std::fabs(c.ratio - 1) > compare_threshold;
    if (!c.confident && !beyond)
        up = down = false;
    bool better = lower_is_better(base.unit) ? down : up;
    bool worse = lower_is_better(base.unit) ? up : down;
    if (better)
        c.verdict = beyond ? faster : faster_within;
    else if (worse)
        c.verdict = beyond ? slower : slower_within;
    else
        c.verdict = no_change;
    return c;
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
    case no_change: break;
    }
    return "no change";
}
