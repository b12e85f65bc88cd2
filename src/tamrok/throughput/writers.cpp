// The writer workers of throughput mode: the initial writer, which creates its file record by
// record and freezes its counts when the stop byte goes up, and the rewriter, which writes the
// existing file again and stops at once.
//
// The record loop is the hot path: one write (or copy into the mapping) per record, the stop
// byte read before and after it, and nothing else unless an option asks for it.
#include "throughput/throughput.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cluster/cluster.h"
#include "data/buffers.h"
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

}  // namespace

long long thread_write_test(long long argument)
{
    float compute_delay = compute_flag ? compute_time : 0;
    long long filebytes = shared_numrecs64() * shared_reclen();
    if (w_traj_flag) {
        filebytes = w_traj_fsize;
        set_shared_numrecs64(w_traj_ops);
    }
    long long slot = worker_slot(argument);
    char* buf = worker_buffer(slot);
    child_status_record* record = status_record(slot);
    char name[NAME_BYTES];
    worker_file_name(slot, name);

    int fd = open_writer_file(name, true);
    if (fd < 0)
        writer_open_failed(name);
    char* mapping = mmapflag ? initfile(fd, filebytes, 1, PROT_READ | PROT_WRITE) : nullptr;
    // Slots start at different offsets of their buffers, so they do not share cache sets.
    if (shared_reclen() < static_cast<long long>(cache_size))
        buf += (slot % (cache_size / shared_reclen())) * shared_reclen();
    if (fetchon)
        fetchit(buf, shared_reclen());
    bool fills = worker_fills_buffer();
    if (fills)
        fill_buffer(buf, shared_reclen(), pattern, sverify, 0);
    FILE* traj = w_traj_flag ? open_w_traj() : nullptr;

    record->throughput = 0;
    record->actual = 0;
    wait_at_start_line(slot);
    record->throughput = 0;
    record->actual = 0;

    if (file_lock && mylockf(fd, 1, 0) != 0)
        printf("File lock for write failed. %d\n", errno);
    FILE* latency_log =
        Q_flag ? open_latency_log("Child_%d_wol.dat", slot, worker_latency_header) : nullptr;
    FILE* event_log = open_event_log(slot, "Write test start: ");

    worker_span span = start_worker_span();
    if (traj != nullptr)
        rewind(traj);

    long long kilos = 0;
    double compute_total = 0;
    bool frozen = false;
    // The first sight of the stop byte: the counts so far become the result; the I/O goes on.
    auto freeze = [&](long long completed, bool may_reopen) {
        if (include_flush)
            flush_test_file(fd, mapping, filebytes);
        long long offset = 0;
        bool reopen = may_reopen && include_close;
        if (reopen) {
            offset = lseek(fd, 0, SEEK_CUR);
            close(fd);
        }
        double elapsed = worker_elapsed(span.start, 0);
        if (reopen) {
            fd = open_writer_file(name, true);
            if (fd < 0)
                writer_open_failed(name);
            lseek(fd, offset, SEEK_SET);
        }
        double count = OPS_flag ? static_cast<double>(completed) : static_cast<double>(kilos);
        store_result(record, count, elapsed);
        frozen = true;
    };

    for (long long i = 0; i < shared_numrecs64(); i++) {
        record_place place = start_record(fd, traj, compute_delay, buf, fills, i, compute_total);
        if (!frozen && stop_raised())
            freeze(i, true);
        if (purge)
            purgeit(buf, shared_reclen());
        double before = Q_flag ? time_so_far() : 0;
        const double op_start = worker_latency_start();
        long long done = put_record(fd, mapping, i * shared_reclen(), buf, shared_reclen());
        worker_latency_end(slot, op_start);
        if (done != shared_reclen())
            complete_record_after_stop(slot, name, i, fd, mapping, i * shared_reclen(), buf,
                                       shared_reclen(), done, frozen,
                                       [&](long long completed) { freeze(completed, false); });
        if (Q_flag)
            log_latency(latency_log, place.log_offset, before, shared_reclen());
        kilos += shared_reclen() / 1024;
        if (stop_raised())
            kilos -= shared_reclen() / 1024;
        if (rlocking)
            mylockr(fd, 0, 0, place.lock_offset, shared_reclen());
    }

    if (file_lock && mylockf(fd, 0, 0) != 0)
        printf("Write unlock failed. %d\n", errno);
    raise_stop_after_loop();
    end_file_in_span(fd, mapping, filebytes);
    if (!frozen) {
        double elapsed = worker_elapsed(span.start, compute_total);
        double count =
            OPS_flag ? static_cast<double>(shared_numrecs64()) : static_cast<double>(kilos);
        store_result(record, count, elapsed);
    }
    report_result(record, WORKER_WRITE, span);
    end_file_after_span(fd, mapping, shared_numrecs64() * shared_reclen());
    close_worker_logs(latency_log, traj, event_log, "Write test finished: ");
    return finish_worker();
}

