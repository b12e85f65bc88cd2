// Test 0: sequential write of the test file (the initial write), then the same pass over the
// now existing file (the rewrite). Opening, locking, mapping and cache warming happen before a
// pass's clock starts and the final flush and close after it, unless -e / -c ask otherwise;
// inside the pass only the transfers and what the options ask for run.
#include "single/single.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "data/buffers.h"
#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"
#include "run/time_limit.h"
#include "timing/timing.h"

namespace {

// A write that came back short without failing has no system error to show.
[[noreturn]] void write_failed(long long block, int fd, ssize_t result)
{
    fail_call_interrupted(result == -1 ? "write" : nullptr, "\nError writing block %lld, fd= %d\n",
                          block, fd);
}

// A mapping is synchronised as a whole; a descriptor of the unbuffered layer is write-through
// and has nothing to flush.
void flush_or_end(int fd, char* map, long long filebytes)
{
    if (map != nullptr)
        msync(map, static_cast<size_t>(filebytes), MS_SYNC);
    else if (!unbuffered && fsync(fd) != 0)
        end_run_after("fsync");
}

void close_or_end(int fd)
{
    if (close(fd) != 0) end_run_after("close");
}

// Opens the test file for a pass. Pass 0 starts from a new empty file unless -+N keeps the
// existing one; prepared is the descriptor the preparation left open (-+N), closed here.
int open_for_pass(int pass, int& prepared)
{
    if (unbuffered) {
        if (pass == 0) {
            int created = unbuffered_open(filename, 1);
            if (created == -1)
                fail_call(EXIT_WRITE_CREATE, "creat", "\nCan not create temp file: %s\n", filename);
            close(created);
        }
    } else if (pass == 0 && !notruncate) {
        int created;
        do {
            created = open_test_file(filename, O_CREAT | O_WRONLY | O_TRUNC, 0640);
        } while (created == -1 && errno == EINTR);
        if (created == -1)
            fail_call(EXIT_WRITE_CREATE, "creat", "\nCan not create temp file: %s\n", filename);
        close(created);
    }
    if (prepared != -1) {
        close(prepared);
        prepared = -1;
    }
    int fd;
    do {
        fd = unbuffered ? unbuffered_open(filename, 0) : open_test_file(filename, write_open_flags(), 0);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) fail_call(EXIT_WRITE_OPEN, "open", "\nCan not open temp file: %s\n", filename);
    if (unbuffered) hand = fd;
    return fd;
}

// Removes the previous test file unless -+N keeps it; returns the descriptor -+N keeps open.
int prepare_file()
{
    int fd;
    do {
        fd = open_test_file(filename, O_CREAT | O_WRONLY, 0640);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) fail_call(EXIT_WRITE_OPEN, "open", "\nCan not open temp file: %s\n", filename);
    if (notruncate) return fd;
    if (check_filename(filename) && ftruncate(fd, 0) != 0)
        fatal(EXIT_WRITE_OPEN,
              "\n\nSanity check failed. Do not deploy this filesystem in a production environment !");
    close(fd);
    if (check_filename(filename)) unlink(filename);
    return -1;
}

struct write_pass {
    double elapsed = 0;
    long long ops = 0;
    long long bytes = 0;
    pass_cpu cpu;
};

// The test file as a pass writes it.
struct write_pass_file {
    int fd = -1;
    char* map = nullptr;
};

// What the timed records leave: the span's start and what it moved.
struct write_records_done {
    double start = 0;
    double compute_total = 0;
    long long ops = 0;
    long long bytes = 0;
};

// Opens, locks and maps the file and fills the buffer before the clock starts.
write_pass_file open_write_pass_file(int pass, long long filebytes, long long record_bytes,
                                     int& prepared)
{
    write_pass_file file;
    file.fd = open_for_pass(pass, prepared);
    if (file_lock && mylockf(file.fd, 1, 0) != 0) printf("File lock for write failed. %d\n", errno);
    file.map = mmapflag ? initfile(file.fd, filebytes, 1, PROT_READ | PROT_WRITE) : nullptr;
    if (mmap_mix) {
        ssize_t written = write_record(file.fd, mainbuffer, page_size);
        if (written != page_size) write_failed(0, file.fd, written);
        lseek(file.fd, 0, SEEK_SET);
    }
    if (!unbuffered && fsync(file.fd) != 0) end_run_after("fsync");

    char* buf = mainbuffer;
    if (fetchon) fetchit(buf, record_bytes);
    if (verify || dedup || dedup_interior) fill_buffer(buf, record_bytes, pattern, sverify, 0);
    return file;
}

// With --engine io_uring the engine moves the records, up to iodepth in flight.
write_records_done engine_write_pass(int pass, write_pass_file file, long long records,
                                     long long record_bytes)
{
    pass_limit_arm();
    engine_done done = engine_write_records(file.fd, records, record_bytes,
                                            pass == 0 ? wqfd : rwqfd, write_failed);
    return {done.start, done.compute_total, done.ops, done.bytes};
}

// The timed records of a pass, from the clock's start to the -Q summary.
write_records_done write_records(int pass, write_pass_file file, long long records,
                                 long long record_bytes)
{
    if (engine_in_use())
        return engine_write_pass(pass, file, records, record_bytes);
    // The settings cannot change during a pass; held in locals they stay out of memory reloads
    // around every system call.
    FILE* const log = pass == 0 ? wqfd : rwqfd;
    const bool logging = Q_flag != 0;
    const bool telemetry = w_traj_flag != 0;
    const bool record_locks = rlocking != 0;
    const bool fill_per_record = diag_v || dedup;
    const bool computing = compute_flag != 0;
    const bool multi = multi_buffer != 0;
    const bool purging = purge != 0;
    const int fd = file.fd;
    char* const map = file.map;
    const bool mapped = map != nullptr;
    char* buf = mainbuffer;
    latency_ticks ticks{};
    long long length = record_bytes;
    long long offset = 0;
    long long slot_offset = 0;
    write_records_done done;

    pass_limit_arm();
    done.start = time_so_far();
    if (logging) latency_log_start(ticks);
    if (telemetry) rewind(w_traj_fd);
    for (long long i = 0; i < records; i++) {
        if (pass_time_up()) break;
        if (telemetry) {
            offset = get_traj(w_traj_fd, &length, &compute_time, 1);
            lseek(fd, offset, SEEK_SET);
        }
        if (record_locks) mylockr(fd, 1, 0, offset, length);
        if (fill_per_record && !multi) fill_buffer(buf, length, pattern, sverify, i);
        if (computing) done.compute_total += do_compute(compute_time);
        if (multi) {
            // The slot gets the content record i must have, so a diagnostic or deduplicable
            // run reads back what it checks for.
            buf = next_work_slot(slot_offset, length);
            fill_buffer(buf, length, pattern, sverify, fill_per_record ? i : 0);
        }
        if (purging) purgeit(buf, length);
        double before = logging ? time_so_far() : 0;
        double op_start = latency_start();
        if (mapped) {
            fill_area(buf, map + offset, length);
            sync_mapped_record(map, offset, length);
        } else {
            ssize_t written = write_record(fd, buf, length);
            if (written != length) write_failed(i, fd, written);
        }
        latency_end(op_start, length);
        if (logging) latency_log_record(log, offset, before, time_so_far(), length);
        done.ops++;
        done.bytes += length;
        if (record_locks) mylockr(fd, 0, 0, offset, length);
        offset += length;
    }
    w_traj_ops_completed = done.ops;
    w_traj_bytes_completed = done.bytes;
    if (logging) latency_log_summary(log, ticks, done.start);
    return done;
}

void run_write_pass(int pass, long long records, long long filebytes, long long record_bytes,
                    int& prepared, write_pass& result)
{
    pass_cpu_begin(result.cpu);
    if (Uflag) purge_buffer_cache();

    write_pass_file file = open_write_pass_file(pass, filebytes, record_bytes, prepared);
    write_records_done done = write_records(pass, file, records, record_bytes);
    bool cut = pass_limit_end(records, done.ops, done.bytes);
    if (include_flush) flush_or_end(file.fd, file.map, filebytes);
    if (file_lock && mylockf(file.fd, 0, 0) != 0) printf("Unlock failed %d\n", errno);
    if (include_close) {
        if (file.map != nullptr) mmap_end(file.map, filebytes);
        close_or_end(file.fd);
    }
    result.elapsed = pass_elapsed(done.start, done.compute_total, record_bytes);

    if (!include_close) {
        flush_or_end(file.fd, file.map, filebytes);
        if (file.map != nullptr) mmap_end(file.map, filebytes);
        close_or_end(file.fd);
    }
    if (unbuffered) hand = -1;
    if (cut && pass == 0) written_file_cut(filename, done.bytes);
    pass_cpu_end(result.cpu);
    rest_after_pass();
    result.ops = done.ops;
    result.bytes = done.bytes;
}

}  // namespace

