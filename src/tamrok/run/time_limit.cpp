// The time limit of the single-stream passes: the setting, the pass's deadline and what a
// creating write cut short leaves for the passes after it.
#include "run/time_limit.h"

#include <sys/stat.h>
#include <unistd.h>

#include "harness/deadline_timer.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"

double time_limit_s = 0;
std::atomic<bool> pass_time_up_flag{false};

namespace {

pass_limit_outcome last_outcome;
long long written_bytes = -1;  // bytes the last creating write left when cut short; else -1

void raise_pass_time_up()
{
    pass_time_up_flag.store(true, std::memory_order_relaxed);
}

}  // namespace

void time_limit_operand(const char* text)
{
    if (!seconds_operand(text, TIME_LIMIT_MAX_S, &time_limit_s))
        fatal_own(EXIT_TIME_LIMIT,
                  "tamrok: --time-limit takes seconds above 0 and up to %.0f (such as 2 or 0.5), "
                  "not '%s'\n",
                  TIME_LIMIT_MAX_S, text);
}

void pass_limit_arm()
{
    pass_time_up_flag.store(false, std::memory_order_relaxed);
    if (time_limit_set()) deadline_arm(time_limit_s, raise_pass_time_up);
}

bool pass_limit_end(long long planned_records, long long records, long long bytes)
{
    if (!time_limit_set()) return false;
    deadline_disarm();
    last_outcome = {true, pass_time_up() && records < planned_records, records, bytes};
    pass_time_up_flag.store(false, std::memory_order_relaxed);
    return last_outcome.hit;
}

pass_limit_outcome take_pass_limit_outcome()
{
    pass_limit_outcome outcome = last_outcome;
    last_outcome = {};
    return outcome;
}

void written_file_start()
{
    written_bytes = -1;
}

void written_file_cut(const char* name, long long bytes)
{
    written_bytes = bytes;
    // A mapped write extended the file to its full size before it started.
    if (check_filename(name) && truncate(name, bytes) != 0) report_error("truncate");
}

long long records_written(long long records, long long record_bytes)
{
    if (written_bytes < 0 || record_bytes <= 0) return records;
    long long held = written_bytes / record_bytes;
    return held < records ? held : records;
}

long long file_records_written(int fd, long long records, long long record_bytes)
{
    struct stat status{};
    if (!time_limit_set() || record_bytes <= 0 || fstat(fd, &status) != 0 ||
        !S_ISREG(status.st_mode))
        return records;
    long long held = static_cast<long long>(status.st_size) / record_bytes;
    return held < records ? held : records;
}
