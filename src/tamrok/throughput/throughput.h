// Throughput mode: N concurrent workers (processes or threads) on N files, the shared status
// records, the start barrier, stone-walling, and the worker-count sweep.
//
// The driver and its workers meet only through one status record per slot and one stop byte,
// without locks: every wait is a poll with a short sleep, and the driver reads the results only
// after it has waited for (or joined) every worker of the phase.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "report/report.h"
#include "run/settings.h"
#include "timing/timing.h"

// ---- Worker status records (in a region shared with forked workers) ----
constexpr long long CHILD_IDLE = 0;   // before set-up, and after the worker's result
constexpr long long CHILD_READY = 1;  // set up, waiting at the start line
constexpr long long CHILD_GO = 2;     // released by the driver

struct child_status_record {
    long long state;   // CHILD_IDLE, CHILD_READY or CHILD_GO; read and written atomically
    float wall_time;   // seconds of the worker's whole timed span (CPU accounting only)
    float cpu_time;    // CPU seconds over that span; 0 below cputime_res (CPU accounting only)
    float throughput;  // KB/s, or operations/s with OPS_flag
    float actual;      // KB counted, or operations with OPS_flag
    long long limit_records;  // records a writer wrote when --time-limit stopped it, else -1
};

constexpr long long STATUS_REGION_BYTES = 12288;  // records from the start, the stop byte near the end
constexpr long long STOP_BYTE_OFFSET = 12284;     // the stop byte of worker processes
static_assert(MAXSTREAMS * sizeof(child_status_record) <= STOP_BYTE_OFFSET,
              "the status records must not reach the stop byte");

extern char* shmaddr;                    // base of the status region; null before the first run
extern int haveshm;                      // 1 once the region is obtained (kept for the program)
extern child_status_record* child_stat;  // the driver's cursor over the records
extern char stoptime;                    // the stop byte of worker threads
extern char* stop_flag;                  // the stop byte in force for the current run

// The record of slot (region base plus slot).
inline child_status_record* status_record(long long slot)
{
    return reinterpret_cast<child_status_record*>(shmaddr) + slot;
}
// Polling loops see other processes' and threads' writes through these.
inline long long read_state(child_status_record* record)
{
    return std::atomic_ref<long long>(record->state).load(std::memory_order_acquire);
}
inline void set_state(child_status_record* record, long long state)
{
    std::atomic_ref<long long>(record->state).store(state, std::memory_order_release);
}
inline bool stop_raised()
{
    return std::atomic_ref<char>(*stop_flag).load(std::memory_order_relaxed) != 0;
}
inline void set_stop_byte(char value)
{
    std::atomic_ref<char>(*stop_flag).store(value, std::memory_order_relaxed);
}

// With a telemetry file (-X, -Y) every worker sets the process-wide record count and, per
// operation, the record length, as traced runs always have. Worker threads share these two
// settings, so a thread may read a length another thread has just set: that sharing is the
// traced run's own rule, stated here by atomic accesses rather than left a data race.
inline long long shared_reclen()
{
    return std::atomic_ref<long long>(reclen).load(std::memory_order_relaxed);
}
inline void set_shared_reclen(long long length)
{
    std::atomic_ref<long long>(reclen).store(length, std::memory_order_relaxed);
}
inline long long shared_numrecs64()
{
    return std::atomic_ref<long long>(numrecs64).load(std::memory_order_relaxed);
}
inline void set_shared_numrecs64(long long records)
{
    std::atomic_ref<long long>(numrecs64).store(records, std::memory_order_relaxed);
}

// Obtains the region once per program (exit 24 when it cannot be had), points stop_flag at the
// stop byte for the worker kind, zeroes the records of slots 0..workers-1, clears the stop byte.
void reset_status_region(long long workers);

// ---- Worker side of the barrier ----
// Marks the slot CHILD_READY and returns once it is released: a cluster client reports ready
// and waits for its master's go; everyone else polls its record every microsecond. A worker
// process that sees its driver gone while it waits ends there (end_orphaned_worker).
void wait_at_start_line(long long slot);

