// The reader of the results files both programs write (JSON, or CSV with its meta file): the
// figures with their identity and samples, and the facts of the run, a figure at a time from a
// bounded source. fsbench-plot and fsbench-compare read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness/names.h"

// A series of --interval: per interval the amount (bytes, or calls) and the records and, with
// --latency, p50 and p99 in ns (NaN where an interval has none, empty without --latency).
struct interval_track {
    double interval_s = 0;  // 0: no series
    double start_s = 0;
    std::vector<double> amount, records, p50_ns, p99_ns;
    std::string host;  // a cluster client's host; empty for a local worker or a figure
};
// The detail beside a figure's samples, over all repetitions: the parent's rate and every
// worker's beside a throughput figure, the best and worst single call beside a ketrel figure;
// the figure's series of intervals and each worker's (of the first run that has them).
struct figure_detail {
    std::vector<double> parent;
    std::vector<double> worker_rates;
    std::vector<double> best;
    std::vector<double> worst;
    interval_track intervals;
    std::vector<interval_track> worker_intervals;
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

// The samples of f that are numbers (a null value is not).
std::vector<double> finite_samples(const figure& f);
