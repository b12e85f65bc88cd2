// ketrel's results file (--results) and latency histograms (--latency). The
// figures of every finished force factor, the settings, the host facts and the clock are
// written as one JSON document or one tidy CSV table when the process ends, whichever way it
// ends; a force factor cut short by a failure or an interrupt contributes the kinds it measured,
// marked partial. Written under a temporary name and renamed, so a reader sees no file or a
// whole one. ketrel shares no code with tamrok: this is its own small copy of the writer.
#include "ketrel.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <vector>

#ifndef FSBENCH_REVISION
#define FSBENCH_REVISION "unknown"
#endif

std::string results_filename;
int results_csv = 0;
int latency_flag = 0;
latency_histogram kind_latency[kind_count];

namespace {

const char *const kind_names[kind_count] = {"mkdir", "chdir", "rmdir",  "create", "write",   "close", "stat",
                                            "open",  "read",  "access", "chmod",  "readdir", "delete"};

struct kind_figure {
    int factor;
    op_kind kind;
    bool partial;
    int64_t op_count;
    double total_time, best_time, worst_time;
    bool has_latency;
    latency_histogram latency;
};

std::vector<kind_figure> figures;
std::vector<std::string> command_arguments;
std::string test_directory = ".";
pid_t owner = 0;
bool complete = false;
bool iteration_open = false;
int iteration_factor = 0;
int end_signal = 0;
std::vector<std::string> notes;
std::vector<std::string> note_keys;  // one note of each kind per run

std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string number(double value) {
    if (!std::isfinite(value))
        return "null";
    char text[40];
    snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string unescape(const std::string &field) {
    std::string out;
    for (size_t k = 0; k < field.size(); k++) {
        if (field[k] == '\\' && k + 3 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(k + 1, 3), nullptr, 8));
            k += 3;
        } else {
            out += field[k];
        }
    }
    return out;
}

// The file system in view at path: of the mounts of its device, the longest mount point that is
// a prefix of the path.
std::string mount_json(dev_t device, const std::string &path) {
    FILE *info = fopen("/proc/self/mountinfo", "r");
    if (info == nullptr)
        return "";
    char line[4096];
    std::string best;
    size_t best_score = 0;
    while (fgets(line, sizeof line, info) != nullptr) {
        unsigned major_number, minor_number;
        char point_field[2048], fs_type[256], source[2048];
        if (sscanf(line, "%*u %*u %u:%u %*s %2047s", &major_number, &minor_number, point_field) != 3)
            continue;
        const char *rest = strstr(line, " - ");
        if (makedev(major_number, minor_number) != device || rest == nullptr ||
            sscanf(rest + 3, "%255s %2047s", fs_type, source) != 2)
            continue;
        std::string point = unescape(point_field);
        bool prefix = path.compare(0, point.size(), point) == 0 &&
                      (point == "/" || path.size() == point.size() || path[point.size()] == '/');
        size_t score = prefix ? point.size() + 1 : 0;
        if (best.empty() || score > best_score) {
            best = ", \"fs_type\": " + quoted(fs_type) + ", \"device\": " + quoted(unescape(source)) +
                   ", \"mount_point\": " + quoted(point);
            best_score = score;
        }
    }
    fclose(info);
    return best;
}

std::string host_json() {
    std::string out = "{";
    utsname names{};
    if (uname(&names) == 0)
        out += "\"kernel\": " + quoted(names.sysname) + ", \"release\": " + quoted(names.release) +
               ", \"kernel_version\": " + quoted(names.version) + ", \"machine\": " + quoted(names.machine) +
               ", \"hostname\": " + quoted(names.nodename) + ", ";
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    out += "\"cpus\": " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    out += ", \"memory_bytes\": " + std::to_string(static_cast<long long>(pages) * page);
    out += ", \"test_directory\": {\"path\": " + quoted(test_directory);
    struct stat status{};
    if (stat(test_directory.c_str(), &status) == 0) {
        char device[32];
        snprintf(device, sizeof device, "%u:%u", major(status.st_dev), minor(status.st_dev));
        out += ", \"device_number\": " + quoted(device) + mount_json(status.st_dev, test_directory);
    }
    struct statfs fs{};
    if (statfs(test_directory.c_str(), &fs) == 0) {
        char magic[24];
        snprintf(magic, sizeof magic, "0x%lx", static_cast<unsigned long>(fs.f_type));
        out += ", \"fs_magic\": " + quoted(magic) + ", \"block_size\": " + std::to_string(fs.f_bsize);
    }
    return out + "}}";
}

