// The writer workers of throughput mode: the initial writer, which creates its file record by
// record and freezes its counts when the stop byte goes up, and the rewriter, which writes the
// existing file again and stops at once.
//
// The record loop is the hot path: one write (or copy into the mapping) per record, the stop
// byte read before and after it, and nothing else unless an option asks for it.
#include "throughput/throughput.h"
#include "throughput/phase_limit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "single/single.h"
#include "timing/timing.h"

namespace {

int open_writer_file(const char* name, bool create)
{
    if (unbuffered)
        return unbuffered_open(name, 1);
    int flags = O_RDWR | write_open_flags() | (create ? O_CREAT : 0);
    if (!create)
        return open_test_file(name, flags, 0);
    lock_test_file_creation();
    int fd = open_test_file(name, flags, 0640);
    unlock_test_file_creation();
    return fd;
}

// Where a writer's record goes: the telemetry entry (which also sets the record length) or the
// descriptor's offset for the -Q log, and the range its record lock covers.
struct record_place {
    long long log_offset = 0;
    long long lock_offset = 0;
};

// What both writers do before they look at the stop byte: position, lock, fill, compute delay.
inline record_place start_record(int fd, FILE* traj, float& compute_delay, char* buf, bool fills,
                                 long long i, double& compute_total)
{
    record_place place;
    if (traj != nullptr) {
        long long size;
        place.log_offset = get_traj(traj, &size, &compute_delay, 1);
        set_shared_reclen(size);
        lseek(fd, place.log_offset, SEEK_SET);
    } else if (Q_flag) {
        place.log_offset = lseek(fd, 0, SEEK_CUR);
    }
    if (rlocking) {
        place.lock_offset = lseek(fd, 0, SEEK_CUR);
        mylockr(fd, 1, 0, place.lock_offset, shared_reclen());
    }
    if (fills)
        fill_buffer(buf, shared_reclen(), pattern, sverify, i);
    if (compute_flag)
        compute_total += do_compute(compute_delay);
    return place;
}

// A writer's file, buffer, mapping, telemetry and logs, made ready before the start line.
struct writer_setup {
    long long slot = 0;
    char* buf = nullptr;
    child_status_record* record = nullptr;
    char name[NAME_BYTES] = {};
    int fd = -1;
    long long filebytes = 0;
    char* mapping = nullptr;
    bool fills = false;
    FILE* traj = nullptr;
    FILE* latency_log = nullptr;
    FILE* event_log = nullptr;
};

// What the record loop leaves for the result; frozen: the counts were stored at the stop.
struct writer_counts {
    long long kilos = 0;
    long long completed = 0;  // records the rewriter wrote (its operation count)
    double compute_total = 0;
    bool frozen = false;
    long long cut_at = -1;  // the records written when the time limit stopped the loop
};

void prepare_initial_writer(long long argument, writer_setup& w)
{
    w.filebytes = shared_numrecs64() * shared_reclen();
    if (w_traj_flag) {
        w.filebytes = w_traj_fsize;
        set_shared_numrecs64(w_traj_ops);
    }
    w.slot = worker_slot(argument);
    w.buf = worker_buffer(w.slot);
    w.record = status_record(w.slot);
    worker_file_name(w.slot, w.name);

    w.fd = open_writer_file(w.name, true);
    if (w.fd < 0)
        writer_open_failed(w.name);
    w.mapping = mmapflag ? initfile(w.fd, w.filebytes, 1, PROT_READ | PROT_WRITE) : nullptr;
    // Slots start at different offsets of their buffers, so they do not share cache sets.
    if (shared_reclen() < static_cast<long long>(cache_size))
        w.buf += (w.slot % (cache_size / shared_reclen())) * shared_reclen();
    if (fetchon)
        fetchit(w.buf, shared_reclen());
    w.fills = worker_fills_buffer();
    if (w.fills)
        fill_buffer(w.buf, shared_reclen(), pattern, sverify, 0);
    w.traj = w_traj_flag ? open_w_traj() : nullptr;
    if (engine_in_use())
        engine_prepare_worker(w.fd, shared_reclen());
}

// The timed record loop of the initial writer. It writes every record even after the stop:
// the counts freeze at the first sight of the stop byte, the I/O goes on.
writer_counts write_records(writer_setup& w, const worker_span& span, float& compute_delay)
{
    int fd = w.fd;  // a freeze under -c closes and reopens the file
    const long long slot = w.slot;
    char* const mapping = w.mapping;
    char* const buf = w.buf;
    FILE* const traj = w.traj;
    FILE* const latency_log = w.latency_log;
    const bool fills = w.fills;
    writer_counts counts;
    // The first sight of the stop byte: the counts so far become the result; the I/O goes on.
    auto freeze = [&](long long completed, bool may_reopen) {
        if (include_flush)
            flush_test_file(fd, mapping, w.filebytes);
        long long offset = 0;
        bool reopen = may_reopen && include_close;
        if (reopen) {
            offset = lseek(fd, 0, SEEK_CUR);
            close(fd);
        }
        double elapsed = worker_elapsed(span.start, 0);
        if (reopen) {
            fd = open_writer_file(w.name, true);
            if (fd < 0)
                writer_open_failed(w.name);
            lseek(fd, offset, SEEK_SET);
        }
        double count =
            OPS_flag ? static_cast<double>(completed) : static_cast<double>(counts.kilos);
        store_result(w.record, count, elapsed);
        counts.frozen = true;
    };
    if (engine_in_use()) {
        // --engine io_uring moves the records, up to iodepth in flight.
        auto engine_freeze = [&](long long completed, long long kilos, bool reopen) {
            counts.kilos = kilos;
            freeze(completed, reopen);
            return fd;
        };
        auto failed_write = [&](long long record, long long result) {
            write_error(w.slot, w.name, record, fd, result);
        };
        engine_step<int(long long, long long, bool)> on_freeze(engine_freeze);
        engine_step<void(long long, long long)> on_write_error(failed_write);
        engine_writer writer{fd,  slot, nullptr,     false,      false,          fills,
                             buf, latency_log, &on_freeze, &on_write_error};
        engine_counts done = engine_writer_records(writer, compute_delay);
        counts = {done.kilos, done.completed, done.compute_total, done.frozen};
        if (done.completed < shared_numrecs64() && phase_time_up())
            counts.cut_at = done.completed;
        w.fd = fd;
        return counts;
    }

    for (long long i = 0; i < shared_numrecs64(); i++) {
        record_place place =
            start_record(fd, traj, compute_delay, buf, fills, i, counts.compute_total);
        if (stop_raised()) {
            if (!counts.frozen)
                freeze(i, true);
            if (phase_time_up()) {
                counts.cut_at = i;
                break;
            }
        }
        if (purge)
            purgeit(buf, shared_reclen());
        double before = Q_flag ? time_so_far() : 0;
        const double op_start = worker_latency_start();
        long long done = put_record(fd, mapping, i * shared_reclen(), buf, shared_reclen());
        worker_latency_end(slot, op_start, shared_reclen());
        if (done != shared_reclen())
            complete_record_after_stop(w.slot, w.name, i, fd, mapping, i * shared_reclen(), buf,
                                       shared_reclen(), done, counts.frozen,
                                       [&](long long completed) { freeze(completed, false); });
        if (Q_flag)
            log_latency(latency_log, place.log_offset, before, shared_reclen());
        counts.kilos += shared_reclen() / 1024;
        if (stop_raised())
            counts.kilos -= shared_reclen() / 1024;
        if (rlocking)
            mylockr(fd, 0, 0, place.lock_offset, shared_reclen());
    }
    w.fd = fd;
    return counts;
}

// The end of the timed span; the result unless the stop froze it; the file and logs after.
void finish_initial_writer(const writer_setup& w, const writer_counts& counts,
                           const worker_span& span)
{
    if (file_lock && mylockf(w.fd, 0, 0) != 0)
        printf("Write unlock failed. %d\n", errno);
    raise_stop_after_loop();
    end_file_in_span(w.fd, w.mapping, w.filebytes);
    if (counts.cut_at >= 0)
        writer_stopped_at_limit(w.slot, w.mapping != nullptr ? w.fd : -1, counts.cut_at,
                                shared_reclen());
    if (!counts.frozen) {
        double elapsed = worker_elapsed(span.start, counts.compute_total);
        double count =
            OPS_flag ? static_cast<double>(shared_numrecs64()) : static_cast<double>(counts.kilos);
        store_result(w.record, count, elapsed);
    }
    report_result(w.record, WORKER_WRITE, span);
    end_file_after_span(w.fd, w.mapping, shared_numrecs64() * shared_reclen());
    close_worker_logs(w.latency_log, w.traj, w.event_log, "Write test finished: ");
}

void prepare_rewriter(long long argument, writer_setup& w)
{
    bound_client_records(argument);
    w.filebytes = shared_numrecs64() * shared_reclen();
    if (w_traj_flag) {
        w.filebytes = w_traj_fsize;
        set_shared_numrecs64(w_traj_ops);
    }
    publish_file_bytes(w.filebytes);
    w.slot = worker_slot(argument);
    w.buf = worker_buffer(w.slot);
    w.record = status_record(w.slot);
    worker_file_name(w.slot, w.name);

    w.fd = open_writer_file(w.name, false);
    if (w.fd < 0) {
        print_keeping_errno("\nChild %lld\n", w.slot);
        report_error(w.name);
        set_state(w.record, CHILD_IDLE);
        worker_setup_failure(EXIT_WORKER_REWRITE_OPEN);
    }
    w.mapping = mmapflag ? initfile(w.fd, w.filebytes, 1, PROT_READ | PROT_WRITE) : nullptr;
    if (fetchon)
        fetchit(w.buf, shared_reclen());
    w.traj = w_traj_flag ? open_w_traj() : nullptr;
    w.latency_log =
        Q_flag ? open_latency_log("Child_%d_rwol.dat", w.slot, single_latency_header) : nullptr;
    w.event_log = open_event_log(w.slot, "Rewrite test start: ");
    w.fills = worker_fills_buffer();
    if (engine_in_use())
        engine_prepare_worker(w.fd, shared_reclen());
}

// The timed record loop of the rewriter, until every record is written or the stop byte goes
// up.
writer_counts rewrite_records(const writer_setup& w, float& compute_delay)
{
    const int fd = w.fd;
    const long long slot = w.slot;
    char* const mapping = w.mapping;
    char* const buf = w.buf;
    FILE* const traj = w.traj;
    FILE* const latency_log = w.latency_log;
    const bool fills = w.fills;
    writer_counts counts;
    if (engine_in_use()) {
        // --engine io_uring moves the records, up to iodepth in flight.
        auto no_freeze = [&](long long, long long, bool) { return fd; };
        auto failed_write = [&](long long record, long long result) {
            write_error(w.slot, w.name, record, fd, result);
        };
        engine_step<int(long long, long long, bool)> on_freeze(no_freeze);
        engine_step<void(long long, long long)> on_write_error(failed_write);
        engine_writer writer{fd,  slot, nullptr,     false,      true,           fills,
                             buf, latency_log, &on_freeze, &on_write_error};
        engine_counts done = engine_writer_records(writer, compute_delay);
        return {done.kilos, done.completed, done.compute_total, false};
    }
    for (long long i = 0; i < shared_numrecs64(); i++) {
        record_place place =
            start_record(fd, traj, compute_delay, buf, fills, i, counts.compute_total);
        // A mapped rewrite writes on to the end (only its count stops growing), unless the time
        // limit stopped it.
        if (stop_raised() && (mapping == nullptr || phase_time_up()))
            break;
        if (purge)
            purgeit(buf, shared_reclen());
        double before = Q_flag ? time_so_far() : 0;
        const double op_start = worker_latency_start();
        long long done = put_record(fd, mapping, i * shared_reclen(), buf, shared_reclen());
        worker_latency_end(slot, op_start, shared_reclen());
        if (done != shared_reclen()) {
            if (stop_raised())
                break;
            // A lost rewrite leaves the worker without a result: report it like a failed write.
            write_error(w.slot, w.name, i, fd, done);
        }
        if (Q_flag)
            log_latency(latency_log, place.log_offset, before, shared_reclen());
        counts.completed++;
        counts.kilos += shared_reclen() / 1024;
        if (stop_raised())
            counts.kilos -= shared_reclen() / 1024;
        if (rlocking)
            mylockr(fd, 0, 0, place.lock_offset, shared_reclen());
    }
    return counts;
}

void finish_rewriter(const writer_setup& w, const writer_counts& counts, const worker_span& span)
{
    if (file_lock && mylockf(w.fd, 0, 0) != 0)
        printf("Write unlock failed. %d\n", errno);
    end_file_in_span(w.fd, w.mapping, w.filebytes);
    double elapsed = worker_elapsed(span.start, counts.compute_total);
    double count =
        OPS_flag ? static_cast<double>(counts.completed) : static_cast<double>(counts.kilos);
    store_result(w.record, count, elapsed);
    raise_stop_after_loop();
    report_result(w.record, WORKER_REWRITE, span);
    end_file_after_span(w.fd, w.mapping, w.filebytes);
    close_worker_logs(w.latency_log, w.traj, w.event_log, "Rewrite test finished: ");
}

}  // namespace

