// The calibration of fsbench-compare: samples drawn as repeated runs give them (normal,
// log-normal, and a busy machine whose runs now and then stall), written into results files
// with one figure per simulated pair, read back and decided as fsbench-compare decides them,
// a comparison of `figures` figures at a time. Shared by the calibration test (a few thousand
// pairs per cell, with bounds) and bench/compare_calibration_bench.cpp (more pairs, the table).
#pragma once

#include "fsbench.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace calibration {

struct rng {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform()  // (0, 1]
    {
        return (static_cast<double>(next() >> 11) + 1) * 0x1p-53;
    }
    double normal()
    {
        return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform());
    }
};

enum noise_kind { normal_noise, lognormal_noise, busy_noise };
inline const char* noise_name(noise_kind kind)
{
    return kind == normal_noise ? "normal" : kind == lognormal_noise ? "log-normal" : "busy";
}

// One rate of a run, about 1000 with a coefficient of variation of cv. busy: a normal spread of
// cv / 2, and one run in five slowed by a stall of 0.5 to 1.5 times s, s set for a CV of cv
// in all (the stall's variance is 0.1767 s^2).
inline double draw(rng& r, noise_kind kind, double cv)
{
    switch (kind) {
    case normal_noise: return 1000 * (1 + cv * r.normal());
    case lognormal_noise: {
        double sigma = std::sqrt(std::log(1 + cv * cv));
        return 1000 * std::exp(sigma * r.normal() - sigma * sigma / 2);
    }
    case busy_noise: {
        double k = cv * std::sqrt(0.75 / 0.1767), s = k / (1 + 0.2 * k);
        double value = 1000 * (1 + cv / 2 * r.normal());
        return r.uniform() <= 0.2 ? value * (1 - s * (0.5 + r.uniform())) : value;
    }
    }
    return NAN;
}

inline std::vector<double> draws(rng& r, noise_kind kind, double cv, int n, double factor = 1)
{
    std::vector<double> out;
    for (int k = 0; k < n; k++)
        out.push_back(draw(r, kind, cv) * factor);
    return out;
}

// A results file of tamrok holding sets[k] as the samples of figure k (a sweep write of k + 1
// KB files): JSON, or the CSV table (whose meta file is left out).
inline std::string results_text(const std::vector<std::vector<double>>& sets, bool json)
{
    std::string out;
    char number[64];
    if (json) {
        out = "{\"schema\": 2, \"program\": \"tamrok\", \"figures\": [\n";
        for (size_t k = 0; k < sets.size(); k++) {
            out += k ? ",\n" : "";
            out += "{\"mode\": \"sweep\", \"test\": \"write\", \"phase\": null, \"file_kb\": " +
                   std::to_string(k + 1) +
                   ", \"record_kb\": 4, \"workers\": 1, \"force_factor\": null, \"unit\": "
                   "\"KB/s\", \"samples\": [";
            for (size_t s = 0; s < sets[k].size(); s++) {
                snprintf(number, sizeof number, "%s%.17g", s ? ", " : "", sets[k][s]);
                out += number;
            }
            out += "]}";
        }
        return out + "]}\n";
    }
    out = "program,mode,test,phase,stat,file_kb,record_kb,workers,worker,force_factor,repetition,"
          "value,unit\n";
    for (size_t k = 0; k < sets.size(); k++)
        for (size_t s = 0; s < sets[k].size(); s++) {
            snprintf(number, sizeof number, "%.17g", sets[k][s]);
            out += "tamrok,sweep,write,,value," + std::to_string(k + 1) + ",4,1,,," +
                   std::to_string(s + 1) + "," + number + ",KB/s\n";
        }
    return out;
}

// The verdicts fsbench-compare gives the figures of base against next, figures at a time (the
// k-th of one file with the k-th of the other), in file order.
inline std::vector<verdict_kind> verdicts(const results_file& base, const results_file& next,
                                          size_t figures)
{
    std::vector<verdict_kind> out;
    for (size_t start = 0; start + figures <= base.figures.size(); start += figures) {
        std::vector<comparison> rows;
        for (size_t k = start; k < start + figures; k++)
            rows.push_back(compare_figure(base.figures[k], next.figures[k]));
        decide(rows);
        for (const comparison& c : rows)
            out.push_back(c.verdict);
    }
    return out;
}

}  // namespace calibration