// Smallest step of back-to-back readings and the cost of one reading, outside any pass.
void measure_clock(double &step, double &cost) {
    step = 1;
    double start = time_now();
    for (int k = 0; k < 1000; k++) {
        double a = time_now(), b = time_now();
        if (b > a && b - a < step)
            step = b - a;
    }
    cost = (time_now() - start) / 2000;
}

std::string clock_json() {
    timespec resolution{};
    clock_getres(CLOCK_MONOTONIC, &resolution);
    double step, cost;
    measure_clock(step, cost);
    char text[200];
    snprintf(text, sizeof text,
             "{\"source\": \"CLOCK_MONOTONIC\", \"getres_s\": %.9g, \"resolution_s\": %.9g, \"read_cost_s\": %.9g}",
             static_cast<double>(resolution.tv_sec) + resolution.tv_nsec * 1e-9, step, cost);
    return text;
}

std::string latency_json(const latency_histogram &h) {
    std::string out = "{\"unit\": \"ns\", \"count\": " + std::to_string(h.total);
    out += ", \"mean\": " + number(h.total ? h.sum_ns / static_cast<double>(h.total) : 0);
    out += ", \"p50\": " + std::to_string(latency_percentile(h, 0.50));
    out += ", \"p90\": " + std::to_string(latency_percentile(h, 0.90));
    out += ", \"p99\": " + std::to_string(latency_percentile(h, 0.99));
    out += ", \"p99_9\": " + std::to_string(latency_percentile(h, 0.999));
    out += ", \"max\": " + std::to_string(h.max_ns) + ", \"buckets\": [";
    bool first = true;
    for (int b = 0; b < latency_buckets; b++) {
        if (h.counts[b] == 0)
            continue;
        out += first ? "" : ", ";
        first = false;
        out += "[" + std::to_string(b) + ", " + std::to_string(latency_bucket_low(b)) + ", " +
               std::to_string(h.counts[b]) + "]";
    }
    return out + "]}";
}

double average(const kind_figure &f) {
    return static_cast<double>(f.op_count) / f.total_time;
}

std::string end_reason(int status) {
    char text[120];
    if (end_signal > 0)
        snprintf(text, sizeof text, "interrupted by signal %d (%s)", end_signal, strsignal(end_signal));
    else
        snprintf(text, sizeof text, "the run ended with exit status %d", status);
    return text;
}

std::string json_document(int status) {
    bool done = complete && status == 0;
    std::string out = "{\n  \"program\": \"ketrel\",\n  \"version\": \"1.53\",\n";
    out += "  \"revision\": " + quoted(FSBENCH_REVISION) + ",\n  \"command_line\": [";
    for (size_t k = 0; k < command_arguments.size(); k++)
        out += (k ? ", " : "") + quoted(command_arguments[k]);
    out += "],\n  \"complete\": " + std::string(done ? "true" : "false") + ",\n";
    out += "  \"exit_status\": " + std::to_string(status) + ",\n";
    out += "  \"reason\": " + (done ? std::string("null") : quoted(end_reason(status))) + ",\n";
    out += "  \"host\": " + host_json() + ",\n  \"clock\": " + clock_json() + ",\n";
    char settings[600];
    snprintf(settings, sizeof settings,
             "{\"force_factor\": %d, \"lower\": %d, \"upper\": %d, \"range\": %s, \"file_bytes\": %d, "
             "\"directory\": %s, \"remount\": %s, \"latency\": %s}",
             x, lower, upper, range ? "true" : "false", sz, quoted(thedir).c_str(),
             mountname ? quoted(mountname).c_str() : "null", latency_flag ? "true" : "false");
    out += std::string("  \"settings\": ") + settings + ",\n";
    out += "  \"latency_buckets\": " +
           quoted(latency_flag ? "ns; 0..7 one bucket each, then 8 per power of two up to 2^36 ns, then overflow"
                               : "") +
           ",\n  \"notes\": [";
    for (size_t k = 0; k < notes.size(); k++)
        out += (k ? ", " : "") + std::string("{\"kind\": ") + quoted(note_keys[k]) + ", \"text\": " + quoted(notes[k]) + "}";
    out += "],\n  \"figures\": [";
    for (size_t k = 0; k < figures.size(); k++) {
        const kind_figure &f = figures[k];
        out += k ? ",\n    " : "\n    ";
        out += "{\"test\": " + quoted(kind_names[f.kind]) + ", \"force_factor\": " + std::to_string(f.factor) +
               ", \"partial\": " + (f.partial ? "true" : "false") + ", \"ops\": " + std::to_string(f.op_count) +
               ", \"total_time_s\": " + number(f.total_time) + ", \"avg\": " + number(average(f)) +
               ", \"best\": " + number(1 / f.best_time) + ", \"worst\": " + number(1 / f.worst_time) +
               ", \"unit\": \"ops/s\", \"best_time_s\": " + number(f.best_time) +
               ", \"worst_time_s\": " + number(f.worst_time);
        if (f.has_latency)
            out += ", \"latency\": " + latency_json(f.latency);
        out += "}";
    }
    out += figures.empty() ? "]\n" : "\n  ]\n";
    return out + "}\n";
}

