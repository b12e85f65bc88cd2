// The stone-wall by time of the throughput phases: the time byte beside the stop byte (in the
// status region for worker processes, in the process for worker threads and cluster clients),
// the phase's deadline, and the records the phases after a cut-short initial write cover.
#include "throughput/phase_limit.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "harness/deadline_timer.h"
#include "run/run.h"
#include "run/time_limit.h"
#include "throughput/throughput.h"

namespace {

char thread_time_byte = 0;
bool limit_hit = false;

// Worker processes share the byte after the stop byte; threads and clients have their own.
char* time_byte()
{
    return stop_flag == &stoptime ? &thread_time_byte : stop_flag + 1;
}

void raise_time_stop()
{
    std::atomic_ref<char>(*time_byte()).store(1, std::memory_order_relaxed);
    set_stop_byte(1);
}

}  // namespace

void phase_limit_arm()
{
    limit_hit = false;
    if (!time_limit_set()) return;
    std::atomic_ref<char>(*time_byte()).store(0, std::memory_order_relaxed);
    deadline_arm(time_limit_s, raise_time_stop);
}

void phase_limit_disarm()
{
    if (!time_limit_set()) return;
    limit_hit = deadline_disarm();
    // Every worker of the phase has ended: none looks at the byte until the next release.
    std::atomic_ref<char>(*time_byte()).store(0, std::memory_order_relaxed);
}

bool phase_limit_hit()
{
    return limit_hit;
}

bool phase_time_up()
{
    return std::atomic_ref<char>(*time_byte()).load(std::memory_order_relaxed) != 0;
}

void writer_stopped_at_limit(long long slot, int fd, long long records, long long record_bytes)
{
    status_record(slot)->limit_records = records;
    // A mapped writer extended its file to the whole size first.
    if (fd >= 0 && ftruncate(fd, records * record_bytes) != 0) report_error("ftruncate");
}

void settle_written_records()
{
    if (!time_limit_set()) return;
    long long fewest = numrecs64;
    for (long long slot = 0; slot < num_child; slot++) {
        long long wrote = status_record(slot)->limit_records;
        if (wrote >= 0 && wrote < fewest) fewest = wrote;
    }
    numrecs64 = fewest;
}

void bound_client_records(long long argument)
{
    if (!time_limit_set() || !in_cluster_client()) return;
    char name[NAME_BYTES];
    worker_file_name(worker_slot(argument), name);
    int fd = open(name, O_RDONLY);
    if (fd < 0) return;  // the worker's own open reports it
    set_shared_numrecs64(file_records_written(fd, shared_numrecs64(), shared_reclen()));
    close(fd);
}