long long thread_rwrite_test(long long argument)
{
    float compute_delay = compute_flag ? compute_time : 0;
    long long file_bytes = shared_numrecs64() * shared_reclen();
    if (w_traj_flag) {
        file_bytes = w_traj_fsize;
        set_shared_numrecs64(w_traj_ops);
    }
    publish_file_bytes(file_bytes);
    long long slot = worker_slot(argument);
    char* buf = worker_buffer(slot);
    child_status_record* record = status_record(slot);
    char name[NAME_BYTES];
    worker_file_name(slot, name);

    int fd = open_writer_file(name, false);
    if (fd < 0) {
        print_keeping_errno("\nChild %lld\n", slot);
        report_error(name);
        set_state(record, CHILD_IDLE);
        worker_setup_failure(EXIT_WORKER_REWRITE_OPEN);
    }
    char* mapping = mmapflag ? initfile(fd, file_bytes, 1, PROT_READ | PROT_WRITE) : nullptr;
    if (fetchon)
        fetchit(buf, shared_reclen());
    FILE* traj = w_traj_flag ? open_w_traj() : nullptr;
    FILE* latency_log =
        Q_flag ? open_latency_log("Child_%d_rwol.dat", slot, single_latency_header) : nullptr;
    FILE* event_log = open_event_log(slot, "Rewrite test start: ");
    bool fills = worker_fills_buffer();

    record->throughput = 0;
    record->actual = 0;
    wait_at_start_line(slot);

    worker_span span = start_worker_span();
    if (file_lock && mylockf(fd, 1, 0) != 0)
        printf("File lock for write failed. %d\n", errno);
    if (cpuutilflag)
        span.cpu_start = cputime_so_far();
    if (traj != nullptr)
        rewind(traj);
    if (fills)
        fill_buffer(buf, shared_reclen(), pattern, sverify, 0);

    long long kilos = 0;
    long long completed = 0;
    double compute_total = 0;
    for (long long i = 0; i < shared_numrecs64(); i++) {
        record_place place = start_record(fd, traj, compute_delay, buf, fills, i, compute_total);
        // A mapped rewrite writes on to the end; only its count stops growing.
        if (mapping == nullptr && stop_raised())
            break;
        if (purge)
            purgeit(buf, shared_reclen());
        double before = Q_flag ? time_so_far() : 0;
        const double op_start = worker_latency_start();
        long long done = put_record(fd, mapping, i * shared_reclen(), buf, shared_reclen());
        worker_latency_end(slot, op_start);
        if (done != shared_reclen()) {
            if (stop_raised())
                break;
            // A lost rewrite leaves the worker without a result: report it like a failed write.
            write_error(slot, name, i, fd, done);
        }
        if (Q_flag)
            log_latency(latency_log, place.log_offset, before, shared_reclen());
        completed++;
        kilos += shared_reclen() / 1024;
        if (stop_raised())
            kilos -= shared_reclen() / 1024;
        if (rlocking)
            mylockr(fd, 0, 0, place.lock_offset, shared_reclen());
    }

    if (file_lock && mylockf(fd, 0, 0) != 0)
        printf("Write unlock failed. %d\n", errno);
    end_file_in_span(fd, mapping, file_bytes);
    double elapsed = worker_elapsed(span.start, compute_total);
    double count = OPS_flag ? static_cast<double>(completed) : static_cast<double>(kilos);
    store_result(record, count, elapsed);
    raise_stop_after_loop();
    report_result(record, WORKER_REWRITE, span);
    end_file_after_span(fd, mapping, file_bytes);
    close_worker_logs(latency_log, traj, event_log, "Rewrite test finished: ");
    return finish_worker();
}
