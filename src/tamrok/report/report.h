// Reports: the per-test text reports of the sweep and of throughput mode (-R), and the
// spreadsheet file (-b). Every report function prints its text unless silent and writes its
// cells only with bif_flag; it only reads the result stores.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "harness/intervals.h"
#include "harness/writer.h"
#include <string>
#include <vector>

// ---- Text reports (with their cells when bif_flag is set) ----

// Writes the sweep reports (and the spreadsheet file with -b) from report_array.
void dump_excel();
// One sweep table of report_array column `column`: record sizes across, file sizes down.
// Leaves the record-size list rebuilt from orig_min_rec_size and orig_max_rec_size.
void dump_report(int column);
// The CPU utilisation sweep tables (with -+u), one per column of the sweep tables.
void dump_cputimes();
// One CPU utilisation table from runtimes column `column`, over the current record-size list.
void dump_times(int column);
// Writes the throughput reports from report_darray (and the spreadsheet file with -b).
void dump_throughput();
// The CPU utilisation throughput table (with -+u), one line per stored column of runtimes.
void dump_throughput_cpu();

// ---- Spreadsheet writer (libbif): an Excel 2.x (BIFF2) worksheet ----
// Every record is a 16-bit type, a 16-bit data length and the data, all little-endian; rows and
// columns are zero-based and only their low 16 bits are written.
extern const char libbif_version[];
extern int bif_fd;      // descriptor of the open spreadsheet file
extern int bif_row;     // row of the next cell; only grows during a run (0 at start)
extern int bif_column;  // column of the next cell (0 at start)

// Replaces the file `path` (an existing regular file or symbolic link is removed first) by a new
// one with the file header written, and returns its descriptor. A file that cannot be created
// ends the run: "Error opening file <path>", exit status EXIT_BIF_OPEN.
int create_xls(const char* path);
void do_header(int fd);                                       // BOF record, 8 bytes
void do_label(int fd, const char* text, int row, int column); // LABEL record, 268 bytes
void do_float(int fd, double value, int row, int column);     // NUMBER record, 19 bytes
void do_int(int fd, int value, int row, int column);          // INTEGER record, 13 bytes
void do_eof(int fd);                                          // EOF record, 4 bytes
// Writes the EOF record and closes fd.
void close_xls(int fd);

// Byte order of this host: 1 little-endian, 2 big-endian, 3 little-endian 32-bit halves with
// the high half first, 4 big-endian order of little-endian 16-bit words, -1 anything else.
int endian();
// The classification of endian() for the memory images of the 64-bit integer
// 0x0102030405060708 and the 32-bit integer 0x12345678 (bytes in address order).
int classify_byte_order(const unsigned char image64[8], const unsigned char image32[4]);
// The 8 bytes of a double as the file stores it (least significant first), from its memory
// image on a host of byte order `order`. Returns 0, or -1 with eight zero bytes when the order
// is not one the writer knows.
int double_file_bytes(int order, const unsigned char memory[8], unsigned char file[8]);

// ---- What tamrok's results file holds of its own (results.cpp, notes.cpp) ----
// The harness (harness/writer.h) collects the command line, the notes and the run's end
// and writes the document at every end of the process; tamrok adds the figures its passes,
// phases and cluster measure, where the run stores them. Only the process started from the
// command line collects; nothing here may be called inside a timed interval.
struct latency_histogram;

