// The random reader and writer of throughput mode, which visit every record of the slot's file
// once in a shuffled order, the mixed workload, which makes each slot a reader or a writer, and
// the cleanup worker, which removes the slot's file after the last phase.
//
// Each random worker owns its generator, seeded with the fixed key, so worker threads build the
// very visiting order a worker process builds, without drawing from one another's state.
#include "throughput/throughput.h"
#include "throughput/phase_limit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "single/single.h"
#include "timing/timing.h"

namespace {

// The visiting order of numrecs64 records, or null (after the notice) when it cannot be had;
// the caller then draws each offset on its own.
long long* build_visiting_order(mt64_state& generator)
{
    // Both the shuffle and the draws made when there is no order start from this seeding, so it
    // must come before build_random_order.
    init_by_array64(generator, random_order_key, 4);
    // One index per record, allocated before the start line so that neither the allocation nor the
    // shuffle falls inside the timed span. The caller owns the array and frees it; free takes the
    // null of the fallback too.
    long long* order = static_cast<long long*>(malloc(sizeof(long long) * static_cast<size_t>(numrecs64)));
    if (order == nullptr) {
        fprintf(stderr, "Random uniqueness fallback.\n");
        return nullptr;
    }
    build_random_order(generator, order, numrecs64);
    return order;
}

// A random worker's file, buffer, mapping and logs, made ready before the start line.
struct random_setup {
    long long slot = 0;
    char* buf = nullptr;
    child_status_record* record = nullptr;
    char name[NAME_BYTES] = {};
    int fd = -1;
    int unbuffered_fd = -1;  // the -+U descriptor beside the plain one, or -1
    long long file_bytes = 0;
    // Null without mmapflag. The record loops take null as the sign to seek the descriptor before
    // each transfer.
    char* mapping = nullptr;
    // Set by the random writer after the start line; the reader leaves it false.
    bool fills = false;
    FILE* latency_log = nullptr;
    FILE* event_log = nullptr;
};

// What the record loop leaves for the result; frozen: a writer's counts were stored at the stop.
struct random_counts {
    // Whole kilobytes from records that ended before the stop byte was seen; a record of 4096
    // bytes adds 4.
    long long kilos = 0;
    double compute_total = 0;
    bool frozen = false;
};

// The slot comes first because the buffer, the status record and the file name are all looked up
// by it.
void name_random_file(long long argument, random_setup& r)
{
    r.slot = worker_slot(argument);
    r.buf = worker_buffer(r.slot);
    r.record = status_record(r.slot);
    worker_file_name(r.slot, r.name);
}

// Expects bound_client_records to have run, since the file size is worked out from numrecs64. With
// 256 records of 4096 bytes, file_bytes is 1048576.
void prepare_random_reader(long long argument, random_setup& r)
{
    r.file_bytes = numrecs64 * reclen;
    publish_file_bytes(r.file_bytes);
    name_random_file(argument, r);
    // There is no O_CREAT here, so the file must already exist from an earlier write phase.
    r.fd = open_test_file(r.name, O_RDONLY | (oflag ? O_SYNC : 0), 0);
    if (r.fd < 0) {
        report_error(r.name);
        worker_setup_failure(EXIT_WORKER_RANDOM_OPEN);
    }
    r.unbuffered_fd = unbuffered ? unbuffered_open(r.name, 0) : -1;
    r.mapping = mmapflag ? initfile(r.fd, r.file_bytes, 0, PROT_READ) : nullptr;
    r.record->throughput = 0;
    r.record->actual = 0;
    r.latency_log =
        Q_flag ? open_latency_log("Child_%d_randrol.dat", r.slot, single_latency_header) : nullptr;
    r.event_log = open_event_log(r.slot, "Random read start: ");
    if (fetchon)
        fetchit(r.buf, reclen);
    if (engine_in_use())
        engine_prepare_worker(r.fd, reclen);
}

// The timed record loop of the random reader, until every record is read or the stop byte
// goes up.
random_counts read_random_records(const random_setup& r, const long long* order,
                                  mt64_state& generator, float compute_delay)
{
    if (engine_in_use()) {
        // --engine io_uring moves the records, up to iodepth in flight.
        auto short_read = [&](long long offset) {
            print_keeping_errno("\nError reading block at %lld\n", offset);
            report_error("ranread");
            worker_io_failure(r.slot, r.name, EXIT_WORKER_RANDOM_READ);
        };
        auto mismatch = [&] { worker_io_failure(r.slot, r.name, EXIT_WORKER_RANDOM_MISMATCH); };
        engine_step<void(long long)> on_short_read(short_read);
        engine_step<void()> on_mismatch(mismatch);
        engine_counts counts = engine_random_reader_records(
            r.slot, order, generator, r.latency_log, on_short_read, on_mismatch,
            compute_delay);
        // A reader's counts are never frozen: finish_random_reader stores its result after the
        // loop.
        return {counts.kilos, counts.compute_total, false};
    }
    const int fd = r.fd;
    const long long slot = r.slot;
    const char* const mapping = r.mapping;
    char* const buf = r.buf;
    FILE* const latency_log = r.latency_log;
    random_counts counts;
    for (long long i = 0; i < numrecs64; i++) {
        if (compute_flag)
            counts.compute_total += do_compute(compute_delay);
        // Tested before the record lock is taken, so leaving here has no lock to release.
        if (stop_raised())
            break;
        if (purge)
            purgeit(buf, reclen);
        // The order holds record numbers, not bytes: an entry of 5 with 4096-byte records gives
        // offset 20480. Without an order, nothing in this loop keeps a drawn record from coming up
        // twice.
        long long offset = order != nullptr
                               ? order[i] * reclen
                               : random_fallback_read_record(generator, numrecs64) * reclen;
        if (mapping == nullptr && lseek(fd, offset, SEEK_SET) < 0)
            worker_seek_failed(EXIT_WORKER_RANDOM_SEEK);
        // In both lock helpers the argument after the descriptor is 1 to lock and 0 to unlock, and
        // the next is 1 for a reader and 0 for a writer.
        if (rlocking)
            mylockr(fd, 1, 1, offset, reclen);
        double before = Q_flag ? time_so_far() : 0;
        const double op_start = worker_latency_start();
        long long done = get_record(fd, mapping, offset, buf, reclen);
        worker_latency_end(slot, op_start, reclen);
        // A short read is fatal while the phase runs. Once the stop byte is up it just ends the
        // loop, and the partial record is not counted.
        if (done != reclen) {
            if (stop_raised())
                break;
            print_keeping_errno("\nError reading block at %lld\n", offset);
            report_error("ranread");
            worker_io_failure(r.slot, r.name, EXIT_WORKER_RANDOM_READ);
        }
        // The pattern depends on the record number, not on the loop count: offset 20480 with
        // 4096-byte records is checked as record 5, the number the random writer passes to
        // fill_buffer for that offset.
        if (verify && verify_buffer(buf, reclen, offset / reclen, reclen, pattern, sverify))
            worker_io_failure(r.slot, r.name, EXIT_WORKER_RANDOM_MISMATCH);
        counts.kilos += reclen / 1024;
        // A record that was still in flight when the stop byte went up is taken back out, so the
        // count covers work done before the stop.
        if (stop_raised())
            counts.kilos -= reclen / 1024;
        if (Q_flag)
            log_latency(latency_log, offset, before, reclen);
        if (rlocking)
            mylockr(fd, 0, 1, offset, reclen);
    }
    return counts;
}

// The order matters: unlocking and end_file_in_span come before the elapsed time is taken and so
// count towards it, and the result is stored before raise_stop_after_loop and before
// report_result, which is handed the same record.
void finish_random_reader(const random_setup& r, const random_counts& counts,
                          const worker_span& span)
{
    if (file_lock && mylockf(r.fd, 0, 1) != 0)
        printf("Read unlock failed %d\n", errno);
    end_file_in_span(r.fd, r.mapping, r.file_bytes);
    double elapsed = worker_elapsed(span.start, counts.compute_total);
    // With OPS_flag the kilobytes are turned back into records: 400 kilobytes at 4096 bytes a
    // record make 100 operations.
    double count = OPS_flag ? static_cast<double>(counts.kilos * 1024 / reclen)
                            : static_cast<double>(counts.kilos);
    store_result(r.record, count, elapsed);
    raise_stop_after_loop();
    report_result(r.record, WORKER_RANDOM_READ, span);
    end_file_after_span(r.fd, r.mapping, r.file_bytes);
    if (r.unbuffered_fd >= 0)
        close(r.unbuffered_fd);
    close_worker_logs(r.latency_log, nullptr, r.event_log, "Random read finished: ");
}

void prepare_random_writer(long long argument, random_setup& r)
{
    r.file_bytes = numrecs64 * reclen;
    name_random_file(argument, r);
    lock_test_file_creation();
    // O_RDWR rather than write-only, because mapping a file needs a descriptor open for reading
    // even when the mapping is meant for writes.
    r.fd = open_test_file(r.name, O_RDWR | O_CREAT | write_open_flags(), 0640);
    // Released before the descriptor is tested, so a failed open does not leave the creation lock
    // held.
    unlock_test_file_creation();
    if (r.fd < 0)
        writer_open_failed(r.name);
    r.unbuffered_fd = unbuffered ? unbuffered_open(r.name, 1) : -1;
    r.mapping = mmapflag ? initfile(r.fd, r.file_bytes, 1, PROT_READ | PROT_WRITE) : nullptr;
    // Spreads the slots' buffers over different offsets within cache_size. With cache_size 1048576
    // and 4096-byte records there are 256 places: slot 3 starts 12288 bytes in, and slot 256 is
    // back at 0. The test also keeps the divisor at 1 or more.
    if (reclen < static_cast<long long>(cache_size))
        r.buf += (r.slot % (cache_size / reclen)) * reclen;
    if (fetchon)
        fetchit(r.buf, reclen);
    r.record->throughput = 0;
    r.record->actual = 0;
    if (engine_in_use())
        engine_prepare_worker(r.fd, reclen);
}

// The timed record loop of the random writer. Like the initial writer it writes every record:
// the counts freeze at the first sight of the stop byte, the I/O goes on.
random_counts write_random_records(const random_setup& r, const long long* order,
                                   const worker_span& span, float compute_delay)
{
    const int fd = r.fd;
    const long long slot = r.slot;
    char* const mapping = r.mapping;
    char* const buf = r.buf;
    FILE* const latency_log = r.latency_log;
    const bool fills = r.fills;
    random_counts counts;
    // Stores the writer's result at the stop. The flush comes before the clock is read, so with
    // include_flush its time is part of the result. It reads counts.kilos, which must be up to
    // date before the call.
    auto freeze = [&](long long completed) {
        if (include_flush)
            flush_test_file(fd, mapping, r.file_bytes);
        double elapsed = worker_elapsed(span.start, 0);
        double count =
            OPS_flag ? static_cast<double>(completed) : static_cast<double>(counts.kilos);
        store_result(r.record, count, elapsed);
        counts.frozen = true;
    };
    if (engine_in_use()) {
        // --engine io_uring moves the records, up to iodepth in flight.
        auto engine_freeze = [&](long long completed, long long kilos, bool) {
            // The engine keeps its own totals, so its kilobytes are copied into counts first,
            // where freeze looks for them.
            counts.kilos = kilos;
            freeze(completed);
            return fd;
        };
        auto failed_write = [&](long long record, long long result) {
            write_error(r.slot, r.name, record, fd, result);
        };
        engine_step<int(long long, long long, bool)> on_freeze(engine_freeze);
        engine_step<void(long long, long long)> on_write_error(failed_write);
        // The writer holds the addresses of on_freeze and on_write_error, so both must outlive the
        // engine_writer_records call.
        engine_writer writer{fd,  slot, order,       true,       false,          fills,
                             buf, latency_log, &on_freeze, &on_write_error};
        engine_counts done = engine_writer_records(writer, compute_delay);
        return {done.kilos, done.compute_total, done.frozen};
    }

    for (long long i = 0; i < numrecs64; i++) {
        if (compute_flag)
            counts.compute_total += do_compute(compute_delay);
        long long offset;
        if (order != nullptr) {
            offset = order[i] * reclen;
        } else {
            offset = random_fallback_write_record(thread_rand, numrecs64) * reclen;
        }
        if (mapping == nullptr && lseek(fd, offset, SEEK_SET) < 0)
            worker_seek_failed(EXIT_WORKER_RANDOM_SEEK);
        double before = 0;
        if (Q_flag)
            before = time_so_far();
        if (rlocking)
            mylockr(fd, 1, 0, offset, reclen);
        // Filled afresh for each record, because the pattern carries the record number that a
        // verifying reader checks.
        if (fills)
            fill_buffer(buf, reclen, pattern, sverify, offset / reclen);
        if (stop_raised()) {
            // Freezing happens once. At index i exactly i records are complete, so a stop first
            // seen at i = 40 stores 40 operations; later records are written but leave the stored
            // result alone.
            if (!counts.frozen)
                freeze(i);
            if (phase_time_up())
                break;
        }
        if (purge)
            purgeit(buf, reclen);
        // Replaces the earlier reading, so the logged latency leaves out the record lock, the
        // fill, a freeze and the purge.
        if (Q_flag)
            before = time_so_far();
        const double op_start = worker_latency_start();
        long long done = put_record(fd, mapping, offset, buf, reclen);
        worker_latency_end(slot, op_start, reclen);
        // A short write is not failed here but passed on with the bytes done so far, the frozen
        // state and freeze.
        if (done != reclen)
            complete_record_after_stop(r.slot, r.name, i, fd, mapping, offset, buf, reclen, done,
                                       counts.frozen, freeze);
        if (rlocking)
            mylockr(fd, 0, 0, offset, reclen);
        if (Q_flag)
            log_latency(latency_log, offset, before, reclen);
        counts.kilos += reclen / 1024;
        if (stop_raised())
            counts.kilos -= reclen / 1024;
    }
    return counts;
}

void finish_random_writer(const random_setup& r, const random_counts& counts,
                          const worker_span& span)
{
    if (file_lock && mylockf(r.fd, 0, 0) != 0)
        printf("Write unlock failed. %d\n", errno);
    // Unlike the reader, the writer does this before end_file_in_span, so the other workers need
    // not wait for this file to be finished.
    raise_stop_after_loop();
    end_file_in_span(r.fd, r.mapping, r.file_bytes);
    // The loop can be left early only after a freeze, so unfrozen counts mean that the whole loop
    // ran and numrecs64 is the number of records written. A frozen result must not be overwritten
    // here.
    if (!counts.frozen) {
        double elapsed = worker_elapsed(span.start, counts.compute_total);
        double count =
            OPS_flag ? static_cast<double>(numrecs64) : static_cast<double>(counts.kilos);
        store_result(r.record, count, elapsed);
    }
    report_result(r.record, WORKER_RANDOM_WRITE, span);
    end_file_after_span(r.fd, r.mapping, r.file_bytes);
    if (r.unbuffered_fd >= 0)
        close(r.unbuffered_fd);
    close_worker_logs(r.latency_log, nullptr, r.event_log, "Random write finished: ");
}

}  // namespace

