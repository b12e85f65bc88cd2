// The offset/latency logs of -Q: the four single-stream files, their header and line formats
// (which the throughput workers' files share), and the telemetry progress counters the write
// and read tests keep.
#include "single/single.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"
#include "timing/timing.h"

FILE* wqfd = nullptr;
FILE* rwqfd = nullptr;
FILE* rqfd = nullptr;
FILE* rrqfd = nullptr;

long long w_traj_ops = 0, r_traj_ops = 0;
long long w_traj_ops_completed = 0, w_traj_bytes_completed = 0;
long long r_traj_ops_completed = 0, r_traj_bytes_completed = 0;

const char single_latency_header[] =
    "Offset in Kbytes   Latency in microseconds  Transfer size in bytes\n";
const char worker_latency_header[] =
    "Offset in Kbytes   Latency in microseconds Transfer size in bytes\n";

void open_latency_log(FILE*& log, const char* name, int status)
{
    if (log != nullptr) return;
    log = fopen_own_file(name, "a");
    if (log == nullptr) fatal(status, "Unable to open %s", name);
    fputs(single_latency_header, log);
}

namespace {

// The log's lines are written through its stream, whose error flag remembers a failed write
// until the end; the closing flush is the last write that can fail.
bool close_latency_log(FILE*& log, const char* name)
{
    if (log == nullptr) return true;
    bool failed = ferror(log) != 0;
    errno = 0;
    if (fclose(log) != 0) failed = true;
    log = nullptr;
    if (!failed) return true;
    int saved = errno;
    print_own_line("tamrok: the log %s could not be written%s%s; it is removed\n", name,
                   saved != 0 ? ": " : "", saved != 0 ? strerror(saved) : "");
    unlink(name);
    return false;
}

}  // namespace

int close_latency_logs()
{
    int lost = 0;
    lost += !close_latency_log(wqfd, "wol.dat");
    lost += !close_latency_log(rwqfd, "rwol.dat");
    lost += !close_latency_log(rqfd, "rol.dat");
    lost += !close_latency_log(rrqfd, "rrol.dat");
    return lost;
}

void latency_log_start(latency_ticks& ticks)
{
    ticks.utime = utime_so_far();
    ticks.stime = stime_so_far();
}

void latency_log_summary(FILE* log, const latency_ticks& ticks, double start)
{
    fprintf(log, "\nSystem time %10.3f User time %10.3f Real %10.3f  (seconds)\n",
            (stime_so_far() - ticks.stime) / sc_clk_tck, (utime_so_far() - ticks.utime) / sc_clk_tck,
            time_so_far() - start);
}

void latency_log_record(FILE* log, long long offset, double before, double after, long long bytes)
{
    fprintf(log, "%10.1lld %10.0f %10.1lld\n", offset / 1024, (after - before - time_res) * 1000000.0,
            bytes);
}
