// The two result tools, fsbench-plot and fsbench-compare: the reader of the results files
// (JSON, or CSV with its .meta.csv) that both share, the statistics of repeated samples, the
// gnuplot runner and the charts. Neither tamrok nor ketrel links any of this.
//
// The rule all of it keeps: nothing read from a results file becomes gnuplot script text or a
// path. Names and units are checked against the fixed tables below and only the table's own
// text is used afterwards; numbers are parsed and written back by this program; free text (host
// name, file system, date) reaches gnuplot only as the value of a string variable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// ---- Settings of the two commands ----

extern long long chart_width;   // pixels; --size WIDTHxHEIGHT, default 900x600
extern long long chart_height;  // pixels
// "640x480" -> 640, 480 (decimal digits only); and whether each side is from 100 to 10000 pixels.
bool parse_chart_size(const std::string& text, long long& width, long long& height);
bool chart_size_in_range(long long width, long long height);
// A fraction (0.05 for --threshold 5%, the default): a smaller change of a median is not
// called faster or slower.
extern double compare_threshold;

// ---- The fixed names ----

// One name of a fixed table: the text a results file carries and the slug used in the names of
// the files written (no blank, no slash).
struct known_name {
    const char* text;
    const char* slug;
};

extern const known_name single_tests[];  // the single-stream and sweep tests, in test order
extern const int single_test_count;
extern const known_name throughput_tests[];    // the throughput tests, in phase order
extern const char* const throughput_phases[];  // the phase as printed, beside each throughput test
extern const int throughput_test_count;
extern const known_name metadata_calls[];  // ketrel's call kinds, in its column order
extern const int metadata_call_count;

// The entry of text in a table, or -1.
int find_name(const known_name* table, int count, const std::string& text);
// The index of text among the throughput phases as printed ("Initial write"), or -1.
int find_phase(const std::string& text);

// The rate units; "us/op" is the one where a lower value is better.
bool is_rate_unit(const std::string& unit);
bool lower_is_better(const std::string& unit);

// ---- The results reader ----

// One figure: its identity (two figures are the same measurement only when all of it is equal)
// and one value per repetition. Sizes and counts of -1 are null in the file.
struct figure {
    const char* program = nullptr;     // "tamrok" or "ketrel" (static text)
    const char* mode = nullptr;        // "single", "sweep", "throughput" or "metadata"
    const known_name* test = nullptr;  // entry of the table of its mode
    long long file_kb = -1;
    long long record_kb = -1;
    long long workers = 1;
    long long force_factor = -1;
    // tamrok's --engine: the engine that moved the figure's records and its requests in flight
    // (a figure without them, or "calls", is the calls at depth 1).
    std::string engine;            // empty for the calls
    long long iodepth = 1;
    const char* unit = nullptr;    // "KB/s", "ops/s" or "us/op"
    std::vector<double> samples;   // in repetition order; NaN where the file holds null
    std::vector<int> repetitions;  // the repetition of each sample
    // Beside a throughput figure, over all repetitions: the parent's rate and every worker's.
    std::vector<double> parent;
    std::vector<double> worker_rates;
    // Beside a ketrel figure: the best and worst single call, per repetition.
    std::vector<double> best;
    std::vector<double> worst;
    bool partial = false;  // a ketrel pass cut short
    long long where = 0;   // the CSV line or the JSON figure number it was first read from
};

// The identity as text, for keys and messages: "sweep write 64K file 4K records".
std::string figure_label(const figure& f);
// The whole identity, unit included, as one comparable key.
std::string figure_key(const figure& f);

struct results_file {
    std::string path;   // as the user named it
    bool json = false;  // false: CSV
    int schema = 0;     // 0: written before the schema key
    const char* program = nullptr;
    bool complete = true;
    bool valid = true;
    std::string reason;                                      // why the run ended early, when it did
    std::string hostname, fs_type, started;                  // "" when the file does not say
    std::vector<std::pair<std::string, std::string>> facts;  // dotted key, value (the meta form)
    std::vector<std::pair<std::string, std::string>> notes;  // kind, text
    std::vector<figure> figures;                             // in the order first measured
    bool has_facts = false;                                  // JSON, or a CSV with its .meta.csv
};

