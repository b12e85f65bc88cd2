// The random read/write test: a read pass and then a write pass over every record of the test
// file, both in the same shuffled order, built once before the passes. The mixed workload lives
// here too: it has no single-stream form, so its slot of the test table does nothing.
// Each record costs a seek to its offset and one plain transfer (read / write), the calls a
// user's strace of the test shows, so a pass times those calls and the pattern check, nothing else.
#include "single/single.h"

#include <cerrno>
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

long long offset64 = 0;

namespace {

long long* heap_random_order(long long records)
{
    // At least one entry, so an empty file is not mistaken for an allocation failure.
    size_t entries = static_cast<size_t>(records > 0 ? records : 1);
    return static_cast<long long*>(malloc(entries * sizeof(long long)));
}

enum random_pass { READ_PASS = 0, WRITE_PASS = 1 };

// The test file as a pass opens it: the descriptor, and the mapping with the bytes it covers.
struct random_pass_file {
    int fd = -1;
    char* map = nullptr;
    long long map_limit = 0;  // a mapped record must end within it
};

random_pass_file open_random_pass_file(long long filebytes)
{
    random_pass_file file;
    file.fd = open_test_file(filename, write_open_flags() | O_CREAT, 0640);
    if (file.fd < 0)
        fail_call(EXIT_RANDOM_OPEN, "open", "\nCan not open temporary file for read/write");
    file.map = map_for_pass(file.fd, filebytes, PROT_READ | PROT_WRITE, file.map_limit);
    return file;
}

// The visiting order of the records, or null (after the notice): each pass then draws its
// records on its own.
long long* random_visiting_order(long long records)
{
    long long* order = alloc_random_order(records);
    if (order == nullptr)
        fprintf(stderr, "Random uniqueness fallback.\n");
    else
        build_random_order(process_mt64, order, records);
    return order;
}

// One record of the read pass at offset64.
inline void read_random_record(random_pass_file file, char* record_buffer, long long record_bytes)
{
    if (file.map != nullptr) {
        if (offset64 + record_bytes > file.map_limit)
            fail_call(EXIT_RANDOM_READ, nullptr, "\nError reading block at %lld\n", offset64);
        fill_area(file.map + offset64, record_buffer, record_bytes);
    } else {
        ssize_t got = read_record(file.fd, record_buffer, record_bytes);
        if (got != record_bytes)
            fail_call(EXIT_RANDOM_READ, got < 0 ? "read" : nullptr,
                      "\nError reading block at %lld\n", offset64);
    }
}

// One record of the write pass at offset64.
inline void write_random_record(random_pass_file file, const char* record_buffer,
                                long long record_bytes)
{
    if (file.map != nullptr) {
        if (offset64 + record_bytes > file.map_limit)
            fail_call_interrupted(nullptr, "\nError writing block at %lld\n", offset64);
        fill_area(record_buffer, file.map + offset64, record_bytes);
        sync_mapped_record(file.map, offset64, record_bytes);
    } else {
        ssize_t put = write_record(file.fd, record_buffer, record_bytes);
        if (put != record_bytes)
            fail_call_interrupted(put < 0 ? "write" : nullptr, "\nError writing block at %lld\n",
                                  offset64);
    }
}

// The timed records of one pass; returns the compute time to leave out of it and sets done to
// the records it moved.
double random_records(int pass, random_pass_file file, const long long* order, long long records,
                      long long record_bytes, long long& done)
{
    const bool refill_per_record = diag_v || dedup;
    const int lock_for_read = pass == READ_PASS ? 1 : 0;
    char* record_buffer = mainbuffer;
    long long slot_offset = 0;
    double compute_total = 0;
    // The random write pass times the fill of its one buffer together with its writes.
    if (pass == WRITE_PASS && (verify || dedup || dedup_interior))
        fill_buffer(record_buffer, record_bytes, pattern, sverify, 0);
    done = records;
    for (long long k = 0; k < records; k++) {
        if (pass_time_up()) {
            done = k;
            break;
        }
        if (compute_flag) compute_total += do_compute(compute_time);
        if (multi_buffer) record_buffer = next_work_slot(slot_offset, record_bytes);
        long long record;
        if (order != nullptr)
            record = order[k];
        else if (pass == READ_PASS)
            record = random_fallback_read_record(process_mt64, records);
        else
            record = random_fallback_write_record(rand, records);
        offset64 = record * record_bytes;
        if (purge) purgeit(record_buffer, record_bytes);
        if (pass == WRITE_PASS && refill_per_record)
            fill_buffer(record_buffer, record_bytes, pattern, sverify, record);
        // The read pass stops on a failed seek; the write pass has already been through
        // every offset in its read pass, and does not look.
        if (file.map == nullptr && lseek(file.fd, offset64, SEEK_SET) < 0 && pass == READ_PASS) {
            report_error("lseek");
            end_process(EXIT_RANDOM_SEEK);
        }
        if (rlocking) mylockr(file.fd, 1, lock_for_read, offset64, record_bytes);
        const double op_start = latency_start();
        if (pass == READ_PASS) {
            read_random_record(file, record_buffer, record_bytes);
            latency_end(op_start, record_bytes);
            if (verify_buffer(record_buffer, record_bytes, record, record_bytes, pattern,
                              sverify) != 0)
                end_process(EXIT_RANDOM_MISMATCH);
        } else {
            write_random_record(file, record_buffer, record_bytes);
            latency_end(op_start, record_bytes);
        }
        if (rlocking) mylockr(file.fd, 0, lock_for_read, offset64, record_bytes);
    }
    return compute_total;
}

[[noreturn]] void engine_random_read_failed(long long offset, ssize_t got)
{
    fail_call(EXIT_RANDOM_READ, got < 0 ? "read" : nullptr, "\nError reading block at %lld\n",
              offset);
}

[[noreturn]] void engine_random_write_failed(long long offset, ssize_t put)
{
    fail_call_interrupted(put < 0 ? "write" : nullptr, "\nError writing block at %lld\n", offset);
}

// With --engine io_uring the engine moves the records of a pass, up to iodepth in flight;
// returns its compute time and sets start and the records moved.
double engine_random_pass(int pass, random_pass_file file, const long long* order,
                          long long records, long long record_bytes, double& start,
                          long long& moved)
{
    bool write = pass == WRITE_PASS;
    engine_done done = engine_random_records(
        write, file.fd, order, records, record_bytes,
        write ? engine_random_write_failed : engine_random_read_failed, EXIT_RANDOM_MISMATCH);
    start = done.start;
    moved = done.ops;
    return done.compute_total;
}

// The flush and close inside the timed span (-e, -c) or after it; returns the pass's time.
double end_random_pass(random_pass_file file, long long filebytes, double start,
                       double compute_total, long long record_bytes)
{
    if (include_flush && flush_test_file(file.fd, file.map, filebytes) != 0)
        end_run_after(file.map != nullptr ? "msync" : "fsync");
    if (include_close) {
        if (file.map != nullptr) mmap_end(file.map, filebytes);
        if (close(file.fd) != 0)
            end_run_after("close");
    }
    double elapsed = pass_elapsed(start, compute_total, record_bytes);
    if (!include_close) {
        if (flush_test_file(file.fd, file.map, filebytes) != 0)
            end_run_after(file.map != nullptr ? "msync" : "fsync");
        if (file.map != nullptr) mmap_end(file.map, filebytes);
        if (close(file.fd) != 0)
            end_run_after("close");
    }
    return elapsed;
}

}  // namespace

