// Reading a results file of either form: the file itself, the checks every field passes before
// it is used (names against the fixed tables, numbers parsed whole), the figures assembled from
// their rows with one sample per repetition, and the run facts a chart or comparison shows.
#include "fsbench.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Loads a results file and passes its text to the JSON or the CSV reader, judging by the first
// character that is not blank. The rest are the steps for building the result: identify checks
// names against fixed tables, figure_of finds or adds the table entry, add_sample fills it and
// finish_figures copies the table out in repetition order. take_run_facts belongs after the facts
// are filled, since it derives host, start time and state from them. Functions that can refuse
// their input return false, several with a reason in error.
const char* const tamrok_modes[] = {"single", "sweep", "throughput"};

}  // namespace

bool read_whole_file(const std::string& path, std::string& text, std::string& error)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read '" + path + "': " + strerror(errno);
        return false;
    }
    struct stat st;
    // A directory can be opened for reading, so it is refused here before any read.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        error = "cannot read '" + path + "': " + strerror(EISDIR);
        return false;
    }
    text.clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // The message is built before close, which may change errno.
            error = "cannot read '" + path + "': " + strerror(errno);
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

namespace {

// "2026-12-31T14:37:36.123+01:00" -> "2026-12-31 14:37 +01:00"; other forms as they are.
std::string date_text(const std::string& iso)
{
    // Sixteen characters are the date, the T and hours with minutes; a shorter text could not be
    // cut this way.
    if (iso.size() < 16 || iso[10] != 'T')
        return iso;
    std::string out = iso.substr(0, 10) + " " + iso.substr(11, 5);
    // The search starts after the minutes so that the hyphens of the date are not taken for the
    // sign of a zone.
    size_t zone = iso.find_first_of("+-Z", 16);
    if (zone != std::string::npos)
        out += " " + iso.substr(zone);
    return out;
}

// Gives the last modification in local time, labelled so that it is not mistaken for a recorded
// start. The text is empty if the time cannot be had.
std::string file_time(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "";
    struct tm local;
    if (localtime_r(&st.st_mtime, &local) == nullptr)
        return "";
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M (file time)", &local);
    return text;
}

// The first entry wins if a key occurs twice. The pointer leads into r.facts and holds only while
// that list is unchanged.
const std::string* fact(const results_file& r, const char* key)
{
    for (const auto& f : r.facts)
        if (f.first == key)
            return &f.second;
    return nullptr;
}

}  // namespace

bool parse_count(const std::string& text, long long& value)
{
    // Eighteen digits reach at most 999999999999999999, which fits long long, so strtoll cannot
    // overflow. Signs and spaces are refused by the loop.
    if (text.empty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    value = strtoll(text.c_str(), nullptr, 10);
    return true;
}

bool parse_number(const std::string& text, double& value)
{
    // [-]digits[.digits][e[+-]digits], or .digits
    size_t k = 0, n = text.size();
    // The form is checked by hand because strtod alone would also accept "inf", "nan", hexadecimal
    // and leading spaces, and would stop silently at trailing text.
    if (k < n && text[k] == '-')
        k++;
    size_t digits = 0;
    while (k < n && text[k] >= '0' && text[k] <= '9')
        k++, digits++;
    if (k < n && text[k] == '.') {
        k++;
        while (k < n && text[k] >= '0' && text[k] <= '9')
            k++, digits++;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "-." does not.
    if (digits == 0)
        return false;
    if (k < n && (text[k] == 'e' || text[k] == 'E')) {
        k++;
        if (k < n && (text[k] == '+' || text[k] == '-'))
            k++;
        size_t exponent = 0;
        while (k < n && text[k] >= '0' && text[k] <= '9')
            k++, exponent++;
        // "12.5e3" gives 12500, but "12.5e" is refused for want of an exponent.
        if (exponent == 0)
            return false;
    }
    if (k != n)
        return false;
    value = strtod(text.c_str(), nullptr);
    // A well-formed number can still be too large: "1e999" becomes infinity and is refused.
    return std::isfinite(value);
}

// Sets only program, mode and test in f, to entries of fixed tables or literals. After a failure f
// may be partly filled.
bool identify(const std::string& program, const std::string& mode, const std::string& test,
              const std::string& phase, figure& f, std::string& error)
{
    if (program == "tamrok") {
        f.program = "tamrok";
        f.mode = nullptr;
        for (const char* m : tamrok_modes)
            if (mode == m)
                f.mode = m;
        if (f.mode == nullptr) {
            error = "mode '" + shown(mode) + "' is not one of single, sweep, throughput";
            return false;
        }
    } else if (program == "ketrel") {
        f.program = "ketrel";
        // An empty mode is accepted, as this program has just one; the phase is not looked at on
        // this path.
        if (mode != "metadata" && !mode.empty()) {
            error = "mode '" + shown(mode) + "' is not metadata";
            return false;
        }
        f.mode = "metadata";
    } else {
        error = "program '" + shown(program) + "' is not tamrok or ketrel";
        return false;
    }
    std::string m = f.mode;
    if (m == "metadata") {
        int k = find_name(metadata_calls, metadata_call_count, test);
        if (k < 0) {
            error = "test '" + shown(test) + "' is not a call that ketrel times";
            return false;
        }
        f.test = &metadata_calls[k];
        return true;
    }
    if (m == "throughput") {
        int k = find_name(throughput_tests, throughput_test_count, test);
        // The test may also be given by its phase name. The same index then serves
        // throughput_tests and throughput_phases, so both tables must keep the same order.
        if (k < 0)
            k = find_phase(test);
        if (k < 0) {
            error = "test '" + shown(test) + "' is not a throughput test";
            return false;
        }
        if (!phase.empty() && phase != throughput_phases[k]) {
            error = "phase '" + shown(phase) + "' is not the phase of the test " +
                    throughput_tests[k].text;
            return false;
        }
        f.test = &throughput_tests[k];
        return true;
    }
    // Single and sweep share one table of tests, and neither takes a phase.
    int k = find_name(single_tests, single_test_count, test);
    if (k < 0) {
        error = "test '" + shown(test) + "' is not a test of " + m + " mode";
        return false;
    }
    if (!phase.empty()) {
        error = "phase '" + shown(phase) + "' given for a " + m + " figure";
        return false;
    }
    f.test = &single_tests[k];
    return true;
}

figure& figure_of(figure_table& table, const figure& f)
{
    // The position offered is the one the new figure gets from the push below; for a known key it
    // is ignored. The index holds positions, so reordering or removing table.figures would break
    // it.
    auto [entry, added_now] = table.index.try_emplace(figure_key(f), table.figures.size());
    if (!added_now)
        return table.figures[entry->second];
    table.figures.push_back(f);
    figure& added = table.figures.back();
    // The entry is a copy of f and must start without samples, so that add_sample keeps both lists
    // equally long.
    added.samples.clear();
    added.repetitions.clear();
    return added;
}

// A repetition number already present is refused and its first value stays.
bool add_sample(figure& f, int repetition, double value)
{
    for (int r : f.repetitions)
        if (r == repetition)
            return false;
    f.repetitions.push_back(repetition);
    f.samples.push_back(value);
    return true;
}

void finish_figures(figure_table& table, results_file& r)
{
    r.figures.clear();
    for (figure& f : table.figures) {
        if (f.samples.empty())
            continue;
        // Sorts positions, not values, so that samples and repetitions move together: repetitions
        // 3, 1, 2 with samples 30, 10, 20 give the order 1, 2, 0 and the samples 10, 20, 30. The
        // detail lists keep their order of arrival.
        std::vector<size_t> order(f.samples.size());
        for (size_t k = 0; k < order.size(); k++)
            order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&f](size_t a, size_t b) { return f.repetitions[a] < f.repetitions[b]; });
        figure sorted = f;
        for (size_t k = 0; k < order.size(); k++) {
            sorted.samples[k] = f.samples[order[k]];
            sorted.repetitions[k] = f.repetitions[order[k]];
        }
        r.figures.push_back(std::move(sorted));
    }
}

