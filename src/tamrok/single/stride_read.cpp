// The stride read test: reads records 0, stride, 2 x stride, ... and, each time the stride
// would reach the last two records, starts over one record further in (stride_next_record),
// until it has read as many records as the file holds, checking every one.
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

long long next64 = 0;

namespace {

// The records of a mapped pass with nothing around them (no record locks, compute delay, work
// area, purge or latency record) over a file that backs every record: the copy, the check and
// the step to the next record, and nothing else. A mapped 4 KB record copies in a few hundred
// nanoseconds and the processor overlaps the copies of consecutive records; the general loop's
// per-record bookkeeping (settings reread after every call, values kept on the stack) cut into
// that overlap and held the pass to about 0.9 of a bare loop. Returns the record that would be
// visited next.
long long read_mapped_stride(const char* map, char* record_buffer, long long records,
                             long long record_bytes, long long& moved)
{
    const long long stride_records = stride;
    const unsigned long long pattern_value = pattern;
    const char level = sverify;
    long long record = 0;
    long long wraps = 0;
    for (long long i = 0; i < records; i++) {
        if (pass_time_up()) {
            moved = i;
            break;
        }
        fill_area(map + record * record_bytes, record_buffer, record_bytes);
        if (check_record(record_buffer, record_bytes, record, record_bytes, pattern_value,
                         level) != 0)
            end_process(EXIT_STRIDE_MISMATCH);
        record = stride_next_record(record, wraps, records, stride_records);
    }
    return record;
}

}  // namespace

void read_stride_perf_test(long long kilobytes, long long record_bytes, long long* first,
                           long long* second)
{
    (void)first;
    (void)second;
    const long long records = records_written((kilobytes * 1024) / record_bytes, record_bytes);
    const long long filebytes = records * record_bytes;
    long long moved = records;
    pass_cpu cpu;

    next64 = 0;
    if (Uflag) purge_buffer_cache();
    int fd = open_test_file(filename, O_RDONLY, 0640);
    if (fd < 0) fail_call(EXIT_STRIDE_OPEN, "open", "\nCan not open temporary file for read");
    long long map_limit;
    char* map = map_for_pass(fd, filebytes, PROT_READ, map_limit);
    fsync(fd);
    char* record_buffer = mainbuffer;
    if (fetchon) fetchit(record_buffer, record_bytes);
    long long slot_offset = 0;
    double compute_total = 0;

    pass_limit_arm();
    const double start = time_so_far();
    pass_cpu_begin(cpu);
    long long record = 0;
    long long wraps = 0;
    const bool plain_mapped = map != nullptr && map_limit >= filebytes && !rlocking &&
                              !compute_flag && !multi_buffer && !purge && !latency_flag;
    if (plain_mapped) {
        record = read_mapped_stride(map, record_buffer, records, record_bytes, moved);
        next64 = record * record_bytes;
    }
    for (long long i = 0; i < records && !plain_mapped; i++) {
        if (pass_time_up()) {
            moved = i;
            break;
        }
        long long lock_offset = 0;
        if (rlocking) {
            lock_offset = map != nullptr ? record * record_bytes : lseek(fd, 0, SEEK_CUR);
            mylockr(fd, 1, 1, lock_offset, record_bytes);
        }
        if (compute_flag) compute_total += do_compute(compute_time);
        if (multi_buffer) record_buffer = next_work_slot(slot_offset, record_bytes);
        if (purge) purgeit(record_buffer, record_bytes);
        ssize_t got = record_bytes;
        const double op_start = latency_start();
        if (map != nullptr) {
            if ((record + 1) * record_bytes > map_limit) got = 0;
            else fill_area(map + record * record_bytes, record_buffer, record_bytes);
        } else {
            got = read_record(fd, record_buffer, record_bytes);
        }
        latency_end(op_start, record_bytes);
        if (got != record_bytes)
            fail_call(EXIT_STRIDE_READ, got < 0 ? "read" : nullptr,
                      "\nError reading block %lld, fd= %d Filename %s Read returned %lld\n"
                      "\nSeeked to %lld Reclen = %lld\n",
                      i, fd, filename, static_cast<long long>(got), record, record_bytes);
        if (rlocking) mylockr(fd, 0, 1, lock_offset, record_bytes);
        if (check_record(record_buffer, record_bytes, record, record_bytes, pattern, sverify) != 0)
            end_process(EXIT_STRIDE_MISMATCH);

        const long long wraps_before = wraps;
        record = stride_next_record(record, wraps, records, stride);
        next64 = record * record_bytes;
        if (map == nullptr && lseek(fd, next64, SEEK_SET) < 0) {
            report_error("lseek");
            end_process(wraps != wraps_before ? EXIT_STRIDE_WRAP_SEEK : EXIT_STRIDE_STEP_SEEK);
        }
    }
    pass_limit_end(records, moved, moved * record_bytes);
    pass_cpu_end(cpu);
    end_file_in_span(fd, map, filebytes);
    const double elapsed = pass_elapsed(start, compute_total, record_bytes);
    end_file_after_span(fd, map, filebytes);

    long long rate = pass_rate(elapsed, moved * record_bytes, moved);
    store_pass(cpu, rate);
    if (!silent) {
        print_row_figure(8, rate, true);
        fflush(stdout);
    }
    rest_after_pass();
}
