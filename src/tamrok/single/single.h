// Single-stream tests: the file-size x record-size sweep and its result rows, the result
// matrices, the file access modes shared with the throughput workers, and the test functions
// that each time one access pattern over the test file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "data/buffers.h"
#include "report/report.h"
#include "run/settings.h"
#include "timing/timing.h"

// ---- The test table ----
// Every single-stream test is called as (file size in KB, record length in bytes, result cell 1,
// result cell 2), prints its own columns and stores its results.
constexpr int NUM_TESTS = 16;  // slots of func and test_output
using test_function = void (*)(long long kilobytes, long long record_bytes, long long* first,
                               long long* second);
extern test_function func[NUM_TESTS];       // tests 0..8; the rest empty
extern const char* test_output[NUM_TESTS];  // filler printed for a skipped test
extern long long test_soutput[12];          // result columns of each test

// ---- Size lists of the sweep ----
struct size_entry {
    size_entry* next;
    long long size;  // KB in size_list, bytes in rec_size_list
};
extern size_entry* size_list;
extern size_entry* rec_size_list;

void add_file_size(long long size);
void add_record_size(long long size);
void init_file_sizes(long long min, long long max);
void init_record_sizes(long long min, long long max);
void del_record_sizes();
// First size in list order above prev (signed comparison), or 0 when there is none.
long long get_next_file_size(long long prev);
long long get_next_record_size(long long prev);

// ---- The sweep and one row ----
void auto_test();
// The time a sweep cell takes, estimated from the cells measured: a fixed part, the same for
// every cell (creating, syncing and removing the file, opening it for each test), for which the
// quickest cell stands, and a part that grows with the file, taken from the latest cell of the
// same record size (or the nearest smaller one) in proportion to the file sizes. The latest
// cells are the nearest in size to those to come, so what the caches do with files of that
// size is in them. Until a cell has taken twice the quickest, the part that grows is not seen
// and nothing is estimated: the first cells are almost all fixed part (an estimate in
// proportion to the data alone said 34 times the sweep's length).
struct sweep_cell {
    long long file_kb;
    long long record_bytes;
    double seconds;  // measured; -1 for a cell still to run
};
struct sweep_cell_times {
    std::vector<sweep_cell> latest;  // one per record size measured
    double quickest = -1;
    bool growth_seen = false;
};
void add_sweep_cell(sweep_cell_times& times, const sweep_cell& measured);
// Seconds the cells still to run take, or -1 while it cannot be told.
double sweep_seconds_left(const sweep_cell_times& times, const sweep_cell* cells, size_t count);
void begin(long long kilobytes, long long record_bytes);
void print_header();
// One figure of the open result row, right-aligned in a field of width characters (as
// "%*lld"), after one literal blank with blank_before (as " %8lld"). A figure that fills its
// field completely would touch the figure before it, so it gets one blank of its own first and
// the row widens by one character: no two figures of a row ever run together.
void print_row_figure(int width, long long value, bool blank_before = false);
// The text print_row_figure prints into out[size] (snprintf's result); after_figure: the row
// ends in a figure (not in a skipped test's blanks).
int format_row_figure(char* out, size_t size, int width, long long value, bool blank_before,
                      bool after_figure);

// ---- Result matrices ----
extern long long report_array[MAX_X][MAX_Y];     // [column][row] of single-stream results
extern double report_darray[MAX_X][MAXSTREAMS];  // [column][row] of throughput results
extern short current_x;                    // column of the next store
extern short current_y;                    // row of the next store
extern long long max_x;                    // largest column count reached
extern long long max_y;                    // largest row index stored
void store_value(long long value);         // exits 117 / 118 on overflow
void store_dvalue(double value);           // exits 163 / 164 on overflow

// Advice values of begin.
extern double totaltime;
extern long long goodkilos;
extern long long goodrecl;

// ---- File access modes ----
// Whole-file advisory lock: op 0 releases; otherwise read_lock 0 write-locks, else read-locks.
int mylockf(int fd, int op, int read_lock);
// The same over [offset, offset + size).
int mylockr(int fd, int op, int read_lock, long long offset, long long size);
// Maps filebytes of fd (reserving its blocks and extending the file first when flag is set);
// exits 181 / 168 on failure (a full file system: 181, "posix_fallocate: No space left on device"
// after its explanation, both on standard error).
char* initfile(int fd, long long filebytes, int flag, int prot);
void mmap_end(char* buf, long long size);
void fill_area(const char* src, char* dest, long long length);
// Disturbs read-ahead: reads at offset 0 and page_size, then returns to the current offset.
// Does not allocate; safe inside a timed pass.
void disrupt(int fd);
// Open flags of the writing tests: O_RDWR, plus O_SYNC with -o and O_DSYNC with -+D (add
// O_CREAT where the test creates the file).
int write_open_flags();

