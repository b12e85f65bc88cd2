// The reader workers of throughput mode: sequential read and re-read, backward read and stride
// read of the file the initial writer left. Every reader checks each record against the data
// pattern and leaves its loop as soon as the stop byte goes up.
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

long long run_reader(const reader_kind& kind, long long argument)
{
    float compute_delay = compute_flag ? compute_time : 0;
    long long file_bytes = shared_numrecs64() * shared_reclen();
    bool telemetry = kind.telemetry && r_traj_flag;
    if (telemetry) {
        file_bytes = r_traj_fsize;
        set_shared_numrecs64(r_traj_ops);
    }
    publish_file_bytes(file_bytes);
    long long slot = worker_slot(argument);
    char* buf = worker_buffer(slot);
    child_status_record* record = status_record(slot);
    char name[NAME_BYTES];
    worker_file_name(slot, name);

    int fd;
    int unbuffered_fd = -1;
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
    long long mapped_bytes = shared_numrecs64() * shared_reclen();
    char* mapping = mmapflag ? initfile(fd, mapped_bytes, 0, PROT_READ) : nullptr;
    record->throughput = 0;
    record->actual = 0;
    FILE* latency_log =
        Q_flag ? open_latency_log(kind.latency_log, slot, single_latency_header) : nullptr;
    FILE* event_log = open_event_log(slot, kind.start_text);
    FILE* traj = telemetry ? open_r_traj() : nullptr;
    if (fetchon)
        fetchit(buf, shared_reclen());
    // An unbuffered descriptor takes only aligned whole-record reads, so its disturbance reads
    // into an area of its own, made ready here rather than inside the timed span.
    bool unbuffered_disrupt = disrupt_flag && unbuffered && kind.unbuffered_transfers;
    if (unbuffered_disrupt)
        reserve_disrupt_area(shared_reclen());

    wait_at_start_line(slot);

    bool lock_before_start = kind.order != read_order::backward;
    if (lock_before_start && file_lock && mylockf(fd, 1, 1) != 0)
        printf("File lock for read failed. %d\n", errno);
    worker_span span = start_worker_span();
    if (traj != nullptr)
        rewind(traj);

    long long offset = 0;  // the record's place in the file
    if (kind.order == read_order::backward) {
        offset = (shared_numrecs64() - 1) * shared_reclen();
        if (mapping == nullptr) {
            if (check_filename(name)) {
                if (lseek(fd, -shared_reclen(), SEEK_END) < 0)
                    worker_seek_failed(EXIT_WORKER_REVERSE_SEEK_END);
            } else if (lseek(fd, offset, SEEK_SET) < 0) {
                worker_seek_failed(EXIT_WORKER_REVERSE_SEEK_START);
            }
        }
        if (file_lock && mylockf(fd, 1, 1) != 0)
            printf("File lock for read failed. %d\n", errno);
    }

    long long kilos = 0;
    long long completed = 0;
    long long wraps = 0;
    double compute_total = 0;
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
            compute_total += do_compute(compute_delay);
        if (stop_raised())
            break;
        if (purge)
            purgeit(buf, shared_reclen());
        double before = Q_flag ? time_so_far() : 0;
        const double op_start = worker_latency_start();
        long long done = get_record(fd, mapping, offset, buf, shared_reclen());
        worker_latency_end(slot, op_start);
        if (done != shared_reclen()) {
            if (stop_raised())
                break;
            if (kind.order == read_order::backward)
                print_keeping_errno(kind.error_block, i);
            else
                print_keeping_errno(kind.error_block, i, fd);
            report_error("read");
            worker_io_failure(slot, name, kind.read_status);
        }
        long long record_number =
            kind.order == read_order::sequential ? i : offset / shared_reclen();
        if (verify &&
            verify_buffer(buf, shared_reclen(), record_number, shared_reclen(), pattern, sverify))
            worker_io_failure(slot, name, kind.mismatch_status);
        completed++;
        kilos += shared_reclen() / 1024;
        if (stop_raised())
            kilos -= shared_reclen() / 1024;
        if (Q_flag)
            log_latency(latency_log, log_offset, before, shared_reclen());
        if (rlocking)
            mylockr(fd, 0, 1, lock_offset, shared_reclen());

        if (kind.order == read_order::backward) {
            if (mapping == nullptr)
                lseek(fd, -2 * shared_reclen(),
                      SEEK_CUR);  // fails harmlessly after the first record
            offset -= shared_reclen();
        } else if (kind.order == read_order::stride) {
            long long wraps_before = wraps;
            long long next =
                stride_next_record(offset / shared_reclen(), wraps, shared_numrecs64(), stride) *
                shared_reclen();
            bool wrap = wraps != wraps_before;
            offset = next;
            if (mapping == nullptr && lseek(fd, next, SEEK_SET) < 0)
                worker_seek_failed(wrap ? EXIT_WORKER_STRIDE_WRAP_SEEK : EXIT_WORKER_STRIDE_SEEK);
        }
    }

    if (file_lock && mylockf(fd, 0, 1) != 0)
        printf(kind.unlock_failed, errno);
    end_file_in_span(fd, mapping, mapped_bytes);
    double elapsed = worker_elapsed(span.start, compute_total);
    double count = static_cast<double>(kilos);
    if (OPS_flag)
        count = kind.order == read_order::sequential
                    ? static_cast<double>(completed)
                    : static_cast<double>(kilos * 1024 / shared_reclen());
    store_result(record, count, elapsed);
    raise_stop_after_loop();
    report_result(record, kind.code, span);
    end_file_after_span(fd, mapping, file_bytes);
    if (unbuffered_fd >= 0)
        close(unbuffered_fd);
    close_worker_logs(latency_log, traj, event_log, kind.finish_text);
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
