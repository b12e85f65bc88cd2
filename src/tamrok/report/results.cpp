// The run as the results file tells it: every measured figure collected where the run stores
// it (the single-stream passes, the throughput phases and their workers), the failure messages
// and the way the run ended, the notes, the cluster slots; and the document built from them
// (results_document), written when the process ends, whichever way it ends.
//
// Rules it keeps: nothing here runs inside a timed interval (the stores come after a pass's
// clock has stopped); a figure is added with the interrupts held, so the handler that writes
// the document finds it whole or absent; only the process started from the command line
// writes; a worker's message goes to its slot in shared memory, never to the driver's state.
#include "report/report.h"

#include "results/document.h"

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"
#include "single/single.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <algorithm>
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
};

// The last failure message of a worker, kept where the driver can read it after the worker
// ended. head: the message is the first line of a failure whose call's error text may follow.
constexpr size_t WORKER_MESSAGE_BYTES = 1000;
struct worker_message {
    char text[WORKER_MESSAGE_BYTES];
    int head;
};

struct cluster_slot {
    long long slot;
    std::string host, workdir, program;
    ordered_json test_directory;  // what its client reported; null until it did
};

std::vector<ordered_json> figures;
std::vector<timed_pass> passes_of_test;  // timed passes of the running test, not yet stored
size_t next_pass = 0;
std::vector<std::string> command_arguments;
std::vector<std::pair<std::string, std::string>> notes;  // kind, text
unsigned notes_given = 0;
std::vector<std::string> notes_said_before;  // by earlier repetitions of the run
pid_t owner = 0;
double started_unix = 0;
bool run_complete = false;
int end_signal = -1;           // the signal that ended the run; 0: a fatal test error
std::string last_message;      // the last failure message printed by this process's main thread
bool message_is_head = false;  // last_message may be followed by its call's error text
long long ended_worker = -1;   // the slot of the worker the driver ended the run for
std::string ended_worker_line;
worker_message* worker_messages = nullptr;  // MAXSTREAMS slots, shared with worker processes
std::vector<cluster_slot> cluster_slots;
double span_start = 0, span_end = -1;  // the next phase's span on the master's clock
double shortest_pass = -1;             // seconds
bool written = false;
// The parent of repeated runs writes the document its repetitions' documents make.
nlohmann::ordered_json (*document_instead)(int status, nlohmann::ordered_json own) = nullptr;

// Column of report_array -> the name of its test (columns 2..16).
const char* const column_tests[] = {
    "write",        "rewrite",       "read",           "re-read",     "random read",
    "random write", "backward read", "record rewrite", "stride read", "fwrite",
    "re-fwrite",    "fread",         "re-fread",       "mixed workload", "mixed workload 2",
};

// A throughput phase as printed -> the test name single-stream figures use.
const char* const phase_tests[][2] = {
    {"Initial write", "write"},         {"Rewrite", "rewrite"},
    {"Read", "read"},                   {"Re-read", "re-read"},
    {"Reverse Read", "backward read"},  {"Stride read", "stride read"},
    {"Random read", "random read"},     {"Mixed workload", "mixed workload"},
    {"Random write", "random write"},   {"Pwrite", "pwrite"},
    {"Pread", "pread"},
};

const char* rate_unit()
{
    if (MS_flag) return "us/op";
    if (OPS_flag) return "ops/s";
    return "KB/s";
}

std::string test_of_phase(const char* phase)
{
    for (const auto& names : phase_tests)
        if (strcmp(names[0], phase) == 0) return names[1];
    std::string lower = phase;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
}

// Trims the blank lines and blanks a printed message carries around it.
std::string trimmed(const char* text)
{
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ' || message.back() == '\t'))
        message.pop_back();
    size_t start = message.find_first_not_of("\n ");
    return start == std::string::npos ? std::string() : message.substr(start);
}

// The interrupt handler writes the document: a figure being added must be whole or absent
// when it runs, so the signals of the handler wait while one is added.
struct interrupts_held {
    sigset_t previous;
    interrupts_held()
    {
        sigset_t interrupts = ending_signals();
        pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    }
    ~interrupts_held() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
};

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
    ordered_json f;
    f["mode"] = mode;
    f["test"] = test;
    f["phase"] = phase ? ordered_json(phase) : ordered_json();
    f["file_kb"] = file_kb;
    f["record_kb"] = record_kb;
    f["workers"] = workers;
    f["force_factor"] = nullptr;
    engine_figure_keys(f, moved_by_engine);
    f["value"] = measured_value(value);
    f["unit"] = unit;
    f["samples"] = ordered_json::array({f["value"]});
    f["summary"] = samples_summary(f["samples"]);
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

