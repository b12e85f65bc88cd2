// The stream-library tests: sequential write (fwrite, re-fwrite) and sequential read (fread,
// re-fread) of the test file through a stream whose buffer is exactly one record, so every
// record passes through the library's buffering once. An existing file is opened for update,
// never truncated. Mapped files have no stream form: both tests then do nothing.
#include "single/single.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"
#include "run/time_limit.h"
#include "timing/timing.h"

namespace {

// The stream buffer of one record, taken once per test. Without it the library picks its own
// buffer, which only changes what is measured, never what is written.
std::unique_ptr<char[]> one_record_stream_buffer(long long record_bytes)
{
    // The nothrow form yields null when memory is short, and the null pointer is passed on to
    // setvbuf instead of ending the test.
    return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<size_t>(record_bytes)]);
}

// Must run before the first transfer on the stream, as setvbuf requires. The stream keeps using
// this memory until fclose, so the buffer has to outlive it; the tests own it outside their pass
// loop for that reason.
void give_stream_buffer(FILE* stream, char* stream_buffer, long long record_bytes)
{
    setvbuf(stream, stream_buffer, _IOFBF, static_cast<size_t>(record_bytes));
}

// Reaches only what the kernel already holds, so callers fflush the stream first; otherwise the
// last buffered record could be left out.
void fsync_or_end_run(FILE* stream)
{
    if (fsync(fileno(stream)) != 0)
        end_run_after("fsync");
}

// fclose writes out whatever is still buffered, so a write error can first show up here and must
// not be ignored.
void fclose_or_end_run(FILE* stream)
{
    if (fclose(stream) != 0)
        end_run_after("fclose");
}

// Stores both passes even when the second did not run. Its rate and CPU times are then 0, which
// keeps the number of stored columns the same with and without the retest.
void store_rates(const pass_cpu cpu[2], const long long rate[2])
{
    for (int pass = 0; pass < 2; pass++) store_pass(cpu[pass], rate[pass]);
}

}  // namespace

void fwrite_perf_test(long long kilobytes, long long record_bytes, long long* first,
                      long long* second)
{
    (void)second;
    // Returns before anything is stored or printed, leaving the caller's result cell untouched.
    if (mmapflag || async_flag) return;
    long long records = (kilobytes * 1024) / record_bytes;
    const long long filebytes = records * record_bytes;
    const int passes = noretest ? 1 : 2;
    const bool refill_per_record = diag_v || dedup;
    std::unique_ptr<char[]> stream_buffer = one_record_stream_buffer(record_bytes);
    long long rate[2] = {0, 0};
    pass_cpu cpu[2];

    // Called once ahead of both passes, because the second pass works on the file the first one
    // wrote.
    written_file_start();
    for (int pass = 0; pass < passes; pass++) {
        // The rewrite asks again for its count, since the first pass may have been cut by the time
        // limit and reported a shorter file through written_file_cut.
        if (pass > 0) records = records_written(records, record_bytes);
        long long moved = records;
        // Starts before the open and ends after the close, so the CPU accounting spans more than
        // the elapsed time used for the rate.
        pass_cpu_begin(cpu[pass]);
        if (Uflag) purge_buffer_cache();
        // "w+" only creates a file that is not there; an existing one keeps its length.
        const char* mode = pass == 0 && !check_filename(filename) ? "w+" : "r+";
        FILE* stream = fopen_test_file(filename, mode);
        if (stream == nullptr)
            fail_call(EXIT_FWRITE_OPEN, "fdopen", "\nCan not fdopen temp file: %s %d\n", filename,
                      errno);
        // Clears pending data of the file before the clock starts; the result is not needed for
        // the test to go on.
        fsync(fileno(stream));
        give_stream_buffer(stream, stream_buffer.get(), record_bytes);
        buffer = mainbuffer;
        if (fetchon) fetchit(buffer, record_bytes);
        if (verify || dedup || dedup_interior) fill_buffer(buffer, record_bytes, pattern, sverify, 0);
        long long slot_offset = 0;
        double compute_total = 0;

        pass_limit_arm();
        const double start = time_so_far();
        for (long long i = 0; i < records; i++) {
            if (pass_time_up()) {
                moved = i;
                break;
            }
            if (compute_flag) compute_total += do_compute(compute_time);
            if (multi_buffer) buffer = next_work_slot(slot_offset, record_bytes);
            // Each record is filled for its own number i, as the file is written sequentially and
            // every record lands at a different offset.
            if (refill_per_record) fill_buffer(buffer, record_bytes, pattern, sverify, i);
            if (purge) purgeit(buffer, record_bytes);
            const double op_start = latency_start();
            // One item of record_bytes is requested, so the result is 1 only when the whole record
            // was accepted; a partial record counts as a failure.
            if (fwrite(buffer, static_cast<size_t>(record_bytes), 1, stream) != 1)
                fail_call_interrupted("fwrite", "\nError fwriting block %lld, fd= %d\n", i,
                                      fileno(stream));
            latency_end(op_start, record_bytes);
        }
        bool cut = pass_limit_end(records, moved, moved * record_bytes);
        if (include_flush) {
            // The order matters: fflush hands the stream's buffer to the kernel, and only then can
            // fsync push it to the device.
            fflush(stream);
            fsync_or_end_run(stream);
        }
        if (include_close) fclose_or_end_run(stream);
        const double elapsed = pass_elapsed(start, compute_total, record_bytes);
        // The same flush, sync and close still happen when close is not timed, but after elapsed
        // is fixed, so they do not lower the rate.
        if (!include_close) {
            if (fflush(stream) != 0)
                end_run_after("fflush");
            fsync_or_end_run(stream);
            fclose_or_end_run(stream);
        }
        // Only the first pass determines the file's length, so only its cut is recorded, and only
        // once the stream is closed. With 300 records of 4096 bytes moved, the length given is
        // 1228800.
        if (cut && pass == 0) written_file_cut(filename, moved * record_bytes);
        pass_cpu_end(cpu[pass]);
        rest_after_pass();
        // Under a time limit the rate counts just what was moved before the stop; otherwise it
        // uses the planned file size and record count.
        rate[pass] = time_limit_set() ? pass_rate(elapsed, moved * record_bytes, moved)
                                      : pass_rate(elapsed, filebytes, records);
    }

    *first = rate[0];
    store_rates(cpu, rate);
    if (!silent) {
        print_row_figure(9, rate[0]);
        print_row_figure(9, rate[1]);
        fflush(stdout);
    }
}

