// --time-limit S: every timed pass and throughput phase stops S seconds after its start. A
// timer thread (harness/deadline_timer.h) raises a flag at the deadline; a record loop reads it
// once per record (one relaxed load, no clock). What a pass cut short leaves is what the passes
// after it work on: a creating write that stops early leaves a file of the records written, and
// every pass that follows covers those records only.
#pragma once

#include <atomic>

// ---- The setting ----
constexpr double TIME_LIMIT_MAX_S = 86400;
extern double time_limit_s;  // seconds; 0 without --time-limit
inline bool time_limit_set()
{
    return time_limit_s > 0;
}
// --time-limit's operand; a bad one ends the run with EXIT_TIME_LIMIT (the combinations a limit
// cannot take are refused with the other checks, start/checks.cpp).
void time_limit_operand(const char* text);

// ---- A single-stream pass ----
extern std::atomic<bool> pass_time_up_flag;
// Arms the pass's deadline (nothing without a limit); call right before the pass's clock starts.
void pass_limit_arm();
// In the record loop, before each record: the deadline has passed.
inline bool pass_time_up()
{
    return pass_time_up_flag.load(std::memory_order_relaxed);
}
// After the record loop: disarms, and keeps for the results file whether the pass stopped
// short of its planned records and what it did (bytes and records); returns whether it did stop
// short.
bool pass_limit_end(long long planned_records, long long records, long long bytes);
// What pass_limit_end kept, for the figure of the pass timed next (results_pass_timed), then
// forgotten.
struct pass_limit_outcome {
    bool limited = false;  // the run has a limit (the figure says so)
    bool hit = false;      // the pass stopped at the limit
    long long records = 0;
    long long bytes = 0;
};
pass_limit_outcome take_pass_limit_outcome();

// ---- What a cut-short creating write leaves ----
// A creating pass (the write test's first pass, the stream write's first pass) starts with
// written_file_start(); when it was cut short it says how many bytes it wrote, and the test
// file is cut to them (name: the test file).
void written_file_start();
void written_file_cut(const char* name, long long bytes);
// The records a pass that follows works on: records, or fewer when a creating write stopped
// short (never a record the file does not hold).
long long records_written(long long records, long long record_bytes);
// The same for a throughput worker's file, from its size (whole records); records without a
// limit, or when the file's size cannot be had.
long long file_records_written(int fd, long long records, long long record_bytes);
