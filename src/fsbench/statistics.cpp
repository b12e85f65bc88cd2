// The statistics of repeated samples: median and range, and the bootstrap interval of the ratio
// of two medians. The resampling uses its own generator from a fixed seed, so a comparison of
// the same two files always prints the same interval, whatever else ran before it.
#include "fsbench.h"

#include <algorithm>
#include <cmath>

namespace {

const int resamples = 5000;
const uint64_t bootstrap_seed = 0x6673626e63687331ULL;

// splitmix64: small, fast and well mixed; enough for drawing sample indexes.
uint64_t next_random(uint64_t& state)
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double resampled_median(const std::vector<double>& values, std::vector<double>& scratch,
                        uint64_t& state)
{
    size_t n = values.size();
    for (size_t k = 0; k < n; k++)
        scratch[k] = values[next_random(state) % n];
    size_t middle = n / 2;
    std::nth_element(scratch.begin(), scratch.begin() + middle, scratch.end());
    double upper = scratch[middle];
    if (n % 2)
        return upper;
    double lower = *std::max_element(scratch.begin(), scratch.begin() + middle);
    return (lower + upper) / 2;
}

}  // namespace

double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    double upper = values[middle];
    if (values.size() % 2)
        return upper;
    double lower = *std::max_element(values.begin(), values.begin() + middle);
    return (lower + upper) / 2;
}

double smallest(const std::vector<double>& values)
{
    return values.empty() ? NAN : *std::min_element(values.begin(), values.end());
}

double largest(const std::vector<double>& values)
{
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

interval bootstrap_ratio(const std::vector<double>& before, const std::vector<double>& after)
{
    if (before.empty() || after.empty())
        return {NAN, NAN};
    uint64_t state = bootstrap_seed;
    std::vector<double> ratios;
    ratios.reserve(resamples);
    std::vector<double> scratch_before(before.size()), scratch_after(after.size());
    for (int b = 0; b < resamples; b++) {
        double base = resampled_median(before, scratch_before, state);
        double next = resampled_median(after, scratch_after, state);
        ratios.push_back(base > 0 ? next / base : NAN);
    }
    ratios.erase(
        std::remove_if(ratios.begin(), ratios.end(), [](double r) { return !std::isfinite(r); }),
        ratios.end());
    if (ratios.size() < static_cast<size_t>(resamples) / 2)
        return {NAN, NAN};
    std::sort(ratios.begin(), ratios.end());
    size_t n = ratios.size();
    size_t low = static_cast<size_t>(std::floor(0.025 * static_cast<double>(n)));
    size_t high = static_cast<size_t>(std::ceil(0.975 * static_cast<double>(n))) - 1;
    return {ratios[low], ratios[std::min(high, n - 1)]};
}
