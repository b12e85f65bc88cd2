// The exact Wilcoxon-Mann-Whitney test of two sets of samples and the interval of their ratio
// it gives. The statistic is the sum of the new samples' ranks (equal values share their mean
// rank), kept doubled so it stays a whole number; its distribution when both sets come from one
// distribution is counted exactly over every way to choose which samples are the new ones,
// given the pattern of equal values. Distributions are kept per pattern: the figures of a sweep
// have the same sample sizes and mostly no equal values, so one count serves them all.
#include "harness/statistics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace {

const long long exact_without_ties = 100;  // samples in all
const long long exact_with_ties = 40;
// p values that are equal to a level in exact arithmetic may land a rounding above it.
const double rounding = 1 + 1e-9;

// Ways to choose the new samples by their doubled rank sum t: at_most[t] with a sum of t or
// less, at_least[t] with t or more, out of total.
struct rank_counts {
    std::vector<double> at_most, at_least;
    double total = 0;
};

// groups: the number of equal samples at each rank from the lowest; chosen: how many are new.
rank_counts count_sums(const std::vector<int>& groups, int chosen)
{
    long long all = 0;
    for (int g : groups)
        all += g;
    size_t top = static_cast<size_t>(2 * all * chosen + 1);  // above any doubled rank sum
    size_t width = top + 1;
    // ways[c * width + t]: c of the groups so far chosen with a doubled rank sum of t.
    std::vector<double> ways(static_cast<size_t>(chosen + 1) * width, 0.0);
    ways[0] = 1;
    long long before = 0;
    for (int g : groups) {
        long long score = 2 * before + g + 1;  // twice the mean rank of the group
        std::vector<double> binomial(static_cast<size_t>(g + 1), 1.0);
        for (int j = 1; j <= g; j++)
            binomial[j] = binomial[j - 1] * (g - j + 1) / j;
        for (int c = chosen - 1; c >= 0; c--) {
            const double* from = &ways[static_cast<size_t>(c) * width];
            for (int j = 1; j <= g && c + j <= chosen; j++) {
                double* to = &ways[static_cast<size_t>(c + j) * width];
                size_t shift = static_cast<size_t>(j * score);
                for (size_t t = 0; t + shift < width; t++)
                    if (from[t] != 0)
                        to[t + shift] += from[t] * binomial[j];
            }
        }
        before += g;
    }
    rank_counts out;
    const double* last = &ways[static_cast<size_t>(chosen) * width];
    out.at_most.assign(width, 0.0);
    out.at_least.assign(width, 0.0);
    double running = 0;
    for (size_t t = 0; t < width; t++)
        out.at_most[t] = running += last[t];
    out.total = running;
    running = 0;
    for (size_t t = width; t-- > 0;)
        out.at_least[t] = running += last[t];
    return out;
}

const rank_counts& counts_for(const std::vector<int>& groups, bool ties, int chosen)
{
    static std::map<std::vector<int>, rank_counts> known;
    std::vector<int> key{chosen};
    if (ties)
        key.insert(key.end(), groups.begin(), groups.end());
    else
        key.push_back(-static_cast<int>(groups.size()));
    auto found = known.find(key);
    if (found == known.end())
        found = known.emplace(key, count_sums(groups, chosen)).first;
    return found->second;
}

// The largest number of pairs with the new sample the larger (no two samples equal) at which
// the test calls the new samples lower at level, or -1 when it never does.
long long lowest_tail(long long n_base, long long n_new, double level)
{
    long long all = n_base + n_new;
    if (all > exact_without_ties) {
        double pairs = static_cast<double>(n_base * n_new);
        double spread = std::sqrt(pairs * static_cast<double>(all + 1) / 12);
        // The z at which the two-sided normal p is level, by bisection on erfc.
        double low = 0, high = 40;
        for (int k = 0; k < 200; k++) {
            double middle = (low + high) / 2;
            (std::erfc(middle / std::sqrt(2.0)) > level ? low : high) = middle;
        }
        return static_cast<long long>(std::floor(pairs / 2 - high * spread - 0.5));
    }
    std::vector<int> groups(static_cast<size_t>(all), 1);
    const rank_counts& counts = counts_for(groups, false, static_cast<int>(n_new));
    long long least =
        n_new * (n_new + 1);  // the doubled rank sum with no new sample above a base one
    long long k = -1;
    for (long long u = 0; u <= n_base * n_new; u++) {
        double p = 2 * counts.at_most[static_cast<size_t>(least + 2 * u)] / counts.total;
        if (p > level * rounding)
            break;
        k = u;
    }
    return k;
}

}  // namespace