long long* (*alloc_random_order)(long long records) = heap_random_order;

long long random_fallback_read_record(mt64_state& state, long long records)
{
    return static_cast<long long>(genrand64_int64(state) % static_cast<uint64_t>(records));
}

long long random_fallback_write_record(int (*draw)(), long long records)
{
    unsigned long long r1 = static_cast<unsigned long long>(draw());
    unsigned long long r2 = static_cast<unsigned long long>(draw());
    unsigned long long r3 = static_cast<unsigned long long>(draw());
    return static_cast<long long>(((r1 << 32) | (r2 << 16) | r3) %
                                  static_cast<unsigned long long>(records));
}

void random_perf_test(long long kilobytes, long long record_bytes, long long* first,
                      long long* second)
{
    (void)first;
    (void)second;
    const long long records = records_written((kilobytes * 1024) / record_bytes, record_bytes);
    const long long filebytes = records * record_bytes;
    long long* order = random_visiting_order(records);
    double elapsed[2] = {0, 0};
    long long moved[2] = {records, records};
    pass_cpu cpu[2];

    for (int pass = READ_PASS; pass <= WRITE_PASS; pass++) {
        if (pass == WRITE_PASS && no_write) break;
        pass_cpu_begin(cpu[pass]);
        if (Uflag) purge_buffer_cache();
        random_pass_file file = open_random_pass_file(filebytes);
        if (fetchon) fetchit(mainbuffer, record_bytes);
        init_by_array64(process_mt64, random_order_key, 4);
        double start = 0;
        double compute_total;
        pass_limit_arm();
        if (engine_in_use()) {
            compute_total =
                engine_random_pass(pass, file, order, records, record_bytes, start, moved[pass]);
        } else {
            start = time_so_far();
            compute_total = random_records(pass, file, order, records, record_bytes, moved[pass]);
        }
        pass_limit_end(records, moved[pass], moved[pass] * record_bytes);
        elapsed[pass] = end_random_pass(file, filebytes, start, compute_total, record_bytes);
        pass_cpu_end(cpu[pass]);
        rest_after_pass();
    }
    free(order);

    for (int pass = READ_PASS; pass <= WRITE_PASS; pass++) {
        bool skipped = pass == WRITE_PASS && no_write;
        // Without a limit every pass moves the whole file.
        long long done = time_limit_set() ? moved[pass] : records;
        long long rate = skipped ? 0 : pass_rate(elapsed[pass], done * record_bytes, done);
        store_pass(cpu[pass], rate);
        if (!silent) print_row_figure(8, rate);
    }
    if (!silent) fflush(stdout);
}

void mix_perf_test(long long kilobytes, long long record_bytes, long long* first,
                   long long* second)
{
    (void)kilobytes;
    (void)record_bytes;
    (void)first;
    (void)second;
}
