// What every worker routine shares: picking its slot, buffer and file, moving one record, the
// elapsed-time rule, the -Q and -+T logs, and the ways a worker ends.
#include "throughput/throughput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "single/single.h"
#include "timing/timing.h"

long long worker_slot(long long argument)
{
    if (use_thread) chid = argument;
    return chid;
}

char* worker_buffer(long long slot)
{
    return use_thread ? barray[slot] : buffer;
}

bool in_cluster_client()
{
    return distributed && client_tamrok;
}

bool worker_fills_buffer()
{
    return (verify && !no_copy_flag) || dedup || dedup_interior;
}

namespace {

// A worker's floored intervals, kept per slot and merged by the driver after the join.
struct resolution_note {
    bool floored = false;
    long long record_bytes = 0;  // the largest record length one happened with
};
resolution_note resolution_notes[MAXSTREAMS];

}  // namespace

double worker_elapsed(double start, double compute_total)
{
    bool floored = false;
    double elapsed = interval_since(start, compute_total, floored);
    if (floored) {
        resolution_note& note = resolution_notes[chid];
        note.floored = true;
        if (note.record_bytes < shared_reclen())
            note.record_bytes = shared_reclen();
    }
    return elapsed;
}

void merge_worker_resolution_notes()
{
    for (resolution_note& note : resolution_notes) {
        if (note.floored)
            note_floored_interval(note.record_bytes);
        note = resolution_note{};
    }
}

namespace {

// The names of this worker's open logs, for the message and the removal of a log lost.
struct open_log {
    FILE* stream;
    char name[64];
};
thread_local open_log open_logs[2];

// The slot's log (format carries %d for the slot), opened for appending; a worker that cannot
// open it ends.
FILE* open_worker_log(const char* format, long long slot)
{
    char name[64];
    snprintf(name, sizeof name, format, static_cast<int>(slot));
    FILE* log = fopen_own_file(name, "a");
    if (log == nullptr) {
        print_keeping_errno("Unable to open %s\n", name);
        worker_setup_failure(EXIT_WORKER_LOG_OPEN);
    }
    for (open_log& entry : open_logs)
        if (entry.stream == nullptr) {
            entry.stream = log;
            snprintf(entry.name, sizeof entry.name, "%s", name);
            break;
        }
    return log;
}

// The log's lines go through its stream, whose error flag keeps a failed write until the
// closing flush, the last write that can fail. A log that lost lines is said and removed;
// returns false then.
bool close_worker_log(FILE* log)
{
    const char* name = "a worker log";
    open_log* entry = nullptr;
    for (open_log& candidate : open_logs)
        if (candidate.stream == log) {
            entry = &candidate;
            name = candidate.name;
        }
    bool failed = ferror(log) != 0;
    errno = 0;
    if (fclose(log) != 0)
        failed = true;
    if (failed) {
        int saved = errno;
        print_own_line("tamrok: the log %s could not be written%s%s; it is removed\n", name,
                       saved != 0 ? ": " : "", saved != 0 ? strerror(saved) : "");
        unlink(name);
    }
    if (entry != nullptr)
        entry->stream = nullptr;
    return !failed;
}

// A worker thread marks the run's output lost; a worker process ends with EXIT_OUTPUT_LOST,
// which the driver reports with the worker's slot.
void worker_lost_output()
{
    if (use_thread || in_cluster_client())
        note_output_lost();
    else
        worker_exit(EXIT_OUTPUT_LOST);
}

bool finish_event_log(FILE* log, const char* finish_text)
{
    if (log == nullptr)
        return true;
    char date[26];
    get_date(date);
    fprintf(log, "%-25s %s", finish_text, date);
    return close_worker_log(log);
}

}  // namespace

FILE* open_latency_log(const char* format, long long slot, const char* header)
{
    FILE* log = open_worker_log(format, slot);
    fprintf(log, "%s", header);
    return log;
}

void log_latency(FILE* log, long long offset, double before, long long bytes)
{
    latency_log_record(log, offset, before, time_so_far(), bytes);
}

