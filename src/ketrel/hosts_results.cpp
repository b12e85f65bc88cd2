// What the results file holds of a run across hosts: per figure the single-call time of all
// workers and every worker's count and rate, and the workers themselves (host, work directory,
// program) as the document's cluster. A run without --clients adds nothing.
#include "hosts.h"

#include "harness/document.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

using nlohmann::ordered_json;

// Sums worker reports into run totals and turns them into JSON. At a pass's end a worker sends its
// latency lines first and its done line last; merge_latency_line adds the former to kind_latency,
// merge_done_line the latter to stats, to this array and to the worker's own slot. The document
// functions only read that state, so they belong after the merges. This array holds the summed
// call seconds per kind, apart from total_time, which the merges leave alone.
double call_time[kind_count];

void hosts_figure_keys(ordered_json& figure, int kind)
{
    if (clients_file.empty())
        return;
    const op_stat& s = stats[kind];
    figure["span_s"] = s.total_time;
    figure["call_time_s"] = call_time[kind];
    // Two workers with 1000 calls each, taking 0.5 s and 0.7 s, give 1.2 / 2000 = 0.0006 s.
    // Without calls the value is null, not a division by zero.
    figure["avg_call_s"] = s.op_count > 0 ? ordered_json(call_time[kind] / static_cast<double>(s.op_count))
                                          : ordered_json();
    ordered_json workers = ordered_json::array();
    for (size_t slot = 0; slot < worker_slots.size(); slot++) {
        const worker_slot& w = worker_slots[slot];
        // The entry of the shared per_worker list: its rate over its own time of the pass.
        double seconds = w.figures.seconds[kind];
        ordered_json one;
        one["slot"] = slot;
        one["value"] = measured_value(static_cast<double>(w.figures.count[kind]) / seconds);
        one["ops"] = w.figures.count[kind];
        one["seconds"] = seconds;
        if (time_limit > 0 || stonewall > 0)
            one["limit_hit"] = w.figures.cut[kind];
        one["host"] = utf8_text(w.host.c_str());
        one["workdir"] = utf8_text(w.workdir.c_str());
        workers.push_back(one);
    }
    figure["per_worker"] = workers;
}

ordered_json hosts_cluster_document()
{
    if (clients_file.empty())
        return nullptr;
    ordered_json slots = ordered_json::array();
    for (size_t slot = 0; slot < worker_slots.size(); slot++) {
        const worker_slot& w = worker_slots[slot];
        ordered_json s;
        s["slot"] = slot;
        s["host"] = utf8_text(w.host.c_str());
        s["workdir"] = utf8_text(w.workdir.c_str());
        s["program"] = utf8_text(w.program.c_str());
        slots.push_back(s);
    }
    ordered_json cluster;
    cluster["slots"] = slots;
    cluster["layout"] = layout_shared ? "shared" : "unique";
    cluster["shift"] = shift_workers;
    return cluster;
}

void hosts_settings(ordered_json& settings)
{
    if (clients_file.empty())
        return;
    settings["clients"] = utf8_text(clients_file.c_str());
    settings["layout"] = layout_shared ? "shared" : "unique";
    settings["shift"] = shift_workers;
}

// ---- What the workers send at a pass's end ----

void merge_latency_line(const std::string& line)
{
    int kind = -1, used = 0;
    unsigned long long total, min_ns, max_ns, sum_ns, sq_hi, sq_lo;
    // %n does not count towards the result, so a full head yields 7; used then marks where the
    // bucket pairs begin.
    if (sscanf(line.c_str(), "lat %d %llu %llu %llu %llu %llu %llu%n", &kind, &total, &min_ns,
               &max_ns, &sum_ns, &sq_hi, &sq_lo, &used) != 7 ||
        kind < 0 || kind >= kind_count)
        return;
    latency_histogram h{};
    h.total = total;
    h.min_ns = min_ns;
    h.max_ns = max_ns;
    h.sum_ns = sum_ns;
    // The worker sends the 128-bit sum as two 64-bit halves. The cast must come before the shift,
    // as shifting a 64-bit value by 64 is undefined.
    h.sum_sq_ns = (static_cast<unsigned __int128>(sq_hi) << 64) | sq_lo;
    const char* at = line.c_str() + used;
    int bucket, n;
    unsigned long long count;
    // Only non-zero buckets are sent: " 3:12 7:1" sets two counts and the rest stay zero from the
    // initializer.
    while (sscanf(at, " %d:%llu%n", &bucket, &count, &n) == 2) {
        if (bucket >= 0 && bucket < LATENCY_BUCKETS)
            h.counts[bucket] = count;
        // Moves on past an out-of-range bucket too, or the loop would read the same pair forever.
        at += n;
    }
    latency_merge(kind_latency[kind], h);
}

// Returns the pass index as sent, or -1 before anything is merged when the head does not parse.
// The slot must be a valid index into worker_slots. For "done 3 2.5 0 7 100 1.9 0.01 0.05", kind 7
// gains 100 calls and 1.9 s of call time, and the worker's rate becomes 100 / 2.5 = 40.
int merge_done_line(int slot, const std::string& line)
{
    int index = -1, used = 0, cut = 0;
    double seconds = 0;
    if (sscanf(line.c_str(), "done %d %lf %d%n", &index, &seconds, &cut, &used) != 3)
        return -1;
    const char* at = line.c_str() + used;
    int kind, n;
    long long count;
    double total, best_call, worst_call;
    worker_pass_figures& figures = worker_slots[slot].figures;
    while (sscanf(at, " %d %lld %lf %lf %lf%n", &kind, &count, &total, &best_call, &worst_call,
                  &n) == 5) {
        at += n;
        if (kind < 0 || kind >= kind_count)
            continue;
        op_stat& s = stats[kind];
        s.op_count += count;
        call_time[kind] += total;
        if (best_call < s.best_time)
            s.best_time = best_call;
        if (worst_call > s.worst_time)
            s.worst_time = worst_call;
        // Assigned, not added: the slot keeps the worker's latest line for this kind, while the
        // totals above grow with each line.
        figures.count[kind] = count;
        figures.seconds[kind] = seconds;
        figures.cut[kind] = cut != 0;
        // One worker cut short marks the kind for the whole run; a later uncut worker does not
        // clear it.
        if (cut)
            kind_cut[kind] = 1;
    }
    return index;
}
