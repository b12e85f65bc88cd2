// tamrok's series of intervals (--interval): the single-stream pass's and the throughput slots',
// and their form in the figures. The series and their clock are the harness's
// (harness/intervals.h); what is tamrok's is when they start over and where a stone wall cuts a
// worker's.
#include "report/report.h"

#include "run/settings.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using nlohmann::ordered_json;

interval_set pass_intervals;
interval_set worker_intervals;

namespace {

void no_memory(const char* what)
{
    fprintf(stderr, "tamrok: no memory for the %s of --interval: %s\n", what, strerror(errno));
    interval_ns = 0;
}

// Keeps the first `records` records of a series (a worker's later ones fall behind the stone
// wall); an interval cut through keeps its share of the amount.
void cut_series(interval_series& s, unsigned count, unsigned long long records)
{
    unsigned long long kept = 0;
    for (unsigned k = 0; k < count; k++) {
        interval_counts& c = s.counts[k];
        if (kept + c.records <= records) {
            kept += c.records;
            continue;
        }
        unsigned long long share = records - kept;
        c.amount = c.records ? c.amount / c.records * share : 0;
        c.records = share;
        kept = records;
    }
}

}  // namespace

void results_start_intervals()
{
    if (interval_ns == 0) return;
    intervals_start();
    if (!intervals_prepare(pass_intervals, 1, latency_flag != 0)) no_memory("single-stream series");
}

ordered_json take_pass_intervals()
{
    if (interval_ns == 0 || pass_intervals.series == 0) return nullptr;
    interval_series& s = pass_intervals.of[0];
    unsigned count = interval_span(s, interval_now());
    unsigned from = 0, used = 0;
    interval_used_span(s, count, from, used);
    ordered_json d = interval_document(s, from, used, "bytes");
    intervals_begin(pass_intervals);
    return d;
}

void prepare_worker_intervals(long long workers)
{
    if (interval_ns == 0) return;
    int wanted = static_cast<int>(workers);
    if (worker_intervals.series < wanted || worker_intervals.with_latency != (latency_flag != 0)) {
        intervals_release(worker_intervals);
        if (!intervals_prepare(worker_intervals, wanted, latency_flag != 0)) {
            no_memory("workers' series");
            return;
        }
    }
    intervals_begin(worker_intervals);
    forget_client_series();
}

ordered_json phase_intervals(ordered_json& per_worker, const std::vector<long long>& counted)
{
    if (interval_ns == 0 || worker_intervals.series == 0) return nullptr;
    int workers = std::min(worker_intervals.series, static_cast<int>(counted.size()));
    if (workers == 0) return nullptr;
    unsigned count = interval_span(worker_intervals.of[0], interval_now());
    interval_set sum;
    if (!intervals_prepare(sum, 1, worker_intervals.with_latency)) return nullptr;
    sum.of[0].first = worker_intervals.of[0].first;
    for (int k = 0; k < workers; k++) {
        cut_series(worker_intervals.of[k], count, static_cast<unsigned long long>(counted[k]));
        intervals_merge(sum.of[0], worker_intervals.of[k], count);
    }
    unsigned from = 0, used = 0;
    interval_used_span(sum.of[0], count, from, used);
    for (int k = 0; k < workers && k < static_cast<int>(per_worker.size()); k++) {
        per_worker[k]["intervals"] = interval_document(worker_intervals.of[k], from, used, "bytes");
        // A cluster client's series is on the master's clock, moved by this offset.
        double offset_s = 0;
        if (distributed)
            per_worker[k]["clock_offset_s"] =
                client_series_placed(k, offset_s) ? ordered_json(offset_s) : ordered_json();
    }
    ordered_json d = interval_document(sum.of[0], from, used, "bytes");
    intervals_release(sum);
    return d;
}