void fread_perf_test(long long kilobytes, long long record_bytes, long long* first,
                     long long* second)
{
    if (mmapflag || async_flag) return;
    // The count goes through records_written, so the read is sized by the same rule as the rewrite
    // pass of the write test.
    const long long records = records_written((kilobytes * 1024) / record_bytes, record_bytes);
    const int passes = noretest ? 1 : 2;
    std::unique_ptr<char[]> stream_buffer = one_record_stream_buffer(record_bytes);
    long long rate[2] = {0, 0};
    pass_cpu cpu[2];

    for (int pass = 0; pass < passes; pass++) {
        pass_cpu_begin(cpu[pass]);
        if (Uflag) purge_buffer_cache();
        FILE* stream = fopen_test_file(filename, "r");
        if (stream == nullptr)
            fail_call(EXIT_FREAD_OPEN, "fdopen", "\nCan not fdopen temp file: %s\n", filename);
        // A separate descriptor is opened just to sync the file before timing and is closed at
        // once. If it cannot be opened, the sync is skipped and the read goes on.
        int flush_fd = open_test_file(filename, O_RDONLY, 0);
        if (flush_fd >= 0) {
            fsync(flush_fd);
            close(flush_fd);
        }
        give_stream_buffer(stream, stream_buffer.get(), record_bytes);
        buffer = mainbuffer;
        if (fetchon) fetchit(buffer, record_bytes);
        long long slot_offset = 0;
        double compute_total = 0;

        long long moved = records;
        pass_limit_arm();
        const double start = time_so_far();
        for (long long i = 0; i < records; i++) {
            if (pass_time_up()) {
                moved = i;
                break;
            }
            if (compute_flag) compute_total += do_compute(compute_time);
            if (multi_buffer) buffer = next_work_slot(slot_offset, record_bytes);
            if (purge) purgeit(buffer, record_bytes);
            const double op_start = latency_start();
            // A result other than 1 means an error or a file that ends too early. ferror tells
            // them apart, and the call is named only for a real error.
            if (fread(buffer, static_cast<size_t>(record_bytes), 1, stream) != 1)
                fail_call(EXIT_FREAD_READ, ferror(stream) ? "read" : nullptr,
                          "\nError freading block %lld %lx\n", i,
                          reinterpret_cast<unsigned long>(buffer));
            latency_end(op_start, record_bytes);
            // Checking comes after latency_end, so it is left out of the operation's latency but
            // still falls within the pass's elapsed time. A mismatch ends the process at once.
            if (verify_buffer(buffer, record_bytes, i, record_bytes, pattern, sverify) != 0)
                end_process(EXIT_FREAD_MISMATCH);
        }
        pass_limit_end(records, moved, moved * record_bytes);
        if (include_flush) fflush(stream);
        if (include_close) fclose(stream);
        const double elapsed = pass_elapsed(start, compute_total, record_bytes);
        if (!include_close) {
            fflush(stream);
            fclose(stream);
        }
        pass_cpu_end(cpu[pass]);
        rest_after_pass();
        // moved equals records when the pass ran to its end, so one formula serves both full and
        // cut passes.
        rate[pass] = pass_rate(elapsed, moved * record_bytes, moved);
    }

    *first = rate[0];
    *second = 1;
    // As in the write test, a second pass that was not run is stored and printed as 0, so the row
    // keeps its two columns.
    store_rates(cpu, rate);
    if (!silent) {
        print_row_figure(8, rate[0]);
        print_row_figure(9, rate[1]);
        fflush(stdout);
    }
}
