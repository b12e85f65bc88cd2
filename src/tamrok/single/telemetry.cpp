// Telemetry files (-X, -Y): a trace of operations, one "offset size [delay-ms]" line each, that
// the write and read tests replay instead of walking the file sequentially. The pre-scan
// derives the operation count and the file size; get_traj hands out one operation per call.
// Fields are separated by single blanks only; the newline stays on the last field.
#include "single/single.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"

namespace {

constexpr int LINE_BYTES = 200;  // 199 characters and the NUL

bool skipped_line(const char* line)
{
    return line[0] == '#' || line[0] == '\n';
}

// Runs of characters between blanks; leading, trailing and repeated blanks separate nothing.
int count_fields(const char* line)
{
    int fields = 0;
    bool in_field = false;
    for (const char* c = line; *c != '\0'; c++) {
        if (*c == ' ') {
            in_field = false;
        } else if (!in_field) {
            in_field = true;
            fields++;
        }
    }
    return fields;
}

// The tests move size bytes through the record buffer at offset: an entry outside what the
// buffer and the file offsets can hold is not replayed.
bool entry_in_range(long long offset, long long size)
{
    return offset >= 0 && size >= 0 && size <= MAX_BUFFER_BYTES && offset <= LLONG_MAX - size;
}

FILE* open_or_exit(const char* name, const char* side, int status)
{
    bool not_regular = false;
    FILE* stream = open_regular_input(name, &not_regular);
    if (not_regular)
        fatal_own(status, "Unable to use %s telemetry file \"%s\": not a regular file\n", side,
                  name);
    if (stream == nullptr) fatal(status, "Unable to open %s telemetry file \"%s\"\n", side, name);
    return stream;
}

// The fields of an operation line of 2 or 3 fields. False when the offset or the size does not
// parse; a third field that does not parse leaves the delay at 0.
bool parse_entry(const char* line, int fields, long long* offset, long long* size, long long* delay_ms)
{
    *offset = *size = *delay_ms = 0;
    int parsed = fields == 3 ? sscanf(line, "%lld %lld %lld\n", offset, size, delay_ms)
                             : sscanf(line, "%lld %lld\n", offset, size);
    return parsed >= 2;
}

// Delays are kept in an int of milliseconds; more than the bound would busy-wait for days.
bool delay_in_range(long long delay_ms)
{
    return delay_ms >= INT_MIN && delay_ms <= TELEMETRY_MAX_DELAY_MS;
}

// Field count of the first operation line, or 0 when the file has none.
int first_line_fields(const char* name, const char* side)
{
    FILE* stream = open_or_exit(name, side, EXIT_TELEMETRY_OPEN);
    char line[LINE_BYTES];
    int fields = 0;
    while (fgets(line, sizeof line, stream) != nullptr) {
        if (skipped_line(line)) continue;
        fields = count_fields(line);
        break;
    }
    fclose(stream);
    return fields;
}

[[noreturn]] void invalid_scan_line(bool write_side, int line_number)
{
    if (write_side)
        fatal(EXIT_TELEMETRY_OPEN, "\n\tInvalid write telemetry file entry. Line %d\n", line_number);
    fatal(EXIT_TELEMETRY_ENTRY, "\n\tInvalid read telemetry file. Line %d\n", line_number);
}

struct scan_result {
    long long ops = 0;
    long long size = 0;
};

scan_result scan_telemetry(const char* name, bool write_side)
{
    const char* side = write_side ? "write" : "read";
    FILE* stream = open_or_exit(name, side, EXIT_TELEMETRY_OPEN);
    scan_result result;
    char line[LINE_BYTES];
    int line_number = 0;
    long long usable = 0;
    int first_bad_line = 0;  // the first operation line that gives no transfer
    while (fgets(line, sizeof line, stream) != nullptr) {
        line_number++;
        if (skipped_line(line)) continue;
        int fields = count_fields(line);
        long long offset = 0;
        long long size = 0;
        long long delay_ms = 0;
        bool parsed = (fields == 2 || fields == 3) && parse_entry(line, fields, &offset, &size, &delay_ms);
        if (parsed && size > 0)
            usable++;
        else if (first_bad_line == 0)
            first_bad_line = line_number;
        if (fields == 1) {
            if (write_side)
                fail_run(EXIT_TELEMETRY_LINE, nullptr,
                         "\n\tInvalid write telemetry file entry. Line %d\n", line_number);
            fail_run(EXIT_TELEMETRY_LINE, nullptr, "\n\tInvalid read telemetry file entry. Line %d",
                     line_number);
        }
        if (fields > 3 || !entry_in_range(offset, size) || !delay_in_range(delay_ms))
            invalid_scan_line(write_side, line_number);
        if (offset + size > result.size) result.size = offset + size;
        result.ops++;
    }
    fclose(stream);
    // Nothing to replay: the run would measure nothing and report 0 KB/s.
    if (usable == 0) {
        if (first_bad_line != 0)
            invalid_scan_line(write_side, first_bad_line);
        fatal_own(write_side ? EXIT_TELEMETRY_OPEN : EXIT_TELEMETRY_ENTRY,
                  "\tNo operation in %s telemetry file \"%s\"\n", side, name);
    }
    return result;
}

[[noreturn]] void early_end()
{
    fail_run(EXIT_TELEMETRY_LINE, nullptr, "\n\n\tEarly end of telemetry file. Results not accurate.");
}

}  // namespace

