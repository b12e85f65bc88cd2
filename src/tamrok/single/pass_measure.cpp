// The shared I/O helpers of a timed pass, used by the single-stream tests and the throughput
// workers: CPU accounting, the corrected elapsed time, the rate in the unit of the run, the store
// of a result, one record's transfer (EINTR retried), the page-widened msync of a mapped record,
// the mapped-size limit, and the synchronisation and closing of the test file.
#include "single/single.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/report.h"
#include "run/run.h"
#include "run/settings.h"
#include "timing/timing.h"

void pass_cpu_begin(pass_cpu& cpu)
{
    if (!cpuutilflag) return;
    cpu.wall_start = time_so_far();
    cpu.cpu_start = cputime_so_far();
}

void pass_cpu_end(pass_cpu& cpu)
{
    if (!cpuutilflag) return;
    cpu.cputime = cputime_so_far() - cpu.cpu_start;
    if (cpu.cputime < cputime_res) cpu.cputime = 0.0;
    cpu.walltime = time_so_far() - cpu.wall_start;
    if (cpu.walltime < cpu.cputime) cpu.walltime = cpu.cputime;
}

double pass_elapsed(double start, double compute_total, long long record_bytes)
{
    bool floored = false;
    double elapsed = interval_since(start, compute_total, floored);
    if (floored) note_floored_interval(record_bytes);
    note_coarse_clock(elapsed);
    results_pass_timed(elapsed);
    return elapsed;
}

long long pass_rate(double elapsed, long long bytes, long long ops)
{
    // A resolution of 0 (a clock that never ticked twice) would divide by zero below.
    if (elapsed <= 0.0) return 0;
    if (MS_flag) {
        if (ops == 0) return 0;
        return static_cast<long long>(static_cast<unsigned long long>(elapsed / ops * 1000000.0));
    }
    if (OPS_flag) return static_cast<long long>(static_cast<unsigned long long>(ops / elapsed));
    return static_cast<long long>(static_cast<unsigned long long>(bytes / elapsed) >> 10);
}

void store_pass(const pass_cpu& cpu, long long rate)
{
    if (cpuutilflag) store_times(cpu.walltime, cpu.cputime);
    results_pass_stored(rate, cpu.walltime, cpu.cputime);
    store_value(rate);
}

void rest_after_pass()
{
    if (restf) sleep(static_cast<unsigned>(rest_val));
}

void sync_mapped_record(char* map, long long offset, long long record_bytes)
{
    if (mmapnsflag || (!mmapasflag && !mmapssflag)) return;
    long long first_page = offset - offset % page_size;
    size_t length = static_cast<size_t>(offset + record_bytes - first_page);
    msync(map + first_page, length, mmapssflag ? MS_SYNC : MS_ASYNC);
}

int flush_test_file(int fd, char* map, long long filebytes)
{
    if (map != nullptr) return msync(map, static_cast<size_t>(filebytes), MS_SYNC);
    return fsync(fd);
}

void end_file_in_span(int fd, char* map, long long filebytes)
{
    if (include_flush) flush_test_file(fd, map, filebytes);
    if (include_close) {
        if (map != nullptr) mmap_end(map, filebytes);
        close(fd);
    }
}

void end_file_after_span(int fd, char* map, long long filebytes)
{
    if (include_close) return;
    flush_test_file(fd, map, filebytes);
    if (map != nullptr) mmap_end(map, filebytes);
    close(fd);
}

ssize_t read_record(int fd, char* buf, long long length)
{
    ssize_t got;
    do {
        got = read(fd, buf, static_cast<size_t>(length));
    } while (got == -1 && errno == EINTR);
    return got;
}

ssize_t write_record(int fd, const char* buf, long long length)
{
    ssize_t written;
    do {
        written = write(fd, buf, static_cast<size_t>(length));
    } while (written == -1 && errno == EINTR);
    return written;
}

long long mapped_file_limit(int fd, long long filebytes)
{
    struct stat status{};
    if (fstat(fd, &status) != 0) return filebytes;
    return status.st_size < filebytes ? static_cast<long long>(status.st_size) : filebytes;
}

char* map_for_pass(int fd, long long filebytes, int prot, long long& map_limit)
{
    char* map = mmapflag ? initfile(fd, filebytes, 0, prot) : nullptr;
    map_limit = map != nullptr ? mapped_file_limit(fd, filebytes) : 0;
    return map;
}
