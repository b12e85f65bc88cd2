// The reader workers of throughput mode: sequential read and re-read, backward read and stride
// read of the file the initial writer left. Every reader checks each record against the data
// pattern and leaves its loop as soon as the stop byte goes up.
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

enum class read_order { sequential, backward, stride };

// Where the members of the reader family differ.
struct reader_kind {
    read_order order;
    int code;                    // worker-kind code, also the cluster report kind
    bool telemetry;              // reads the read telemetry file
    bool unbuffered_transfers;   // with -+U the transfers (and the read-ahead disturbance) go
                                 // through the unbuffered descriptor
    const char* latency_log;
    const char* start_text;
    const char* finish_text;
    const char* unlock_failed;
    const char* error_block;     // short-read message: with or without the descriptor
    int open_status;
    int read_status;
    int mismatch_status;
};

const reader_kind sequential_read = {
    read_order::sequential, WORKER_READ, true, true, "Child_%d_rol.dat", "Read test start: ",
    "Read test finished: ", "Read unlock failed. %d\n", "\nError reading block %lld, fd= %d\n",
    EXIT_WORKER_READ_OPEN, EXIT_WORKER_READ, EXIT_WORKER_READ_MISMATCH};
const reader_kind sequential_reread = {
    read_order::sequential, WORKER_REREAD, true, true, "Child_%d_rrol.dat", "Reread test start: ",
    "Reread test finished: ", "Read unlock failed. %d\n", "\nError reading block %lld, fd= %d\n",
    EXIT_WORKER_REREAD_OPEN, EXIT_WORKER_REREAD, EXIT_WORKER_REREAD_MISMATCH};
const reader_kind backward_read = {
    read_order::backward, WORKER_REVERSE_READ, false, false, "Child_%d_revol.dat",
    "Reverse read start: ", "Reverse read finished: ", "Read unlock failed %d\n",
    "\nError reading block %lld\n", EXIT_WORKER_REVERSE_OPEN, EXIT_WORKER_REVERSE_READ,
    EXIT_WORKER_REVERSE_MISMATCH};
const reader_kind stride_read = {
    read_order::stride, WORKER_STRIDE_READ, false, false, "Child_%d_strol.dat",
    "Stride test start: ", "Stride test finished: ", "Read unlock failed %d\n",
    "\nError reading block %lld, fd= %d\n", EXIT_WORKER_STRIDE_OPEN, EXIT_WORKER_STRIDE_READ,
    EXIT_WORKER_STRIDE_MISMATCH};

// A reader's file, buffer, mapping and logs, all made ready before the start line.
struct reader_setup {
    long long slot = 0;
    char* buf = nullptr;
    child_status_record* record = nullptr;
    char name[NAME_BYTES] = {};
    int fd = -1;
    int unbuffered_fd = -1;    // the -+U descriptor beside a plain one, or -1
    long long file_bytes = 0;  // what the file holds (the telemetry size with -Y)
    long long mapped_bytes = 0;
    char* mapping = nullptr;
    FILE* latency_log = nullptr;
    FILE* event_log = nullptr;
    FILE* traj = nullptr;
    bool unbuffered_disrupt = false;
};

// What the record loop leaves for the result.
struct reader_counts {
    long long kilos = 0;
    long long completed = 0;
    double compute_total = 0;
};

// With -+U the transfers of some readers go through the unbuffered descriptor; the others keep
// a plain descriptor and open the unbuffered one beside it.
int open_reader_file(const reader_kind& kind, const char* name, int& unbuffered_fd)
{
    int fd;
    if (unbuffered && kind.unbuffered_transfers) {
        fd = unbuffered_open(name, 0);
        if (fd >= 0)
            lseek(fd, 0, SEEK_SET);
    } else {
        fd = open_test_file(name, O_RDONLY | (oflag ? O_SYNC : 0), 0);
        if (fd >= 0 && unbuffered)
            unbuffered_fd = unbuffered_open(name, 0);
    }
    if (fd < 0) {
        report_error(name);
        worker_setup_failure(kind.open_status);
    }
    return fd;
}