long long thread_ranread_test(long long argument)
{
    // Has to come first: the length of the order and the file size both depend on numrecs64.
    bound_client_records(argument);
    mt64_state generator;
    long long* order = build_visiting_order(generator);
    float compute_delay = compute_flag ? compute_time : 0;
    random_setup r;
    prepare_random_reader(argument, r);

    wait_at_start_line(r.slot);

    worker_span span = start_worker_span();
    // The shuffle has advanced the generator, so it is put back to the start of the key's
    // sequence. The plain loop draws from it only when there is no order.
    init_by_array64(generator, random_order_key, 4);
    // Taken inside the timed span, so waiting for the lock counts. A failure is printed and the
    // run goes on.
    if (file_lock && mylockf(r.fd, 1, 1) != 0)
        printf("File lock for read failed. %d\n", errno);
    random_counts counts = read_random_records(r, order, generator, compute_delay);
    finish_random_reader(r, counts, span);
    free(order);
    return finish_worker();
}

long long thread_ranwrite_test(long long argument)
{
    bound_client_records(argument);
    mt64_state generator;
    long long* order = build_visiting_order(generator);
    float compute_delay = compute_flag ? compute_time : 0;
    random_setup r;
    prepare_random_writer(argument, r);

    wait_at_start_line(r.slot);
    r.record->throughput = 0;
    r.record->actual = 0;

    if (file_lock && mylockf(r.fd, 1, 0) != 0)
        printf("File lock for write failed. %d\n", errno);
    r.latency_log =
        Q_flag ? open_latency_log("Child_%d_randwol.dat", r.slot, single_latency_header) : nullptr;
    r.event_log = open_event_log(r.slot, "Random write start: ");
    r.fills = worker_fills_buffer();
    if (r.fills)
        fill_buffer(r.buf, reclen, pattern, sverify, 0);
    // The span opens only now, so the file lock, the logs and the first fill stay out of the
    // writer's time, whereas the random reader takes its file lock inside the span.
    worker_span span = start_worker_span();
    random_counts counts = write_random_records(r, order, span, compute_delay);
    finish_random_writer(r, counts, span);
    free(order);
    return finish_worker();
}

