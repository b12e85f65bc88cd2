// ketrel's results file (--results) and latency histograms (--latency). The
// figures of every finished force factor, the settings, the host facts and the clock form one
// JSON document (results_document), written as JSON or as a CSV figure table with a key/value
// file of the run's facts, when the process ends, whichever way it ends; a force factor cut
// short by a failure or an interrupt contributes the kinds it measured, marked partial.
// ketrel shares no code with tamrok: this is its own copy of the writer, with the same
// function names in the same order, so that a change to one shows where the other needs it.
#include "ketrel.h"

#include "results/document.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

using nlohmann::ordered_json;

std::string results_filename;
int results_csv = 0;
int latency_flag = 0;
latency_histogram kind_latency[kind_count];

namespace {

const char* const kind_names[kind_count] = {"mkdir", "chdir",   "rmdir", "create", "write",
                                            "close", "stat",    "open",  "read",   "access",
                                            "chmod", "readdir", "delete"};

std::vector<ordered_json> figures;
std::vector<std::string> command_arguments;
std::string test_directory = ".";
pid_t owner = 0;
double started_unix = 0;
bool complete = false;
bool iteration_open = false;
int iteration_factor = 0;
int end_signal = 0;
std::string last_message;
std::vector<std::pair<std::string, std::string>>
    notes;                                   // kind, text: one note of each kind per run
std::vector<std::string> notes_said_before;  // by earlier repetitions of the run
bool written = false;
std::string results_path;  // absolute: the run changes its working directory
std::string meta_path;     // the CSV's facts file beside it; empty for JSON or a stream
int stream_fd = -1;        // the pipe, terminal, device or standard output written into
// The parent of repeated runs writes the document its repetitions' documents make.
ordered_json (*document_instead)(int status, ordered_json own) = nullptr;

// ---- Host and clock facts ----

std::string unescape(const std::string& field)
{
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
void find_mount(dev_t device, const std::string& path, ordered_json& dir)
{
    FILE* info = fopen("/proc/self/mountinfo", "r");
    if (info == nullptr)
        return;
    char line[4096];
    bool found = false;
    size_t best_score = 0;
    while (fgets(line, sizeof line, info) != nullptr) {
        unsigned major_number, minor_number;
        char point_field[2048], fs_type[256], source[2048];
        if (sscanf(line, "%*u %*u %u:%u %*s %2047s", &major_number, &minor_number, point_field) !=
            3)
            continue;
        const char* rest = strstr(line, " - ");
        if (makedev(major_number, minor_number) != device || rest == nullptr ||
            sscanf(rest + 3, "%255s %2047s", fs_type, source) != 2)
            continue;
        std::string point = unescape(point_field);
        bool prefix = path.compare(0, point.size(), point) == 0 &&
                      (point == "/" || path.size() == point.size() || path[point.size()] == '/');
        size_t score = prefix ? point.size() + 1 : 0;
        if (!found || score > best_score) {
            dir["device"] = utf8_text(unescape(source));
            dir["fs_type"] = utf8_text(fs_type);
            dir["mount_point"] = utf8_text(point);
            best_score = score;
            found = true;
        }
    }
    fclose(info);
}

ordered_json host_facts()
{
    ordered_json host;
    utsname names{};
    bool named = uname(&names) == 0;
    auto name = [&](const char* field) {
        return named ? ordered_json(utf8_text(field)) : ordered_json();
    };
    host["kernel"] = name(names.sysname);
    host["release"] = name(names.release);
    host["kernel_version"] = name(names.version);
    host["machine"] = name(names.machine);
    host["hostname"] = name(names.nodename);
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    host["cpus"] = sysconf(_SC_NPROCESSORS_ONLN);
    host["memory_bytes"] = pages > 0 && page > 0 ? static_cast<long long>(pages) * page : 0;
    ordered_json dir;
    dir["path"] = utf8_text(test_directory);
    for (const char* key : {"device_number", "device", "fs_type", "mount_point", "fs_magic",
                            "block_size", "free_bytes"})
        dir[key] = nullptr;
    struct stat status {};
    if (stat(test_directory.c_str(), &status) == 0) {
        char device[32];
        snprintf(device, sizeof device, "%u:%u", major(status.st_dev), minor(status.st_dev));
        dir["device_number"] = device;
        find_mount(status.st_dev, test_directory, dir);
    }
    struct statfs fs {};
    if (statfs(test_directory.c_str(), &fs) == 0) {
        char magic[24];
        snprintf(magic, sizeof magic, "0x%lx", static_cast<unsigned long>(fs.f_type));
        dir["fs_magic"] = magic;
        dir["block_size"] = static_cast<long long>(fs.f_bsize);
        dir["free_bytes"] = static_cast<unsigned long long>(fs.f_bavail) *
                            static_cast<unsigned long long>(fs.f_bsize);
    }
    host["test_directory"] = dir;
    return host;
}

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

ordered_json clock_facts()
{
    timespec resolution{};
    clock_getres(CLOCK_MONOTONIC, &resolution);
    double step, cost;
    measure_clock(step, cost);
    ordered_json clock;
    clock["source"] = "CLOCK_MONOTONIC";
    clock["resolution_s"] = step;
    clock["getres_s"] = static_cast<double>(resolution.tv_sec) + resolution.tv_nsec * 1e-9;
    clock["read_cost_s"] = cost;
    return clock;
}

// ---- The run's figures and its end ----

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
    return s;
}

std::string end_reason(int status)
{
    char text[120];
    if (end_signal > 0)
        snprintf(text, sizeof text, "interrupted by signal %d (%s)", end_signal,
                 strsignal(end_signal));
    else if (status != status_ok && !last_message.empty())
        snprintf(text, sizeof text, "a fatal error ended the run (exit status %d)", status);
    else
        snprintf(text, sizeof text, "the run ended with exit status %d", status);
    return text;
}

void keep_kinds(int factor, bool partial)
{
    for (int k = 0; k < kind_count; k++) {
        const op_stat& s = stats[k];
        if (partial && s.op_count == 0)
            continue;
        double avg = static_cast<double>(s.op_count) / s.total_time;
        ordered_json f;
        f["mode"] = "metadata";
        f["test"] = kind_names[k];
        f["phase"] = nullptr;
        f["file_kb"] = nullptr;
        f["record_kb"] = nullptr;
        f["workers"] = 1;
        f["force_factor"] = factor;
        f["value"] = measured_value(avg);
        f["unit"] = "ops/s";
        f["samples"] = ordered_json::array({f["value"]});
        f["summary"] = samples_summary(f["samples"]);
        f["partial"] = partial;
        f["ops"] = s.op_count;
        f["total_time_s"] = s.total_time;
        f["avg"] = f["value"];
        f["best"] = measured_value(1 / s.best_time);
        f["worst"] = measured_value(1 / s.worst_time);
        f["best_time_s"] = s.best_time;
        f["worst_time_s"] = s.worst_time;
        f["latency"] = latency_flag ? latency_document(kind_latency[k]) : ordered_json();
        figures.push_back(std::move(f));
    }
}

// ---- Where the document goes ----

std::string absolute(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
        return name;
    std::string path = std::string(cwd) + "/" + name;
    free(cwd);
    return path;
}

std::string parent_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file is made in and renamed within its directory: the directory must be there and be
// writable by this process.
bool directory_writable(const std::string& path, std::string& why)
{
    std::string dir = parent_of(path);
    struct stat status {};
    if (stat(dir.c_str(), &status) != 0) {
        why = "directory '" + dir + "': " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        why = "'" + dir + "' is not a directory";
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        why = "cannot write in directory '" + dir + "': " + strerror(errno);
        return false;
    }
    return true;
}

// A pipe is opened now, as a shell redirection would (waiting for its reader), so that the
// end of the run only writes.
bool open_stream(const std::string& path, std::string& why)
{
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = std::string("cannot open it for writing: ") + strerror(errno);
        return false;
    }
    stream_fd = fd;
    return true;
}