void write_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* /*second*/)
{
    long long records = (kilobytes * 1024) / record_bytes;
    long long filebytes = records * record_bytes;
    if (w_traj_flag) {
        records = w_traj_ops;
        filebytes = w_traj_fsize;
    }
    int passes = noretest ? 1 : 2;

    if (Q_flag) {
        open_latency_log(wqfd, "wol.dat", EXIT_WOL_OPEN);
        open_latency_log(rwqfd, "rwol.dat", EXIT_RWOL_OPEN);
    }
    int prepared = prepare_file();

    write_pass result[2];
    written_file_start();
    for (int pass = 0; pass < passes; pass++)
        run_write_pass(pass, pass == 0 ? records : records_written(records, record_bytes),
                       filebytes, record_bytes, prepared, result[pass]);

    long long rate[2] = {0, 0};
    for (int pass = 0; pass < passes; pass++) {
        // A pass cut short by the time limit is rated by what it moved itself.
        const write_pass& moved = time_limit_set() ? result[pass] : result[passes - 1];
        rate[pass] = pass_rate(result[pass].elapsed, moved.bytes, moved.ops);
    }
    *first = rate[0];
    for (int pass = 0; pass < 2; pass++) store_pass(result[pass].cpu, rate[pass]);
    if (!silent) {
        print_row_figure(8, rate[0]);
        print_row_figure(8, rate[1]);
        fflush(stdout);
    }
}