// Nonzero makes the slot a reader. A nonzero pct_read wins over Kplus_flag, and without either the
// even slots read.
int mix_slot_reads(long long slot)
{
    // The lowest slots read: 25 percent of 8 children gives 2, so slots 0 and 1 are readers and
    // the other six are writers.
    if (pct_read != 0)
        return slot < pct_read * num_child / 100;
    // Slots count from 0 and Kplus_readers from 1: with 3 readers, slots 0, 1 and 2 read.
    if (Kplus_flag)
        return slot + 1 <= Kplus_readers;
    return slot % 2 == 0;
}

long long thread_mix_test(long long argument)
{
    // The random and sequential read tests call this again with the same argument, so it has to
    // stand two calls per worker.
    bound_client_records(argument);
    // A worker thread is told its slot by the argument, a worker process by chid.
    long long slot = use_thread ? argument : static_cast<int>(chid);
    if (mix_slot_reads(slot))
        return seq_mix ? thread_read_test(argument) : thread_ranread_test(argument);
    return seq_mix ? thread_write_test(argument) : thread_ranwrite_test(argument);
}

long long thread_cleanup_test(long long argument)
{
    long long slot = worker_slot(argument);
    child_status_record* record = status_record(slot);
    char name[NAME_BYTES];
    // The cleanup removes each slot's own name, whether or not the slots shared one file.
    int length = mfflag ? snprintf(name, NAME_BYTES, "%s", filearray[slot])
                        : snprintf(name, NAME_BYTES, "%s.DUMMY.%lld", filearray[slot], slot);
    // snprintf returns the length the whole name needs, so NAME_BYTES or more means it was cut
    // short. A truncated name is skipped, because it could belong to some other file.
    if (length >= 0 && length < NAME_BYTES && !no_unlink && check_filename(name))
        unlink(name);

    // The file is removed before this worker reports ready, so the start line is reached with the
    // unlink already done.
    wait_at_start_line(slot);
    set_stop_byte(1);
    if (in_cluster_client()) {
        send_stop();
        tell_master_stats(WORKER_CLEANUP, chid, record->throughput, record->actual,
                          record->cpu_time, record->wall_time, *stop_flag, 0);
    }
    set_state(record, CHILD_IDLE);
    return finish_worker();
}