// ---- A worker process whose driver is gone ----
// Called in a worker process right after its fork: notes the slot's file and asks for SIGTERM
// when the driver dies (the signal handler then calls end_orphaned_worker).
void watch_driver(long long slot);
// True in a worker process (one that called watch_driver) whose parent is no longer the
// driver; false in every other process and with worker threads.
bool driver_gone();
// Removes the worker's file (unless -w) and ends the worker process.
[[noreturn]] void end_orphaned_worker();
// SIGTERM to every worker process of the run (the whole run's clean-up after an interrupt).
void stop_worker_processes();

// ---- The phases ----
extern const char* throughput_tests[16];  // names of the throughput phases, 11 filled

// ---- Worker-kind codes (also sent to cluster clients) ----
constexpr int WORKER_WRITE = 1;
constexpr int WORKER_REWRITE = 2;
constexpr int WORKER_READ = 3;
constexpr int WORKER_REREAD = 4;
constexpr int WORKER_STRIDE_READ = 5;
constexpr int WORKER_RANDOM_READ = 6;
constexpr int WORKER_RANDOM_WRITE = 7;
constexpr int WORKER_REVERSE_READ = 8;
constexpr int WORKER_MIXED = 9;
constexpr int WORKER_CLEANUP = 12;

// ---- Worker routines ----
// Each takes its slot (used by worker threads; a worker process takes chid), takes part in the
// barrier and leaves its result in its record. It ends a worker process (exit code 0 or its
// failure code) or a worker thread (thread_exit), and returns 0 only in a cluster client.
using worker_routine = long long (*)(long long slot);
long long thread_write_test(long long slot);
long long thread_rwrite_test(long long slot);
long long thread_read_test(long long slot);
long long thread_rread_test(long long slot);
long long thread_reverse_read_test(long long slot);
long long thread_stride_read_test(long long slot);
long long thread_ranread_test(long long slot);
long long thread_ranwrite_test(long long slot);
long long thread_mix_test(long long slot);
long long thread_cleanup_test(long long slot);
// The routine of a worker-kind code, or null for an unknown code (cluster clients).
worker_routine worker_for_code(int code);

// Which role the mixed workload gives slot among num_child workers: 1 reads, 0 writes.
int mix_slot_reads(long long slot);

// ---- Worker ids and threads (launch.cpp) ----
// Per-slot worker id: a process id (0 once it has been waited for, so an interrupt never
// signals a reused id), or the thread slot.
extern long long childids[MAXSTREAMS + 1];
extern pthread_t p_childids[MAXSTREAMS];  // native handle per slot, for thread_join
// Starts a thread running routine(slot); returns slot, or -1 after the failure message.
long long mythread_create(worker_routine routine, long long slot);
// Joins the thread of slot id; returns 0. status is not written.
int thread_join(long long id, int* status);
// The slot of the worker the caller runs in: a worker thread's slot, chid in a worker process,
// -1 in the driver (and in every process that is not a worker).
long long running_worker_slot();
// The results file (worker_messages.cpp): a worker's failure messages are kept for its slot, in
// memory shared with the worker processes, and the driver says when it ends the run for the
// worker of slot (how: the line it printed about it).
void results_worker_ended(long long slot, const char* how);
// Ends the calling worker thread (marking its slot ended normally).
[[noreturn]] void thread_exit();

// A worker's failure exit: a worker process exits with status; a worker thread marks its slot
// ended with status and ends itself, so the driver reports it and ends the run.
[[noreturn]] void worker_exit(int status);

