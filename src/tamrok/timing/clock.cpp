// The wall clock (monotonic, or the remote time server when one is configured), the CPU time of
// the process, and the one-time measurement of both clocks' resolutions. The clock readers are
// called around every record of a timed pass, so they allocate nothing.
#include "timing/timing.h"

#include <ctime>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/times.h>

#include "run/run.h"
#include "run/settings.h"

double time_res = 0;
double cputime_res = 0;

namespace {

constexpr int resolution_samples = 10;

bool time_server_configured()
{
    return pit_hostname[0] != '\0';
}

// The server's clock counts from the epoch like the local time of day, so a failed reading
// falls back to the latter and intervals stay near the truth.
void local_time_of_day(long long* seconds, long long* microseconds)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    *seconds = tv.tv_sec;
    *microseconds = tv.tv_usec;
}

timespec monotonic_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

}  // namespace

double time_so_far()
{
    if (time_server_configured()) {
        long long seconds = 0;
        long long microseconds = 0;
        if (pit_gettimeofday(&seconds, &microseconds) == -1) {
            report_error("pit_gettimeofday");
            local_time_of_day(&seconds, &microseconds);
        }
        return static_cast<double>(seconds) + static_cast<double>(microseconds) * 1e-6;
    }
    timespec now = monotonic_now();
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double time_so_far1()
{
    if (time_server_configured()) {
        long long seconds = 0;
        long long microseconds = 0;
        if (pit_gettimeofday(&seconds, &microseconds) == -1)
            local_time_of_day(&seconds, &microseconds);
        return static_cast<double>(seconds) * 1000000.0 + static_cast<double>(microseconds);
    }
    timespec now = monotonic_now();
    return static_cast<double>(now.tv_sec) * 1000000.0 + static_cast<double>(now.tv_nsec) / 1000.0;
}

double cputime_so_far()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        report_error("getrusage");
        return 0;
    }
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double utime_so_far()
{
    tms ticks{};
    times(&ticks);
    return static_cast<double>(static_cast<unsigned int>(ticks.tms_utime));
}

double stime_so_far()
{
    tms ticks{};
    times(&ticks);
    return static_cast<double>(static_cast<unsigned int>(ticks.tms_stime));
}

double measure_resolution(double (*clock_us)())
{
    clock_us();
    clock_us();
    double smallest = 0;
    for (int counted = 0; counted < resolution_samples;) {
        double start = clock_us();
        double finish = clock_us();
        double step = finish - start;
        if (step == 0)
            continue;
        if (counted == 0 || step < smallest)
            smallest = step;
        counted++;
    }
    return smallest / 1000000.0;
}

void get_resolution()
{
    time_res = measure_resolution(time_so_far1);
}

void get_rusage_resolution()
{
    cputime_so_far();
    cputime_so_far();
    delay = 0;
    for (;;) {
        double start = cputime_so_far();
        for (long long i = 0; i < delay; i++)
            asm volatile("" ::: "memory");  // keeps the empty loop from being optimised away
        double finish = cputime_so_far();
        if (finish != start) {
            cputime_res = finish - start;
            return;
        }
        delay++;
    }
}