void csv_line(std::string &out, const std::vector<std::string> &fields) {
    for (size_t k = 0; k < fields.size(); k++)
        out += (k ? "," : "") + csv_field(fields[k]);
    out += "\n";
}

std::string csv_document(int status) {
    std::string out = "program,mode,test,stat,file_kb,record_kb,workers,worker,force_factor,value,unit,"
                      "wall_s,cpu_s,p50_ns,p90_ns,p99_ns,p99_9_ns,max_ns,detail\n";
    for (const kind_figure &f : figures) {
        const latency_histogram *h = f.has_latency ? &f.latency : nullptr;
        struct {
            const char *stat;
            double value;
        } rows[] = {{"avg", average(f)}, {"best", 1 / f.best_time}, {"worst", 1 / f.worst_time}};
        for (const auto &row : rows) {
            bool with_latency = h != nullptr && strcmp(row.stat, "avg") == 0;
            csv_line(out, {"ketrel", "metadata", kind_names[f.kind], row.stat, "", "", "1", "",
                           std::to_string(f.factor), number(row.value), "ops/s",
                           strcmp(row.stat, "avg") == 0 ? number(f.total_time) : "", "",
                           with_latency ? std::to_string(latency_percentile(*h, 0.5)) : "",
                           with_latency ? std::to_string(latency_percentile(*h, 0.9)) : "",
                           with_latency ? std::to_string(latency_percentile(*h, 0.99)) : "",
                           with_latency ? std::to_string(latency_percentile(*h, 0.999)) : "",
                           with_latency ? std::to_string(h->max_ns) : "", f.partial ? "partial" : ""});
        }
    }
    bool done = complete && status == 0;
    csv_line(out, {"ketrel", "run", "complete", "complete", "", "", "", "", "", done ? "1" : "0", "", "", "", "",
                   "", "", "", "", done ? "" : end_reason(status)});
    return out;
}

void keep_kinds(int factor, bool partial) {
    for (int k = 0; k < kind_count; k++) {
        const op_stat &s = stats[k];
        if (partial && s.op_count == 0)
            continue;
        kind_figure f{factor, static_cast<op_kind>(k), partial, s.op_count, s.total_time, s.best_time,
                      s.worst_time, latency_flag != 0, {}};
        if (latency_flag)
            f.latency = kind_latency[k];
        figures.push_back(f);
    }
}

bool write_atomically(const std::string &path, const std::string &text) {
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    // The temporary name is ours: whatever stands there (a planted link) goes, and the new file
    // is made, never opened through a link.
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(put);
    }
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void write_results(int status, void *) {
    if (getpid() != owner || results_filename.empty())
        return;
    if (iteration_open)
        keep_kinds(iteration_factor, true);
    iteration_open = false;
    std::string text = results_csv ? csv_document(status) : json_document(status);
    if (!write_atomically(results_filename, text))
        fprintf(stderr, "ketrel: cannot write results file '%s': %s\n", results_filename.c_str(), strerror(errno));
}

} // namespace

// ---- Latency buckets: the same fixed layout as documented in ketrel.h ----

int latency_bucket(unsigned long long ns) {
    if (ns < latency_sub_buckets)
        return static_cast<int>(ns);
    int power = 63 - __builtin_clzll(ns);
    if (power >= latency_top_power)
        return latency_overflow;
    return latency_sub_buckets * (power - 2) + static_cast<int>(ns >> (power - 3)) - latency_sub_buckets;
}