// ---- Driver (driver.cpp) ----
extern double total_kilos;                  // sum of the workers' throughput in the phase
extern double total_time;                   // seconds; the driver's elapsed time of the phase
constexpr int TOUTPUT_ENTRIES = 20;
constexpr int TOUTPUT_BYTES = 20;
extern char toutput[TOUTPUT_ENTRIES][TOUTPUT_BYTES];  // names of the phases run, in column order
extern int toutputindex;                    // last entry of toutput in use
extern char* barray[MAXSTREAMS];            // per-thread I/O buffers, aligned to cache_size
extern long long filebytes64;               // bytes; per-worker file size of the readers/rewriter
// Worker threads all store the same size into filebytes64; this keeps those stores atomic.
inline void publish_file_bytes(long long bytes)
{
    std::atomic_ref<long long>(filebytes64).store(bytes, std::memory_order_relaxed);
}

// One throughput measurement for num_child workers: every selected phase, then the cleanup.
void throughput_test();

// Runs throughput mode for every worker count (t_range, or mint..maxt) and, with -R, the
// throughput report. In a cluster client it does not return.
void multi_throughput_test(long long mint, long long maxt);

// ---- Starting and waiting for the workers of a phase (launch.cpp) ----
// How a phase starts its workers and how it fails when a start fails.
struct phase_start {
    int code;                    // worker-kind code
    worker_routine routine;      // what a worker process or thread runs
    int fork_status;             // exit status when a worker process cannot be started
    int thread_status;           // exit status when a worker thread cannot be created
    const char* thread_message;  // printed before thread_status
    bool plain_kill_processes;   // started processes are ended with kill (else Kill)
    bool plain_kill_threads;     // the driver signals itself with kill (else Kill)
    bool thread_buffers;         // worker threads get their barray buffers first
};
// Starts slots 0..num_child-1 (processes, or threads with use_thread); a started process runs
// the routine and never returns here. Ends the run on a failed start.
void start_workers(const phase_start& phase);
// Waits until every slot has left CHILD_IDLE. A worker that ends meanwhile ends the run.
void wait_until_all_ready();
// Looks at the workers of the phase that have ended, slots 0..released-1 being released: one
// not yet released ended early and ends the run; a released one that ended normally is waited
// for, one that ended abnormally ends the run.
void notice_ended_workers(long long released);
// Waits for every worker of the phase. A worker that ends abnormally (a failure status, a
// signal, or without leaving its result) ends the run: the others are stopped, the files
// removed (unless -w), the reports of the completed phases written (with -R), and the driver
// exits with the worker's own failure status, or EXIT_WORKER_ENDED when it had none.
void wait_for_phase_end();
// The slot's test file name into name[NAME_BYTES]: the -F name, or "<prefix>.DUMMY.<n>" with
// n the slot (0 for every slot with a shared file). Ends the run when it does not fit.
void worker_file_name(long long slot, char* name);

// ---- Per-operation latency of a worker (--latency) ----
// Each record's transfer (of bytes) is bracketed by these; without --latency they read no
// clock. The operations go to the slot's histogram in worker_latency, which the driver sums per
// phase, and the record to the slot's series in worker_intervals (--interval).
inline double worker_latency_start()
{
    return latency_flag ? latency_clock() : 0;
}
inline void worker_latency_end(long long slot, double start, long long bytes)
{
    const auto amount = static_cast<unsigned long long>(bytes);
    if (!latency_flag) {
        if (worker_intervals.of != nullptr) interval_add(worker_intervals.of[slot], amount);
        return;
    }
    unsigned long long ns = latency_ns(latency_clock() - start);
    latency_add_ns(worker_latency[slot], ns);
    if (worker_intervals.of != nullptr) interval_add_timed(worker_intervals.of[slot], amount, ns);
}