int traj_vers()
{
    if (r_traj_flag) {
        r_traj_items = first_line_fields(read_traj_filename, "read");
        if (r_traj_items == 0) return 0;
    }
    if (w_traj_flag) w_traj_items = first_line_fields(write_traj_filename, "write");
    return 0;
}

long long w_traj_size()
{
    scan_result scan = scan_telemetry(write_traj_filename, true);
    w_traj_ops = scan.ops;
    w_traj_fsize = scan.size;
    return scan.size;
}

long long r_traj_size()
{
    scan_result scan = scan_telemetry(read_traj_filename, false);
    r_traj_ops = scan.ops;
    r_traj_fsize = scan.size;
    return scan.size;
}

FILE* open_w_traj()
{
    return open_or_exit(write_traj_filename, "write", EXIT_TELEMETRY_TEST_OPEN);
}

FILE* open_r_traj()
{
    return open_or_exit(read_traj_filename, "read", EXIT_TELEMETRY_OPEN);
}

long long get_traj(FILE* traj_fd, long long* traj_size, float* compute_delay, long /*which*/)
{
    char line[LINE_BYTES];
    do {
        if (fgets(line, sizeof line, traj_fd) == nullptr) early_end();
    } while (skipped_line(line));

    long long offset = 0;
    long long size = 0;
    long long delay_ms = 0;
    int parsed;
    switch (count_fields(line)) {
    case 3:
        parsed = sscanf(line, "%lld %lld %lld\n", &offset, &size, &delay_ms);
        if (!delay_in_range(delay_ms))
            fatal(EXIT_TELEMETRY_ENTRY, "\n\tInvalid entry in telemetry file. > %s <\n", line);
        *traj_size = size;
        *compute_delay = static_cast<float>(static_cast<double>(delay_ms) / 1000.0);
        break;
    case 2:
        parsed = sscanf(line, "%lld %lld\n", &offset, &size);
        *traj_size = size;
        *compute_delay = compute_time;
        break;
    default:
        fatal(EXIT_TELEMETRY_ENTRY, "\n\tInvalid entry in telemetry file. > %s <\n", line);
    }
    if (parsed == EOF) early_end();
    if (!entry_in_range(offset, size))
        fatal(EXIT_TELEMETRY_ENTRY, "\n\tInvalid entry in telemetry file. > %s <\n", line);
    return offset;
}
