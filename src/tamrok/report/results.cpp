// What tamrok's results file holds of its own: the figures of the single-stream passes, the
// throughput phases and their workers, the cluster's slots, the workers' failure messages (in
// memory shared with the worker processes), the settings, what makes the figures invalid, the
// test directory and the clock. The harness (harness/writer.h) collects the rest (the
// command line, the notes, the run's end) and writes the document at every end of the process.
//
// Rules it keeps: nothing here runs inside a timed interval (the stores come after a pass's
// clock has stopped); a figure is added whole (results_add_figure holds the interrupts); only
// the process started from the command line collects; a worker's message goes to its slot in
// shared memory, never to the driver's state.
#include "report/report.h"

#include "harness/document.h"
#include "harness/host_facts.h"
#include "harness/names.h"

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"
#include "run/time_limit.h"
#include "throughput/phase_limit.h"
#include "single/single.h"
#include "timing/timing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using nlohmann::ordered_json;

latency_histogram current_pass_latency;
latency_histogram* worker_latency = nullptr;

namespace {

struct timed_pass {
    double elapsed;
    std::unique_ptr<latency_histogram> latency;
    pass_limit_outcome limit;
    ordered_json intervals;  // null without --interval
};

// With --time-limit: the limit, whether the pass stopped at it, and what it did.
ordered_json pass_limit_document(const pass_limit_outcome& limit)
{
    ordered_json d;
    d["limit_s"] = time_limit_s;
    d["hit"] = limit.hit;
    d["records"] = limit.records;
    d["bytes"] = limit.bytes;
    return d;
}

// A throughput phase stopped by the time limit is a stone-wall by time; one that ended before
// it stopped as stone-walling (or its absence, -x) has it. A cluster master's clients keep the
// limit themselves: it was hit when the phase lasted it.
ordered_json phase_limit_document(double phase_seconds)
{
    bool hit = distributed ? phase_seconds >= time_limit_s : phase_limit_hit();
    ordered_json d;
    d["limit_s"] = time_limit_s;
    d["hit"] = hit;
    d["stonewall"] = hit ? ordered_json("time") : xflag ? ordered_json() : ordered_json("first_done");
    return d;
}

struct cluster_slot {
    long long slot;
    std::string host, workdir, program;
    ordered_json test_directory;  // what its client reported; null until it did
};

std::vector<timed_pass> passes_of_test;  // timed passes of the running test, not yet stored
size_t next_pass = 0;
std::vector<cluster_slot> cluster_slots;
double span_start = 0, span_end = -1;  // the next phase's span on the master's clock
double shortest_pass = -1;             // seconds

const char* rate_unit()
{
    if (MS_flag) return "us/op";
    if (OPS_flag) return "ops/s";
    return "KB/s";
}

// The test of a report_array column (2..16): the single-stream tests in test order.
std::string test_of_column(int column)
{
    int test = column - 2;
    return test >= 0 && test < single_test_name_count ? single_test_names[test].text : "test";
}

// A throughput phase as printed -> the test name single-stream figures use.
std::string test_of_phase(const char* phase)
{
    int known = find_phase(phase);
    if (known >= 0)
        return throughput_test_names[known].text;
    std::string lower = phase;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
}

std::unique_ptr<latency_histogram> copy_histogram(const latency_histogram& h)
{
    auto copy = std::make_unique<latency_histogram>();
    *copy = h;
    return copy;
}

// A time or amount the run measured; below 0 it was not.
ordered_json measured(double value)
{
    return value < 0 || !std::isfinite(value) ? ordered_json() : ordered_json(value);
}

// The identity keys, the value and its one sample: the same in every figure of both programs.
ordered_json figure_start(const char* mode, const std::string& test, const char* phase, long long file_kb,
                          long long record_kb, long long workers, double value, const char* unit,
                          bool moved_by_engine)
{
    ordered_json f = figure_identity(mode, test, phase ? ordered_json(phase) : ordered_json(),
                                     file_kb, record_kb, workers, nullptr);
    engine_figure_keys(f, moved_by_engine);
    figure_measured(f, measured_value(value), unit);
    return f;
}

std::string test_directory()
{
    const char* path = mfflag ? filearray[0] : filename;
    std::string dir = path;
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return dir.substr(0, slash);
}

template <typename number>
ordered_json list_of(const number* values, int count)
{
    ordered_json list = ordered_json::array();
    for (int k = 0; k < count; k++) list.push_back(values[k]);
    return list;
}

ordered_json settings_document()
{
    ordered_json s;
    s["mode"] = trflag ? "throughput" : aflag ? "sweep" : "single";
    s["unit"] = rate_unit();
    s["file_kb"] = kilobytes64;
    s["record_bytes"] = reclen;
    s["file_sizes_kb"] = list_of(s_range, s_count);
    s["record_sizes_bytes"] = list_of(r_range, r_count);
    s["min_file_kb"] = min_file_size;
    s["max_file_kb"] = max_file_size;
    s["min_record_bytes"] = orig_min_rec_size;
    s["max_record_bytes"] = orig_max_rec_size;
    s["multiplier"] = multiplier;
    s["crossover"] = !NOCROSSflag;
    ordered_json tests = ordered_json::array();
    for (int t = 0; t <= 8; t++)
        if (!include_tflag || (include_mask >> t & 1)) tests.push_back(t);
    s["tests"] = tests;
    s["test_file"] = utf8_text(mfflag ? filearray[0] : filename);
    s["mmap"] = mmapflag != 0;
    s["o_sync"] = oflag != 0;
    s["o_dsync"] = odsync != 0;
    s["unbuffered"] = unbuffered != 0;
    s["fsync_in_timing"] = include_flush != 0;
    s["close_in_timing"] = include_close != 0;
    s["remount"] = Uflag ? ordered_json(utf8_text(mountname)) : ordered_json();
    s["purge_cpu_cache"] = purge != 0;
    s["multi_buffer"] = multi_buffer != 0;
    s["file_lock"] = file_lock != 0;
    s["record_lock"] = rlocking != 0;
    s["verify"] = verify != 0;
    s["compute_time_s"] = compute_flag ? compute_time : 0.0;
    s["stride_records"] = stride;
    s["no_retest"] = noretest != 0;
    s["workers_min"] = trflag ? mint : 1;
    s["workers_max"] = trflag ? maxt : 1;
    s["worker_counts"] = list_of(t_range, t_count);
    s["workers_are"] = use_thread ? "threads" : "processes";
    s["stonewall"] = !xflag;
    s["aggregate_size"] = aggflag != 0;
    s["cpu_accounting"] = cpuutilflag != 0;
    ordered_json key = ordered_json::array();
    for (unsigned long long part : random_order_key) key.push_back(part);
    s["random_seed_key"] = key;
    s["dedup_percent"] = dedup;
    s["latency"] = latency_flag != 0;
    s["time_limit_s"] = time_limit_set() ? ordered_json(time_limit_s) : ordered_json();
    if (interval_ns != 0) s["interval_s"] = static_cast<double>(interval_ns) * 1e-9;
    // The window the network speed check's data connections were given: "auto" (the kernel's)
    // or the bytes asked for; null for any other run.
    s["speed_window"] = !speed_code                         ? ordered_json()
                        : speed_window == SPEED_WINDOW_AUTO ? ordered_json("auto")
                                                            : ordered_json(speed_window);
    engine_settings_keys(s);
    return s;
}

// What the run itself says makes its figures not valid: the modes whose header says so
// (-V, -+d, -+X, -+Z), and passes shorter than the clock can time.
ordered_json invalid_reasons()
{
    ordered_json reasons = ordered_json::array();
    for (int k = 0; k < header_line_count(); k++) {
        std::string line = header_line(k);
        std::string before = k > 0 ? header_line(k - 1) : "";
        if (line.find("Performance measurements are invalid in this mode.") != std::string::npos) {
            if (before.find("Verify Mode.") != std::string::npos)
                reasons.push_back("verify mode (-V): performance measurements are invalid in this mode");
            else if (before.find("Diagnostic mode") != std::string::npos)
                reasons.push_back("I/O diagnostic mode (-+d): performance measurements are invalid in this mode");
            else
                reasons.push_back("performance measurements are invalid in this mode");
        } else if (line.find("Performance measurements may be invalid") != std::string::npos) {
            reasons.push_back("old data set compatibility mode (-+Z): performance measurements may be invalid "
                              "in this mode due to published hack");
        } else if (line.find("Short circuit mode.") != std::string::npos) {
            reasons.push_back("short circuit mode (-+X), for file system development testing only: all results "
                              "are not valid in this mode");
        }
    }
    if (res_prob) {
        char text[200];
        snprintf(text, sizeof text,
                 "timer resolution is poor: some small transfers (%ld KB and below) reported inaccurate results",
                 static_cast<long>(rec_prob / 1024));
        reasons.push_back(text);
    }
    return reasons;
}

// The file-system types the clients reported, each once in slot order: "tmpfs", "ext4, xfs".
ordered_json cluster_fs_type()
{
    std::vector<std::string> types;
    for (const cluster_slot& c : cluster_slots) {
        if (!c.test_directory.is_object() || !c.test_directory["fs_type"].is_string()) continue;
        std::string type = c.test_directory["fs_type"].get<std::string>();
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    if (types.empty()) return nullptr;
    std::string text = types[0];
    for (size_t k = 1; k < types.size(); k++) text += ", " + types[k];
    return text;
}

ordered_json cluster_document()
{
    if (cluster_slots.empty()) return nullptr;
    ordered_json slots = ordered_json::array();
    for (const cluster_slot& c : cluster_slots) {
        ordered_json s;
        s["slot"] = c.slot;
        s["host"] = utf8_text(c.host);
        s["workdir"] = utf8_text(c.workdir);
        s["program"] = utf8_text(c.program);
        s["test_directory"] = c.test_directory;
        slots.push_back(s);
    }
    ordered_json cluster;
    cluster["slots"] = slots;
    cluster["fs_type"] = cluster_fs_type();
    return cluster;
}

const cluster_slot* cluster_slot_of(long long slot)
{
    for (const cluster_slot& c : cluster_slots)
        if (c.slot == slot) return &c;
    return nullptr;
}

// Each worker of a phase as its figure lists it; with all, its latencies are added to all.
ordered_json per_worker_figures(const phase_summary& phase, latency_histogram* all)
{
    ordered_json per_worker = ordered_json::array();
    for (size_t k = 0; k < phase.workers.size(); k++) {
        const phase_worker_figures& worker = phase.workers[k];
        long long slot = static_cast<long long>(k);
        // A cluster client measures its own times whenever it can; a local worker only with -+u.
        bool timed = cpuutilflag || (distributed && worker.wall_s > 0);
        const cluster_slot* where = cluster_slot_of(slot);
        ordered_json w;
        w["slot"] = slot;
        w["value"] = measured_value(worker.value);
        w["amount"] = measured_value(worker.amount);
        w["wall_s"] = timed ? measured(worker.wall_s) : ordered_json();
        w["cpu_s"] = timed ? measured(worker.cpu_s) : ordered_json();
        w["host"] = where ? ordered_json(utf8_text(where->host)) : ordered_json();
        w["workdir"] = where ? ordered_json(utf8_text(where->workdir)) : ordered_json();
        w["latency"] = all ? latency_document(worker_latency[slot]) : ordered_json();
        if (all)
            latency_merge(*all, worker_latency[slot]);
        per_worker.push_back(w);
    }
    return per_worker;
}

// The records each worker's figure counts: its amount in records.
std::vector<long long> records_counted(const phase_summary& phase)
{
    std::vector<long long> counted;
    long long record_kb = reclen / 1024 > 0 ? reclen / 1024 : 1;
    for (const phase_worker_figures& worker : phase.workers)
        counted.push_back(OPS_flag ? std::llround(worker.amount)
                                   : std::llround(worker.amount) / record_kb);
    return counted;
}

// ---- What tamrok tells the writer ----

const char* results_name_given()
{
    return results_filename;
}

void give_results_name(const char* name)
{
    snprintf(results_filename, sizeof results_filename, "%s", name);
}

bool latency_wanted()
{
    return latency_flag != 0;
}

// A cluster master writes no test file: its clients' directories are under cluster.
ordered_json test_directory_facts()
{
    return directory_facts(distributed && master_tamrok ? nullptr : test_directory().c_str());
}

ordered_json clock_document()
{
    std::string source =
        time_server_in_use()
            ? utf8_text(std::string("time server ") + pit_hostname + " port " + pit_service)
            : "CLOCK_MONOTONIC";
    return clock_facts(source, time_res, clock_read_cost());
}

void armed()
{
    passes_of_test.reserve(4);
}

void start_over(bool)
{
    passes_of_test.clear();
    next_pass = 0;
    cluster_slots.clear();
    span_end = -1;
    shortest_pass = -1;
}

const results_program tamrok_results = {
    .name = "tamrok",
    .version = "3.343",
    .revision = build_revision(),
    .status_results_path = EXIT_RESULTS_PATH,
    .status_output_lost = EXIT_OUTPUT_LOST,
    .results_name = results_name_given,
    .set_results_name = give_results_name,
    .results_csv = &results_csv,
    .latency = latency_wanted,
    .settings = settings_document,
    .invalid_reasons = invalid_reasons,
    .test_directory = test_directory_facts,
    .cluster = cluster_document,
    .clock = clock_document,
    .print_line = print_own_line_after_output_line,
    .armed = armed,
    .start_over = start_over,
};
// tamrok's table is in force from the start of the process.
[[maybe_unused]] const bool registered = (results_register(tamrok_results), true);

}  // namespace

void results_test_begins()
{
    passes_of_test.clear();
    next_pass = 0;
}

void results_pass_timed(double elapsed)
{
    if (shortest_pass < 0 || elapsed < shortest_pass) shortest_pass = elapsed;
    ordered_json intervals = take_pass_intervals();
    if (results_filename[0] == '\0') return;
    interrupts_held held;
    timed_pass pass{elapsed, nullptr, take_pass_limit_outcome(), std::move(intervals)};
    if (latency_flag) {
        pass.latency = copy_histogram(current_pass_latency);
        latency_clear(current_pass_latency);
    }
    passes_of_test.push_back(std::move(pass));
}

void results_pass_stored(long long rate, double wall, double cpu)
{
    if (results_filename[0] == '\0') return;
    // A pass that stores a result without having been timed (a skipped second pass) measured
    // nothing.
    if (next_pass >= passes_of_test.size()) return;
    timed_pass& pass = passes_of_test[next_pass++];
    int column = current_x;
    std::string test = test_of_column(column);
    ordered_json f = figure_start(aflag ? "sweep" : "single", test, nullptr, report_array[0][current_y],
                                  report_array[1][current_y], 1, static_cast<double>(rate), rate_unit(),
                                  engine_moves_column(column));
    f["value"] = rate;
    f["samples"] = ordered_json::array({rate});
    f["wall_s"] = measured(cpuutilflag ? wall : pass.elapsed);
    f["cpu_s"] = cpuutilflag ? measured(cpu) : ordered_json();
    f["latency"] = pass.latency ? latency_document(*pass.latency) : ordered_json();
    if (pass.latency) note_latency_clock_cost(test.c_str(), *pass.latency);
    if (pass.limit.limited) f["time_limit"] = pass_limit_document(pass.limit);
    if (interval_ns != 0) f["intervals"] = std::move(pass.intervals);
    results_add_figure(std::move(f));
}

void results_phase(const phase_summary& phase)
{
    double first_start = span_start, last_end = span_end;
    span_end = -1;
    if (results_filename[0] == '\0')
        return;
    const char* unit = OPS_flag ? "ops/s" : "KB/s";
    long long workers = static_cast<long long>(phase.workers.size());
    ordered_json f = figure_start("throughput", test_of_phase(phase.phase), phase.phase,
                                  kilobytes64, reclen / 1024, workers, phase.total_rate, unit,
                                  engine_moves_phase(phase.phase));
    f["wall_s"] = measured(phase.total_time_s);
    f["cpu_s"] = cpuutilflag ? measured(phase.cpu_total) : ordered_json();
    f["parent_value"] = distributed ? ordered_json() : measured_value(phase.parent_rate);
    f["min_per_worker"] = measured_value(phase.smallest_rate);
    f["max_per_worker"] = measured_value(phase.largest_rate);
    f["avg_per_worker"] =
        measured_value(workers ? phase.total_rate / static_cast<double>(workers) : 0);
    f["min_amount"] = measured_value(phase.smallest_amount);
    f["amount_unit"] = OPS_flag ? "ops" : "KB";
    std::unique_ptr<latency_histogram> all;
    if (latency_flag && worker_latency != nullptr) {
        all = std::make_unique<latency_histogram>();
        latency_clear(*all);
    }
    f["concurrent_value"] = last_end > first_start
                                ? measured_value(phase.moved / (last_end - first_start))
                                : ordered_json();
    f["per_worker"] = per_worker_figures(phase, all.get());
    f["latency"] = all ? latency_document(*all) : ordered_json();
    if (interval_ns != 0) f["intervals"] = phase_intervals(f["per_worker"], records_counted(phase));
    if (all)
        note_latency_clock_cost(phase.phase, *all);
    if (time_limit_set()) f["time_limit"] = phase_limit_document(phase.total_time_s);
    results_add_figure(std::move(f));
}

void results_cluster_slot(long long slot, const char* host, const char* workdir, const char* program)
{
    if (!results_owner())
        return;
    interrupts_held held;
    for (cluster_slot& c : cluster_slots)
        if (c.slot == slot) {
            c = {slot, host, workdir, program, c.test_directory};
            return;
        }
    cluster_slots.push_back({slot, host, workdir, program, nullptr});
}

bool results_cluster_slot_facts(long long slot, const std::string& line)
{
    if (!results_owner())
        return false;
    ordered_json facts;
    if (!file_system_facts_of_line(line, facts)) return false;
    interrupts_held held;
    for (cluster_slot& c : cluster_slots)
        if (c.slot == slot) {
            c.test_directory = std::move(facts);
            return true;
        }
    return false;
}

void results_phase_span(double first_start_s, double last_end_s)
{
    span_start = first_start_s;
    span_end = last_end_s;
}

void results_prepare_workers(long long workers)
{
    prepare_worker_intervals(workers);
    if (latency_flag) prepare_worker_latency(workers);
}

bool prepare_worker_latency(long long workers)
{
    if (worker_latency == nullptr) {
        // Shared with the worker processes forked after this; threads see it anyway.
        void* region = mmap(nullptr, MAXSTREAMS * sizeof(latency_histogram), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) {
            fprintf(stderr, "tamrok: no shared memory for the latency histograms: %s\n", strerror(errno));
            latency_flag = 0;
            return false;
        }
        worker_latency = static_cast<latency_histogram*>(region);
    }
    for (long long slot = 0; slot < workers && slot < MAXSTREAMS; slot++) latency_clear(worker_latency[slot]);
    return true;
}

double results_shortest_pass()
{
    return shortest_pass;
}
