// The backward read test: reads the test file from its last record down to record 0, checking
// each record, with a seek back over two records after every read. Two passes (one with -+n);
// only the first is reported, the second shows what the cache made of the first.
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

// Times single-record reads that walk the file from its end to its start, through read calls or a
// mapping. Each pass opens the file afresh, arms the time limit, starts the clock, and leaves its
// time, record count and CPU figures in its own array slot; slot 0 alone becomes the stored and
// printed rate. Without a mapping, the descriptor's position carries the walk: one absolute seek
// before the loop, then relative ones. The result leaves through store_pass, not through the two
// pointer parameters.
void reverse_perf_test(long long kilobytes, long long record_bytes, long long* first,
                       long long* second)
{
    (void)first;
    (void)second;
    const long long records = records_written((kilobytes * 1024) / record_bytes, record_bytes);
    const long long filebytes = records * record_bytes;
    const int passes = noretest ? 1 : 2;
    double elapsed[2] = {0, 0};
    long long moved[2] = {records, records};
    pass_cpu cpu[2];

    for (int pass = 0; pass < passes; pass++) {
        pass_cpu_begin(cpu[pass]);
        if (Uflag) purge_buffer_cache();
        int fd = open_test_file(filename, O_RDONLY, 0);
        if (fd < 0) fail_call(EXIT_BACKWARD_OPEN, "open", "\nCan not open temporary file for read");
        long long map_limit;
        char* map = map_for_pass(fd, filebytes, PROT_READ, map_limit);
        fsync(fd);
        char* record_buffer = mainbuffer;
        if (fetchon) fetchit(record_buffer, record_bytes);
        // A regular file is read from its real end; anything else from where its records end.
        const bool from_file_end = check_filename(filename) != 0;
        long long slot_offset = 0;
        double compute_total = 0;

        pass_limit_arm();
        const double start = time_so_far();
        if (map == nullptr) {
            off_t positioned = from_file_end ? lseek(fd, -record_bytes, SEEK_END)
                                             : lseek(fd, filebytes - record_bytes, SEEK_SET);
            // The target is negative when the file, or the span of its records, is shorter than
            // one record; lseek then fails and the run ends here.
            if (positioned < 0) {
                report_error("lseek");
                end_process(EXIT_BACKWARD_SEEK);
            }
        }
        for (long long k = 0; k < records; k++) {
            if (pass_time_up()) {
                // The check comes before the read, so k records are complete: a stop at k = 3
                // counts records 0 to 2 of the walk.
                moved[pass] = k;
                break;
            }
            const long long record = records - 1 - k;
            long long lock_offset = 0;
            if (rlocking) {
                // Taken before the read moves the position, and kept so that the unlock covers the
                // same range.
                lock_offset = map != nullptr ? record * record_bytes : lseek(fd, 0, SEEK_CUR);
                mylockr(fd, 1, 1, lock_offset, record_bytes);
            }
            if (compute_flag) compute_total += do_compute(compute_time);
            if (multi_buffer) record_buffer = next_work_slot(slot_offset, record_bytes);
            if (purge) purgeit(record_buffer, record_bytes);
            const double op_start = latency_start();
            if (map != nullptr) {
                // Touching mapped pages past the file's end would raise a signal, so the record's
                // end is checked first. With 1024-byte records and a limit of 3500, record 3 ends
                // at 4096 and is refused.
                if ((record + 1) * record_bytes > map_limit)
                    fail_call(EXIT_BACKWARD_READ, nullptr, "\nError reading block %lld\n", k);
                fill_area(map + record * record_bytes, record_buffer, record_bytes);
            } else {
                // The read leaves the position one record further on, hence the later step back of
                // two: from 3072 it reaches 4096, then returns to 2048.
                ssize_t got = read_record(fd, record_buffer, record_bytes);
                if (got != record_bytes) {
                    fail_call(EXIT_BACKWARD_READ, got < 0 ? "read" : nullptr,
                              "\nError reading block %lld\n", k);
                }
            }
            latency_end(op_start, record_bytes);
            if (verify_buffer(record_buffer, record_bytes, record, record_bytes, pattern,
                              sverify) != 0)
                end_process(EXIT_BACKWARD_MISMATCH);
            if (rlocking) mylockr(fd, 0, 1, lock_offset, record_bytes);
            // After record 0 this seek goes before the start of the file and fails harmlessly.
            if (map == nullptr) lseek(fd, -2 * record_bytes, SEEK_CUR);
        }
        pass_limit_end(records, moved[pass], moved[pass] * record_bytes);
        // With include_close the file is closed here, inside the measured time; otherwise the
        // later call flushes and closes it after the clock is read.
        end_file_in_span(fd, map, filebytes);
        elapsed[pass] = pass_elapsed(start, compute_total, record_bytes);
        end_file_after_span(fd, map, filebytes);
        pass_cpu_end(cpu[pass]);
        rest_after_pass();
    }

    long long rate = pass_rate(elapsed[0], moved[0] * record_bytes, moved[0]);
    store_pass(cpu[0], rate);
    if (!silent) {
        print_row_figure(8, rate);
        fflush(stdout);
    }
}