FILE* open_event_log(long long slot, const char* start_text)
{
    if (!L_flag)
        return nullptr;
    FILE* log = open_worker_log("Child_%d.log", slot);
    char date[26];
    get_date(date);
    fprintf(log, "%-25s %s", start_text, date);
    fflush(log);
    return log;
}

void close_event_log(FILE* log, const char* finish_text)
{
    if (!finish_event_log(log, finish_text))
        worker_lost_output();
}

long long get_record(int fd, const char* mapping, long long offset, char* buf, long long bytes)
{
    if (mapping != nullptr) {
        fill_area(mapping + offset, buf, bytes);
        return bytes;
    }
    return read_record(fd, buf, bytes);
}

long long put_record(int fd, char* mapping, long long offset, const char* buf, long long bytes)
{
    if (mapping != nullptr) {
        fill_area(buf, mapping + offset, bytes);
        sync_mapped_record(mapping, offset, bytes);
        return bytes;
    }
    return write_record(fd, buf, bytes);
}

void remove_failed_file(const char* name)
{
    if (!no_unlink && worker_files_written() && check_filename(name))
        unlink(name);
}

void worker_setup_failure(int status)
{
    client_error = errno;
    if (in_cluster_client())
        send_stop();
    worker_exit(status);
}

void worker_io_failure(long long slot, const char* name, int status)
{
    remove_failed_file(name);
    set_state(status_record(slot), CHILD_IDLE);
    worker_exit(status);
}

void worker_seek_failed(int status)
{
    report_error("lseek");
    worker_setup_failure(status);
}

void writer_open_failed(const char* name)
{
    print_keeping_errno("\nCan not open temp file: %s\n", name);
    report_error("open");
    worker_setup_failure(EXIT_WORKER_WRITE_OPEN);
}

void write_error(long long slot, const char* name, long long record, int fd, long long result)
{
    print_keeping_errno("\nError writing block %lld, fd= %d\n", record, fd);
    if (result == -1)
        report_error("write");
    worker_io_failure(slot, name, EXIT_WORKER_WRITE);
}

void raise_stop_after_loop()
{
    if (xflag)
        return;
    set_stop_byte(1);
    if (in_cluster_client())
        send_stop();
}

worker_span start_worker_span()
{
    worker_span span;
    span.start = time_so_far();
    if (cpuutilflag) {
        span.cpu_start = cputime_so_far();
        span.wall_start = span.start;
    }
    return span;
}

void store_cpu_times(child_status_record* record, const worker_span& span)
{
    if (!cpuutilflag)
        return;
    double cpu = cputime_so_far() - span.cpu_start;
    if (cpu < cputime_res)
        cpu = 0;
    record->cpu_time = static_cast<float>(cpu);
    record->wall_time = static_cast<float>(time_so_far() - span.wall_start);
}

void store_result(child_status_record* record, double count, double elapsed)
{
    record->throughput = static_cast<float>(count / elapsed);
    record->actual = static_cast<float>(count);
}

void report_result(child_status_record* record, int code, const worker_span& span)
{
    store_cpu_times(record, span);
    if (in_cluster_client()) {
        tell_master_stats(code, chid, record->throughput, record->actual, record->cpu_time,
                          record->wall_time, *stop_flag, 0);
        send_client_series();
    }
    set_state(record, CHILD_IDLE);
}

void close_worker_logs(FILE* latency_log, FILE* traj, FILE* event_log, const char* finish_text)
{
    if (traj != nullptr)
        fclose(traj);
    bool kept = finish_event_log(event_log, finish_text);
    if (latency_log != nullptr && !close_worker_log(latency_log))
        kept = false;
    if (!kept)
        worker_lost_output();
}

long long finish_worker()
{
    if (in_cluster_client())
        return 0;
    if (use_thread)
        thread_exit();
    // Only the worker's own output: stdio buffers inherited from the driver stay the driver's.
    fflush(stdout);
    _exit(0);
}