void prepare_reader(const reader_kind& kind, long long argument, reader_setup& r)
{
    bound_client_records(argument);
    r.file_bytes = shared_numrecs64() * shared_reclen();
    bool telemetry = kind.telemetry && r_traj_flag;
    if (telemetry) {
        r.file_bytes = r_traj_fsize;
        set_shared_numrecs64(r_traj_ops);
    }
    publish_file_bytes(r.file_bytes);
    r.slot = worker_slot(argument);
    r.buf = worker_buffer(r.slot);
    r.record = status_record(r.slot);
    worker_file_name(r.slot, r.name);

    r.fd = open_reader_file(kind, r.name, r.unbuffered_fd);
    r.mapped_bytes = shared_numrecs64() * shared_reclen();
    r.mapping = mmapflag ? initfile(r.fd, r.mapped_bytes, 0, PROT_READ) : nullptr;
    r.record->throughput = 0;
    r.record->actual = 0;
    r.latency_log =
        Q_flag ? open_latency_log(kind.latency_log, r.slot, single_latency_header) : nullptr;
    r.event_log = open_event_log(r.slot, kind.start_text);
    r.traj = telemetry ? open_r_traj() : nullptr;
    if (fetchon)
        fetchit(r.buf, shared_reclen());
    // An unbuffered descriptor takes only aligned whole-record reads, so its disturbance reads
    // into an area of its own, made ready here rather than inside the timed span.
    r.unbuffered_disrupt = disrupt_flag && unbuffered && kind.unbuffered_transfers;
    if (r.unbuffered_disrupt)
        reserve_disrupt_area(shared_reclen());
    if (engine_in_use())
        engine_prepare_worker(r.fd, shared_reclen());
}

// The backward reader starts at the last record, inside the timed span, and takes its file
// lock only then; returns that record's offset.
long long position_at_last_record(const reader_setup& r)
{
    long long offset = (shared_numrecs64() - 1) * shared_reclen();
    if (r.mapping == nullptr) {
        if (check_filename(r.name)) {
            if (lseek(r.fd, -shared_reclen(), SEEK_END) < 0)
                worker_seek_failed(EXIT_WORKER_REVERSE_SEEK_END);
        } else if (lseek(r.fd, offset, SEEK_SET) < 0) {
            worker_seek_failed(EXIT_WORKER_REVERSE_SEEK_START);
        }
    }
    if (file_lock && mylockf(r.fd, 1, 1) != 0)
        printf("File lock for read failed. %d\n", errno);
    return offset;
}

[[noreturn]] void reader_read_failed(const reader_kind& kind, const reader_setup& r, long long i)
{
    if (kind.order == read_order::backward)
        print_keeping_errno(kind.error_block, i);
    else
        print_keeping_errno(kind.error_block, i, r.fd);
    report_error("read");
    worker_io_failure(r.slot, r.name, kind.read_status);
}

// After a record of the backward or stride order: the place of the next one.
inline void step_to_next_record(const reader_kind& kind, int fd, bool mapped, long long& offset,
                                long long& wraps)
{
    if (kind.order == read_order::backward) {
        if (!mapped)
            lseek(fd, -2 * shared_reclen(), SEEK_CUR);  // fails harmlessly after the first record
        offset -= shared_reclen();
    } else if (kind.order == read_order::stride) {
        long long wraps_before = wraps;
        long long next =
            stride_next_record(offset / shared_reclen(), wraps, shared_numrecs64(), stride) *
            shared_reclen();
        bool wrap = wraps != wraps_before;
        offset = next;
        if (!mapped && lseek(fd, next, SEEK_SET) < 0)
            worker_seek_failed(wrap ? EXIT_WORKER_STRIDE_WRAP_SEEK : EXIT_WORKER_STRIDE_SEEK);
    }
}

// With --engine io_uring the engine moves the records, up to iodepth in flight.
reader_counts engine_read_loop(const reader_kind& kind, const reader_setup& r, long long offset,
                               float compute_delay)
{
    auto short_read = [&](long long i) { reader_read_failed(kind, r, i); };
    auto mismatch = [&] { worker_io_failure(r.slot, r.name, kind.mismatch_status); };
    engine_step<void(long long)> on_short_read(short_read);
    engine_step<void()> on_mismatch(mismatch);
    engine_order order = kind.order == read_order::sequential ? engine_order::sequential
                         : kind.order == read_order::backward ? engine_order::backward
                                                              : engine_order::stride;
    engine_reader reader{r.fd,          r.slot,
                         order,         offset,
                         r.unbuffered_disrupt, r.latency_log,
                         kind.order == read_order::sequential, &on_short_read,
                         &on_mismatch};
    engine_counts counts = engine_reader_records(reader, compute_delay);
    return {counts.kilos, counts.completed, counts.compute_total};
}

