// The two result tools, fsbench-plot and fsbench-compare: their settings, the gnuplot runner,
// the charts and the comparison. They read results files through the harness
// (harness/reader.h) and decide with its statistics (harness/statistics.h).
//
// The rule all of it keeps: nothing read from a results file becomes gnuplot script text or a
// path. Names and units are checked against the fixed tables below and only the table's own
// text is used afterwards; numbers are parsed and written back by this program; free text (host
// name, file system, date) reaches gnuplot only as the value of a string variable.
#pragma once

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "harness/names.h"
#include "harness/reader.h"
#include "harness/statistics.h"

// ---- Settings of the two commands ----

extern long long chart_width;   // pixels; --size WIDTHxHEIGHT, default 900x600
extern long long chart_height;  // pixels
// "640x480" -> 640, 480 (decimal digits only); and whether each side is from 100 to 10000 pixels.
bool parse_chart_size(const std::string& text, long long& width, long long& height);
bool chart_size_in_range(long long width, long long height);
// A fraction (0.05 for --threshold 5%, the default): a smaller change of a median is not
// called faster or slower.
extern double compare_threshold;
// --threshold-only: the threshold alone decides, without a test of the noise (for single runs).
extern bool threshold_only;
// The build's source revision, for --version.
extern const char* const build_revision;

// ---- Numbers as the charts and tables print them ----

// Text a chart may show as data (host name, date): control bytes and double quotes replaced,
// cut after 200 bytes.
std::string chart_text(const std::string& text);
// The subtitle of every chart: host, file system and date.
std::string run_subtitle(const results_file& r);


// A number for gnuplot data or script text: "%.10g", "NaN" when not finite.
std::string data_number(double value);


// ---- gnuplot ----

// True when a gnuplot program is on PATH.
bool gnuplot_found();
// Runs one gnuplot with its working directory at the directory open as dir_fd, the script on
// its standard input and subtitle as ARG1 (never part of the script). Returns its exit status
// (-1 when it could not be run) and, in output, what it wrote on standard output and error.
int run_gnuplot(int dir_fd, const std::string& script, const std::string& subtitle,
                std::string& output);

// ---- Charts ----

// A chart to draw: the name of its files (without .png and .svg, from fixed text and numbers
// only) and the gnuplot commands that draw it once; the terminal and output lines are added.
struct chart {
    std::string name;
    std::string body;
};

// Pieces of the chart scripts. Every text they return is made of this program's own text and
// numbers it formatted.

// KB/s shown as MB/s, or as GB/s when the largest rate is 10000 MB/s or more.
struct rate_scale {
    double divisor;
    const char* unit;  // "MB/s", "GB/s", "ops/s", "us/op"
    const char* axis;  // the axis label
};
rate_scale scale_for(const char* unit, double largest_value);
// One point of a chart: the median of the samples that are numbers and their range (NaN when
// there is none).
struct point {
    double value, low, high;
};
point point_of(const std::vector<double>& samples);
// The most samples any of the figures has.
size_t most_samples(const std::vector<const figure*>& figures);
// ", median and range of N runs", or "" for one run.
std::string runs_note(size_t samples);
// The top of a linear axis from 0: a little above the largest value, 1 when nothing is above
// 0 (gnuplot warns about an empty range otherwise).
double axis_top(double largest_value);
// Explicit tics labelled with the sizes, at each size or (at_index) at 0, 1, 2, ...; every
// second label left out when there are more than 12, so that none collide at 640 pixels.
std::string size_tics(const char* axis, const std::vector<long long>& sizes, bool at_index);
// Explicit labelled tics of a logarithmic axis from low to high (above 0): powers of ten over
// many decades, 1-2-5 or every digit of a decade over fewer, so that every range reads.
std::string log_tics(const char* axis, double low, double high);
// The title with the subtitle under it, the grid and the key below the plot.
std::string common_settings(const std::string& title);
// A named datablock holding lines.
std::string datablock(const std::string& name, const std::string& lines);
// Numbers as one data line.
std::string data_row(std::initializer_list<double> values);

// The script that draws one chart as name.png and name.svg in gnuplot's working directory.
std::string chart_script(const chart& c);
// Makes dir (and its parents) and opens it; -1 with error set when it cannot be written.
int open_output_directory(const std::string& dir, std::string& error);
// Draws every chart into the directory open as dir_fd, one gnuplot process per chart, and
// prints "DIR/NAME.png DIR/NAME.svg" for each; false (with a message printed) when one failed.
bool draw_charts(const char* program, const std::string& dir, int dir_fd,
                 const std::vector<chart>& charts, const std::string& subtitle);

// The charts of one results file: the sweep's line charts, heat maps and surfaces, the
// throughput charts, ketrel's call rates. A figure no chart can use (no value that is a number,
// a sweep figure without its sizes) is left out, and skipped, when given, gets a line naming
// its row for each.
std::vector<chart> result_charts(const results_file& r,
                                 std::vector<std::string>* skipped = nullptr);

// ---- Comparison ----

enum verdict_kind { no_change, faster, slower, faster_within, slower_within, no_value, too_few };

struct comparison {
    const figure* base = nullptr;
    const figure* next = nullptr;
    double base_median = 0, next_median = 0, ratio = 0;
    long long n_base = 0, n_new = 0;  // the samples that are numbers
    rank_test test;                   // p NaN: no test (no value, or --threshold-only)
    double holm = NAN, bh = NAN;      // the adjusted p values
    interval ci{NAN, NAN};            // at family_level / figures compared
    double power_change = NAN;        // change_found for this pair
    verdict_kind verdict = no_change;
    verdict_kind fdr_verdict = no_change;  // the same decision at a false-discovery rate
};

// The medians, ratio and test of one figure present in both files (not yet decided).
comparison compare_figure(const figure& base, const figure& next);
// Decides every row: the adjusted p values over the rows that have a test, the interval and
// the power figure for that many figures, and the verdict at compare_threshold (with
// threshold_only, by the threshold alone).
void decide(std::vector<comparison>& rows);
// The text of a verdict ("slower", "faster by < 5%", ...); too_few names the sample sizes and
// what the figures compared need.
std::string verdict_text(verdict_kind v);
std::string verdict_text(const comparison& c, long long figures);
// The charts of the series of --interval (interval_charts.cpp): per figure with one, its rate
// over time (and each worker's), and its p50 and p99 over time when it has them.
void interval_charts(const results_file& r, std::vector<chart>& out);

// The charts of fsbench-compare --plot: base against new for every matched figure.
std::vector<chart> comparison_charts(const std::vector<comparison>& rows);

// What fsbench-compare prints: a line per file and what differs between the runs (the kinds of
// note that differ, as the text every row carries, into note_text); the table of the rows; the
// figures of one side only and the counts of the verdicts.
void print_runs(const results_file& base, const results_file& next, std::string& note_text);
void print_comparisons(const std::vector<comparison>& rows, const std::string& note_text);
void print_counts(const std::vector<comparison>& rows, const std::vector<const figure*>& only_base,
                  const std::vector<const figure*>& only_next);