rank_test rank_test_of(const std::vector<double>& base, const std::vector<double>& next)
{
    rank_test out;
    if (base.empty() || next.empty())
        return out;
    std::vector<std::pair<double, bool>> pooled;  // value, a new sample
    pooled.reserve(base.size() + next.size());
    for (double v : base)
        pooled.emplace_back(v, false);
    for (double v : next)
        pooled.emplace_back(v, true);
    std::sort(pooled.begin(), pooled.end());
    long long all = static_cast<long long>(pooled.size());
    long long n_new = static_cast<long long>(next.size());
    std::vector<int> groups;
    long long sum = 0;  // the doubled rank sum of the new samples
    double cubes = 0;   // sum of g^3 - g over the groups, for the normal approximation
    for (size_t k = 0; k < pooled.size();) {
        size_t end = k;
        long long in_new = 0;
        while (end < pooled.size() && pooled[end].first == pooled[k].first)
            in_new += pooled[end++].second;
        long long g = static_cast<long long>(end - k);
        sum += in_new * (2 * static_cast<long long>(k) + g + 1);
        cubes += static_cast<double>(g * g * g - g);
        groups.push_back(static_cast<int>(g));
        k = end;
    }
    bool ties = groups.size() < pooled.size();
    long long middle = n_new * (all + 1);
    out.direction = sum < middle ? -1 : sum > middle ? 1 : 0;
    if (all <= (ties ? exact_with_ties : exact_without_ties)) {
        const rank_counts& counts = counts_for(groups, ties, static_cast<int>(n_new));
        double tail = std::min(counts.at_most[static_cast<size_t>(sum)],
                               counts.at_least[static_cast<size_t>(sum)]);
        out.p = std::min(1.0, 2 * tail / counts.total);
        return out;
    }
    double n1 = static_cast<double>(base.size()), n2 = static_cast<double>(n_new);
    double n = static_cast<double>(all);
    double variance = 4 * n1 * n2 / 12 * ((n + 1) - cubes / (n * (n - 1)));
    if (!(variance > 0)) {
        out.p = 1;
        return out;
    }
    // A continuity correction of half a rank: 1 in doubled ranks.
    double z =
        std::max(0.0, (std::fabs(static_cast<double>(sum - middle)) - 1) / std::sqrt(variance));
    out.p = std::min(1.0, std::erfc(z / std::sqrt(2.0)));
    return out;
}

interval ratio_interval(const std::vector<double>& base, const std::vector<double>& next,
                        double level)
{
    if (base.empty() || next.empty())
        return {NAN, NAN};
    for (double v : base)
        if (!(v > 0))
            return {NAN, NAN};
    long long n_base = static_cast<long long>(base.size());
    long long n_new = static_cast<long long>(next.size());
    long long k = lowest_tail(n_base, n_new, level);
    if (k < 0)
        return {NAN, NAN};
    std::vector<double> ratios;
    ratios.reserve(base.size() * next.size());
    for (double b : base)
        for (double n : next)
            ratios.push_back(n / b);
    // The test rejects a ratio r when at most k of the pairs have next / base above r, or at
    // most k below it: the interval runs from the (k + 1)-th smallest ratio to the (k + 1)-th
    // largest.
    size_t low = static_cast<size_t>(k), high = ratios.size() - 1 - static_cast<size_t>(k);
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(low), ratios.end());
    double low_ratio = ratios[low];
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(high), ratios.end());
    return {low_ratio, ratios[high]};
}
