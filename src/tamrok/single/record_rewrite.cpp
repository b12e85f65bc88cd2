// The record rewrite test: writes the first record of the test file once per record of the
// file, seeking back to offset 0 after every write, so it times rewrites of one hot record.
// With mapped files there is no file position to go back to: each record is rewritten once.
#include "single/single.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"
#include "run/time_limit.h"
#include "timing/timing.h"

namespace {

// A null map selects the whole-file path: the error is then reported as fsync, otherwise as msync,
// so the message names the call that flush_test_file made for this mode.
void flush_or_end_run(int fd, char* map, long long filebytes)
{
    if (flush_test_file(fd, map, filebytes) != 0)
        end_run_after(map != nullptr ? "msync" : "fsync");
}

// The mapping goes first and needs the same filebytes that initfile mapped; without one, only the
// descriptor is closed.
void close_or_end_run(int fd, char* map, long long filebytes)
{
    if (map != nullptr) mmap_end(map, filebytes);
    if (close(fd) != 0)
        end_run_after("close");
}

}  // namespace

void rewriterec_perf_test(long long kilobytes, long long record_bytes, long long* first,
                          long long* second)
{
    (void)first;
    (void)second;
    // Integer division drops a partial last record: 10 KB in 4096-byte records gives 2 to
    // records_written. filebytes is then rebuilt from the count, so it is a whole number of
    // records.
    const long long records = records_written((kilobytes * 1024) / record_bytes, record_bytes);
    const long long filebytes = records * record_bytes;
    // Stays at the full count unless the time limit stops the loop, and is what the totals and the
    // rate are computed from.
    long long moved = records;
    pass_cpu cpu;

    if (Uflag) purge_buffer_cache();
    int fd = open_test_file(filename, write_open_flags() | O_CREAT, 0640);
    if (fd < 0)
        fail_call(EXIT_REWRITE_RECORD_OPEN, "open", "\nCan not open temporary file %s for write.\n",
                  filename);
    char* map = mmapflag ? initfile(fd, filebytes, 1, PROT_READ | PROT_WRITE) : nullptr;
    // Done before the clock starts, so data already pending for this file is not charged to the
    // timed rewrites.
    if (fsync(fd) != 0)
        end_run_after("fsync");
    char* record_buffer = mainbuffer;
    if (fetchon) fetchit(record_buffer, record_bytes);
    if (verify || dedup || dedup_interior) fill_buffer(record_buffer, record_bytes, pattern, sverify, 0);
    const bool refill_per_record = diag_v || dedup;
    long long slot_offset = 0;
    double compute_total = 0;

    pass_limit_arm();
    const double start = time_so_far();
    pass_cpu_begin(cpu);
    for (long long i = 0; i < records; i++) {
        if (pass_time_up()) {
            moved = i;
            break;
        }
        const long long offset = map != nullptr ? i * record_bytes : 0;
        long long lock_offset = 0;
        if (rlocking) {
            // Without a mapping this reads back 0, the position the seek at the end of the loop
            // restores. The value is kept because the write moves the position, and the unlock
            // must name the same range.
            lock_offset = map != nullptr ? offset : lseek(fd, 0, SEEK_CUR);
            mylockr(fd, 1, 0, lock_offset, record_bytes);
        }
        if (compute_flag) compute_total += do_compute(compute_time);
        if (multi_buffer) record_buffer = next_work_slot(slot_offset, record_bytes);
        // Mapped, the pass writes record i, which must carry record i's own data for the tests
        // that check the file afterwards.
        if (refill_per_record)
            fill_buffer(record_buffer, record_bytes, pattern, sverify, map != nullptr ? i : 0);
        if (purge) purgeit(record_buffer, record_bytes);
        // The latency span holds only the transfer and, when mapped, its sync; locking, refilling
        // and purging count towards the pass but not towards the operation.
        const double op_start = latency_start();
        if (map != nullptr) {
            fill_area(record_buffer, map + offset, record_bytes);
            sync_mapped_record(map, offset, record_bytes);
        } else {
            ssize_t put = write_record(fd, record_buffer, record_bytes);
            // A short write ends the run too, but only a negative result passes the call's name,
            // since errno says nothing about a short count.
            if (put != record_bytes)
                fail_call_interrupted(put < 0 ? "write" : nullptr,
                                      "\nError writing block %lld, fd= %d\n", i, fd);
        }
        latency_end(op_start, record_bytes);
        if (rlocking) mylockr(fd, 0, 0, lock_offset, record_bytes);
        if (map == nullptr) lseek(fd, 0, SEEK_SET);
    }
    pass_limit_end(records, moved, moved * record_bytes);
    // Flush and close come before pass_elapsed reads the clock, which is what includes them in the
    // result.
    if (include_flush) flush_or_end_run(fd, map, filebytes);
    if (include_close) close_or_end_run(fd, map, filebytes);
    const double elapsed = pass_elapsed(start, compute_total, record_bytes);
    pass_cpu_end(cpu);
    // Without close in the timing, the file is still flushed and closed here, after both the
    // elapsed time and the CPU figures are taken.
    if (!include_close) {
        flush_or_end_run(fd, map, filebytes);
        close_or_end_run(fd, map, filebytes);
    }

    long long rate = pass_rate(elapsed, moved * record_bytes, moved);
    store_pass(cpu, rate);
    if (!silent) {
        print_row_figure(8, rate, true);
        fflush(stdout);
    }
    rest_after_pass();
}
