// The external monitor hooks: commands named by IMON_START and IMON_STOP, run through the
// system shell around each throughput phase with the phase name appended. Running what the
// user named is their purpose. A command that does not fit its 256-byte buffer is not run
// (a cut-off command line could do something else); the run says so once.
#include "run/run.h"

#include "run/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool start_hook_too_long = false;
bool stop_hook_too_long = false;
bool too_long_reported = false;

void report_too_long_once()
{
    if (too_long_reported)
        return;
    too_long_reported = true;
    print_own_line(
        "tamrok: a monitor command (IMON_START or IMON_STOP and the phase name) does not fit "
        "in %d bytes; it is not run\n",
        MONITOR_BYTES - 1);
}

// Copies the variable's value into hook[MONITOR_BYTES]; a value that does not fit leaves it
// empty and returns true.
bool read_hook(const char* variable, char* hook)
{
    hook[0] = '\0';
    const char* value = getenv(variable);
    if (value == nullptr)
        return false;
    size_t length = strlen(value);
    if (length >= static_cast<size_t>(MONITOR_BYTES))
        return true;
    memcpy(hook, value, length + 1);
    return false;
}

void run_hook(const char* hook, bool too_long, const char* format, const char* name)
{
    if (too_long) {
        report_too_long_once();
        return;
    }
    if (hook[0] == '\0')
        return;
    char command[MONITOR_BYTES];
    int length = snprintf(command, sizeof command, format, hook, name);
    if (length < 0 || length >= static_cast<int>(sizeof command)) {
        report_too_long_once();
        return;
    }
    // The monitor's own result is not examined.
    int ignored = system(command);
    (void)ignored;
}

}  // namespace

void find_external_mon(char* start, char* stop)
{
    start_hook_too_long = read_hook("IMON_START", start);
    stop_hook_too_long = read_hook("IMON_STOP", stop);
    if (getenv("IMON_SYNC") != nullptr)
        imon_sync = 1;
}

void start_monitor(const char* name)
{
    run_hook(imon_start, start_hook_too_long, imon_sync ? "%s %s" : "%s %s&", name);
}

void stop_monitor(const char* name)
{
    run_hook(imon_stop, stop_hook_too_long, imon_sync ? "%s %s" : "%s %s &", name);
}
