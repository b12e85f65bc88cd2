// The wall clock (monotonic, or the remote time server when one is configured), the CPU time of
// the process, and the one-time measurement of both clocks' resolutions. The clock readers are
// called around every record of a timed pass, so they allocate nothing.
#include "timing/timing.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

// Set once the configured server has been given up; read before every clock reading, also by
// worker threads.
std::atomic<bool> time_server_abandoned{false};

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

// One reading of the configured server; a failed one reads the local time of day. A server
// that answers too late, or with no reading, is given up: asking it again would cost the
// limit, or the same failure, on every later reading.
void server_reading(long long* seconds, long long* microseconds, bool report_failure)
{
    if (pit_gettimeofday(seconds, microseconds) == 0)
        return;
    int failure = errno;
    if (report_failure)
        report_error("pit_gettimeofday");
    if (failure == ETIMEDOUT)
        abandon_time_server("no answer within 1 s");
    else if (failure == EPROTO)
        abandon_time_server("its reply is not a time in microseconds");
    local_time_of_day(seconds, microseconds);
}

double monotonic_seconds()
{
    timespec now = monotonic_now();
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

bool time_server_in_use()
{
    return pit_hostname[0] != '\0' && !time_server_abandoned.load(std::memory_order_relaxed);
}

void abandon_time_server(const char* why)
{
    if (time_server_abandoned.exchange(true))
        return;
    fprintf(stderr, "tamrok: time server %s port %s: %s; the local clock is used instead\n",
            pit_hostname, pit_service, why);
}

int base_time_of(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= static_cast<double>(LLONG_MIN) ||
        seconds >= static_cast<double>(LLONG_MAX))
        return 0;
    auto whole = static_cast<uint64_t>(static_cast<long long>(seconds));
    return static_cast<int32_t>(static_cast<uint32_t>(whole));
}

double time_so_far()
{
    if (time_server_in_use()) {
        long long seconds = 0;
        long long microseconds = 0;
        server_reading(&seconds, &microseconds, true);
        return static_cast<double>(seconds) + static_cast<double>(microseconds) * 1e-6;
    }
    timespec now = monotonic_now();
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double time_so_far1()
{
    if (time_server_in_use()) {
        long long seconds = 0;
        long long microseconds = 0;
        server_reading(&seconds, &microseconds, false);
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
    double give_up = monotonic_seconds() + RESOLUTION_SECONDS;
    int counted = 0;
    for (int tries = 0; counted < resolution_samples && tries < RESOLUTION_TRIES; tries++) {
        double start = clock_us();
        double finish = clock_us();
        double step = finish - start;
        if (step > 0) {
            if (counted == 0 || step < smallest)
                smallest = step;
            counted++;
        }
        if (counted < resolution_samples && monotonic_seconds() > give_up)
            break;
    }
    return smallest / 1000000.0;
}

void get_resolution()
{
    bool server = time_server_in_use();
    double resolution = measure_resolution(time_so_far1);
    if (server && time_server_in_use() && resolution == 0)
        abandon_time_server("its readings do not move");
    // A server given up during the measurement left steps between its clock and ours.
    if (server && !time_server_in_use())
        resolution = measure_resolution(time_so_far1);
    time_res = resolution;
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