bool streamable(const struct stat& status)
{
    return S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode);
}

bool check_one(const std::string& path, bool may_stream, std::string& why)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            why = strerror(errno);
            return false;
        }
        return directory_writable(path, why);
    }
    if (S_ISLNK(status.st_mode)) {
        // /dev/stdout and its kind lead to a stream, which is written into; a link to a file
        // would be replaced by the rename, so it is refused.
        struct stat target {};
        if (may_stream && stat(path.c_str(), &target) == 0 && streamable(target))
            return open_stream(path, why);
        why = "it is a symbolic link (name the file itself, or - for standard output)";
        return false;
    }
    if (S_ISREG(status.st_mode))
        return directory_writable(path, why);
    if (may_stream && streamable(status))
        return open_stream(path, why);
    why = S_ISDIR(status.st_mode)    ? "it is a directory"
          : S_ISSOCK(status.st_mode) ? "it is a socket"
          : S_ISBLK(status.st_mode)  ? "it is a block device"
                                     : "it is not a regular file, a pipe or a character device";
    return false;
}

bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool write_atomically(const std::string& path, const std::string& text)
{
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    // The temporary name is ours: whatever stands there (a planted link) goes, and the new file
    // is made, never opened through a link.
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, text) && (fsync(fd) == 0 || errno == EINVAL);
    int saved = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    saved = ok ? errno : saved;
    unlink(temporary.c_str());
    errno = saved;
    return false;
}