long long thread_write_test(long long argument)
{
    float compute_delay = compute_flag ? compute_time : 0;
    writer_setup w;
    prepare_initial_writer(argument, w);

    w.record->throughput = 0;
    w.record->actual = 0;
    wait_at_start_line(w.slot);
    w.record->throughput = 0;
    w.record->actual = 0;

    if (file_lock && mylockf(w.fd, 1, 0) != 0)
        printf("File lock for write failed. %d\n", errno);
    w.latency_log =
        Q_flag ? open_latency_log("Child_%d_wol.dat", w.slot, worker_latency_header) : nullptr;
    w.event_log = open_event_log(w.slot, "Write test start: ");

    worker_span span = start_worker_span();
    if (w.traj != nullptr)
        rewind(w.traj);
    writer_counts counts = write_records(w, span, compute_delay);
    finish_initial_writer(w, counts, span);
    return finish_worker();
}

long long thread_rwrite_test(long long argument)
{
    float compute_delay = compute_flag ? compute_time : 0;
    writer_setup w;
    prepare_rewriter(argument, w);

    w.record->throughput = 0;
    w.record->actual = 0;
    wait_at_start_line(w.slot);

    worker_span span = start_worker_span();
    if (file_lock && mylockf(w.fd, 1, 0) != 0)
        printf("File lock for write failed. %d\n", errno);
    if (cpuutilflag)
        span.cpu_start = cputime_so_far();
    if (w.traj != nullptr)
        rewind(w.traj);
    if (w.fills)
        fill_buffer(w.buf, shared_reclen(), pattern, sverify, 0);
    writer_counts counts = rewrite_records(w, compute_delay);
    finish_rewriter(w, counts, span);
    return finish_worker();
}