std::string worker_message_of(long long slot)
{
    if (worker_messages == nullptr || slot < 0 || slot >= MAXSTREAMS) return "";
    const worker_message& m = worker_messages[slot];
    return std::string(m.text, strnlen(m.text, sizeof m.text));
}

std::string end_reason(int status)
{
    char text[200];
    if (ended_worker >= 0)
        return "a throughput worker ended the run: " + ended_worker_line;
    if (end_signal > 0)
        snprintf(text, sizeof text, "interrupted by signal %d (%s)", end_signal, strsignal(end_signal));
    else if (end_signal == 0 || (status != EXIT_OK && !last_message.empty()))
        snprintf(text, sizeof text, "a fatal error ended the run (exit status %d)", status);
    else
        snprintf(text, sizeof text, "the run ended with exit status %d", status);
    return text;
}

// What the exit status stands for: several of tamrok's own statuses (a throughput worker's
// failures, 130 to 162) equal 128 + a signal's number.
ordered_json exit_cause(int status)
{
    if (status == EXIT_OK) return nullptr;
    if (ended_worker >= 0) return "worker";
    if (end_signal > 0) return "signal";
    return "run";
}

std::string end_message()
{
    if (ended_worker >= 0) {
        std::string own = worker_message_of(ended_worker);
        return own.empty() ? ended_worker_line : own;
    }
    if (!last_message.empty()) return last_message;
    long long slot = running_worker_slot();
    return slot >= 0 ? worker_message_of(slot) : "";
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

// Keeps a message, or adds a call's error text to the message it follows.
void keep_message(std::string& kept, bool& head, const char* text, bool is_head, bool is_call_error)
{
    std::string message = trimmed(text);
    if (message.empty()) return;
    if (is_call_error && head && !kept.empty())
        kept += "\n" + message;
    else
        kept = message;
    head = is_head;
}

void note_message(const char* text, bool is_head, bool is_call_error)
{
    if (results_filename[0] == '\0') return;
    long long slot = running_worker_slot();
    if (slot >= 0 && slot < MAXSTREAMS && worker_messages != nullptr) {
        worker_message& m = worker_messages[slot];
        std::string kept(m.text, strnlen(m.text, sizeof m.text));
        bool head = m.head != 0;
        keep_message(kept, head, text, is_head, is_call_error);
        snprintf(m.text, sizeof m.text, "%s", kept.c_str());
        m.head = head;
        return;
    }
    if (getpid() != owner || gettid() != getpid()) return;
    keep_message(last_message, message_is_head, text, is_head, is_call_error);
}

// No figure, neither of the run nor of any of its repetitions.
bool measured_nothing(const ordered_json& doc)
{
    if (!doc["figures"].empty()) return false;
    auto repetitions = doc.find("repetitions");
    if (repetitions == doc.end()) return true;
    for (const ordered_json& r : *repetitions)
        if (r.contains("figures") && !r["figures"].empty()) return false;
    return true;
}

void write_at_exit(int status, void*)
{
    int final_status = results_write_now(status);
    if (final_status != status) {
        fflush(nullptr);
        _exit(final_status);
    }
}

}  // namespace

ordered_json results_document(int status)
{
    bool complete = run_complete && status == 0;
    ordered_json doc;
    doc["schema"] = 2;
    doc["program"] = "tamrok";
    doc["version"] = "3.343";
    doc["revision"] = build_revision();
    ordered_json line = ordered_json::array();
    for (const std::string& argument : command_arguments) line.push_back(utf8_text(argument));
    doc["command_line"] = line;
    doc["started"] = time_document(started_unix);
    doc["ended"] = time_document(unix_now());
    doc["complete"] = complete;
    ordered_json reasons = invalid_reasons();
    doc["valid"] = reasons.empty();
    doc["invalid_reasons"] = reasons;
    doc["exit_status"] = status;
    doc["exit_cause"] = exit_cause(status);
    doc["reason"] = complete ? ordered_json() : ordered_json(utf8_text(end_reason(status)));
    std::string message = complete ? "" : end_message();
    doc["message"] = message.empty() ? ordered_json() : ordered_json(utf8_text(message));
    ordered_json repeat;
    repeat["count"] = 1;
    repeat["completed"] = complete ? 1 : 0;
    repeat["pause_s"] = 0;
    if (complete) {
        repeat["failed"] = nullptr;
    } else {
        ordered_json failed;
        failed["repetition"] = 1;
        failed["exit_status"] = status;
        failed["message"] = doc["message"];
        repeat["failed"] = failed;
    }
    doc["repeat"] = repeat;
    // A cluster master writes no test file: its clients' directories are under cluster.
    doc["host"] = host_facts(distributed && master_tamrok ? nullptr : test_directory().c_str());
    doc["cluster"] = cluster_document();
    doc["clock"] = clock_facts();
    doc["settings"] = settings_document();
    doc["latency_buckets"] = latency_flag ? latency_buckets_text : "";
    ordered_json kept_notes = ordered_json::array();
    for (const auto& note : notes) {
        ordered_json n;
        n["kind"] = note.first;
        n["text"] = utf8_text(note.second);
        kept_notes.push_back(n);
    }
    doc["notes"] = kept_notes;
    doc["figures"] = figures;
    return document_instead ? document_instead(status, std::move(doc)) : doc;
}