unsigned long long latency_bucket_low(int bucket) {
    if (bucket < latency_sub_buckets)
        return static_cast<unsigned long long>(bucket);
    if (bucket >= latency_overflow)
        return 1ULL << latency_top_power;
    int power = bucket / latency_sub_buckets + 2;
    return (latency_sub_buckets + static_cast<unsigned long long>(bucket % latency_sub_buckets)) << (power - 3);
}

unsigned long long latency_percentile(const latency_histogram &h, double p) {
    if (h.total == 0)
        return 0;
    double wanted = p * static_cast<double>(h.total);
    unsigned long long rank = static_cast<unsigned long long>(wanted);
    if (static_cast<double>(rank) < wanted)
        rank++;
    if (rank == 0)
        rank = 1;
    unsigned long long seen = 0;
    for (int b = 0; b < latency_buckets; b++) {
        seen += h.counts[b];
        if (seen < rank)
            continue;
        if (b == latency_overflow)
            return h.max_ns;
        unsigned long long width = b < latency_sub_buckets ? 1 : 1ULL << (b / latency_sub_buckets - 1);
        unsigned long long top = latency_bucket_low(b) + width - 1;
        return top < h.max_ns ? top : h.max_ns;
    }
    return h.max_ns;
}

void record_latency(const op_stat &s) {
    if (&s < stats || &s >= stats + kind_count)
        return;
    latency_histogram &h = kind_latency[&s - stats];
    unsigned long long ns = static_cast<unsigned long long>(s.last_time * 1e9 + 0.5);
    h.counts[latency_bucket(ns)]++;
    h.total++;
    h.sum_ns += static_cast<double>(ns);
    if (ns > h.max_ns)
        h.max_ns = ns;
}

// ---- The results file ----

void results_start(int argc, char **argv) {
    command_arguments.assign(argv, argv + argc);
    owner = getpid();
    if (results_filename.empty())
        return;
    // The relative name is taken against the directory ketrel was started in.
    if (results_filename[0] != '/') {
        char *cwd = getcwd(nullptr, 0);
        if (cwd != nullptr) {
            results_filename = std::string(cwd) + "/" + results_filename;
            free(cwd);
        }
    }
    on_exit(write_results, nullptr);
}

void results_signal_exit(int sig) {
    if (results_filename.empty() || getpid() != owner)
        return;
    end_signal = sig;
    write_results(128 + sig, nullptr);
    results_filename.clear();
}

void results_directory(const char *directory) {
    char resolved[4096];
    test_directory = realpath(directory, resolved) != nullptr ? resolved : directory;
}

void results_iteration_begins(int factor) {
    iteration_open = true;
    iteration_factor = factor;
    if (latency_flag)
        memset(kind_latency, 0, sizeof kind_latency);
}

void results_iteration_done(int factor) {
    // An interrupt writes the document from its handler: it must find the figures of this
    // factor either all kept or not at all.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    if (!results_filename.empty())
        keep_kinds(factor, false);
    iteration_open = false;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    // Each call is timed on its own, so the clock's cost and step weigh on the fastest kind.
    int fastest = -1;
    for (int k = 0; k < kind_count; k++)
        if (stats[k].op_count > 0 && stats[k].total_time > 0 &&
            (fastest < 0 || stats[k].total_time / static_cast<double>(stats[k].op_count) <
                                stats[fastest].total_time / static_cast<double>(stats[fastest].op_count)))
            fastest = k;
    if (fastest < 0)
        return;
    double step, cost;
    measure_clock(step, cost);
    double per_call = stats[fastest].total_time / static_cast<double>(stats[fastest].op_count);
    double coarse = step > cost ? step : cost;
    // Each interval holds about one reading's cost and up to one step: coarse past a tenth.
    if (coarse * 10 > per_call) {
        char note[300];
        snprintf(note, sizeof note,
                 "the clock (a step of %.0f ns, %.0f ns per reading) is more than 10%% of the fastest call "
                 "(%s, %.0f ns on average): rates of the fastest kinds are uncertain by that much",
                 step * 1e9, cost * 1e9, kind_names[fastest], per_call * 1e9);
        results_note("coarse_clock", note);
    }
}

void results_run_complete() {
    complete = true;
}

void results_note(const char *key, const char *text, bool already_said) {
    for (const std::string &note : note_keys)
        if (note == key)
            return;
    if (!already_said)
        fprintf(stderr, "ketrel: note: %s\n", text);
    note_keys.emplace_back(key);
    notes.emplace_back(text);
}
