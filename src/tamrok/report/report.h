// Reports: the per-test text reports of the sweep and of throughput mode (-R), and the
// spreadsheet file (-b). Every report function prints its text unless silent and writes its
// cells only with bif_flag; it only reads the result stores.
#pragma once

#include <nlohmann/json_fwd.hpp>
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

// ---- Results file (--results) and honest-number notes ----
// Figures are collected where the run stores them and written when the process ends, by
// whichever way it ends (normal end, interrupt, fatal error, failed worker, refused option):
// one JSON document, or a CSV figure table with a key/value file of the run's facts beside it
// (docs/results-file.md). The document is built as one JSON value (results_document) and
// rendered by pure functions of it, so a document merged from several runs renders the same
// way. Only the process started from the command line collects and writes; nothing here may
// be called inside a timed interval.
struct latency_histogram;

// Remembers the command line as typed and, with --results, checks the path (see
// results_check_path) and arranges the write at every exit. A path that cannot be used ends
// the run here, before any work, with EXIT_RESULTS_PATH and one line on standard error.
void results_start(int argc, char** argv);
// Writes the document now, for an end that skips the exit handlers (_exit on a worker thread,
// or after a failed worker); returns the status to end with: status, or EXIT_OUTPUT_LOST for
// a run that was to end with 0 whose document could not be written.
int results_write_now(int status);
// Forgets every figure, note, message, cluster slot and end collected so far, for a run made
// again in the same process (and for tests); the command line, the path and the start stay.
void results_start_over();
// The run reached its normal end: the document says "complete": true when the status is 0.
void results_run_complete();
// The parent of repeated runs: every end of the process writes build(status, own) in place of
// its own document (own: the document of the parent's own, empty run).
void results_write_instead(nlohmann::ordered_json (*build)(int status, nlohmann::ordered_json own));
// In a repetition's child, before it measures anything: the path the parent checked (and the
// stream it opened) stay the parent's; the child's document goes to path, as JSON, from a
// collection started over. results_start then arms the child's own write.
void results_repetition_child(const char* path);
// signal_handler was entered by a signal (sig > 0), or directly after a fatal error (0).
void results_note_signal(int sig);
// A failure message as printed, kept as the document's "message". In a worker (process or
// thread) it is kept for its slot, in memory the driver reads once the worker has ended.
void results_note_message(const char* text);
// A failed call's error text ("write: No space left on device"): added to the message it
// follows (results_note_message), or kept as the message when none does.
void results_note_call_error(const char* text);
// The driver ends the run for the worker of slot; how: the line it printed about it.
void results_worker_ended(long long slot, const char* how);
// An honest-number note: printed once per run on standard error ("tamrok: note: ...") and
// kept in the document; kind is one of the note_kind values, key its name in the document.
enum note_kind {
    NOTE_PAGE_CACHE,
    NOTE_COARSE_CLOCK,
    NOTE_REMOUNT_FAILED,
    NOTE_DIRECT_IO_REFUSED,
    NOTE_LATENCY_CLOCK_COST,
    NOTE_CONCURRENT_RATE
};
void results_note(int kind, const char* key, const char* format, ...) __attribute__((format(printf, 3, 4)));
// In a repetition (set by the parent before it goes on): the keys of the notes that earlier
// repetitions of the run have said already; this one keeps them in its document, unsaid.
void results_notes_said_before(const std::vector<std::string>& keys);
// The same for a fact the run has already said in its own words: kept in the document only.
void results_record_note(int kind, const char* key, const char* text);
// Single-stream passes: begin calls results_test_begins before each test; every timed pass
// reports its elapsed seconds (pass_elapsed) and every stored rate comes in store order
// (store_pass, before store_value), so the n-th stored rate belongs to the n-th timed pass.
void results_test_begins();
void results_pass_timed(double elapsed);
void results_pass_stored(long long rate, double wall, double cpu);
// A summed throughput phase (after its store_dvalue), with the workers' status records.
void results_phase(const char* phase, double total_time_s, double cpu_total, double parent_rate,
                   double smallest_rate, double largest_rate, double smallest_amount);
