// The random reader and writer of throughput mode, which visit every record of the slot's file
// once in a shuffled order, the mixed workload, which makes each slot a reader or a writer, and
// the cleanup worker, which removes the slot's file after the last phase.
//
// Each random worker owns its generator, seeded with the fixed key, so worker threads build the
// very visiting order a worker process builds, without drawing from one another's state.
#include "throughput/throughput.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "single/single.h"
#include "timing/timing.h"

namespace {

// The visiting order of numrecs64 records, or null (after the notice) when it cannot be had;
// the caller then draws each offset on its own.
long long* build_visiting_order(mt64_state& generator)
{
    init_by_array64(generator, random_order_key, 4);
    long long* order = static_cast<long long*>(malloc(sizeof(long long) * static_cast<size_t>(numrecs64)));
    if (order == nullptr) {
        fprintf(stderr, "Random uniqueness fallback.\n");
        return nullptr;
    }
    build_random_order(generator, order, numrecs64);
    return order;
}

}  // namespace

long long thread_ranread_test(long long argument)
{
    mt64_state generator;
    long long* order = build_visiting_order(generator);
    float compute_delay = compute_flag ? compute_time : 0;
    long long file_bytes = numrecs64 * reclen;
    publish_file_bytes(file_bytes);
    long long slot = worker_slot(argument);
    char* buf = worker_buffer(slot);
    child_status_record* record = status_record(slot);
    char name[NAME_BYTES];
    worker_file_name(slot, name);

    int fd = open_test_file(name, O_RDONLY | (oflag ? O_SYNC : 0), 0);
    if (fd < 0) {
        report_error(name);
        worker_setup_failure(EXIT_WORKER_RANDOM_OPEN);
    }
    int unbuffered_fd = unbuffered ? unbuffered_open(name, 0) : -1;
    char* mapping = mmapflag ? initfile(fd, file_bytes, 0, PROT_READ) : nullptr;
    record->throughput = 0;
    record->actual = 0;
    FILE* latency_log =
        Q_flag ? open_latency_log("Child_%d_randrol.dat", slot, single_latency_header) : nullptr;
    FILE* event_log = open_event_log(slot, "Random read start: ");
    if (fetchon)
        fetchit(buf, reclen);

    wait_at_start_line(slot);

    worker_span span = start_worker_span();
    init_by_array64(generator, random_order_key, 4);
    if (file_lock && mylockf(fd, 1, 1) != 0)
        printf("File lock for read failed. %d\n", errno);

    long long kilos = 0;
    double compute_total = 0;
    for (long long i = 0; i < numrecs64; i++) {
        if (compute_flag)
            compute_total += do_compute(compute_delay);
        if (stop_raised())
            break;
        if (purge)
            purgeit(buf, reclen);
        long long offset = order != nullptr
                               ? order[i] * reclen
                               : random_fallback_read_record(generator, numrecs64) * reclen;
        if (mapping == nullptr && lseek(fd, offset, SEEK_SET) < 0)
            worker_seek_failed(EXIT_WORKER_RANDOM_SEEK);
        if (rlocking)
            mylockr(fd, 1, 1, offset, reclen);
        double before = Q_flag ? time_so_far() : 0;
        const double op_start = worker_latency_start();
        long long done = get_record(fd, mapping, offset, buf, reclen);
        worker_latency_end(slot, op_start);
        if (done != reclen) {
            if (stop_raised())
                break;
            print_keeping_errno("\nError reading block at %lld\n", offset);
            report_error("ranread");
            worker_io_failure(slot, name, EXIT_WORKER_RANDOM_READ);
        }
        if (verify && verify_buffer(buf, reclen, offset / reclen, reclen, pattern, sverify))
            worker_io_failure(slot, name, EXIT_WORKER_RANDOM_MISMATCH);
        kilos += reclen / 1024;
        if (stop_raised())
            kilos -= reclen / 1024;
        if (Q_flag)
            log_latency(latency_log, offset, before, reclen);
        if (rlocking)
            mylockr(fd, 0, 1, offset, reclen);
    }

    if (file_lock && mylockf(fd, 0, 1) != 0)
        printf("Read unlock failed %d\n", errno);
    end_file_in_span(fd, mapping, file_bytes);
    double elapsed = worker_elapsed(span.start, compute_total);
    double count = OPS_flag ? static_cast<double>(kilos * 1024 / reclen) : static_cast<double>(kilos);
    store_result(record, count, elapsed);
    raise_stop_after_loop();
    report_result(record, WORKER_RANDOM_READ, span);
    end_file_after_span(fd, mapping, file_bytes);
    if (unbuffered_fd >= 0)
        close(unbuffered_fd);
    close_worker_logs(latency_log, nullptr, event_log, "Random read finished: ");
    free(order);
    return finish_worker();
}

