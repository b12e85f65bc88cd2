// What ketrel's results file (--results) holds of its own, and its latency histograms
// (--latency): the figures of every finished force factor, one per call kind, its settings, its
// test directory and its clock. The harness (harness/writer.h) collects the rest and
// writes the document at every end of the process; a force factor cut short by a failure or
// an interrupt contributes the kinds it measured, marked partial.
#include "ketrel.h"

#include "hosts.h"

#include "harness/document.h"
#include "harness/intervals.h"
#include "harness/host_facts.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

#ifndef FSBENCH_REVISION
#define FSBENCH_REVISION "unknown"
#endif

using nlohmann::ordered_json;

std::string results_filename;
int results_csv = 0;
int latency_flag = 0;
latency_histogram kind_latency[kind_count];
bool intervals_on = false;

namespace {

std::string test_directory = ".";  // as it was resolved when the run chose it
bool iteration_open = false;
int iteration_factor = 0;

// Smallest step of back-to-back readings and the cost of one reading, outside any pass.
void measure_clock(double& step, double& cost)
{
    step = 1;
    double start = time_now();
    for (int k = 0; k < 1000; k++) {
        double a = time_now(), b = time_now();
        if (b > a && b - a < step)
            step = b - a;
    }
    cost = (time_now() - start) / 2000;
}

void keep_kinds(int factor, bool partial)
{
    for (int k = 0; k < kind_count; k++) {
        const op_stat& s = stats[k];
        if (partial && s.op_count == 0)
            continue;
        double avg = static_cast<double>(s.op_count) / s.total_time;
        ordered_json f =
            figure_identity("metadata", kind_name(k), nullptr, nullptr, nullptr,
                            clients_file.empty() ? 1 : static_cast<int>(worker_slots.size()),
                            factor);
        figure_measured(f, measured_value(avg), "ops/s");
        f["partial"] = partial;
        f["ops"] = s.op_count;
        f["total_time_s"] = s.total_time;
        f["avg"] = f["value"];
        f["best"] = measured_value(1 / s.best_time);
        f["worst"] = measured_value(1 / s.worst_time);
        f["best_time_s"] = s.best_time;
        f["worst_time_s"] = s.worst_time;
        if (time_limit > 0 || stonewall > 0)
            f["limit_hit"] = kind_cut[k] != 0;
        hosts_figure_keys(f, k);
        f["latency"] = latency_flag ? latency_document(kind_latency[k]) : ordered_json();
        if (intervals_on)
            f["intervals"] = kind_intervals_document(k);
        results_add_figure(std::move(f));
    }
}

// ---- What ketrel tells the writer ----

const char* results_name_given()
{
    return results_filename.c_str();
}

void give_results_name(const char* name)
{
    results_filename = name;
}

bool latency_wanted()
{
    return latency_flag != 0;
}

ordered_json settings_document()
{
    ordered_json s;
    s["force_factor"] = x;
    s["lower"] = lower;
    s["upper"] = upper;
    s["range"] = range != 0;
    s["file_bytes"] = sz;
    s["directory"] = utf8_text(thedir);
    s["remount"] = mountname ? ordered_json(utf8_text(mountname)) : ordered_json();
    s["latency"] = latency_flag != 0;
    if (interval_ns != 0)
        s["interval_s"] = static_cast<double>(interval_ns) * 1e-9;
    if (time_limit > 0)
        s["time_limit_s"] = time_limit;
    if (stonewall > 0)
        s["stonewall_s"] = stonewall;
    hosts_settings(s);
    return s;
}

ordered_json test_directory_facts()
{
    return directory_facts(test_directory.c_str(), false);
}

ordered_json clock_document()
{
    double step, cost;
    measure_clock(step, cost);
    return clock_facts("CLOCK_MONOTONIC", step, cost);
}

// The factor being measured when the run ends keeps the kinds it measured.
void keep_cut_factor()
{
    if (iteration_open)
        keep_kinds(iteration_factor, true);
    iteration_open = false;
}

void forget_factor(bool)
{
    iteration_open = false;
}

// ketrel has no mode that it calls invalid; its workers across hosts are its cluster.
const results_program ketrel_results = {
    .name = "ketrel",
    .version = "1.53",
    .revision = FSBENCH_REVISION,
    .status_results_path = status_results_path,
    .status_output_lost = status_output_lost,
    .results_name = results_name_given,
    .set_results_name = give_results_name,
    .results_csv = &results_csv,
    .latency = latency_wanted,
    .settings = settings_document,
    .test_directory = test_directory_facts,
    .cluster = hosts_cluster_document,
    .clock = clock_document,
    .start_over = forget_factor,
    .before_write = keep_cut_factor,
};
// ketrel's table is in force from the start of the process.
[[maybe_unused]] const bool registered = (results_register(ketrel_results), true);

}  // namespace

void record_latency(const op_stat& s)
{
    if (&s < stats || &s >= stats + kind_count)
        return;
    latency_add_ns(kind_latency[&s - stats],
                   static_cast<unsigned long long>(s.last_time * 1e9 + 0.5));
}

void results_directory(const char* directory)
{
    char resolved[4096];
    test_directory = realpath(directory, resolved) != nullptr ? resolved : directory;
}

void results_iteration_begins(int factor)
{
    iteration_open = true;
    iteration_factor = factor;
    memset(kind_cut, 0, sizeof kind_cut);
    if (latency_flag)
        memset(kind_latency, 0, sizeof kind_latency);
    begin_kind_intervals();
}

void results_iteration_done(int factor)
{
    {
        // An interrupt writes the document from its handler: it must find the figures of this
        // factor either all kept or not at all.
        interrupts_held held;
        if (!results_filename.empty())
            keep_kinds(factor, false);
        iteration_open = false;
    }
    // Each call is timed on its own, so the clock's cost and step weigh on the fastest kind.
    // Across hosts a kind's total is the pass's span: the single calls took call_time.
    auto spent = [](int k) { return clients_file.empty() ? stats[k].total_time : call_time[k]; };
    int fastest = -1;
    for (int k = 0; k < kind_count; k++)
        if (stats[k].op_count > 0 && spent(k) > 0 &&
            (fastest < 0 || spent(k) / static_cast<double>(stats[k].op_count) <
                                spent(fastest) / static_cast<double>(stats[fastest].op_count)))
            fastest = k;
    if (fastest < 0)
        return;
    double step, cost;
    measure_clock(step, cost);
    double per_call = spent(fastest) / static_cast<double>(stats[fastest].op_count);
    double coarse = step > cost ? step : cost;
    // Each interval holds about one reading's cost and up to one step: coarse past a tenth.
    if (coarse * 10 > per_call)
        results_note("coarse_clock",
                     "the clock (a step of %.0f ns, %.0f ns per reading) is more than 10%% of the "
                     "fastest call (%s, %.0f ns on average): rates of the fastest kinds are "
                     "uncertain by that much",
                     step * 1e9, cost * 1e9, kind_name(fastest), per_call * 1e9);
}