// The timed record loop, from offset, until every record is read or the stop byte goes up.
reader_counts read_records(const reader_kind& kind, const reader_setup& r, long long offset,
                           float& compute_delay)
{
    if (engine_in_use())
        return engine_read_loop(kind, r, offset, compute_delay);
    const int fd = r.fd;
    const long long slot = r.slot;
    const char* const mapping = r.mapping;
    char* const buf = r.buf;
    FILE* const traj = r.traj;
    FILE* const latency_log = r.latency_log;
    const bool unbuffered_disrupt = r.unbuffered_disrupt;
    reader_counts counts;
    long long wraps = 0;
    long long lock_offset = 0;
    for (long long i = 0; i < shared_numrecs64(); i++) {
        if (disrupt_flag && i % 100 == 0) {
            if (unbuffered_disrupt)
                disruptw(fd);
            else
                disrupt(fd);
        }
        if (traj != nullptr) {
            long long size;
            offset = get_traj(traj, &size, &compute_delay, 0);
            set_shared_reclen(size);
            lseek(fd, offset, SEEK_SET);
        } else if (kind.order == read_order::sequential) {
            offset = i * shared_reclen();
        }
        long long log_offset = 0;
        // A mapped file's descriptor never moves from 0: its log shows the record's offset.
        if (Q_flag)
            log_offset = mapping != nullptr ? offset : lseek(fd, 0, SEEK_CUR);
        if (rlocking) {
            lock_offset = lseek(fd, 0, SEEK_CUR);
            mylockr(fd, 1, 1, lock_offset, shared_reclen());
        }
        if (compute_flag)
            counts.compute_total += do_compute(compute_delay);
        if (stop_raised())
            break;
        if (purge)
            purgeit(buf, shared_reclen());
        double before = Q_flag ? time_so_far() : 0;
        const double op_start = worker_latency_start();
        long long done = get_record(fd, mapping, offset, buf, shared_reclen());
        worker_latency_end(slot, op_start, shared_reclen());
        if (done != shared_reclen()) {
            if (stop_raised())
                break;
            reader_read_failed(kind, r, i);
        }
        long long record_number =
            kind.order == read_order::sequential ? i : offset / shared_reclen();
        if (verify &&
            verify_buffer(buf, shared_reclen(), record_number, shared_reclen(), pattern, sverify))
            worker_io_failure(r.slot, r.name, kind.mismatch_status);
        counts.completed++;
        counts.kilos += shared_reclen() / 1024;
        if (stop_raised())
            counts.kilos -= shared_reclen() / 1024;
        if (Q_flag)
            log_latency(latency_log, log_offset, before, shared_reclen());
        if (rlocking)
            mylockr(fd, 0, 1, lock_offset, shared_reclen());
        step_to_next_record(kind, fd, mapping != nullptr, offset, wraps);
    }
    return counts;
}

// The end of the timed span, the result, and the files and logs closed after it.
void finish_reader(const reader_kind& kind, const reader_setup& r, const reader_counts& counts,
                   const worker_span& span)
{
    if (file_lock && mylockf(r.fd, 0, 1) != 0)
        printf(kind.unlock_failed, errno);
    end_file_in_span(r.fd, r.mapping, r.mapped_bytes);
    double elapsed = worker_elapsed(span.start, counts.compute_total);
    double count = static_cast<double>(counts.kilos);
    if (OPS_flag)
        count = kind.order == read_order::sequential
                    ? static_cast<double>(counts.completed)
                    : static_cast<double>(counts.kilos * 1024 / shared_reclen());
    store_result(r.record, count, elapsed);
    raise_stop_after_loop();
    report_result(r.record, kind.code, span);
    end_file_after_span(r.fd, r.mapping, r.file_bytes);
    if (r.unbuffered_fd >= 0)
        close(r.unbuffered_fd);
    close_worker_logs(r.latency_log, r.traj, r.event_log, kind.finish_text);
}

long long run_reader(const reader_kind& kind, long long argument)
{
    float compute_delay = compute_flag ? compute_time : 0;
    reader_setup r;
    prepare_reader(kind, argument, r);

    wait_at_start_line(r.slot);

    bool lock_before_start = kind.order != read_order::backward;
    if (lock_before_start && file_lock && mylockf(r.fd, 1, 1) != 0)
        printf("File lock for read failed. %d\n", errno);
    worker_span span = start_worker_span();
    if (r.traj != nullptr)
        rewind(r.traj);
    long long offset = kind.order == read_order::backward ? position_at_last_record(r) : 0;
    reader_counts counts = read_records(kind, r, offset, compute_delay);
    finish_reader(kind, r, counts, span);
    return finish_worker();
}

}  // namespace

long long thread_read_test(long long slot)
{
    return run_reader(sequential_read, slot);
}

long long thread_rread_test(long long slot)
{
    return run_reader(sequential_reread, slot);
}

long long thread_reverse_read_test(long long slot)
{
    return run_reader(backward_read, slot);
}

long long thread_stride_read_test(long long slot)
{
    return run_reader(stride_read, slot);
}