void results_start(int argc, char** argv)
{
    command_arguments.assign(argv, argv + argc);
    owner = getpid();
    started_unix = unix_now();
    if (results_filename[0] == '\0') return;
    std::string why;
    if (!results_check_path(why)) {
        fprintf(stderr, "tamrok: cannot use results file '%s': %s\n", results_filename, why.c_str());
        fflush(stdout);
        exit(EXIT_RESULTS_PATH);
    }
    figures.reserve(64);
    passes_of_test.reserve(4);
    // Shared with the worker processes forked after this; threads see it anyway.
    void* region = worker_messages ? MAP_FAILED : mmap(nullptr, MAXSTREAMS * sizeof(worker_message),
                                                       PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (region != MAP_FAILED) worker_messages = static_cast<worker_message*>(region);
    on_exit(write_at_exit, nullptr);
}

int results_write_now(int status)
{
    if (getpid() != owner || results_filename[0] == '\0' || written) return status;
    written = true;
    // A worker thread ending the run itself is the worker whose message counts.
    if (ended_worker < 0 && gettid() != getpid() && running_worker_slot() >= 0 && last_message.empty())
        last_message = worker_message_of(running_worker_slot());
    release_removed_files();
    ordered_json doc = results_document(status);
    if (!doc["complete"].get<bool>() && measured_nothing(doc) && results_earlier_file()) {
        fprintf(stderr, "tamrok: results file '%s' kept as it was: this run measured nothing (exit status %d)\n",
                results_filename, status);
        return status;
    }
    std::string text, meta;
    if (results_csv)
        render_results_csv(doc, text, meta);
    else
        text = render_results_json(doc);
    if (results_put(text, meta)) return status;
    fprintf(stderr, "tamrok: cannot write results file '%s': %s\n", results_filename, strerror(errno));
    return status == EXIT_OK ? EXIT_OUTPUT_LOST : status;
}

void results_start_over()
{
    interrupts_held held;
    figures.clear();
    passes_of_test.clear();
    next_pass = 0;
    notes.clear();
    notes_given = 0;
    run_complete = false;
    end_signal = -1;
    last_message.clear();
    message_is_head = false;
    ended_worker = -1;
    ended_worker_line.clear();
    cluster_slots.clear();
    span_end = -1;
    shortest_pass = -1;
    written = false;
    if (worker_messages != nullptr) memset(worker_messages, 0, MAXSTREAMS * sizeof(worker_message));
}

void results_write_instead(ordered_json (*build)(int status, ordered_json own))
{
    document_instead = build;
}

void results_repetition_child(const char* path)
{
    results_forget_path();
    snprintf(results_filename, sizeof results_filename, "%s", path);
    results_csv = 0;
    document_instead = nullptr;
    results_start_over();
    // The workers' messages of this repetition go to a region of its own, never into one that
    // the parent and the earlier repetitions share.
    if (worker_messages != nullptr) munmap(worker_messages, MAXSTREAMS * sizeof(worker_message));
    worker_messages = nullptr;
}

void results_run_complete()
{
    run_complete = true;
}

void results_note_signal(int sig)
{
    if (end_signal < 0) end_signal = sig > 0 ? sig : 0;
}

void results_note_message(const char* text)
{
    note_message(text, true, false);
}

void results_note_call_error(const char* text)
{
    note_message(text, false, true);
}

void results_worker_ended(long long slot, const char* how)
{
    if (getpid() != owner) return;
    ended_worker = slot;
    ended_worker_line = trimmed(how);
}

void results_notes_said_before(const std::vector<std::string>& keys)
{
    notes_said_before = keys;
}

void results_note(int kind, const char* key, const char* format, ...)
{
    if ((notes_given >> kind & 1) || getpid() != owner) return;
    char text[600];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (std::find(notes_said_before.begin(), notes_said_before.end(), key) == notes_said_before.end()) {
        std::string line = std::string("tamrok: note: ") + text + "\n";
        print_own_line_after_output_line(line.c_str());
    }
    results_record_note(kind, key, text);
}

void results_record_note(int kind, const char* key, const char* text)
{
    if ((notes_given >> kind & 1) || getpid() != owner) return;
    notes_given |= 1u << kind;
    interrupts_held held;
    notes.emplace_back(key, text);
}

void results_test_begins()
{
    passes_of_test.clear();
    next_pass = 0;
}

void results_pass_timed(double elapsed)
{
    if (shortest_pass < 0 || elapsed < shortest_pass) shortest_pass = elapsed;
    if (results_filename[0] == '\0') return;
    interrupts_held held;
    timed_pass pass{elapsed, nullptr};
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
    std::string test = column >= 2 && column < 17 ? column_tests[column - 2] : "test";
    ordered_json f = figure_start(aflag ? "sweep" : "single", test, nullptr, report_array[0][current_y],
                                  report_array[1][current_y], 1, static_cast<double>(rate), rate_unit(),
                                  engine_moves_column(column));
    f["value"] = rate;
    f["samples"] = ordered_json::array({rate});
    f["wall_s"] = measured(cpuutilflag ? wall : pass.elapsed);
    f["cpu_s"] = cpuutilflag ? measured(cpu) : ordered_json();
    f["latency"] = pass.latency ? latency_document(*pass.latency) : ordered_json();
    if (pass.latency) note_latency_clock_cost(test.c_str(), *pass.latency);
    interrupts_held held;
    figures.push_back(std::move(f));
}

void results_phase(const char* phase, double total_time_s, double cpu_total, double parent_rate,
                   double smallest_rate, double largest_rate, double smallest_amount)
{
    double first_start = span_start, last_end = span_end;
    span_end = -1;
    if (results_filename[0] == '\0') return;
    const char* unit = OPS_flag ? "ops/s" : "KB/s";
    ordered_json f = figure_start("throughput", test_of_phase(phase), phase, kilobytes64, reclen / 1024,
                                  num_child, total_kilos, unit, engine_moves_phase(phase));
    f["wall_s"] = measured(total_time_s);
    f["cpu_s"] = cpuutilflag ? measured(cpu_total) : ordered_json();
    f["parent_value"] = distributed ? ordered_json() : measured_value(parent_rate);
    f["min_per_worker"] = measured_value(smallest_rate);
    f["max_per_worker"] = measured_value(largest_rate);
    f["avg_per_worker"] = measured_value(num_child ? total_kilos / static_cast<double>(num_child) : 0);
    f["min_amount"] = measured_value(smallest_amount);
    f["amount_unit"] = OPS_flag ? "ops" : "KB";
    std::unique_ptr<latency_histogram> all;
    if (latency_flag && worker_latency != nullptr) {
        all = std::make_unique<latency_histogram>();
        latency_clear(*all);
    }
    ordered_json per_worker = ordered_json::array();
    double amount = 0;
    for (long long slot = 0; slot < num_child; slot++) {
        child_status_record* record = status_record(slot);
        amount += record->actual;
        // A cluster client measures its own times whenever it can; a local worker only with -+u.
        bool timed = cpuutilflag || (distributed && record->wall_time > 0);
        const cluster_slot* where = cluster_slot_of(slot);
        ordered_json w;
        w["slot"] = slot;
        w["value"] = measured_value(record->throughput);
        w["amount"] = measured_value(record->actual);
        w["wall_s"] = timed ? measured(record->wall_time) : ordered_json();
        w["cpu_s"] = timed ? measured(record->cpu_time) : ordered_json();
        w["host"] = where ? ordered_json(utf8_text(where->host)) : ordered_json();
        w["workdir"] = where ? ordered_json(utf8_text(where->workdir)) : ordered_json();
        w["latency"] = all ? latency_document(worker_latency[slot]) : ordered_json();
        if (all) latency_merge(*all, worker_latency[slot]);
        per_worker.push_back(w);
    }
    f["concurrent_value"] =
        last_end > first_start ? measured_value(amount / (last_end - first_start)) : ordered_json();
    f["per_worker"] = per_worker;
    f["latency"] = all ? latency_document(*all) : ordered_json();
    if (all) note_latency_clock_cost(phase, *all);
    interrupts_held held;
    figures.push_back(std::move(f));
}

void results_cluster_slot(long long slot, const char* host, const char* workdir, const char* program)
{
    if (getpid() != owner) return;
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
    if (getpid() != owner) return false;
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
    if (!latency_flag) return;
    if (worker_latency == nullptr) {
        // Shared with the worker processes forked after this; threads see it anyway.
        void* region = mmap(nullptr, MAXSTREAMS * sizeof(latency_histogram), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) {
            fprintf(stderr, "tamrok: no shared memory for the latency histograms: %s\n", strerror(errno));
            latency_flag = 0;
            return;
        }
        worker_latency = static_cast<latency_histogram*>(region);
    }
    for (long long slot = 0; slot < workers && slot < MAXSTREAMS; slot++) latency_clear(worker_latency[slot]);
}

double results_shortest_pass()
{
    return shortest_pass;
}