// Single-stream passes: begin calls results_test_begins before each test; every timed pass
// reports its elapsed seconds (pass_elapsed) and every stored rate comes in store order
// (store_pass, before store_value), so the n-th stored rate belongs to the n-th timed pass.
void results_test_begins();
void results_pass_timed(double elapsed);
void results_pass_stored(long long rate, double wall, double cpu);
// A summed throughput phase as the driver hands it over (after its store_dvalue): rates in
// KB/s (operations/s with OPS_flag), amounts in KB (operations), times in seconds.
struct phase_worker_figures {
    double value = 0;   // the worker's rate
    double amount = 0;  // what it moved
    double wall_s = 0;  // its timed span (raised to its CPU time); 0 when it timed none
    double cpu_s = 0;   // its CPU time over that span
};
struct phase_summary {
    const char* phase = nullptr;  // as printed ("Initial write")
    double total_time_s = 0;      // the driver's time of the phase
    double cpu_total = 0;         // the workers' CPU time together (0 below its resolution)
    double total_rate = 0;        // the workers' rates summed (the "Children see" line)
    double moved = 0;             // what the workers moved together
    double parent_rate = 0;       // moved over the driver's time (the "Parent sees" line)
    double smallest_rate = 0, largest_rate = 0;  // of one worker
    double smallest_amount = 0;                  // the least one worker moved
    std::vector<phase_worker_figures> workers;   // by slot
};
void results_phase(const phase_summary& phase);
// On the master, the line a slot's client sent (file_system_facts_line, harness/host_facts.h);
// false (nothing kept) when it is not one.
bool results_cluster_slot_facts(long long slot, const std::string& line);
// Cluster runs (from the master side): the slot's host, working directory and program, once
// per slot before the first phase; and a phase's span on the master's clock (time_so_far
// seconds, the release to the last client's end), before that phase's results_phase, from which
// the phase's concurrent rate is taken (all it moved over the span).
void results_cluster_slot(long long slot, const char* host, const char* workdir, const char* program);
void results_phase_span(double first_start_s, double last_end_s);
// Before a throughput phase starts its workers (with --latency): every slot's histogram empty,
// in memory the worker processes share.
void results_prepare_workers(long long workers);
// The slots' histograms alone (a cluster client's too); false, with a line, when the memory
// cannot be had (--latency is then off).
bool prepare_worker_latency(long long workers);
// Shortest timed pass so far in seconds (< 0 before the first).
double results_shortest_pass();
// The honest-number notes (results_note) that apply to the run as set up: the test data fits in
// memory, the clock is coarse against a pass.
void note_page_cache(long long largest_file_kb, long long files);
void note_coarse_clock(double elapsed);
// With --latency: operations whose median is within ten clock readings of cost.
void note_latency_clock_cost(const char* test, const latency_histogram& h);
double clock_read_cost();  // seconds per reading of time_so_far, measured once

// The histogram a single-stream pass adds its operations to (with --latency); it is taken and
// cleared when the pass is timed. worker_latency: one histogram per throughput slot in memory
// shared with the worker processes, null until the first throughput run with --latency.
extern latency_histogram current_pass_latency;
extern latency_histogram* worker_latency;

// ---- The intervals of --interval (intervals.cpp) ----
// The series a single-stream pass counts in (one), and the throughput slots' (one per slot, in
// memory shared with the worker processes). Taken and started over when a pass is timed and
// when a phase prepares its workers.
extern interval_set pass_intervals;
extern interval_set worker_intervals;
// At the run's start (interval 0 begins): the timer and the single-stream series. Memory that
// cannot be had ends the series with a line (the run goes on without them).
void results_start_intervals();
// The single-stream pass just timed: its series as its figure holds it (null without
// --interval); the series then starts over for the next pass.
nlohmann::ordered_json take_pass_intervals();
// Before a phase's workers start: one empty series per slot.
void prepare_worker_intervals(long long workers);
// A phase's figures: each slot's series cut at what its figure counts (counted[slot] records:
// a stone wall leaves the later ones out), set in per_worker[slot]["intervals"], and their sum,
// which the figure holds (returned; null without --interval).
nlohmann::ordered_json phase_intervals(nlohmann::ordered_json& per_worker,
                                       const std::vector<long long>& counted);

// ---- A cluster client's intervals (client_intervals.cpp) ----
// The setting as R_WHO_AM_I carries it ("NS,L"; empty without --interval), and on a client its
// taking into interval_ns and latency_flag (false: not a setting this build can run).
std::string interval_setting_text();
bool take_interval_setting(const std::string& text);
// On a client before its worker runs: its clock starts and the slot's series (and histogram)
// is the one the worker counts in. False when the memory cannot be had.
bool prepare_client_intervals(long long slot);
// After its phase, the slot's series as one line of JSON ended by '\n', with the client's ends
// of the join's round trip (CLOCK_MONOTONIC seconds); empty without a series.
std::string client_series_line(long long slot, double join_sent_s, double identity_s);
// On the master: adds a client's line into worker_intervals.of[slot], on the master's clock by
// the offset its join's round trip gives (the master's ends of it in join_taken_s and
// identity_sent_s). False for a line that is not such a series.
bool place_client_series(long long slot, const std::string& line, double join_taken_s,
                         double identity_sent_s);
// Before a phase's clients start: no slot's series has come.
void forget_client_series();
// Whether the slot's series came in this phase, and its clock offset (master minus client).
bool client_series_placed(long long slot, double& offset_s);

// ---- Repeated runs (repetitions.cpp) ----
// The parent of a repeated run keeps how each repetition ended and the document it left in the
// harness (harness/repetitions.h: repetitions_begin, repetition_ended, ...); the document
// it writes comes from there, through results_write_instead. After the last repetition, on
// standard output: the summary in tamrok's rows (a figure by its test or phase, file and record
// sizes, workers), with the layer's statistics, warnings and notes.
void print_repetitions_summary();