// A cluster client's file-system facts for its master: directory_facts of the directory of its
// test file, as one line of JSON text ended by '\n' (the client sends it before it is ready).
std::string file_system_facts_line(const char* directory);
// On the master, the line a slot's client sent; false (nothing kept) when it is not one.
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
// Shortest timed pass so far in seconds (< 0 before the first).
double results_shortest_pass();
// The fits-in-memory and coarse-clock notes that apply to the run as set up.
void note_page_cache(long long largest_file_kb, long long files);
void note_coarse_clock(double elapsed);
// With --latency: operations whose median is within ten clock readings of cost.
void note_latency_clock_cost(const char* test, const latency_histogram& h);

// The histogram a single-stream pass adds its operations to (with --latency); it is taken and
// cleared when the pass is timed. worker_latency: one histogram per throughput slot in memory
// shared with the worker processes, null until the first throughput run with --latency.
extern latency_histogram current_pass_latency;
extern latency_histogram* worker_latency;

// ---- The document and its two forms (results.cpp, results_render.cpp) ----
// The whole document of the run as it stands, ended with status (docs/results-file.md).
nlohmann::ordered_json results_document(int status);
// Its JSON text, and its CSV form: the figure table and the key/value facts of the run. Pure
// functions of the document; texts that are not UTF-8 were made so when they were collected.
std::string render_results_json(const nlohmann::ordered_json& doc);
void render_results_csv(const nlohmann::ordered_json& doc, std::string& table, std::string& meta);
const char* results_csv_header();

// ---- Where the document goes (results_file.cpp) ----
// The results path given (results_filename) is usable: an absent name or a regular file in a
// directory this process can write (the file is replaced by rename), or a pipe, terminal or
// character device, also through a symbolic link, or "-" for standard output (written into).
// Anything else (a link to a file or to nothing, a directory, a socket, a block device) or a
// directory that is missing or not writable is refused: false, with why set.
bool results_check_path(std::string& why);
// Writes text to the results path (and meta, when not empty, to the CSV's facts file first);
// false with errno set when it could not be written whole.
bool results_put(const std::string& text, const std::string& meta);
// An earlier run's results file stands at the path (kept by a run that measured nothing).
bool results_earlier_file();
// Forgets the path checked (closing a stream opened for it, standard output aside).
void results_forget_path();
// The name of the CSV's facts file beside path: ".csv" becomes ".meta.csv", else appended.
std::string results_meta_name(const std::string& path);
// Descriptors of files already removed (a test file the end of the run unlinked) are pointed
// at /dev/null, so their blocks are freed before the document is written on a full disk.
void release_removed_files();

// ---- Repeated runs (repetitions.cpp) ----
// The parent of a repeated run keeps how each repetition ended and the document it left in the
// results layer (results/repetitions.h: repetitions_begin, repetition_ended, ...); the document
// it writes comes from there, through results_write_instead. After the last repetition, on
// standard output: the summary in tamrok's rows (a figure by its test or phase, file and record
// sizes, workers), with the layer's statistics, warnings and notes.
void print_repetitions_summary();

// Helpers of the writer.
nlohmann::ordered_json host_facts(const char* directory);
// The file-system facts of a directory, host_facts' test_directory: path, device_number,
// device, fs_type, mount_point, fs_magic, block_size, free_bytes, each null where it cannot be
// told, all null for no directory (a cluster master writes no test file).
nlohmann::ordered_json directory_facts(const char* directory);
// Read back from the line a cluster client sent (file_system_facts_line): false unless it is a
// JSON object whose known keys hold values of their kinds and a path; unknown keys are left out.
bool file_system_facts_of_line(const std::string& line, nlohmann::ordered_json& facts);
nlohmann::ordered_json clock_facts();
long long physical_memory_bytes();
double clock_read_cost();  // seconds per reading of time_so_far, measured once
