// Reading a results file of either form: the file itself, the checks every field passes before
// it is used (names against the fixed tables, numbers parsed whole), the figures assembled from
// their rows with one sample per repetition, and the run facts a chart or comparison shows.
#include "harness/reader.h"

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

// Bytes come in blocks through a byte_source, which read_results opens, probes for the form and
// closes. Row texts become values through parse_count, parse_number and identify, and figure_of
// finds or adds the figure with that identity in a figure_table, whose hash index refers to
// figures by position. add_sample then fills the figure, and finish_figures comes last, since it
// moves the figures out and empties the index. Failures are reported as a false return, with a
// text in error where the function takes one.
const char* const tamrok_modes[] = {"single", "sweep", "throughput"};
const size_t block_size = 1 << 20;

}  // namespace

// Replaces the whole of in.text with the next block, so bytes not yet consumed are lost if it is
// called early. False means the end, a closed source or an error; a text in in.error tells the
// error from the end.
bool refill(byte_source& in)
{
    if (in.fd < 0 || !in.error.empty())
        return false;
    in.text.resize(block_size);
    for (;;) {
        ssize_t got = read(in.fd, in.text.data(), block_size);
        if (got < 0 && errno == EINTR)
            continue;
        // A failed read is treated as zero bytes, so the code below leaves an empty block and the
        // result is false.
        if (got < 0) {
            in.error = "cannot read '" + in.path + "': " + strerror(errno);
            got = 0;
        }
        in.text.resize(static_cast<size_t>(got));
        in.at = 0;
        in.taken += static_cast<unsigned long long>(got);
        // The total is checked after each block because a pipe has no size to check beforehand and
        // a file can grow after it was opened. A total equal to the bound still passes.
        if (in.taken > in.bound) {
            in.error = "'" + in.path + "' is larger than " + std::to_string(in.bound >> 20) +
                       " MiB, the most the reader takes";
            in.text.clear();
        }
        return !in.text.empty();
    }
}

// Makes text already in memory readable like a file. The bound is the largest value of its type,
// so no size limit applies.
byte_source text_source(const std::string& path, const std::string& text)
{
    byte_source in;
    in.path = path;
    in.text = text;
    in.bound = ~0ULL;
    return in;
}

// On success in owns the descriptor and the caller ends it with close_source; on failure none
// stays open. An earlier source held in in must already be closed, since it is overwritten here. A
// pipe is accepted only when named_by_user is set.
bool open_source(const std::string& path, bool named_by_user, unsigned long long bound,
                 byte_source& in, std::string& error)
{
    in = byte_source();
    in.path = path;
    in.bound = bound;
    // Looked at before it is opened: opening a pipe waits for a writer, a device may never end.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot read '" + path + "': " + strerror(errno);
        return false;
    }
    bool pipe = S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(pipe && named_by_user)) {
        error = "cannot read '" + path + "': " +
                (S_ISDIR(st.st_mode) ? std::string(strerror(EISDIR))
                                     : std::string("not a regular file"));
        return false;
    }
    // Without O_NONBLOCK, a file replaced by a pipe since the stat would make this open wait for a
    // writer. An expected pipe is opened without it, as there the wait is wanted. O_CLOEXEC keeps
    // the descriptor out of programs started by exec.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (pipe ? 0 : O_NONBLOCK));
    if (fd < 0) {
        error = "cannot read '" + path + "': " + strerror(errno);
        return false;
    }
    // The same check on what was opened, in case the name was replaced in between.
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (pipe && S_ISFIFO(st.st_mode)))) {
        close(fd);
        error = "cannot read '" + path + "': not a regular file";
        return false;
    }
    // The flag was needed for the open alone; later reads are to block as usual.
    if (!pipe)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Refuses a large regular file before reading any of it; for a pipe the running total in
    // refill does this.
    if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > bound) {
        close(fd);
        error = "'" + path + "' is larger than " + std::to_string(bound >> 20) +
                " MiB, the most the reader takes";
        return false;
    }
    in.fd = fd;
    return true;
}

void close_source(byte_source& in)
{
    if (in.fd >= 0)
        close(in.fd);
    // With -1 a second close does nothing and refill returns false, so a descriptor number reused
    // elsewhere is not touched.
    in.fd = -1;
}