// ---- Shared by the worker routines (worker_common.cpp) ----
// The slot of the running worker: the argument for a thread, chid for a process.
long long worker_slot(long long argument);
// Its I/O buffer: the slot's barray entry for a thread, buffer for a process.
char* worker_buffer(long long slot);
bool in_cluster_client();
// The record buffer is filled with the data pattern (plain pattern, diagnostic or dedup data).
bool worker_fills_buffer();
// Seconds since start, less time_res and compute_total; below a microsecond it becomes time_res
// and the worker's slot notes it (worker threads run together, so none writes res_prob itself).
double worker_elapsed(double start, double compute_total);
// After the join of a phase's worker threads: their notes into res_prob / rec_prob, then cleared.
void merge_worker_resolution_notes();
// Opens the -Q log (format carries %d for the slot) for appending and writes its header.
FILE* open_latency_log(const char* format, long long slot, const char* header);
void log_latency(FILE* log, long long offset, double before, long long bytes);
// With -+T: opens "Child_<slot>.log" for appending and writes the start line; else null.
FILE* open_event_log(long long slot, const char* start_text);
void close_event_log(FILE* log, const char* finish_text);
// One record at the current offset (or at offset of the mapping); the bytes moved, or -1.
long long get_record(int fd, const char* mapping, long long offset, char* buf, long long bytes);
// Likewise written; a mapped record is then synced as the mapping options ask.
long long put_record(int fd, char* mapping, long long offset, const char* buf, long long bytes);
// Removes a worker's file after a failure, unless -w, and only a regular file.
void remove_failed_file(const char* name);
// Ends a worker after a failed open, seek or log: keeps errno for the master, tells it to stop.
[[noreturn]] void worker_setup_failure(int status);
// Ends a worker after a failed transfer or check: its file goes, its state is cleared.
[[noreturn]] void worker_io_failure(long long slot, const char* name, int status);
// The failure ends of a failed lseek, of a writer's failed open, and of a failed or short
// write of record (result: what the write returned).
[[noreturn]] void worker_seek_failed(int status);
[[noreturn]] void writer_open_failed(const char* name);
[[noreturn]] void write_error(long long slot, const char* name, long long record, int fd,
                              long long result);
// A writer's record whose write (done: what put_record returned for length bytes at offset)
// came short or failed. Unless that happened with the stop byte up before the counts were
// frozen, the worker ends with the write error. Otherwise the counts so far become the result
// (freeze(record)) and the rest of the record is written after the stop: the file must still
// be whole, because the phases after this one read every record of it.
template <typename Freeze>
inline void complete_record_after_stop(long long slot, const char* name, long long record, int fd,
                                       char* mapping, long long offset, const char* buf,
                                       long long length, long long done, bool frozen,
                                       Freeze&& freeze)
{
    if (!(stop_raised() && !frozen))
        write_error(slot, name, record, fd, done);
    freeze(record);
    long long moved = done > 0 ? done : 0;
    long long again = put_record(fd, mapping, offset + moved, buf + moved, length - moved);
    if (again != length - moved)
        write_error(slot, name, record, fd, again);
}
// A worker that leaves its loop stops the others, unless stone-walling is off.
void raise_stop_after_loop();
// The start of a worker's timed span; the CPU fields are taken only with CPU accounting.
struct worker_span {
    double start = 0;
    double cpu_start = 0;
    double wall_start = 0;
};
worker_span start_worker_span();
// CPU accounting of the worker's span into its record.
void store_cpu_times(child_status_record* record, const worker_span& span);
// The worker's result: count (KB or operations) and count per elapsed second.
void store_result(child_status_record* record, double count, double elapsed);
// The end of a worker's result: CPU times, the report to a cluster master under code, and the
// slot marked idle.
void report_result(child_status_record* record, int code, const worker_span& span);
// The flush and close of a worker's file in and after its timed span are the single-stream
// passes' own: end_file_in_span and end_file_after_span (single/single.h).
// Closes the -Q log and the telemetry file (either may be null) and ends the -+T log.
void close_worker_logs(FILE* latency_log, FILE* traj, FILE* event_log, const char* finish_text);
// The normal end: 0 to become_client in a cluster client, else ends the process or thread.
long long finish_worker();

// ---- Cluster seams not declared by the cluster subsystem ----
extern int client_error;  // system error number a cluster client reports; 0 when none