bool results_earlier_file()
{
    struct stat status {};
    return stream_fd < 0 && lstat(results_path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_size > 0;
}

bool results_put(const std::string& text, const std::string& meta)
{
    if (stream_fd >= 0) {
        // A reader that went away is lost output, not a reason to die of SIGPIPE unannounced.
        signal(SIGPIPE, SIG_IGN);
        fflush(stdout);
        return write_all(stream_fd, text);
    }
    if (!meta.empty() && !meta_path.empty() && !write_atomically(meta_path, meta))
        return false;
    return write_atomically(results_path, text);
}

// Descriptors of files already removed (a file the failed pass left open) are pointed at
// /dev/null, so their blocks are freed before the document is written on a full disk.
void release_removed_files()
{
    std::vector<int> open_fds;
    if (DIR* fds = opendir("/proc/self/fd")) {
        int own = dirfd(fds);
        while (dirent* entry = readdir(fds)) {
            int fd = atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > STDERR_FILENO && fd != own)
                open_fds.push_back(fd);
        }
        closedir(fds);
    }
    int null_fd = -1;
    for (int fd : open_fds) {
        struct stat status {};
        if (fd == stream_fd || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_nlink != 0)
            continue;
        if (null_fd < 0)
            null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0)
            dup2(null_fd, fd);
    }
    if (null_fd >= 0)
        close(null_fd);
}