namespace {

// "2026-12-31T14:37:36.123+01:00" -> "2026-12-31 14:37 +01:00"; other forms as they are.
std::string date_text(const std::string& iso)
{
    // 16 characters are the least that hold the date, the T at index 10 and hours and minutes.
    if (iso.size() < 16 || iso[10] != 'T')
        return iso;
    std::string out = iso.substr(0, 10) + " " + iso.substr(11, 5);
    // The search starts after the minutes so that the hyphens of the date are not taken for a zone
    // sign; in the example above it finds the + at index 23.
    size_t zone = iso.find_first_of("+-Z", 16);
    if (zone != std::string::npos)
        out += " " + iso.substr(zone);
    return out;
}

// Gives the modification time in local time, marked as such so that it is not mistaken for a
// recorded start. Empty when the file cannot be examined.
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

// The first entry with the key wins. The pointer leads into r.facts and holds only while that list
// is unchanged; null means the key is absent.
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
    // 18 digits reach at most 999999999999999999, which fits a long long, so strtoll cannot
    // overflow. Signs and spaces fail the digit check, and value stays untouched on failure.
    if (text.empty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    value = strtoll(text.c_str(), nullptr, 10);
    return true;
}

// The form is checked by hand because strtod alone would also take leading spaces, hexadecimal,
// inf and nan, and would stop quietly at trailing text. "5." and ".5" pass; ".", "+5" and "1e" do
// not.
bool parse_number(const std::string& text, double& value)
{
    // [-]digits[.digits][e[+-]digits], or .digits
    size_t k = 0, n = text.size();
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
    if (digits == 0)
        return false;
    if (k < n && (text[k] == 'e' || text[k] == 'E')) {
        k++;
        if (k < n && (text[k] == '+' || text[k] == '-'))
            k++;
        size_t exponent = 0;
        while (k < n && text[k] >= '0' && text[k] <= '9')
            k++, exponent++;
        if (exponent == 0)
            return false;
    }
    if (k != n)
        return false;
    value = strtod(text.c_str(), nullptr);
    // "1e999" has a valid form but becomes infinity, so it is refused here; value has been written
    // by then.
    return std::isfinite(value);
}

// Points f at literals and fixed tables, not at the caller's strings, so the figure can outlive
// the row it came from. On failure f may be partly filled and is not to be used.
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
        int k = find_name(metadata_call_names, metadata_call_name_count, test);
        if (k < 0) {
            error = "test '" + shown(test) + "' is not a call that ketrel times";
            return false;
        }
        f.test = &metadata_call_names[k];
        return true;
    }
    if (m == "throughput") {
        int k = find_name(throughput_test_names, throughput_test_name_count, test);
        // The test may be given by its phase name instead. Either lookup yields the same index k,
        // so the tables of throughput tests and phases must keep the same order.
        if (k < 0)
            k = find_phase(test);
        if (k < 0) {
            error = "test '" + shown(test) + "' is not a throughput test";
            return false;
        }
        if (!phase.empty() && phase != throughput_phase_names[k]) {
            error = "phase '" + shown(phase) + "' is not the phase of the test " +
                    throughput_test_names[k].text;
            return false;
        }
        f.test = &throughput_test_names[k];
        return true;
    }
    // Single and sweep share one table of tests, and neither has phases.
    int k = find_name(single_test_names, single_test_name_count, test);
    if (k < 0) {
        error = "test '" + shown(test) + "' is not a test of " + m + " mode";
        return false;
    }
    if (!phase.empty()) {
        error = "phase '" + shown(phase) + "' given for a " + m + " figure";
        return false;
    }
    f.test = &single_test_names[k];
    return true;
}

