// The statistics of repeated samples: median, range and spread, and the corrections that hold
// the error of a whole comparison: Holm's for the chance of any false verdict, Benjamini and
// Hochberg's for the share of false ones among those named.
#include "harness/statistics.h"

#include <algorithm>
#include <cmath>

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

double variation(const std::vector<double>& values)
{
    if (values.size() < 2)
        return NAN;
    double mean = 0;
    for (double v : values)
        mean += v;
    mean /= static_cast<double>(values.size());
    double squares = 0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    double deviation = std::sqrt(squares / static_cast<double>(values.size() - 1));
    return mean != 0 ? deviation / std::fabs(mean) : NAN;
}

namespace {

// The positions of the p values that are numbers, smallest first.
std::vector<size_t> ascending(const std::vector<double>& p)
{
    std::vector<size_t> order;
    for (size_t k = 0; k < p.size(); k++)
        if (std::isfinite(p[k]))
            order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&p](size_t a, size_t b) { return p[a] < p[b]; });
    return order;
}

}  // namespace

std::vector<double> holm_adjusted(const std::vector<double>& p)
{
    std::vector<double> out(p.size(), NAN);
    std::vector<size_t> order = ascending(p);
    double m = static_cast<double>(order.size()), running = 0;
    for (size_t k = 0; k < order.size(); k++) {
        running = std::max(running, std::min(1.0, (m - static_cast<double>(k)) * p[order[k]]));
        out[order[k]] = running;
    }
    return out;
}

std::vector<double> bh_adjusted(const std::vector<double>& p)
{
    std::vector<double> out(p.size(), NAN);
    std::vector<size_t> order = ascending(p);
    double m = static_cast<double>(order.size()), running = 1;
    for (size_t k = order.size(); k-- > 0;) {
        running = std::min(running, m * p[order[k]] / static_cast<double>(k + 1));
        out[order[k]] = running;
    }
    return out;
}
