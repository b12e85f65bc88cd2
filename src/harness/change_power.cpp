// What the rank test that decides a figure can see: whether two runs of given sizes can reach
// 95 % among so many figures at all, and the change of a median they find with 80 % power. The
// compare command and both programs' repetition summaries print these same figures.
#include "harness/statistics.h"

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace {

const double power_level = 0.05;  // family-wise, two-sided
// 2 / power_level: C(n_base + n_new, n_base) must reach this many per figure for the smallest p
// of the test, 2 / C, to be at most power_level / figures.
const double orderings_per_figure = 40;
const double wanted_power = 0.8;
const int simulated_pairs = 4000;
const uint64_t power_seed = 0x7261726b706f7772ULL;  // fixed: the same sizes, the same figure
// Past this many pairs of samples (100 a side) the normal approximation is close and the
// exact count slow.
const long long exact_pairs = 10000;

// C(a + b, a), exact while below 2^53 (each step is a whole number).
double orderings(long long a, long long b)
{
    double c = 1;
    for (long long k = 1; k <= a; k++)
        c = c * static_cast<double>(b + k) / static_cast<double>(k);
    return c;
}

// counts[u]: how many of the C(a + b, a) orders of a base and b new samples (no two equal) have
// u pairs in which the new sample is the larger. The largest of all is a base sample (u as
// among the others) or a new one (above all a base samples): f(a, b, u) = f(a - 1, b, u) +
// f(a, b - 1, u - a).
std::vector<double> u_counts(long long a, long long b)
{
    std::vector<std::vector<double>> f(static_cast<size_t>(a + 1), std::vector<double>{1.0});
    for (long long j = 1; j <= b; j++)
        for (long long i = 1; i <= a; i++) {
            std::vector<double>& row = f[static_cast<size_t>(i)];
            const std::vector<double>& fewer = f[static_cast<size_t>(i - 1)];
            row.resize(static_cast<size_t>(i * j + 1), 0.0);
            for (long long u = i * j; u >= 0; u--) {
                double from_fewer = u < static_cast<long long>(fewer.size()) ? fewer[u] : 0;
                row[static_cast<size_t>(u)] = from_fewer + (u >= i ? row[u - i] : 0);
            }
        }
    return f[static_cast<size_t>(a)];
}

double normal_quantile(double p)
{
    double low = -40, high = 40;
    for (int k = 0; k < 200; k++) {
        double middle = (low + high) / 2;
        (0.5 * std::erfc(-middle / std::sqrt(2.0)) < p ? low : high) = middle;
    }
    return (low + high) / 2;
}

double normal_draw(uint64_t& state)
{
    auto next = [&state] {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    double u1 = (static_cast<double>(next() >> 11) + 1) * 0x1p-53;
    double u2 = static_cast<double>(next() >> 11) * 0x1p-53;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
}

// The shift down, in standard deviations of normal samples, that the test at power_level /
// figures finds in wanted_power of the simulated pairs. The test calls the new samples lower
// when at most k of the pairs have the new one larger, so a pair is found once the shift
// passes the (k + 1)-th largest difference new - base: the figure is that difference's
// quantile over the pairs.
double shift_found(long long n_base, long long n_new, long long figures)
{
    if (n_base * n_new > exact_pairs)
        return (normal_quantile(1 - power_level / static_cast<double>(figures) / 2) +
                normal_quantile(wanted_power)) *
               std::sqrt(1.0 / static_cast<double>(n_base) + 1.0 / static_cast<double>(n_new)) *
               std::sqrt(M_PI / 3);
    std::vector<double> counts = u_counts(n_base, n_new);
    double total = orderings(n_base, n_new), below = 0;
    long long k = -1;
    for (size_t u = 0; u < counts.size(); u++) {
        below += counts[u];
        if (below * orderings_per_figure * static_cast<double>(figures) > total)
            break;
        k = static_cast<long long>(u);
    }
    if (k < 0)
        return INFINITY;
    uint64_t state = power_seed;
    std::vector<double> base(static_cast<size_t>(n_base)), next(static_cast<size_t>(n_new));
    std::vector<double> differences(static_cast<size_t>(n_base * n_new)), found;
    for (int pair = 0; pair < simulated_pairs; pair++) {
        for (double& v : base)
            v = normal_draw(state);
        for (double& v : next)
            v = normal_draw(state);
        size_t d = 0;
        for (double b : base)
            for (double n : next)
                differences[d++] = n - b;
        std::nth_element(differences.begin(), differences.begin() + k, differences.end(),
                         std::greater<double>());
        found.push_back(differences[static_cast<size_t>(k)]);
    }
    std::sort(found.begin(), found.end());
    return found[static_cast<size_t>(std::ceil(wanted_power * simulated_pairs)) - 1];
}

}  // namespace

bool level_reachable(long long n_base, long long n_new, long long figures)
{
    return n_base >= 1 && n_new >= 1 &&
           orderings(n_base, n_new) >=
               orderings_per_figure * static_cast<double>(std::max(figures, 1LL));
}

long long samples_needed(long long figures)
{
    long long n = 1;
    while (n < 60 && !level_reachable(n, n, figures))
        n++;
    return n;
}

double change_found(double cv, long long n_base, long long n_new, long long figures)
{
    if (!std::isfinite(cv) || cv < 0)
        return NAN;
    figures = std::max(figures, 1LL);
    if (!level_reachable(n_base, n_new, figures))
        return INFINITY;
    static std::map<std::tuple<long long, long long, long long>, double> shifts;
    auto key = std::make_tuple(n_base, n_new, figures);
    auto found = shifts.find(key);
    if (found == shifts.end())
        found = shifts.emplace(key, shift_found(n_base, n_new, figures)).first;
    return found->second * cv;
}
