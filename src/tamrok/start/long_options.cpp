// tamrok's long options: where the options both programs have put their values and their lines
// of --help, the rows of its own (the network speed check's window, the io_uring engine's
// options, --help, --version) and the statuses of its refusals. The harness reads the
// table (harness/long_options.h); the engine reads its operands (engine/engine.h).
#include "start/start.h"

#include "cluster/cluster.h"
#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "run/time_limit.h"

#include "harness/long_options.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Writes into the fixed buffer results_filename. copy_operand ends the run when the name and its
// terminating zero need more than NAME_BYTES, so a long name is refused and not shortened.
void store_results_name(const char* name)
{
    copy_operand(results_filename, NAME_BYTES, name, "--results");
}

// The operand is handed over unread: take_speed_window parses it and reports by its return value
// whether it was acceptable. The bool is unused, but the parameter has to stay because the options
// table holds pointers of this one signature.
void take_window(const char* window, bool)
{
    if (!take_speed_window(window))
        refuse_long_operand("--speed-window takes auto or a size from 4 KB to 1 GB, not '%s'\n",
                            window);
}

void take_help(const char*, bool)
{
    show_help();
    // With silent set, only the text of show_help() is printed and the long options are left out.
    if (!silent) {
        printf("\n");
        show_long_options();
    }
    // exit() flushes standard output itself, so no fflush is needed here, unlike before
    // end_process in the -h and -v letters.
    exit(EXIT_OK);
}

void take_version(const char*, bool)
{
    show_version();
    printf("Build revision: %s\n", build_revision());
    exit(EXIT_OK);
}

// The finished line goes through "%s" and not as the format itself, because it may quote what the
// user typed and a percent sign in it must not be read as a conversion.
void refuse(int status, const char* line)
{
    fatal_own(status, "%s", line);
}

using kind = long_option_kind;

// After the shared options (harness/long_options.h), whose lines come first.
const long_option options[] = {
    {"--speed-window", kind::operand, take_window,
     "           --speed-window auto|SIZE  The network speed check's TCP window: the kernel's\n"
     "                       (auto) or SIZE (KB, or with k, m, g); default 64 KB\n"},
    {"--engine", kind::operand, [](const char* name, bool) { engine_operand(name); },
     "           --engine io_uring|calls  How the write, read and random passes (also the\n"
     "                       throughput workers') move their records: through io_uring with\n"
     "                       --iodepth requests in flight, or one call at a time (calls, the\n"
     "                       default); with io_uring, -I opens the test files with O_DIRECT\n"},
    {"--iodepth", kind::operand, [](const char* depth, bool) { iodepth_operand(depth); },
     "           --iodepth N  Requests in flight with --engine io_uring (1 to 1024, default 1)\n"},
    {"--sqpoll", kind::flag, [](const char*, bool) { sqpoll_flag = 1; },
     "           --sqpoll    A kernel thread polls the ring's submission queue\n"},
    {"--fixed-files", kind::flag, [](const char*, bool) { fixed_files_flag = 1; },
     "           --fixed-files  The test file is registered with the ring\n"},
    {"--time-limit", kind::operand, [](const char* seconds, bool) { time_limit_operand(seconds); },
     "           --time-limit S  Every pass and throughput phase stops S seconds (decimals\n"
     "                       allowed) after its start; the passes after a write cut short\n"
     "                       cover what it wrote\n"},
    {"--help", kind::flag, take_help, "           --help      This text\n"},
    {"--version", kind::flag, take_version,
     "           --version   Version text and the build's revision\n"},
};

// One entry per printed line, without a trailing newline, whereas the help texts in options carry
// their own. The parentheses enclose two literals that join into a single entry; a comma between
// them would split that line in two.
const char* const shared_help[] = {
    "           --results FILE  Write every figure, the settings and the host facts to FILE",
    ("                           (JSON; CSV when FILE ends in .csv); written even when the run "
     "fails"),
    "           --results-format json|csv  Choose the form of the results file",
    "           --latency   Per-operation latency histograms and percentiles in the results file",
    "           --progress  Progress on standard error even when it is not a terminal",
    "           --interval LENGTH  Bytes and records per interval of LENGTH (100ms to 60s:",
    "                       \"1s\", \"250ms\") in the results file, for every worker; with",
    "                       --latency their percentiles too",
    "           --repeat N  Run the whole measurement N times (fresh test files each time), then",
    "                       print the median, range and spread of every figure",
    "           --repeat-pause SECONDS  Pause between repetitions (default 1), so that the file",
    "                       system's write-back of one settles before the next",
};

// The shared part hands over addresses and flag wrappers of tamrok's own settings, so values
// arrive there directly. last_operand_index tells the table's reader where a letter option ends:
// for "-+m hosts" at index 1 it gives 2, so the word hosts is known to be a value and not an
// option.
const long_option_program tamrok = {
    .name = "tamrok",
    .shared = {store_results_name, &results_csv, flag_of(latency_flag), flag_of(progress_flag),
               &repeat_count, &repeat_pause},
    .shared_help = shared_help,
    .options = options,
    .refusals = {EXIT_UNKNOWN_LONG_OPTION, EXIT_MISSING_OPERAND, EXIT_LONG_OPTION, refuse},
    .last_operand_index = last_operand_index,
};

}  // namespace

void show_long_options()
{
    // The heading points to "the options above", so this text has to follow show_help(), as
    // take_help() prints it.
    printf("Long options (read before the options above):\n");
    show_long_options(tamrok);
}

int take_long_options(int argc, char** argv)
{
    // This is the overload that takes a program description, not a recursive call. The settle
    // functions come after it because they need the values of all long options, in whatever order
    // the user gave them. The count returned is the one from this call.
    int kept = take_long_options(tamrok, argc, argv);
    settle_latency_option();
    settle_interval_option();
    settle_engine_options();
    settle_repeat_options();
    return kept;
}