long long thread_ranwrite_test(long long argument)
{
    mt64_state generator;
    long long* order = build_visiting_order(generator);
    float compute_delay = compute_flag ? compute_time : 0;
    long long filebytes = numrecs64 * reclen;
    long long slot = worker_slot(argument);
    char* buf = worker_buffer(slot);
    child_status_record* record = status_record(slot);
    char name[NAME_BYTES];
    worker_file_name(slot, name);

    lock_test_file_creation();
    int fd = open_test_file(name, O_RDWR | O_CREAT | write_open_flags(), 0640);
    unlock_test_file_creation();
    if (fd < 0)
        writer_open_failed(name);
    int unbuffered_fd = unbuffered ? unbuffered_open(name, 1) : -1;
    char* mapping = mmapflag ? initfile(fd, filebytes, 1, PROT_READ | PROT_WRITE) : nullptr;
    if (reclen < static_cast<long long>(cache_size))
        buf += (slot % (cache_size / reclen)) * reclen;
    if (fetchon)
        fetchit(buf, reclen);
    record->throughput = 0;
    record->actual = 0;

    wait_at_start_line(slot);
    record->throughput = 0;
    record->actual = 0;

    if (file_lock && mylockf(fd, 1, 0) != 0)
        printf("File lock for write failed. %d\n", errno);
    FILE* latency_log =
        Q_flag ? open_latency_log("Child_%d_randwol.dat", slot, single_latency_header) : nullptr;
    FILE* event_log = open_event_log(slot, "Random write start: ");
    bool fills = worker_fills_buffer();
    if (fills)
        fill_buffer(buf, reclen, pattern, sverify, 0);
    worker_span span = start_worker_span();

    long long kilos = 0;
    double compute_total = 0;
    bool frozen = false;
    auto freeze = [&](long long completed) {
        if (include_flush)
            flush_test_file(fd, mapping, filebytes);
        double elapsed = worker_elapsed(span.start, 0);
        double count = OPS_flag ? static_cast<double>(completed) : static_cast<double>(kilos);
        store_result(record, count, elapsed);
        frozen = true;
    };

    for (long long i = 0; i < numrecs64; i++) {
        if (compute_flag)
            compute_total += do_compute(compute_delay);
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
        if (fills)
            fill_buffer(buf, reclen, pattern, sverify, offset / reclen);
        if (!frozen && stop_raised())
            freeze(i);
        if (purge)
            purgeit(buf, reclen);
        if (Q_flag)
            before = time_so_far();
        const double op_start = worker_latency_start();
        long long done = put_record(fd, mapping, offset, buf, reclen);
        worker_latency_end(slot, op_start);
        if (done != reclen)
            complete_record_after_stop(slot, name, i, fd, mapping, offset, buf, reclen, done,
                                       frozen, freeze);
        if (rlocking)
            mylockr(fd, 0, 0, offset, reclen);
        if (Q_flag)
            log_latency(latency_log, offset, before, reclen);
        kilos += reclen / 1024;
        if (stop_raised())
            kilos -= reclen / 1024;
    }

    if (file_lock && mylockf(fd, 0, 0) != 0)
        printf("Write unlock failed. %d\n", errno);
    raise_stop_after_loop();
    end_file_in_span(fd, mapping, filebytes);
    if (!frozen) {
        double elapsed = worker_elapsed(span.start, compute_total);
        double count = OPS_flag ? static_cast<double>(numrecs64) : static_cast<double>(kilos);
        store_result(record, count, elapsed);
    }
    report_result(record, WORKER_RANDOM_WRITE, span);
    end_file_after_span(fd, mapping, filebytes);
    if (unbuffered_fd >= 0)
        close(unbuffered_fd);
    close_worker_logs(latency_log, nullptr, event_log, "Random write finished: ");
    free(order);
    return finish_worker();
}

int mix_slot_reads(long long slot)
{
    if (pct_read != 0)
        return slot < pct_read * num_child / 100;
    if (Kplus_flag)
        return slot + 1 <= Kplus_readers;
    return slot % 2 == 0;
}

long long thread_mix_test(long long argument)
{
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
    if (length >= 0 && length < NAME_BYTES && !no_unlink && check_filename(name))
        unlink(name);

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