namespace {

// The running hash enters the sum through its shifts, so the order of the values counts, not just
// their set.
uint64_t mixed(uint64_t h, uint64_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// Null and "" give the same hash although same_text tells them apart; that costs a comparison, not
// a wrong match.
uint64_t text_hash(const char* text)
{
    uint64_t h = 1469598103934665603ULL;
    for (; text != nullptr && *text; text++)
        h = (h ^ static_cast<unsigned char>(*text)) * 1099511628211ULL;
    return h;
}

// Must cover no field that same_identity ignores: two figures equal there but hashed differently
// would not find each other. Samples are left out for that reason.
uint64_t identity_hash(const figure& f)
{
    uint64_t h = text_hash(f.program);
    h = mixed(h, text_hash(f.mode));
    h = mixed(h, text_hash(f.test != nullptr ? f.test->text : ""));
    h = mixed(h, text_hash(f.unit));
    h = mixed(h, text_hash(f.engine.c_str()));
    for (long long v : {f.file_kb, f.record_kb, f.workers, f.force_factor, f.iodepth})
        h = mixed(h, static_cast<uint64_t>(v));
    // Spread every bit over the low ones the table uses: a sweep's figures differ in a size.
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    return h ^ (h >> 31);
}

bool same_text(const char* a, const char* b)
{
    // Equal pointers, two nulls included, match without reading the text; one null alone never
    // matches.
    return a == b || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

// A slot holds the figure's position + 1 in its low 32 bits (0: empty) and the high 32 bits of
// its hash above, so that a probe compares figures only on a likely match and the table grows
// without hashing a figure again.
const uint64_t position_bits = 0xffffffffULL;

// Walks from the home slot to the next empty one, wrapping at the end. The mask needs a power of
// two as size, and the loop needs an empty slot to stop. With 64 slots, a hash ending in 130
// starts at 130 & 63 = 2.
void place(figure_index& index, uint64_t slot, uint64_t hash)
{
    size_t mask = index.slots.size() - 1;
    size_t k = hash & mask;
    while (index.slots[k] != 0)
        k = (k + 1) & mask;
    index.slots[k] = slot;
}

// Starts at 64 slots and doubles, which keeps the size a power of two. Each full hash is put
// together from the high half in the slot and the low half in low_bits.
void grow(figure_index& index)
{
    std::vector<uint64_t> old;
    old.swap(index.slots);
    index.slots.assign(old.empty() ? 64 : old.size() * 2, 0);
    for (uint64_t slot : old)
        if (slot != 0)
            place(index, slot,
                  index.low_bits[(slot & position_bits) - 1] | (slot & ~position_bits));
}

}  // namespace

bool same_identity(const figure& a, const figure& b)
{
    return same_text(a.program, b.program) && same_text(a.mode, b.mode) &&
           (a.test == b.test ||
            (a.test != nullptr && b.test != nullptr && same_text(a.test->text, b.test->text))) &&
           same_text(a.unit, b.unit) && a.file_kb == b.file_kb && a.record_kb == b.record_kb &&
           a.workers == b.workers && a.force_factor == b.force_factor && a.engine == b.engine &&
           a.iodepth == b.iodepth;
}

// Returns the position, or -1. An empty slot ends the search, which is right only because entries
// are never removed singly. figures must be the list the index was built from, in the same order.
long long find_figure(const figure_index& index, const std::vector<figure>& figures,
                      const figure& f)
{
    if (index.slots.empty())
        return -1;
    uint64_t hash = identity_hash(f);
    size_t mask = index.slots.size() - 1;
    for (size_t k = hash & mask;; k = (k + 1) & mask) {
        uint64_t slot = index.slots[k];
        if (slot == 0)
            return -1;
        size_t position = static_cast<size_t>(slot & position_bits) - 1;
        if ((slot & ~position_bits) == (hash & ~position_bits) &&
            same_identity(figures[position], f))
            return static_cast<long long>(position);
    }
}

// Does not look for a duplicate; figure_of searches first. The figure must already stand at
// position.
void index_figure(figure_index& index, const std::vector<figure>& figures, size_t position)
{
    // Keeps at least half the slots empty, so probes stay short and end. With 64 slots the 32nd
    // figure still fits (32 * 2 = 64); the 33rd makes 66 and the table grows to 128.
    if ((index.used + 1) * 2 > index.slots.size())
        grow(index);
    uint64_t hash = identity_hash(figures[position]);
    if (index.low_bits.size() <= position)
        index.low_bits.resize(position + 1);
    index.low_bits[position] = static_cast<uint32_t>(hash & position_bits);
    place(index, (hash & ~position_bits) | static_cast<uint64_t>(position + 1), hash);
    index.used++;
}

// The reference holds until another figure is added, which may move the list.
figure& figure_of(figure_table& table, const figure& f)
{
    long long found = find_figure(table.index, table.figures, f);
    if (found >= 0)
        return table.figures[static_cast<size_t>(found)];
    table.figures.push_back(f);
    figure& added = table.figures.back();
    // f serves as a key and may carry samples; a new figure starts without them so that add_sample
    // alone fills it.
    added.samples.clear();
    added.repetitions.clear();
    index_figure(table.index, table.figures, table.figures.size() - 1);
    return added;
}

// False means the repetition is already there, and its first value stays. Both lists grow
// together, so equal positions belong together.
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
    // In place, so that a file of a million figures never stands twice in memory.
    size_t kept = 0;
    for (figure& f : table.figures) {
        if (f.samples.empty())
            continue;
        // Rows may arrive in any order. Repetitions {3, 1, 2} with samples {30, 10, 20} give the
        // order {1, 2, 0}, hence {1, 2, 3} and {10, 20, 30}; sorting positions moves both lists
        // alike.
        if (!std::is_sorted(f.repetitions.begin(), f.repetitions.end())) {
            std::vector<size_t> order(f.samples.size());
            for (size_t k = 0; k < order.size(); k++)
                order[k] = k;
            std::stable_sort(order.begin(), order.end(), [&f](size_t a, size_t b) {
                return f.repetitions[a] < f.repetitions[b];
            });
            std::vector<double> samples(order.size());
            std::vector<int> repetitions(order.size());
            for (size_t k = 0; k < order.size(); k++) {
                samples[k] = f.samples[order[k]];
                repetitions[k] = f.repetitions[order[k]];
            }
            f.samples.swap(samples);
            f.repetitions.swap(repetitions);
        }
        // Until a figure is dropped, source and target are the same object, and moving it onto
        // itself could lose its samples.
        if (&table.figures[kept] != &f)
            table.figures[kept] = std::move(f);
        kept++;
    }
    table.figures.resize(kept);
    r.figures.swap(table.figures);
    table.figures.clear();
    // Its positions refer to the list just handed over, so the index must go with it.
    table.index = figure_index();
}

// Expects r.facts to be filled. The first file system key with a non-empty value wins, and
// complete and valid are only ever cleared here, so a missing fact leaves them as they were.
void take_run_facts(results_file& r)
{
    if (const std::string* v = fact(r, "host.hostname"))
        r.hostname = *v;
    // A cluster run's clients wrote to file systems of their own: the master's directory is
    // none of them (its facts are null there).
    for (const char* key : {"cluster.fs_type", "host.test_directory.fs_type",
                            "host.test_directory.type", "host.test_directory.file_system"})
        if (const std::string* v = fact(r, key); v != nullptr && r.fs_type.empty())
            r.fs_type = *v;
    if (const std::string* v = fact(r, "started.iso8601"))
        r.started = date_text(*v);
    if (const std::string* v = fact(r, "complete"); v != nullptr && (*v == "false" || *v == "0"))
        r.complete = false;
    if (const std::string* v = fact(r, "valid"); v != nullptr && (*v == "false" || *v == "0"))
        r.valid = false;
    if (const std::string* v = fact(r, "reason"); v != nullptr && *v != "null")
        r.reason = *v;
    if (r.notes.empty())
        for (const auto& f : r.facts)
            if (f.first.compare(0, 6, "notes.") == 0)
                r.notes.emplace_back(f.first.substr(6), f.second);
    // Last resort, after the recorded start had its chance.
    if (r.started.empty())
        r.started = file_time(r.path);
}

// "run.csv" gives "run.meta.csv", "RUN.CSV" gives "RUN.meta.CSV", and a name without either
// ending, such as "run", gives "run.meta.csv" too.
std::string meta_path(const std::string& csv_path)
{
    size_t n = csv_path.size();
    if (n >= 4 &&
        (csv_path.compare(n - 4, 4, ".csv") == 0 || csv_path.compare(n - 4, 4, ".CSV") == 0))
        return csv_path.substr(0, n - 4) + ".meta" + csv_path.substr(n - 4);
    return csv_path + ".meta.csv";
}

// Keeps the order but not the pairing with f.repetitions once a value is dropped.
std::vector<double> finite_samples(const figure& f)
{
    std::vector<double> out;
    for (double v : f.samples)
        if (std::isfinite(v))
            out.push_back(v);
    return out;
}

// out is untouched when the file cannot be opened, but may be partly filled when reading fails
// later.
bool read_results(const std::string& path, results_file& out, std::string& error)
{
    byte_source in;
    if (!open_source(path, true, results_file_bound, in, error))
        return false;
    out = results_file();
    out.path = path;
    int c = peek_byte(in);
    // Leading white space is consumed, while the first other byte is only peeked at, so the chosen
    // reader still gets it. Anything but a brace, an empty file included, goes to the CSV reader.
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        next_byte(in);
        c = peek_byte(in);
    }
    bool read =
        c == '{' ? read_results_json(path, in, out, error) : read_results_csv(path, in, out, error);
    close_source(in);
    return read;
}