// No figure, neither of the run nor of any of its repetitions.
bool measured_nothing(const ordered_json& doc)
{
    if (!doc["figures"].empty())
        return false;
    auto repetitions = doc.find("repetitions");
    if (repetitions == doc.end())
        return true;
    for (const ordered_json& r : *repetitions)
        if (r.contains("figures") && !r["figures"].empty())
            return false;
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

void record_latency(const op_stat& s)
{
    if (&s < stats || &s >= stats + kind_count)
        return;
    latency_add_ns(kind_latency[&s - stats], static_cast<unsigned long long>(s.last_time * 1e9 + 0.5));
}

// ---- The document and its two forms ----

ordered_json results_document(int status)
{
    bool done = complete && status == 0;
    ordered_json doc;
    doc["schema"] = 2;
    doc["program"] = "ketrel";
    doc["version"] = "1.53";
    doc["revision"] = FSBENCH_REVISION;
    ordered_json line = ordered_json::array();
    for (const std::string& argument : command_arguments)
        line.push_back(utf8_text(argument));
    doc["command_line"] = line;
    doc["started"] = time_document(started_unix);
    doc["ended"] = time_document(unix_now());
    doc["complete"] = done;
    // ketrel has no mode that it calls invalid.
    doc["valid"] = true;
    doc["invalid_reasons"] = ordered_json::array();
    doc["exit_status"] = status;
    // As tamrok's documents say it, though ketrel's own statuses never equal 128 + a signal.
    doc["exit_cause"] = status == status_ok ? ordered_json() : end_signal > 0 ? "signal" : "run";
    doc["reason"] = done ? ordered_json() : ordered_json(utf8_text(end_reason(status)));
    doc["message"] =
        done || last_message.empty() ? ordered_json() : ordered_json(utf8_text(last_message));
    ordered_json repeat;
    repeat["count"] = 1;
    repeat["completed"] = done ? 1 : 0;
    repeat["pause_s"] = 0;
    if (done) {
        repeat["failed"] = nullptr;
    } else {
        ordered_json failed;
        failed["repetition"] = 1;
        failed["exit_status"] = status;
        failed["message"] = doc["message"];
        repeat["failed"] = failed;
    }
    doc["repeat"] = repeat;
    doc["host"] = host_facts();
    doc["cluster"] = nullptr;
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

// ---- Where the document goes ----

std::string results_meta_name(const std::string& path)
{
    size_t length = path.size();
    if (length >= 4 &&
        (path.compare(length - 4, 4, ".csv") == 0 || path.compare(length - 4, 4, ".CSV") == 0))
        return path.substr(0, length - 4) + ".meta" + path.substr(length - 4);
    return path + ".meta.csv";
}

bool results_check_path(std::string& why)
{
    if (results_filename == "-") {
        stream_fd = STDOUT_FILENO;
        return true;
    }
    results_path = absolute(results_filename);
    if (!check_one(results_path, true, why))
        return false;
    if (results_csv && stream_fd < 0) {
        meta_path = results_meta_name(results_path);
        std::string meta_why;
        if (!check_one(meta_path, false, meta_why)) {
            why = "its facts file '" + meta_path + "': " + meta_why;
            return false;
        }
    }
    return true;
}

// ---- The run ----

void results_start(int argc, char** argv)
{
    command_arguments.assign(argv, argv + argc);
    owner = getpid();
    started_unix = unix_now();
    if (results_filename.empty())
        return;
    std::string why;
    if (!results_check_path(why)) {
        fprintf(stderr, "ketrel: cannot use results file '%s': %s\n", results_filename.c_str(),
                why.c_str());
        exit(status_results_path);
    }
    on_exit(write_at_exit, nullptr);
}

int results_write_now(int status)
{
    if (getpid() != owner || results_filename.empty() || written)
        return status;
    written = true;
    if (iteration_open)
        keep_kinds(iteration_factor, true);
    iteration_open = false;
    release_removed_files();
    ordered_json doc = results_document(status);
    if (!doc["complete"].get<bool>() && measured_nothing(doc) && results_earlier_file()) {
        fprintf(stderr,
                "ketrel: results file '%s' kept as it was: this run measured nothing (exit status "
                "%d)\n",
                results_filename.c_str(), status);
        return status;
    }
    std::string text, meta;
    if (results_csv)
        render_results_csv(doc, text, meta);
    else
        text = render_results_json(doc);
    if (results_put(text, meta))
        return status;
    fprintf(stderr, "ketrel: cannot write results file '%s': %s\n", results_filename.c_str(),
            strerror(errno));
    return status == status_ok ? status_output_lost : status;
}

void results_write_instead(ordered_json (*build)(int status, ordered_json own))
{
    document_instead = build;
}

void results_repetition_child(const char* path)
{
    if (stream_fd > STDERR_FILENO)
        close(stream_fd);
    stream_fd = -1;
    results_path.clear();
    meta_path.clear();
    results_filename = path;
    results_csv = 0;
    document_instead = nullptr;
    figures.clear();
    notes.clear();
    complete = false;
    iteration_open = false;
    end_signal = 0;
    last_message.clear();
    written = false;
}

void results_signal_exit(int sig)
{
    if (results_filename.empty() || getpid() != owner)
        return;
    end_signal = sig;
    results_write_now(128 + sig);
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
    if (latency_flag)
        memset(kind_latency, 0, sizeof kind_latency);
}

void results_iteration_done(int factor)
{
    // An interrupt writes the document from its handler: it must find the figures of this
    // factor either all kept or not at all.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigaddset(&interrupts, SIGHUP);
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    if (!results_filename.empty())
        keep_kinds(factor, false);
    iteration_open = false;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    // Each call is timed on its own, so the clock's cost and step weigh on the fastest kind.
    int fastest = -1;
    for (int k = 0; k < kind_count; k++)
        if (stats[k].op_count > 0 && stats[k].total_time > 0 &&
            (fastest < 0 ||
             stats[k].total_time / static_cast<double>(stats[k].op_count) <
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
                 "the clock (a step of %.0f ns, %.0f ns per reading) is more than 10%% of the "
                 "fastest call "
                 "(%s, %.0f ns on average): rates of the fastest kinds are uncertain by that much",
                 step * 1e9, cost * 1e9, kind_names[fastest], per_call * 1e9);
        results_note("coarse_clock", note);
    }
}

void results_run_complete()
{
    complete = true;
}

void results_note_message(const char* text)
{
    if (results_filename.empty())
        return;
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    size_t start = message.find_first_not_of("\n ");
    if (start != std::string::npos)
        last_message = message.substr(start);
}

void results_notes_said_before(const std::vector<std::string>& keys)
{
    notes_said_before = keys;
}

void results_note(const char* key, const char* text, bool already_said)
{
    for (const auto& note : notes)
        if (note.first == key)
            return;
    already_said = already_said || std::find(notes_said_before.begin(), notes_said_before.end(),
                                             key) != notes_said_before.end();
    if (!already_said)
        fprintf(stderr, "ketrel: note: %s\n", text);
    notes.emplace_back(key, text);
}