void take_run_facts(results_file& r)
{
    if (const std::string* v = fact(r, "host.hostname"))
        r.hostname = *v;
    // The first of these keys with a text that is not empty wins, so their order is their
    // priority.
    for (const char* key : {"host.test_directory.fs_type", "host.test_directory.type",
                            "host.test_directory.file_system"})
        if (const std::string* v = fact(r, key); v != nullptr && r.fs_type.empty())
            r.fs_type = *v;
    if (const std::string* v = fact(r, "started.iso8601"))
        r.started = date_text(*v);
    // Only an explicit false or 0 clears the flag; without the fact it keeps its earlier value.
    if (const std::string* v = fact(r, "complete"); v != nullptr && (*v == "false" || *v == "0"))
        r.complete = false;
    if (const std::string* v = fact(r, "valid"); v != nullptr && (*v == "false" || *v == "0"))
        r.valid = false;
    if (const std::string* v = fact(r, "reason"); v != nullptr && *v != "null")
        r.reason = *v;
    // Notes already stored by a reader are kept. Otherwise a fact "notes.heat" becomes a note of
    // the kind "heat", the prefix being six characters long.
    if (r.notes.empty())
        for (const auto& f : r.facts)
            if (f.first.compare(0, 6, "notes.") == 0)
                r.notes.emplace_back(f.first.substr(6), f.second);
    // Falls back on the file's own time, which needs r.path to be set already.
    if (r.started.empty())
        r.started = file_time(r.path);
}

// "run.csv" leads to "run.meta.csv"; any other ending, even ".Csv", is kept and added to, as in
// "run.txt.meta.csv".
std::string meta_path(const std::string& csv_path)
{
    size_t n = csv_path.size();
    if (n >= 4 &&
        (csv_path.compare(n - 4, 4, ".csv") == 0 || csv_path.compare(n - 4, 4, ".CSV") == 0))
        return csv_path.substr(0, n - 4) + ".meta.csv";
    return csv_path + ".meta.csv";
}

// The result may be empty or shorter than f.samples, so its positions no longer match
// f.repetitions.
std::vector<double> finite_samples(const figure& f)
{
    std::vector<double> out;
    for (double v : f.samples)
        if (std::isfinite(v))
            out.push_back(v);
    return out;
}

bool read_results(const std::string& path, results_file& out, std::string& error)
{
    std::string text;
    if (!read_whole_file(path, text, error))
        return false;
    // Earlier contents are cleared only after the file has been read, so a file that cannot be
    // read leaves out untouched.
    out = results_file();
    out.path = path;
    size_t first = text.find_first_not_of(" \t\r\n");
    // An empty or blank file has no first character and goes to the CSV reader.
    if (first != std::string::npos && text[first] == '{')
        return read_results_json(path, text, out, error);
    return read_results_csv(path, text, out, error);
}
