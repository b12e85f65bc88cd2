// Timing and CPU accounting: the wall clock, CPU time, the measured resolutions, the per-pass
// time store of the CPU reports, the compute delay and the short sleep of the barriers.
#pragma once

#include "harness/latency.h"

#include "run/settings.h"

#include <ctime>

// ---- Measured once at start-up ----
extern double time_res;     // seconds; wall-clock resolution, subtracted from every interval
extern double cputime_res;  // seconds; CPU-time resolution (-+u); smaller differences count as 0

// ---- Per result slot (same column/row as report_array) ----
struct runtime_entry {
    float walltime;  // seconds of the pass
    float cputime;   // CPU seconds of the pass
    float cpuutil;   // percent
};
extern runtime_entry runtimes[MAX_X][MAX_Y];

// ---- Clocks ----
double time_so_far();     // wall clock, seconds (monotonic, or the remote time server)
double time_so_far1();    // the same clock in microseconds
double cputime_so_far();  // user + system CPU seconds of this process
double utime_so_far();    // user CPU of this process in clock ticks
double stime_so_far();    // system CPU of this process in clock ticks
// Sets time_res. A time server whose readings do not move within the bounds below is given up
// (see abandon_time_server) and the local clock is measured instead.
void get_resolution();
// The measurement behind get_resolution over any microsecond clock: the smallest step of 10
// back-to-back pairs of readings that moved forward (pairs that read the same value, or go
// back, are not counted), in seconds. Bounded: after RESOLUTION_TRIES pairs or
// RESOLUTION_SECONDS of local time it returns the smallest step seen, 0 when none moved.
constexpr int RESOLUTION_TRIES = 1000;
constexpr double RESOLUTION_SECONDS = 2.0;
double measure_resolution(double (*clock_us)());
void get_rusage_resolution();   // sets cputime_res (and delay)

// ---- Intervals of a timed span (single-stream passes, worker spans, the driver's phase) ----
// Seconds from start to now less time_res and compute_total (the -J delays). An interval under a
// microsecond is taken as time_res and floored is set, so the caller can note it.
double interval_since(double start, double compute_total, bool& floored);
// Notes a floored interval of a span over record_bytes records for the end-of-run warning
// (res_prob, rec_prob). Not for worker threads: they keep their own note, merged after the join.
void note_floored_interval(long long record_bytes);

// 0 for a wall time of 0 or less, else 100 * cputime / walltime (a negative cputime counts as 0).
double cpu_util(double cputime, double walltime);
// Stores the times of a pass in runtimes[current_x][current_y]; call right before store_value.
void store_times(double walltime, double cputime);
// Busy-waits the given seconds (0.0 returns at once); returns the seconds actually spent.
float do_compute(float seconds);
// Sleeps n microseconds.
void Poll(long long n);

// The whole seconds of a wall-clock reading as the 32-bit base_time: truncated, then reduced to
// its low 32 bits, so a clock past 2^31 s (a time server in 2038) wraps instead of overflowing.
int base_time_of(double seconds);

// ---- Remote time service ----
// A connect, and a whole reply, each take at most this long (milliseconds).
constexpr int TIME_SERVER_LIMIT_MS = 1000;
// The configured server is in use: named by -+H and not given up.
bool time_server_in_use();
// Gives up the configured server for the rest of the run, with one line on standard error
// naming it and why ("no complete reply within 1 s", ...); the clock then reads the local time
// of day, which the failed readings already fall back to.
void abandon_time_server(const char* why);
// Fills seconds/microseconds from the time server named by pit_hostname/pit_service, or from
// the local time of day when pit_hostname is empty; 0 on success, -1 on failure (messages on
// standard error). Every reading opens and closes its own TCP connection.
int pit_gettimeofday(long long* seconds, long long* microseconds);
// The same against an explicit server; an empty host reads the local time of day.
int pit_gettimeofday(long long* seconds, long long* microseconds, const char* host,
                     const char* service);
// One exchange on a connected socket: asks "Are you there?" and reads the server's time in
// decimal microseconds, up to its newline or the server's close. 0 on success; -1 with errno
// ETIMEDOUT when no complete reply came within TIME_SERVER_LIMIT_MS, EPROTO when the reply is
// missing or not a reading (see parse_time_reply), else the failed call's error.
int pit(int socket, long long* seconds, long long* microseconds);
// A reply is a reading when it is one whole decimal number (blanks around it and a line end
// allowed), not negative and within 64 bits: no sign, no junk after the digits, no saturation.
bool parse_time_reply(const char* reply, long long* value);

// The local monotonic clock in seconds, never the time server of -+H (whose readings cost two
// network exchanges): for what times no pass, such as the progress estimates.
inline double local_clock()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
// The clock of --latency: the local one, which would not slow the very records it times.
inline double latency_clock()
{
    return local_clock();
}

