// ketrel's part in a repeated run (--repeat N; the loop is the harness's, harness/repeat.h):
// its lines and statuses, the tree a repetition killed outright leaves (tree_cleanup.cpp), and
// its ends: exit, after the results file's write on an interrupt. A termination signal the run
// was started with ignored (nohup) stays ignored.
#include "ketrel.h"

#include "harness/repeat.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The termination signals the run did not start with ignored.
sigset_t interrupt_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, sig);
    }
    return set;
}

void say(const char* line)
{
    fprintf(stderr, "%s\n", line);
}

void fail(int status, const char* line)
{
    say(line);
    results_note_message(line);
    exit(status);
}

void end_run(int status)
{
    if (status == status_ok && (fflush(stdout) != 0 || ferror(stdout))) {
        fprintf(stderr, "ketrel: the results could not be written to standard output\n");
        exit(status_output_lost);
    }
    exit(status);
}

void end_interrupted(int sig)
{
    results_signal_exit(sig);
    exit(128 + sig);
}

}  // namespace

void run_repetitions(int argc, char** argv)
{
    const repeat_program ketrel = {
        .name = "ketrel",
        .start_failed_status = status_repeat_start,
        .interrupts = interrupt_signals,
        .lines = {say, fail},
        .leftovers = {share_tree_record, nullptr, remove_killed_repetition_tree},
        .print_summary = print_repetitions_summary,
        .ends = {end_run, end_interrupted},
        .writer = {results_write_instead, results_notes_said_before, results_repetition_child,
                   results_start, results_run_complete},
    };
    run_repetitions(ketrel, repeat_count, repeat_pause, argc, argv);
}
