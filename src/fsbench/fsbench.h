// The two result tools, fsbench-plot and fsbench-compare: the reader of the results files
// (JSON, or CSV with its .meta.csv) that both share, the statistics of repeated samples, the
// gnuplot runner and the charts. Neither tamrok nor ketrel links any of this.
//
// The rule all of it keeps: nothing read from a results file becomes gnuplot script text or a
// path. Names and units are checked against the fixed tables below and only the table's own
// text is used afterwards; numbers are parsed and written back by this program; free text (host
// name, file system, date) reaches gnuplot only as the value of a string variable.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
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
// --threshold-only: the threshold alone decides, without a test of the noise (for single runs).
extern bool threshold_only;
// The build's source revision, for --version.
extern const char* const build_revision;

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

// The detail beside a figure's samples, over all repetitions: the parent's rate and every
// worker's beside a throughput figure, the best and worst single call beside a ketrel figure.
struct figure_detail {
    std::vector<double> parent;
    std::vector<double> worker_rates;
    std::vector<double> best;
    std::vector<double> worst;
};

// A figure_detail made only for the figures that have one (a sweep of a million cells has
// none), copied whole with its figure.
class detail_box {
  public:
    detail_box() = default;
    detail_box(const detail_box& other)
        : held(other.held ? std::make_unique<figure_detail>(*other.held) : nullptr)
    {
    }
    detail_box& operator=(const detail_box& other)
    {
        held = other.held ? std::make_unique<figure_detail>(*other.held) : nullptr;
        return *this;
    }
    detail_box(detail_box&&) = default;
    detail_box& operator=(detail_box&&) = default;
    // The detail, empty lists when there is none.
    const figure_detail& get() const
    {
        static const figure_detail none;
        return held ? *held : none;
    }
    // The detail to fill, made when first needed.
    figure_detail& make()
    {
        if (!held)
            held = std::make_unique<figure_detail>();
        return *held;
    }
    void clear()
    {
        held.reset();
    }

  private:
    std::unique_ptr<figure_detail> held;
};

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
    detail_box detail;
    bool partial = false;  // a ketrel pass cut short
    long long where = 0;   // the CSV line or the JSON figure number it was first read from
};

// The identity as text, for keys and messages: "sweep write 64K file 4K records".
std::string figure_label(const figure& f);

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

// The largest results file and meta file the readers take, in bytes: far above what a run
// writes (a figure takes a few hundred bytes), low enough that a file that never ends (a link
// to /dev/zero grown into a regular file) is refused instead of filling memory.
constexpr unsigned long long results_file_bound = 4ULL << 30;
constexpr unsigned long long meta_file_bound = 64ULL << 20;

// The bytes of a results file as the readers take them: from a file, a block at a time, or
// from text already in memory. Counts lines for messages; stops at the bound.
struct byte_source {
    int fd = -1;  // -1: the text alone
    std::string path;
    std::string text;  // the block read last (or the whole text)
    size_t at = 0;
    unsigned long long bound = results_file_bound;
    unsigned long long taken = 0;   // bytes read from the file so far
    unsigned long long offset = 0;  // bytes handed out so far
    unsigned long long line = 1, line_start = 0;  // the line read now and where it starts
    std::string error;  // a read error or the bound passed: the end comes early
};
// Reads the next block into in.text; false at the end (or on an error, with in.error set).
bool refill(byte_source& in);
// The next byte (0 to 255), or -1 at the end; peek_byte leaves it to be read.
inline int peek_byte(byte_source& in)
{
    if (in.at >= in.text.size() && !refill(in))
        return -1;
    return static_cast<unsigned char>(in.text[in.at]);
}
inline int next_byte(byte_source& in)
{
    int c = peek_byte(in);
    if (c < 0)
        return c;
    in.at++;
    if (c == '\n') {
        in.line++;
        in.line_start = in.offset + 1;
    }
    in.offset++;
    return c;
}
// A source of text already in memory.
byte_source text_source(const std::string& path, const std::string& text);
// Opens path for reading: a regular file or, when the user named it (named_by_user), a pipe;
// anything else is refused with error set. The file's size must be within bound.
bool open_source(const std::string& path, bool named_by_user, unsigned long long bound,
                 byte_source& in, std::string& error);
void close_source(byte_source& in);

// Reads a results file of either form (told apart by its first byte that is not blank), a
// figure at a time. On failure error holds a message without the program's name, naming the
// file and, for a refused field, its row.
bool read_results(const std::string& path, results_file& out, std::string& error);
bool read_results_json(const std::string& path, byte_source& in, results_file& out,
                       std::string& error);
bool read_results_csv(const std::string& path, byte_source& in, results_file& out,
                      std::string& error);
