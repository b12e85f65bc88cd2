// Test 1: sequential read of the file the write test left (the read), then the same pass again
// (the reread); every record is checked against the data pattern inside the timed pass. A
// record that does not match ends the run with the mismatch report.
#include "single/single.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/buffers.h"
#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"
#include "run/time_limit.h"
#include "timing/timing.h"

namespace {

// A read that came back short without failing has no system error to show; errno would be
// whatever an earlier call left.
[[noreturn]] void read_failed(int status, const char* format, long long block, const char* buf,
                              ssize_t result)
{
    fail_call(status, result == -1 ? "read" : nullptr, format, block,
              reinterpret_cast<unsigned long>(buf));
}

int open_for_reading()
{
    int fd;
    do {
        fd = unbuffered ? unbuffered_open(filename, 0) : open_test_file(filename, O_RDONLY, 0);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1)
        fail_call(EXIT_READ_OPEN, "open", "\nCan not open temporary file %s for read\n", filename);
    if (unbuffered) hand = fd;
    return fd;
}

void finish_file(int fd, char* map, long long filebytes)
{
    if (map != nullptr) {
        msync(map, static_cast<size_t>(filebytes), MS_SYNC);
        mmap_end(map, filebytes);
    } else if (!unbuffered) {
        fsync(fd);
    }
    close(fd);
}

struct read_pass {
    double elapsed = 0;
    long long ops = 0;
    long long bytes = 0;
    pass_cpu cpu;
};

// The test file as a pass reads it: the descriptor, and the mapping with the bytes it covers.
struct read_pass_file {
    int fd = -1;
    char* map = nullptr;
    long long map_limit = 0;  // a mapped record must end within it
};

// What the timed records leave: the span's start and what it moved.
struct read_records_done {
    double start = 0;
    double compute_total = 0;
    long long ops = 0;
    long long bytes = 0;
};

// Opens, locks and maps the file and reads its first page before the clock starts, so the
// pass times the records alone.
read_pass_file open_read_pass_file(long long filebytes, long long record_bytes)
{
    read_pass_file file;
    file.fd = open_for_reading();
    if (file_lock && mylockf(file.fd, 1, 1) != 0) printf("File lock for read failed. %d\n", errno);
    file.map = map_for_pass(file.fd, filebytes, PROT_READ, file.map_limit);
    if (!unbuffered) fsync(file.fd);

    char* buf = mainbuffer;
    if (fetchon) fetchit(buf, record_bytes);
    if (!unbuffered) {
        // A file smaller than a page is read whole; only a read that brings less than the file
        // holds is an error.
        long long first_page = filebytes < page_size ? filebytes : page_size;
        ssize_t got = read_record(file.fd, buf, first_page);
        if (got != first_page)
            read_failed(EXIT_FIRST_PAGE_READ, "\nError reading block %lld %lx\n", 0, buf, got);
    }
    lseek(file.fd, 0, SEEK_SET);
    if (fetchon) fetchit(buf, record_bytes);
    if (disrupt_flag && unbuffered) reserve_disrupt_area(reclen);
    return file;
}

[[noreturn]] void engine_read_failed(long long block, const char* buf, ssize_t result)
{
    read_failed(EXIT_RECORD_READ, "\nError reading block %lld %lx\n", block, buf, result);
}

// With --engine io_uring the engine moves the records, up to iodepth in flight.
read_records_done engine_read_pass(int pass, read_pass_file file, long long records,
                                   long long record_bytes)
{
    pass_limit_arm();
    engine_done done = engine_read_records(file.fd, records, record_bytes,
                                           pass == 0 ? rqfd : rrqfd, engine_read_failed,
                                           EXIT_MISMATCH);
    if (file_lock && mylockf(file.fd, 0, 1) != 0) printf("Read unlock failed. %d\n", errno);
    return {done.start, done.compute_total, done.ops, done.bytes};
}

// The timed records of a pass, from the clock's start to the unlocks and the -Q summary.
read_records_done read_records(int pass, read_pass_file file, long long records,
                               long long record_bytes)
{
    if (engine_in_use())
        return engine_read_pass(pass, file, records, record_bytes);
    FILE* const log = pass == 0 ? rqfd : rrqfd;
    const bool logging = Q_flag != 0;
    const bool telemetry = r_traj_flag != 0;
    const bool record_locks = rlocking != 0;
    const bool disrupting = disrupt_flag != 0;
    const bool computing = compute_flag != 0;
    const bool multi = multi_buffer != 0;
    const bool purging = purge != 0;
    const int fd = file.fd;
    char* const map = file.map;
    const long long map_limit = file.map_limit;
    const bool mapped = map != nullptr;
    const char level = sverify;
    const unsigned long long pattern_word = pattern;
    char* buf = mainbuffer;
    latency_ticks ticks{};
    long long length = record_bytes;
    long long offset = 0;
    long long locked_offset = 0;
    long long slot_offset = 0;
    read_records_done done;

    pass_limit_arm();
    done.start = time_so_far();
    if (logging) latency_log_start(ticks);
    if (telemetry) rewind(r_traj_fd);
    for (long long i = 0; i < records; i++) {
        if (pass_time_up()) break;
        if (disrupting && i % 100 == 0) {
            if (unbuffered)
                disruptw(fd);
            else
                disrupt(fd);
        }
        if (telemetry) {
            offset = get_traj(r_traj_fd, &length, &compute_time, 0);
            lseek(fd, offset, SEEK_SET);
        }
        if (record_locks) {
            mylockr(fd, 1, 1, offset, length);
            locked_offset = offset;
        }
        if (computing) done.compute_total += do_compute(compute_time);
        if (multi) buf = next_work_slot(slot_offset, length);
        if (purging) purgeit(buf, length);
        double before = logging ? time_so_far() : 0;
        double op_start = latency_start();
        if (mapped) {
            if (offset + length > map_limit)
                read_failed(EXIT_RECORD_READ, "\nError reading block %lld %lx\n", i, buf, 0);
            fill_area(map + offset, buf, length);
        } else {
            ssize_t got = read_record(fd, buf, length);
            if (got != length) read_failed(EXIT_RECORD_READ, "\nError reading block %lld %lx\n", i, buf, got);
        }
        // The operation alone; the -Q line keeps its own reading after the pattern check.
        latency_end(op_start, length);
        if (check_record(buf, length, i, length, pattern_word, level) != 0) {
            fflush(stdout);
            end_process(EXIT_MISMATCH);
        }
        if (logging) latency_log_record(log, offset, before, time_so_far(), length);
        done.ops++;
        done.bytes += length;
        offset += length;
    }
    r_traj_ops_completed = done.ops;
    r_traj_bytes_completed = done.bytes;
    // The earlier records' locks go with the close.
    if (record_locks && records > 0) mylockr(fd, 0, 1, locked_offset, length);
    if (file_lock && mylockf(fd, 0, 1) != 0) printf("Read unlock failed. %d\n", errno);
    if (logging) latency_log_summary(log, ticks, done.start);
    return done;
}

void run_read_pass(int pass, long long records, long long filebytes, long long record_bytes,
                   read_pass& result)
{
    pass_cpu_begin(result.cpu);
    if (Uflag) purge_buffer_cache();

    read_pass_file file = open_read_pass_file(filebytes, record_bytes);
    read_records_done done = read_records(pass, file, records, record_bytes);
    pass_limit_end(records, done.ops, done.bytes);
    if (include_flush) {
        if (file.map != nullptr)
            msync(file.map, static_cast<size_t>(filebytes), MS_SYNC);
        else if (!unbuffered)
            fsync(file.fd);
    }
    if (include_close) {
        if (file.map != nullptr) mmap_end(file.map, filebytes);
        close(file.fd);
    }
    result.elapsed = pass_elapsed(done.start, done.compute_total, record_bytes);

    if (!include_close) finish_file(file.fd, file.map, filebytes);
    if (unbuffered) hand = -1;
    pass_cpu_end(result.cpu);
    rest_after_pass();
    result.ops = done.ops;
    result.bytes = done.bytes;
}

}  // namespace