// Unbuffered write-through access (-+U): O_DIRECT together with O_SYNC on this platform.
// Returns the descriptor (read-write, 0640) or -1 with errno set; create adds O_CREAT (the
// open-or-create disposition; an existing file keeps its content). Transfers need the aligned
// buffers and record lengths the file system accepts; a refusal is the transfer's error.
int unbuffered_open(const char* name, int create);
extern int hand;  // descriptor of the unbuffered path; -1 when none is open
// disrupt for the unbuffered path: reads one record length (reclen) at 0 and at page_size into
// an aligned area of its own. Call reserve_disrupt_area(reclen) before a timed pass so the
// pass does not allocate that area.
void disruptw(int handle);
void reserve_disrupt_area(long long record_bytes);

// Asynchronous I/O is refused at start-up; these entry points exist only to say so.
[[noreturn]] void async_init();
[[noreturn]] void async_read();
[[noreturn]] void async_write();
[[noreturn]] void async_read_no_copy();
[[noreturn]] void async_write_no_copy();
[[noreturn]] void async_release();

// ---- Failures ----
// After a test's own failure message: one line naming the cause when the test failed on its
// file (missing, short, or too small for one record) and the cause can be told, else nothing.
void explain_test_failure(int status);

// ---- Offset/latency logs (-Q) ----
extern FILE* wqfd;   // wol.dat
extern FILE* rwqfd;  // rwol.dat
extern FILE* rqfd;   // rol.dat
extern FILE* rrqfd;  // rrol.dat
// The header line of every -Q log but one (67 bytes): the four single-stream files and the
// workers'.
extern const char single_latency_header[];
// The header of the initial writers' Child_%d_wol.dat, one blank shorter (66 bytes).
extern const char worker_latency_header[];
// Opens a single-stream log once per run (append, one header line); exits with status when
// the file cannot be opened ("Unable to open <name>").
void open_latency_log(FILE*& log, const char* name, int status);
// Closes the four single-stream logs; a log whose lines could not all be written is said,
// named, and removed. Returns the number of logs lost.
int close_latency_logs();
// One record's line: offset in KB, latency in microseconds (after - before - time_res),
// transfer size in bytes.
void latency_log_record(FILE* log, long long offset, double before, double after,
                        long long bytes);
// CPU ticks at the start of a timed pass, for the pass summary line.
struct latency_ticks {
    double utime;
    double stime;
};
void latency_log_start(latency_ticks& ticks);
// "System time ... User time ... Real ..." of the pass begun at start (wall seconds).
void latency_log_summary(FILE* log, const latency_ticks& ticks, double start);

// ---- Per-operation latency (--latency) and the intervals (--interval) ----
// A pass brackets each record's transfer of bytes with these; without --latency they read no
// clock. The operations go to current_pass_latency and the record to the interval the run is in
// (pass_intervals), which pass_elapsed hands to the results file.
inline double latency_start()
{
    return latency_flag ? latency_clock() : 0;
}
inline void latency_end(double start, long long bytes)
{
    const auto amount = static_cast<unsigned long long>(bytes);
    if (!latency_flag) {
        if (pass_intervals.of != nullptr) interval_add(pass_intervals.of[0], amount);
        return;
    }
    unsigned long long ns = latency_ns(latency_clock() - start);
    latency_add_ns(current_pass_latency, ns);
    if (pass_intervals.of != nullptr) interval_add_timed(pass_intervals.of[0], amount, ns);
}

// ---- Telemetry counters ----
extern long long w_traj_ops, r_traj_ops;  // entries in the telemetry files
extern long long w_traj_ops_completed, w_traj_bytes_completed;
extern long long r_traj_ops_completed, r_traj_bytes_completed;

// ---- The tests of the test table ----
void write_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void read_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void random_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void reverse_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void rewriterec_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void read_stride_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void fwrite_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void fread_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void mix_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);

// ---- Telemetry files ----
// A telemetry file must be a regular file; its delay field is at most this many milliseconds
// (a larger one is an invalid entry), and a file without one usable operation (offset and a
// size above 0 that parse) is refused naming its first bad line.
constexpr long long TELEMETRY_MAX_DELAY_MS = 60000;
int traj_vers();
long long w_traj_size();
long long r_traj_size();
FILE* open_w_traj();
FILE* open_r_traj();
// Next entry of a telemetry stream: returns the offset, sets size and compute delay.
long long get_traj(FILE* traj_fd, long long* traj_size, float* compute_delay, long which);

