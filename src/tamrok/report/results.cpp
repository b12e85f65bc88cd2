// The results file of --results: every measured figure collected where the run stores it
// (the single-stream passes, the throughput phases and their workers), the settings that shape
// the figures, the host facts and the honest-number notes, written as one JSON document or one
// tidy CSV table when the process ends, whichever way it ends.
//
// Rules it keeps: nothing here runs inside a timed interval (the stores come after a pass's
// clock has stopped); the file is written under a temporary name and renamed, so a reader sees
// either no file or a whole one; only the process started from the command line writes it.
#include "report/report.h"

#include "data/buffers.h"
#include "run/run.h"
#include "run/settings.h"
#include "single/single.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

latency_histogram current_pass_latency;
latency_histogram* worker_latency = nullptr;

namespace {

struct worker_figure {
    long long slot;
    double value;   // the worker's rate
    double amount;  // what it moved: KB, or operations with -O
    double wall_s;  // < 0: not measured (without -+u)
    double cpu_s;
    std::unique_ptr<latency_histogram> latency;
};

struct figure {
    std::string mode;  // "single", "sweep" or "throughput"
    std::string test;  // the test or phase
    long long file_kb = 0;
    long long record_kb = 0;
    long long workers = 1;
    double value = 0;
    std::string unit;
    double wall_s = -1;
    double cpu_s = -1;
    // Throughput only.
    double parent_value = -1;
    double min_value = 0, max_value = 0, avg_value = 0, min_amount = 0;
    std::vector<worker_figure> per_worker;
    std::unique_ptr<latency_histogram> latency;
};

struct timed_pass {
    double elapsed;
    std::unique_ptr<latency_histogram> latency;
};

std::vector<figure> figures;
std::vector<timed_pass> passes_of_test;  // timed passes of the running test, not yet stored
size_t next_pass = 0;
std::vector<std::string> command_arguments;
std::vector<std::pair<std::string, std::string>> notes;  // kind, text
unsigned notes_given = 0;
pid_t owner = 0;
std::string results_path;  // results_filename against the directory tamrok started in
bool run_complete = false;
int end_signal = -1;        // the signal that ended the run; 0: a fatal test error
std::string last_message;   // the last failure message printed
double shortest_pass = -1;  // seconds

// Column of report_array -> the name of its test (columns 2..16).
const char* const column_tests[] = {
    "write",       "rewrite",  "read",       "re-read",  "random read",
    "random write", "backward read", "record rewrite", "stride read", "fwrite",
    "re-fwrite",   "fread",    "re-fread",   "mixed workload", "mixed workload 2",
};

const char* rate_unit()
{
    if (MS_flag) return "us/op";
    if (OPS_flag) return "ops/s";
    return "KB/s";
}

// ---- Text forms ----

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string number(double value)
{
    if (!std::isfinite(value)) return "null";
    char text[40];
    snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string integer(long long value)
{
    return std::to_string(value);
}

std::string measured(double value)
{
    return value < 0 ? "null" : number(value);
}

std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string latency_json(const latency_histogram& h)
{
    std::string out = "{\"unit\": \"ns\", \"count\": " + std::to_string(h.total);
    out += ", \"mean\": " + number(h.total ? h.sum_ns / static_cast<double>(h.total) : 0);
    out += ", \"p50\": " + std::to_string(latency_percentile(h, 0.50));
    out += ", \"p90\": " + std::to_string(latency_percentile(h, 0.90));
    out += ", \"p99\": " + std::to_string(latency_percentile(h, 0.99));
    out += ", \"p99_9\": " + std::to_string(latency_percentile(h, 0.999));
    out += ", \"max\": " + std::to_string(h.max_ns);
    // Only the buckets that hold operations: [index, lower bound ns, count].
    out += ", \"buckets\": [";
    bool first = true;
    for (int b = 0; b < LATENCY_BUCKETS; b++) {
        if (h.counts[b] == 0) continue;
        out += first ? "" : ", ";
        first = false;
        out += "[" + std::to_string(b) + ", " + std::to_string(latency_bucket_low(b)) + ", " +
               std::to_string(h.counts[b]) + "]";
    }
    return out + "]}";
}

// The interrupt handler writes the document: a figure being added must be whole or absent
// when it runs, so SIGINT and SIGTERM wait while one is added.
struct interrupts_held {
    sigset_t previous;
    interrupts_held()
    {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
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

std::string test_directory()
{
    const char* path = mfflag ? filearray[0] : filename;
    std::string dir = path;
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return dir.substr(0, slash);
}

std::string list_json(const long long* values, int count)
{
    std::string out = "[";
    for (int k = 0; k < count; k++) out += (k ? ", " : "") + integer(values[k]);
    return out + "]";
}

std::string settings_json()
{
    std::string s = "{";
    auto add = [&s](const char* name, const std::string& value) {
        if (s.size() > 1) s += ", ";
        s += json_string(name) + ": " + value;
    };
    add("mode", json_string(trflag ? "throughput" : aflag ? "sweep" : "single"));
    add("unit", json_string(rate_unit()));
    add("file_kb", integer(kilobytes64));
    add("record_bytes", integer(reclen));
    add("file_sizes_kb", list_json(s_range, s_count));
    add("record_sizes_bytes", list_json(r_range, r_count));
    add("min_file_kb", integer(min_file_size));
    add("max_file_kb", integer(max_file_size));
    add("min_record_bytes", integer(orig_min_rec_size));
    add("max_record_bytes", integer(orig_max_rec_size));
    add("multiplier", integer(multiplier));
    add("crossover", NOCROSSflag ? "false" : "true");
    std::string tests = "[";
    for (int t = 0; t <= 8; t++)
        if (!include_tflag || (include_mask >> t & 1)) tests += (tests.size() > 1 ? ", " : "") + integer(t);
    add("tests", tests + "]");
    add("test_file", json_string(mfflag ? filearray[0] : filename));
    add("mmap", mmapflag ? "true" : "false");
    add("o_sync", oflag ? "true" : "false");
    add("o_dsync", odsync ? "true" : "false");
    add("unbuffered", unbuffered ? "true" : "false");
    add("fsync_in_timing", include_flush ? "true" : "false");
    add("close_in_timing", include_close ? "true" : "false");
    add("remount", Uflag ? json_string(mountname) : "null");
    add("purge_cpu_cache", purge ? "true" : "false");
    add("multi_buffer", multi_buffer ? "true" : "false");
    add("file_lock", file_lock ? "true" : "false");
    add("record_lock", rlocking ? "true" : "false");
    add("verify", verify ? "true" : "false");
    add("compute_time_s", compute_flag ? number(compute_time) : "0");
    add("stride_records", integer(stride));
    add("no_retest", noretest ? "true" : "false");
    add("workers_min", integer(trflag ? mint : 1));
    add("workers_max", integer(trflag ? maxt : 1));
    std::string counts = "[";
    for (int k = 0; k < t_count; k++) counts += (k ? ", " : "") + integer(t_range[k]);
    add("worker_counts", counts + "]");
    add("workers_are", json_string(use_thread ? "threads" : "processes"));
    add("stonewall", xflag ? "false" : "true");
    add("aggregate_size", aggflag ? "true" : "false");
    add("cpu_accounting", cpuutilflag ? "true" : "false");
    char key[100];
    snprintf(key, sizeof key, "[%llu, %llu, %llu, %llu]",
             static_cast<unsigned long long>(random_order_key[0]),
             static_cast<unsigned long long>(random_order_key[1]),
             static_cast<unsigned long long>(random_order_key[2]),
             static_cast<unsigned long long>(random_order_key[3]));
    add("random_seed_key", key);
    add("dedup_percent", integer(dedup));
    add("latency", latency_flag ? "true" : "false");
    return s + "}";
}

std::string figure_json(const figure& f)
{
    std::string out = "{\"mode\": " + json_string(f.mode) + ", \"test\": " + json_string(f.test);
    out += ", \"file_kb\": " + integer(f.file_kb) + ", \"record_kb\": " + integer(f.record_kb);
    out += ", \"workers\": " + integer(f.workers) + ", \"value\": " + number(f.value);
    out += ", \"unit\": " + json_string(f.unit);
    out += ", \"wall_s\": " + measured(f.wall_s) + ", \"cpu_s\": " + measured(f.cpu_s);
    if (f.mode == "throughput") {
        out += ", \"parent_value\": " + measured(f.parent_value);
        out += ", \"min_per_worker\": " + number(f.min_value);
        out += ", \"max_per_worker\": " + number(f.max_value);
        out += ", \"avg_per_worker\": " + number(f.avg_value);
        out += ", \"min_amount\": " + number(f.min_amount);
        out += ", \"amount_unit\": " + json_string(OPS_flag ? "ops" : "KB");
        out += ", \"per_worker\": [";
        for (size_t k = 0; k < f.per_worker.size(); k++) {
            const worker_figure& w = f.per_worker[k];
            out += k ? ", " : "";
            out += "{\"slot\": " + integer(w.slot) + ", \"value\": " + number(w.value) +
                   ", \"amount\": " + number(w.amount) + ", \"wall_s\": " + measured(w.wall_s) +
                   ", \"cpu_s\": " + measured(w.cpu_s);
            if (w.latency) out += ", \"latency\": " + latency_json(*w.latency);
            out += "}";
        }
        out += "]";
    }
    if (f.latency) out += ", \"latency\": " + latency_json(*f.latency);
    return out + "}";
}

std::string end_reason(int status)
{
    if (run_complete && status == 0) return "";
    char text[120];
    if (end_signal > 0)
        snprintf(text, sizeof text, "interrupted by signal %d (%s)", end_signal, strsignal(end_signal));
    else if (end_signal == 0)
        snprintf(text, sizeof text, "a fatal error ended the run (exit status %d)", status);
    else
        snprintf(text, sizeof text, "the run ended with exit status %d", status);
    return text;
}

std::string json_document(int status)
{
    bool complete = run_complete && status == 0;
    std::string out = "{\n";
    out += "  \"program\": \"tamrok\",\n";
    out += "  \"version\": " + json_string("3.343") + ",\n";
    out += "  \"revision\": " + json_string(build_revision()) + ",\n";
    out += "  \"command_line\": [";
    for (size_t k = 0; k < command_arguments.size(); k++)
        out += (k ? ", " : "") + json_string(command_arguments[k]);
    out += "],\n";
    out += std::string("  \"complete\": ") + (complete ? "true" : "false") + ",\n";
    out += "  \"exit_status\": " + integer(status) + ",\n";
    out += "  \"reason\": " + (complete ? std::string("null") : json_string(end_reason(status))) + ",\n";
    out += "  \"message\": " + (complete || last_message.empty() ? std::string("null") : json_string(last_message)) + ",\n";
    out += "  \"host\": " + host_facts_json(test_directory().c_str()) + ",\n";
    out += "  \"clock\": {\"resolution_s\": " + number(time_res) + ", " + clock_facts_json() + "},\n";
    out += "  \"settings\": " + settings_json() + ",\n";
    out += "  \"latency_buckets\": " + json_string(latency_flag ?
        "ns; 0..7 one bucket each, then 8 per power of two up to 2^36 ns, then overflow" : "") + ",\n";
    out += "  \"notes\": [";
    for (size_t k = 0; k < notes.size(); k++)
        out += (k ? ", " : "") + std::string("{\"kind\": ") + json_string(notes[k].first) +
               ", \"text\": " + json_string(notes[k].second) + "}";
    out += "],\n";
    out += "  \"figures\": [";
    for (size_t k = 0; k < figures.size(); k++) out += (k ? ",\n    " : "\n    ") + figure_json(figures[k]);
    out += figures.empty() ? "]\n" : "\n  ]\n";
    return out + "}\n";
}

void csv_row(std::string& out, const figure& f, const std::string& stat, long long worker, double value,
             const std::string& unit, double wall, double cpu, const latency_histogram* h)
{
    std::string fields[] = {
        "tamrok", f.mode, f.test, stat, integer(f.file_kb), integer(f.record_kb), integer(f.workers),
        worker < 0 ? "" : integer(worker), "", number(value), unit,
        wall < 0 ? "" : number(wall), cpu < 0 ? "" : number(cpu),
        h ? std::to_string(latency_percentile(*h, 0.5)) : "",
        h ? std::to_string(latency_percentile(*h, 0.9)) : "",
        h ? std::to_string(latency_percentile(*h, 0.99)) : "",
        h ? std::to_string(latency_percentile(*h, 0.999)) : "",
        h ? std::to_string(h->max_ns) : "", ""};
    bool first = true;
    for (const std::string& field : fields) {
        out += first ? "" : ",";
        first = false;
        out += csv_field(field);
    }
    out += "\n";
}

std::string csv_document(int status)
{
    std::string out = results_csv_header();
    for (const figure& f : figures) {
        if (f.mode != "throughput") {
            csv_row(out, f, "rate", -1, f.value, f.unit, f.wall_s, f.cpu_s, f.latency.get());
            continue;
        }
        csv_row(out, f, "children", -1, f.value, f.unit, f.wall_s, f.cpu_s, f.latency.get());
        if (f.parent_value >= 0)
            csv_row(out, f, "parent", -1, f.parent_value, f.unit, f.wall_s, -1, nullptr);
        csv_row(out, f, "min", -1, f.min_value, f.unit, -1, -1, nullptr);
        csv_row(out, f, "max", -1, f.max_value, f.unit, -1, -1, nullptr);
        csv_row(out, f, "avg", -1, f.avg_value, f.unit, -1, -1, nullptr);
        csv_row(out, f, "min_xfer", -1, f.min_amount, OPS_flag ? "ops" : "KB", -1, -1, nullptr);
        for (const worker_figure& w : f.per_worker)
            csv_row(out, f, "worker", w.slot, w.value, f.unit, w.wall_s, w.cpu_s, w.latency.get());
    }
    bool complete = run_complete && status == 0;
    std::string fields[] = {"tamrok", "run", "complete", "complete", "", "", "", "", "",
                            complete ? "1" : "0", "", "", "", "", "", "", "", "",
                            complete ? "" : end_reason(status)};
    bool first = true;
    for (const std::string& field : fields) {
        out += first ? "" : ",";
        first = false;
        out += csv_field(field);
    }
    return out + "\n";
}

bool written = false;

void write_results(int status, void*)
{
    if (getpid() != owner || results_filename[0] == '\0' || written) return;
    written = true;
    std::string text = results_csv ? csv_document(status) : json_document(status);
    if (!write_file_atomically(results_path.c_str(), text))
        fprintf(stderr, "tamrok: cannot write results file '%s': %s\n", results_filename, strerror(errno));
}

}  // namespace

const char* results_csv_header()
{
    return "program,mode,test,stat,file_kb,record_kb,workers,worker,force_factor,value,unit,"
           "wall_s,cpu_s,p50_ns,p90_ns,p99_ns,p99_9_ns,max_ns,detail\n";
}

bool write_file_atomically(const char* path, const std::string& text)
{
    std::string temporary = std::string(path) + ".tmp." + std::to_string(getpid());
    // The temporary name is ours: whatever stands there (a planted link) goes, and the new file
    // is made, never opened through a link.
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            int saved = errno;
            close(fd);
            unlink(temporary.c_str());
            errno = put < 0 ? saved : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    if (fsync(fd) != 0 && errno != EINVAL) {
        int saved = errno;
        close(fd);
        unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    if (close(fd) != 0 || rename(temporary.c_str(), path) != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    return true;
}

void results_start(int argc, char** argv)
{
    command_arguments.assign(argv, argv + argc);
    owner = getpid();
    if (results_filename[0] == '\0') return;
    results_path = results_filename;
    if (results_path[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd != nullptr) results_path = std::string(cwd) + "/" + results_path;
        free(cwd);
    }
    figures.reserve(64);
    passes_of_test.reserve(4);
    on_exit(write_results, nullptr);
}

void results_write_now(int status)
{
    write_results(status, nullptr);
}

void results_run_complete()
{
    run_complete = true;
}

void results_note_signal(int sig)
{
    if (end_signal < 0) end_signal = sig == SIGINT || sig == SIGTERM ? sig : 0;
}

void results_note_message(const char* text)
{
    if (results_filename[0] == '\0') return;
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    size_t start = message.find_first_not_of("\n ");
    if (start != std::string::npos) last_message = message.substr(start);
}

void results_note(int kind, const char* key, const char* format, ...)
{
    if ((notes_given >> kind & 1) || getpid() != owner) return;
    char text[600];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "tamrok: note: %s\n", text);
    results_record_note(kind, key, text);
}

void results_record_note(int kind, const char* key, const char* text)
{
    if ((notes_given >> kind & 1) || getpid() != owner) return;
    notes_given |= 1u << kind;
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
    interrupts_held held;
    timed_pass& pass = passes_of_test[next_pass++];
    int column = current_x;
    figure f;
    f.mode = aflag ? "sweep" : "single";
    f.test = column >= 2 && column < 17 ? column_tests[column - 2] : "test";
    f.file_kb = report_array[0][current_y];
    f.record_kb = report_array[1][current_y];
    f.value = static_cast<double>(rate);
    f.unit = rate_unit();
    f.wall_s = cpuutilflag ? wall : pass.elapsed;
    f.cpu_s = cpuutilflag ? cpu : -1;
    f.latency = std::move(pass.latency);
    if (f.latency) note_latency_clock_cost(f.test.c_str(), *f.latency);
    figures.push_back(std::move(f));
}

void results_phase(const char* phase, double total_time_s, double cpu_total, double parent_rate,
                   double smallest_rate, double largest_rate, double smallest_amount)
{
    if (results_filename[0] == '\0') return;
    interrupts_held held;
    figure f;
    f.mode = "throughput";
    f.test = phase;
    f.file_kb = kilobytes64;
    f.record_kb = reclen / 1024;
    f.workers = num_child;
    f.value = total_kilos;
    f.unit = OPS_flag ? "ops/s" : "KB/s";
    f.wall_s = total_time_s;
    f.cpu_s = cpuutilflag ? cpu_total : -1;
    f.parent_value = distributed ? -1 : parent_rate;
    f.min_value = smallest_rate;
    f.max_value = largest_rate;
    f.avg_value = num_child ? total_kilos / static_cast<double>(num_child) : 0;
    f.min_amount = smallest_amount;
    if (latency_flag && worker_latency != nullptr) f.latency = std::make_unique<latency_histogram>();
    if (f.latency) latency_clear(*f.latency);
    for (long long slot = 0; slot < num_child; slot++) {
        child_status_record* record = status_record(slot);
        worker_figure w{slot, record->throughput, record->actual,
                        cpuutilflag ? record->wall_time : -1, cpuutilflag ? record->cpu_time : -1,
                        nullptr};
        if (f.latency) {
            w.latency = copy_histogram(worker_latency[slot]);
            latency_merge(*f.latency, worker_latency[slot]);
        }
        f.per_worker.push_back(std::move(w));
    }
    if (f.latency) note_latency_clock_cost(f.test.c_str(), *f.latency);
    figures.push_back(std::move(f));
}

void results_cluster_slot(long long, const char*, const char*, const char*)
{
}

void results_phase_span(double, double)
{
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
    memset(worker_latency, 0, static_cast<size_t>(workers) * sizeof(latency_histogram));
}

double results_shortest_pass()
{
    return shortest_pass;
}
