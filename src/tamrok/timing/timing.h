// Timing and CPU accounting: the wall clock, CPU time, the measured resolutions, the per-pass
// time store of the CPU reports, the compute delay and the short sleep of the barriers.
#pragma once

#include "run/settings.h"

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
void get_resolution();          // sets time_res
// The measurement behind get_resolution over any microsecond clock: the smallest non-zero step
// of 10 back-to-back pairs of readings (pairs that read the same value are not counted), in
// seconds.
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

// ---- Remote time service ----
// Fills seconds/microseconds from the time server named by pit_hostname/pit_service, or from
// the local time of day when pit_hostname is empty; 0 on success, -1 on failure (messages on
// standard error). Every reading opens and closes its own TCP connection.
int pit_gettimeofday(long long* seconds, long long* microseconds);
// The same against an explicit server; an empty host reads the local time of day.
int pit_gettimeofday(long long* seconds, long long* microseconds, const char* host,
                     const char* service);
// One exchange on a connected socket: asks "Are you there?" and reads the server's time in
// decimal microseconds. 0 on success; -1 (errno set) when the reply is missing or no number.
int pit(int socket, long long* seconds, long long* microseconds);