// The same on text in memory.
bool read_results_json(const std::string& path, const std::string& text, results_file& out,
                       std::string& error);
bool read_results_csv(const std::string& path, const std::string& text, results_file& out,
                      std::string& error);

// ---- Pieces the two readers share ----

// Figures found again by their identity: an open-addressing table of positions in a vector of
// figures, a few bytes a figure (a sweep of a million cells stays small).
struct figure_index {
    std::vector<uint64_t> slots;     // position + 1 and the hash's high half; 0: empty
    std::vector<uint32_t> low_bits;  // the hash's low half, by position
    size_t used = 0;
};
// The position of the figure of f's identity among figures, or -1.
long long find_figure(const figure_index& index, const std::vector<figure>& figures,
                      const figure& f);
// Records that figures[position] is there (its identity not yet in the index).
void index_figure(figure_index& index, const std::vector<figure>& figures, size_t position);
// Two figures are the same measurement: program, mode, test, sizes, workers, force factor, unit.
bool same_identity(const figure& a, const figure& b);

// The figures of a file as they are read, found again by their identity.
struct figure_table {
    std::vector<figure> figures;
    figure_index index;
};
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

// The meta file beside a results CSV, by the rule the writers keep: a name ending in .csv or
// .CSV gets .meta before that ending (run.CSV -> run.meta.CSV), any other name .meta.csv after it.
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

// The coefficient of variation (standard deviation with n - 1, over the mean); NaN below two
// values or for a mean of 0.
double variation(const std::vector<double>& values);

struct interval {
    double low;
    double high;
};

// ---- The test of a change ----
//
// Each figure is decided by the exact Wilcoxon-Mann-Whitney rank test of its two sets of
// samples, two-sided: it assumes only that, with no change, the repetitions of both runs are
// independent draws from one distribution, so its error rate holds at every sample size and
// for skewed noise and stalls alike. The comparison holds the chance of any false verdict
// among its figures to family_level with Holm's correction.

constexpr double family_level = 0.05;

struct rank_test {
    double p = NAN;     // two-sided p value; NaN when a side has no sample
    int direction = 0;  // -1: the new samples tend lower, +1 higher, 0 neither
};
// The exact test (mid-ranks for equal values, the exact distribution given those ties) up to
// 100 samples in all without ties and 40 with them; the normal approximation beyond.
rank_test rank_test_of(const std::vector<double>& base, const std::vector<double>& next);
// Whether the test can reach family_level among figures figures at these sample sizes: its
// smallest p, 2 / C(n_base + n_new, n_base), is at most family_level / figures.
bool level_reachable(long long n_base, long long n_new, long long figures);
// The fewest samples a side at which it can (5 for 4 figures, 6 for 13, 8 for 100, 11 for 10^4).
long long samples_needed(long long figures);
// The ratios r of new / base for which the test does not tell next from base scaled by r at
// level (two-sided): the distribution-free interval of the ratio, made of two of the ratios of
// a new sample to a base sample. {NaN, NaN} when it cannot reach level or a base sample is not
// above 0.
interval ratio_interval(const std::vector<double>& base, const std::vector<double>& next,
                        double level);
// Holm's step-down adjusted p values (family-wise), and Benjamini-Hochberg's (false-discovery
// rate): a figure is decided at level when its adjusted value is at most level. NaN entries
// take no part and stay NaN.
std::vector<double> holm_adjusted(const std::vector<double>& p);
std::vector<double> bh_adjusted(const std::vector<double>& p);

// The change of a median (a fraction, 0.1 for 10 %) that the test finds with 80 % power when
// two runs of n_base and n_new repetitions with a spread of cv are compared among figures
// figures at 95 %: the shift of normal samples, in standard deviations, that the exact test
// at level 5 % / figures (Holm's first step) calls a change in 80 % of 4000 simulated pairs
// (from a fixed seed), times cv. Infinity where the level cannot be reached, NaN without a cv.
// tamrok's and ketrel's repetition summaries print the same figure.
double change_found(double cv, long long n_base, long long n_new, long long figures);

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
// The charts of fsbench-compare --plot: base against new for every matched figure.
std::vector<chart> comparison_charts(const std::vector<comparison>& rows);

// What fsbench-compare prints: a line per file and what differs between the runs (the kinds of
// note that differ, as the text every row carries, into note_text); the table of the rows; the
// figures of one side only and the counts of the verdicts.
void print_runs(const results_file& base, const results_file& next, std::string& note_text);
void print_comparisons(const std::vector<comparison>& rows, const std::string& note_text);
void print_counts(const std::vector<comparison>& rows, const std::vector<const figure*>& only_base,
                  const std::vector<const figure*>& only_next);
