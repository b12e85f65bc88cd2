// tamrok's part in a repeated run (--repeat N; the loop is the harness's, harness/repeat.h):
// its lines, its statuses, the test files a repetition killed outright leaves (the record of
// own_files.cpp), and its ends: end_process, and an interrupt ended as signal_handler ends a run.
// With -+s the parent prints no banner and no summary, as the repetitions print nothing.
#include "start/start.h"

#include "report/report.h"
#include "run/exit_status.h"
#include "run/settings.h"

#include "harness/repeat.h"

#include <unistd.h>

namespace {

bool quiet = false;  // -+s

void say(const char* line)
{
    print_own_line("%s\n", line);
}

void fail(int status, const char* line)
{
    fatal_own(status, "%s\n", line);
}

void become_repetition()
{
    myid = getpid();
}

void end_interrupted(int sig)
{
    silent = quiet;
    signal_handler(sig);
}

}  // namespace

void run_repetitions(int argc, char** argv)
{
    quiet = scan_options(argc, argv).silence;
    const repeat_program tamrok = {
        .name = "tamrok",
        .start_failed_status = EXIT_REPEAT_START,
        .quiet = quiet,
        .name_capacity = NAME_BYTES,
        .interrupts = ending_signals,
        .lines = {say, fail},
        .leftovers = {share_repetition_files, clear_repetition_files,
                      remove_killed_repetition_files},
        .print_summary = print_repetitions_summary,
        .ends = {end_process, end_interrupted},
        .in_child = become_repetition,
        .writer = {results_write_instead, results_notes_said_before, results_repetition_child,
                   results_start, results_run_complete},
    };
    run_repetitions(tamrok, repeat_count, repeat_pause, argcsave, argvsave);
}