// Reads a results file of either form (told apart by its first byte). On failure error holds a
// message without the program's name, naming the file and, for a refused field, its row.
bool read_results(const std::string& path, results_file& out, std::string& error);
bool read_results_json(const std::string& path, const std::string& text, results_file& out,
                       std::string& error);
bool read_results_csv(const std::string& path, const std::string& text, results_file& out,
                      std::string& error);

// ---- Pieces the two readers share ----

// The figures of a file as they are read, found again by their identity.
struct figure_table {
    std::vector<figure> figures;
    std::unordered_map<std::string, size_t> index;  // figure_key -> position
};
// The whole of a file; false with error set ("cannot read 'PATH': ...").
bool read_whole_file(const std::string& path, std::string& text, std::string& error);
// The figure of f's identity in the table, added (without samples) when it is new.
figure& figure_of(figure_table& table, const figure& f);
// Sets program, mode and test of f from the names read, checking each against its table;
// phase may be "" (a throughput test is found by its printed phase too, as older files name it).
bool identify(const std::string& program, const std::string& mode, const std::string& test,
              const std::string& phase, figure& f, std::string& error);
// A whole number >= 0 written in decimal digits only.
bool parse_count(const std::string& text, long long& value);
// A finite number in plain decimal notation (no inf, nan or hex forms).
bool parse_number(const std::string& text, double& value);
// Adds value as the sample of repetition to f; false when f has that repetition already.
bool add_sample(figure& f, int repetition, double value);
// Puts every figure's samples in repetition order and drops figures without any.
void finish_figures(figure_table& table, results_file& r);
// Takes the host name, file system, start, notes and run state out of r.facts.
void take_run_facts(results_file& r);

// The meta file beside a results CSV: the name with .csv replaced by .meta.csv, or .meta.csv added.
std::string meta_path(const std::string& csv_path);
// A field of the file as it may be shown in a message: bytes that are not printable ASCII
// written as \xNN, cut after 60 characters.
std::string shown(const std::string& field);
// Text a chart may show as data (host name, date): control bytes and double quotes replaced,
// cut after 200 bytes.
std::string chart_text(const std::string& text);
// The subtitle of every chart: host, file system and date.
std::string run_subtitle(const results_file& r);

// The samples of f that are numbers (a null value is not).
std::vector<double> finite_samples(const figure& f);

// ---- Statistics of samples ----

double median(std::vector<double> values);
double smallest(const std::vector<double>& values);
double largest(const std::vector<double>& values);

struct interval {
    double low;
    double high;
};
// The 95 % percentile-bootstrap interval of median(after) / median(before): 5000 resamples of
// each side, from a fixed seed so the same samples always give the same interval.
interval bootstrap_ratio(const std::vector<double>& before, const std::vector<double>& after);

// ---- Numbers and sizes as the charts and tables print them ----

// 64 -> "64K", 1024 -> "1M", 1536 -> "1536K".
std::string size_text(long long kb);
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

enum verdict_kind { no_change, faster, slower, faster_within, slower_within, no_value };

struct comparison {
    const figure* base = nullptr;
    const figure* next = nullptr;
    double base_median = 0, next_median = 0, ratio = 0;
    bool confident = false;  // both sides have two samples or more
    interval ci{0, 0};
    verdict_kind verdict = no_change;
};

// The verdict on one figure present in both files, at compare_threshold.
comparison compare_figure(const figure& base, const figure& next);
// The text of a verdict ("slower", "faster by < 5%", ...).
std::string verdict_text(verdict_kind v);
// The charts of fsbench-compare --plot: base against new for every matched figure.
std::vector<chart> comparison_charts(const std::vector<comparison>& rows);
