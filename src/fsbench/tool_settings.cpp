// The settings of the two result tools and the texts their charts show: sizes of the charts,
// the threshold of the comparison, numbers as gnuplot reads them, and the free text of a run
// (host, file system, date) cleaned for a chart.
#include "fsbench.h"

#include <cmath>
#include <cstdio>

long long chart_width = 900;
long long chart_height = 600;
double compare_threshold = 0.05;
bool threshold_only = false;

#ifndef FSBENCH_REVISION
#define FSBENCH_REVISION "unknown"
#endif
const char* const build_revision = FSBENCH_REVISION;

bool parse_chart_size(const std::string& text, long long& width, long long& height)
{
    size_t x = text.find('x');
    return x != std::string::npos && parse_count(text.substr(0, x), width) &&
           parse_count(text.substr(x + 1), height);
}

bool chart_size_in_range(long long width, long long height)
{
    return width >= 100 && height >= 100 && width <= 10000 && height <= 10000;
}

std::string data_number(double value)
{
    if (!std::isfinite(value))
        return "NaN";
    char text[40];
    snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string chart_text(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (out.size() >= 200)
            break;
        unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7f ? '?' : c == '"' ? '\'' : c;
    }
    return out;
}

std::string run_subtitle(const results_file& r)
{
    std::string text = "host " + (r.hostname.empty() ? std::string("unknown") : r.hostname);
    text += ", " + (r.fs_type.empty() ? std::string("file system unknown") : r.fs_type);
    if (!r.started.empty())
        text += ", " + r.started;
    if (!r.valid)
        text += " (figures not valid)";
    if (!r.complete)
        text += " (run not complete)";
    return chart_text(text);
}