void read_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second)
{
    long long records = records_written((kilobytes * 1024) / record_bytes, record_bytes);
    long long filebytes = records * record_bytes;
    if (r_traj_flag) {
        records = r_traj_ops;
        filebytes = r_traj_fsize;
    }
    int passes = noretest ? 1 : 2;

    if (Q_flag) {
        open_latency_log(rqfd, "rol.dat", EXIT_ROL_OPEN);
        open_latency_log(rrqfd, "rrol.dat", EXIT_RROL_OPEN);
    }

    read_pass result[2];
    for (int pass = 0; pass < passes; pass++)
        run_read_pass(pass, records, filebytes, record_bytes, result[pass]);

    long long rate[2] = {0, 0};
    for (int pass = 0; pass < passes; pass++) {
        // A pass cut short by the time limit is rated by what it moved itself.
        const read_pass& moved = time_limit_set() ? result[pass] : result[passes - 1];
        rate[pass] = pass_rate(result[pass].elapsed, moved.bytes, moved.ops);
    }
    *first = rate[0];
    *second = 1;
    for (int pass = 0; pass < 2; pass++) store_pass(result[pass].cpu, rate[pass]);
    if (!silent) {
        print_row_figure(9, rate[0]);
        print_row_figure(9, rate[1]);
        fflush(stdout);
    }
}
