// The pieces every chart script is built from: scales and units, points with their spread,
// axis ranges that never leave gnuplot an empty range, tics labelled with sizes, titles with
// the subtitle variable, and datablocks of numbers.
#include "fsbench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

rate_scale scale_for(const char* unit, double largest_value)
{
    std::string u = unit;
    if (u == "KB/s")
        return largest_value >= 10000.0 * 1024 ? rate_scale{1024.0 * 1024, "GB/s", "rate (GB/s)"}
                                               : rate_scale{1024.0, "MB/s", "rate (MB/s)"};
    if (u == "ops/s")
        return {1, "ops/s", "operations per second"};
    return {1, "us/op", "microseconds per operation"};
}

point point_of(const std::vector<double>& samples)
{
    std::vector<double> finite;
    for (double v : samples)
        if (std::isfinite(v))
            finite.push_back(v);
    if (finite.empty())
        return {NAN, NAN, NAN};
    return {median(finite), smallest(finite), largest(finite)};
}

size_t most_samples(const std::vector<const figure*>& figures)
{
    size_t n = 0;
    for (const figure* f : figures)
        n = std::max(n, f->samples.size());
    return n;
}

std::string runs_note(size_t samples)
{
    return samples > 1 ? ", median and range of " + std::to_string(samples) + " runs" : "";
}

double axis_top(double largest_value)
{
    return largest_value > 0 && std::isfinite(largest_value) ? largest_value * 1.12 : 1;
}

std::string size_tics(const char* axis, const std::vector<long long>& sizes, bool at_index)
{
    std::string s = std::string("set ") + axis + "tics (";
    bool thin = sizes.size() > 12;
    for (size_t k = 0; k < sizes.size(); k++) {
        s += k ? ", " : "";
        s += "\"" + (thin && k % 2 ? std::string() : size_text(sizes[k])) + "\" " +
             (at_index ? std::to_string(k) : std::to_string(sizes[k]));
    }
    return s + ")\n";
}

namespace {

// 200000 -> "200k", 2e6 -> "2M", 50 -> "50", 0.5 -> "0.5".
std::string tic_label(double value)
{
    static const struct {
        double size;
        const char* suffix;
    } steps[] = {{1e12, "T"}, {1e9, "G"}, {1e6, "M"}, {1e3, "k"}};
    char text[32];
    for (const auto& s : steps)
        if (value >= s.size) {
            snprintf(text, sizeof text, "%g%s", value / s.size, s.suffix);
            return text;
        }
    snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

std::string log_tics(const char* axis, double low, double high)
{
    // Powers of ten where the range spans decades; else 1, 2, 5 or every digit of each decade,
    // the first of them that labels four tics or more (a range within one decade labelled by
    // its powers of ten alone had one label).
    static const std::vector<std::vector<int>> mantissas = {{1}, {1, 2, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    std::vector<double> tics;
    if (!(low > 0) || !(high > low))
        return "";
    for (const std::vector<int>& steps : mantissas) {
        tics.clear();
        for (double decade = std::pow(10, std::floor(std::log10(low))); decade <= high;
             decade *= 10)
            for (int m : steps)
                if (decade * m >= low && decade * m <= high)
                    tics.push_back(decade * m);
        if (tics.size() >= 4)
            break;
    }
    // More than a dozen powers of ten: only some of them, a dozen at most, so labels stay apart.
    size_t every = tics.size() > 12 ? (tics.size() + 11) / 12 : 1;
    std::string s = std::string("set ") + axis + "tics (";
    for (size_t k = 0; k < tics.size(); k += every)
        s += (k ? ", \"" : "\"") + tic_label(tics[k]) + "\" " + data_number(tics[k]);
    return s + ")\n";
}

std::string common_settings(const std::string& title)
{
    return "set title \"" + title +
           "\\n\".subtitle\n"
           "set grid\n"
           "set key outside bottom center horizontal reverse Left samplen 2 font \",8\"\n";
}

std::string datablock(const std::string& name, const std::string& lines)
{
    return "$" + name + " << EOD\n" + lines + "EOD\n";
}

std::string data_row(std::initializer_list<double> values)
{
    std::string s;
    for (double v : values)
        s += (s.empty() ? "" : " ") + data_number(v);
    return s + "\n";
}
