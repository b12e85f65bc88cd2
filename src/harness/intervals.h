// The series of intervals of --interval, the same in both programs: per interval of the run's
// one clock, what a worker moved (bytes, or calls) and how many records (or calls) it took, and
// with --latency that interval's histogram in the fixed buckets of harness/latency.h, so that
// intervals merge exactly across workers, hosts and runs.
//
// A timer thread sleeps to absolute deadlines and stores the number of the interval the run is
// in (0 from the run's start) in one word of memory shared with the worker processes forked
// after it; a timed loop adds to the slot of that number: one load, no clock reading, no
// allocation, no lock. A record counts whole in the interval in which it ended, so the sums of
// a series equal what the pass counted exactly.
#pragma once

#include "harness/latency.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <string>

// ---- The setting ----
constexpr long long INTERVAL_MIN_NS = 100'000'000;     // --interval 100ms
constexpr long long INTERVAL_MAX_NS = 60'000'000'000;  // --interval 60s
// The interval's length in ns; 0: no series (the default).
extern long long interval_ns;
// "1s", "250ms", "2.5s" (a plain number is seconds) within 100ms..60s, into ns; false when not.
bool interval_operand(const char* text, long long& ns);

// ---- The clock ----
// Starts the timer (once; later calls do nothing): the run's interval 0 begins now. Before any
// series is prepared, in the process that forks the workers.
void intervals_start();
// The number of the interval the run is in; 0 before intervals_start.
extern std::atomic<unsigned>* interval_clock;
inline unsigned interval_now()
{
    return interval_clock->load(std::memory_order_relaxed);
}
// CLOCK_MONOTONIC seconds at the start of interval 0 (the run's start on the series' clock).
double intervals_origin();
// CLOCK_MONOTONIC seconds now: the clock of intervals_origin, for a round trip that places one
// host's series on another's clock.
double intervals_clock_now();

// ---- A worker's series ----
// A series counts this many intervals from its start; what ends later counts in the last one
// (the document says so). Only the first INTERVAL_LATENCY_CAPACITY of them keep histograms: a
// histogram is 16 KB of address space, touched only where operations land.
constexpr unsigned INTERVAL_CAPACITY = 1u << 16;
constexpr unsigned INTERVAL_LATENCY_CAPACITY = 1u << 12;
struct interval_counts {
    unsigned long long amount;   // bytes (or calls)
    unsigned long long records;  // records (or calls)
};
struct interval_series {
    unsigned first = 0;                     // the run's interval its slot 0 counts
    interval_counts* counts = nullptr;      // INTERVAL_CAPACITY slots
    latency_histogram* latency = nullptr;   // INTERVAL_LATENCY_CAPACITY, or null
};
// A set of series, one per worker, in memory shared with processes forked after it (all zero:
// nothing counted); with_latency: each with its histograms. False (errno set) when the memory
// cannot be had. The set stays until intervals_release.
struct interval_set {
    int series = 0;
    bool with_latency = false;
    interval_series* of = nullptr;  // the series, in the shared memory too
    void* region = nullptr;
    unsigned long region_bytes = 0;
};
bool intervals_prepare(interval_set& set, int series, bool with_latency);
void intervals_release(interval_set& set);
// Every series of the set starts over from the interval the run is in now.
void intervals_begin(interval_set& set);

// The slot of the interval the run is in, for a series.
inline unsigned interval_slot(const interval_series& s)
{
    unsigned k = interval_now() - s.first;
    return k < INTERVAL_CAPACITY ? k : INTERVAL_CAPACITY - 1;
}
// One record (or call) of amount that has just ended; timed: its latency in ns too. A series has
// one writer; its counts are stored whole (relaxed, a plain move) so that a progress line may
// read them while the pass runs.
inline void interval_count(interval_counts& c, unsigned long long amount)
{
    std::atomic_ref<unsigned long long> moved(c.amount), records(c.records);
    moved.store(moved.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    records.store(records.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
inline void interval_add(const interval_series& s, unsigned long long amount)
{
    interval_count(s.counts[interval_slot(s)], amount);
}
inline void interval_add_timed(const interval_series& s, unsigned long long amount,
                               unsigned long long ns)
{
    unsigned k = interval_slot(s);
    interval_count(s.counts[k], amount);
    if (s.latency != nullptr && k < INTERVAL_LATENCY_CAPACITY) latency_add_ns(s.latency[k], ns);
}

// ---- Merging and the document ----
// The intervals of a series from its start to `last` (the run's interval at its end), the
// clipped tail in the last slot.
unsigned interval_span(const interval_series& s, unsigned last);
// The intervals from the first in which a record ended (or an operation was timed) to the
// last, of the series' first count: from and used (at least 1 when count is).
void interval_used_span(const interval_series& s, unsigned count, unsigned& from, unsigned& used);
// Adds from (its `count` slots from slot 0) into into; both start at the same interval.
void intervals_merge(interval_series& into, const interval_series& from, unsigned count);
// The series as a figure holds it (docs/results-file.md): the interval's length, the first
// interval's start on the run's clock, and per interval (arrays of one entry each) the amount
// and the records, and with histograms p50 and p99 and the buckets that hold operations.
// amount_unit: "bytes", "calls". shift_s: what the figure's clock adds to this series' (a
// cluster client's offset), else 0.
// The document holds the series' slots from..from+count-1.
nlohmann::ordered_json interval_document(const interval_series& s, unsigned from, unsigned count,
                                         const char* amount_unit, double shift_s = 0);
// The last whole interval's amount per second across the series of set (for a progress line),
// or -1 when none has ended yet.
double intervals_last_rate(const interval_set& set);
