// What every worker routine shares: picking its slot, buffer and file, moving one record, the
// elapsed-time rule, the -Q and -+T logs, and the ways a worker ends.
#include "throughput/throughput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

double worker_elapsed(double start, double compute_total)
{
    double elapsed = time_so_far() - start - time_res - compute_total;
    if (elapsed < 0.000001) {
        elapsed = time_res;
        if (rec_prob < reclen)
            rec_prob = reclen;
        res_prob = 1;
    }
    return elapsed;
}

namespace {

// The slot's log (format carries %d for the slot), opened for appending; a worker that cannot
// open it ends.
FILE* open_worker_log(const char* format, long long slot)
{
    char name[64];
    snprintf(name, sizeof name, format, static_cast<int>(slot));
    FILE* log = fopen_own_file(name, "a");
    if (log == nullptr) {
        int saved = errno;
        printf("Unable to open %s\n", name);
        errno = saved;
        worker_setup_failure(EXIT_WORKER_LOG_OPEN);
    }
    return log;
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
    fprintf(log, "%10.1lld %10.0f %10.1lld\n", offset / 1024,
            (time_so_far() - before - time_res) * 1000000.0, bytes);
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
    if (log == nullptr)
        return;
    char date[26];
    get_date(date);
    fprintf(log, "%-25s %s", finish_text, date);
    fclose(log);
}

long long get_record(int fd, const char* mapping, long long offset, char* buf, long long bytes)
{
    if (mapping != nullptr) {
        fill_area(mapping + offset, buf, bytes);
        return bytes;
    }
    ssize_t done;
    do
        done = read(fd, buf, static_cast<size_t>(bytes));
    while (done < 0 && errno == EINTR);
    return done;
}

long long put_record(int fd, char* mapping, long long offset, const char* buf, long long bytes)
{
    if (mapping != nullptr) {
        fill_area(buf, mapping + offset, bytes);
        if (!mmapnsflag && (mmapssflag || mmapasflag)) {
            // msync wants a page-aligned start: sync from the page holding the record.
            long long start = offset - offset % page_size;
            msync(mapping + start, static_cast<size_t>(offset + bytes - start),
                  mmapssflag ? MS_SYNC : MS_ASYNC);
        }
        return bytes;
    }
    ssize_t done;
    do
        done = write(fd, buf, static_cast<size_t>(bytes));
    while (done < 0 && errno == EINTR);
    return done;
}

void remove_failed_file(const char* name)
{
    if (!no_unlink && check_filename(name))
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
    int saved = errno;
    printf("\nCan not open temp file: %s\n", name);
    errno = saved;
    report_error("open");
    worker_setup_failure(EXIT_WORKER_WRITE_OPEN);
}

void write_error(long long slot, const char* name, long long record, int fd, long long result)
{
    int saved = errno;
    printf("\nError writing block %lld, fd= %d\n", record, fd);
    if (result == -1) {
        errno = saved;
        report_error("write");
    }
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
    if (in_cluster_client())
        tell_master_stats(code, chid, record->throughput, record->actual, record->cpu_time,
                          record->wall_time, *stop_flag, 0);
    set_state(record, CHILD_IDLE);
}

void flush_worker_file(int fd, char* mapping, long long bytes)
{
    if (mapping != nullptr)
        msync(mapping, static_cast<size_t>(bytes), MS_SYNC);
    else
        fsync(fd);
}

void flush_and_close_in_span(int fd, char* mapping, long long bytes)
{
    if (include_flush)
        flush_worker_file(fd, mapping, bytes);
    if (include_close) {
        if (mapping != nullptr)
            mmap_end(mapping, bytes);
        close(fd);
    }
}

void close_after_span(int fd, char* mapping, long long bytes)
{
    if (include_close)
        return;
    if (mapping != nullptr) {
        msync(mapping, static_cast<size_t>(bytes), MS_SYNC);
        mmap_end(mapping, bytes);
    } else {
        fsync(fd);
    }
    close(fd);
}

void close_worker_logs(FILE* latency_log, FILE* traj, FILE* event_log, const char* finish_text)
{
    if (latency_log != nullptr)
        fclose(latency_log);
    if (traj != nullptr)
        fclose(traj);
    close_event_log(event_log, finish_text);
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