// ---- Random, backward, record-rewrite, stride and stream tests ----
// The visiting sequences these tests follow (exposed so the sequences can be checked without a
// file; the throughput workers follow the same ones) and the seam that reaches the random
// fallback.

extern long long offset64;  // bytes; offset of the random test's current record
extern long long next64;    // bytes; offset the stride read goes to next (0 when a pass starts)

// Allocates the random test's visiting order of records entries, released with free(). Null
// makes the test draw every offset independently ("Random uniqueness fallback."). Tests replace
// it to reach that path; nothing else should.
extern long long* (*alloc_random_order)(long long records);
// Fallback draws, one record number in 0..records-1 per call: the read pass from the generator
// (seeded per pass with random_order_key), the write pass from three values of draw (rand()
// for the single-stream pass, each worker thread's own generator for the random writers).
long long random_fallback_read_record(mt64_state& state, long long records);
long long random_fallback_write_record(int (*draw)(), long long records);

// The stride read's next record after record (wraps counts the wraps so far and is advanced on
// a wrap): record + stride, unless that reaches the last two records, in which case the read
// starts over at record wraps % records (at record 0 when records is not above stride).
inline long long stride_next_record(long long record, long long& wraps, long long records,
                                    long long stride_records)
{
    // record + 1 + stride >= records - 1, arranged so that a huge -j cannot overflow.
    if (stride_records >= records - 2 - record) {
        wraps++;
        return records <= stride_records ? 0 : wraps % records;
    }
    return record + stride_records;
}

// ---- Shared I/O helpers of a timed pass (pass_measure.cpp) ----
// The measurement, transfer, synchronisation and closing rules of a timed pass, used by the
// single-stream tests and, where they apply, by the throughput workers.

// CPU accounting of one pass (-+u). Both totals stay 0 without -+u and for a skipped pass.
struct pass_cpu {
    double wall_start = 0;
    double cpu_start = 0;
    double walltime = 0;  // seconds; raised to cputime when smaller
    double cputime = 0;   // seconds; 0 when below cputime_res
};
void pass_cpu_begin(pass_cpu& cpu);
void pass_cpu_end(pass_cpu& cpu);
// Seconds of a timed interval begun at start: less time_res and the compute delays; under a
// microsecond it counts as time_res and is noted in res_prob / rec_prob for the end-of-run
// warning.
double pass_elapsed(double start, double compute_total, long long record_bytes);
// Rate of a pass in the unit of the run: microseconds per operation with -N, operations per
// second with -O, else KB/s. bytes is the amount moved, ops the number of transfers.
long long pass_rate(double elapsed, long long bytes, long long ops);
// Stores one result: the pass's times first with -+u, then the rate.
void store_pass(const pass_cpu& cpu, long long rate);
// The -+q pause.
void rest_after_pass();
// -m: moves to the next record-sized slot of the 16 MB work area (offset is the caller's
// cursor, back to 0 when the slot would run past the end) and returns it.
inline char* next_work_slot(long long& slot_offset, long long record_bytes)
{
    slot_offset += record_bytes;
    if (slot_offset > MAX_BUFFER_BYTES - record_bytes) slot_offset = 0;
    return mbuffer + slot_offset;
}
// Synchronises a record just copied into a mapping, as -D (asynchronously) or -G (synchronously)
// ask; nothing with -B alone. The range is widened to whole pages, as msync needs.
void sync_mapped_record(char* map, long long offset, long long record_bytes);
// Synchronises a whole mapping, or fsyncs fd without one; the result of the call.
int flush_test_file(int fd, char* map, long long filebytes);
// The flush (-e) and the close (-c) that belong to a pass's timed span, and, without -c, the
// flush and close after it; neither result is checked.
void end_file_in_span(int fd, char* map, long long filebytes);
void end_file_after_span(int fd, char* map, long long filebytes);
// One read or write of length bytes at the current offset, retried when a signal interrupts it.
ssize_t read_record(int fd, char* buf, long long length);
ssize_t write_record(int fd, const char* buf, long long length);
// Bytes of a mapping of filebytes over fd that the file really backs. A record past it would
// fault instead of coming back short, so the mapped transfers treat it as a short transfer.
long long mapped_file_limit(int fd, long long filebytes);
// The mapping a -B pass reads or writes through (nullptr without -B), and in map_limit the bytes
// of it that a mapped record must end within (0 without a mapping).
char* map_for_pass(int fd, long long filebytes, int prot, long long& map_limit);
