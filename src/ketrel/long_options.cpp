// ketrel's long options: where the options both programs have (the results file, --latency,
// --progress, the repetitions) put their values and their lines of --help, its own rows (--help,
// --version), the statuses of its refusals, and where getopt takes an option letter's operand.
// The harness reads the table (harness/long_options.h).
#include "ketrel.h"

#include "hosts.h"

#include "harness/long_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef FSBENCH_REVISION
// Fallback for a build that does not define the macro; a definition given to the compiler has to
// be a string literal, since take_version prints it with %s.
#define FSBENCH_REVISION "unknown"
#endif

// Both values are set through the pointers in ketrel.shared, not by a handler here; without the
// options they keep these defaults.
int repeat_count = 0;
double repeat_pause = 1.0;

namespace {

// The index of the last argument getopt takes for argv[index]: the next one when it is the operand
// of the argument's last option letter.
int last_operand_index(int argc, char** argv, int index)
{
    // A colon after a letter marks an option that takes an operand, as in getopt's own format: s
    // takes one, b does not.
    static const char letters[] = "hbwetvf:s:l:u:d:U: ";
    const char* arg = argv[index];
    if (arg[0] != '-' || arg[1] == '\0' || arg[1] == '-')
        return index;
    // Letters may be bundled, so the walk goes on until one takes an operand. With "-bs 4k", b is
    // passed over and s ends the argument, giving index + 1; with "-s4k" the operand is in the
    // same argument, giving index. A final "-s" with nothing after it also gives index, which
    // keeps the result below argc.
    for (const char* letter = arg + 1; *letter != '\0'; letter++) {
        // A colon in the argument is not an option letter, although strchr would find one in the
        // list.
        const char* known = *letter == ':' ? nullptr : strchr(letters, *letter);
        if (known != nullptr && known[1] == ':')
            return letter[1] == '\0' && index + 1 < argc ? index + 1 : index;
    }
    return index;
}

void store_results_name(const char* name)
{
    results_filename = name;
}

void take_version(const char*, bool)
{
    splash();
    printf("Build revision: %s\n", FSBENCH_REVISION);
    exit(status_ok);
}

// The line is written as it stands, so it has to bring its own newline; the call does not return.
void refuse(int status, const char* line)
{
    fputs(line, stderr);
    exit(status);
}

// Declared ahead because the options table names take_help, while its body needs ketrel, which
// holds that table.
void take_help(const char*, bool);

void take_clients(const char* file, bool)
{
    clients_file = file;
}

void take_layout(const char* layout, bool)
{
    if (strcmp(layout, "unique") == 0)
        layout_shared = 0;
    else if (strcmp(layout, "shared") == 0)
        layout_shared = 1;
    else
        refuse_long_operand("--layout wants unique or shared, not \"%s\"\n", layout);
}

void take_shift(const char* count, bool)
{
    long k = 0;
    // "0" is accepted before count_operand is asked, and k then keeps its initial 0.
    if (strcmp(count, "0") != 0 && !count_operand(count, 1000000, &k))
        refuse_long_operand("--shift wants a whole number of workers, not \"%s\"\n", count);
    shift_workers = static_cast<int>(k);
}

// Seconds above 0, up to a day.
double limit_operand(const char* option, const char* text)
{
    char* end = nullptr;
    double seconds = strtod(text, &end);
    // An empty or non-numeric text leaves end at text, and "5s" leaves it at the s. The negated
    // comparison also refuses NaN, and the upper bound refuses infinity. Zero has to be refused
    // because a limit of 0 means none in begin_pass_limit.
    if (end == text || *end != '\0' || !(seconds > 0) || seconds > 86400)
        refuse_long_operand("%s wants seconds above 0 (up to 86400), not \"%s\"\n", option, text);
    return seconds;
}

void take_time_limit(const char* text, bool)
{
    time_limit = limit_operand("--time-limit", text);
}

void take_stonewall(const char* text, bool)
{
    // Kept apart from time_limit; begin_pass_limit takes the smaller for a create pass. With
    // --time-limit 30 and --stonewall 10, create passes get 10 seconds and the others 30.
    stonewall = limit_operand("--stonewall", text);
}

void take_worker(const char* contact, bool)
{
    // A contact that is not empty also keeps end_pass_limit from noting a cut create pass.
    worker_contact = contact;
}

// Each row pairs an option with its handler and its help text. These texts carry their own
// newlines, unlike the lines of shared_help.
const long_option options[] = {
    {"--help", long_option_kind::flag, take_help, "     --help          This text\n"},
    {"--version", long_option_kind::flag, take_version,
     "     --version       Version text and the build's revision\n"},
    {"--clients", long_option_kind::operand, take_clients,
     "     --clients FILE  One worker per line of FILE (host, work directory, program), started\n"
     "                     through $RSH, all running each pass together; see ketrel(1)\n"},
    {"--layout", long_option_kind::operand, take_layout,
     "     --layout unique|shared  With --clients: a tree per worker (default), or one tree\n"
     "                     whose directories all workers share, each under names of its own\n"},
    {"--shift", long_option_kind::operand, take_shift,
     "     --shift K       With --clients: the reading passes use the files of worker i+K\n"},
    {"--stonewall", long_option_kind::operand, take_stonewall,
     "     --stonewall SECONDS  The create passes stop after SECONDS; the passes after them\n"
     "                     visit only what was made\n"},
    {"--time-limit", long_option_kind::operand, take_time_limit,
     "     --time-limit SECONDS  Every pass stops after SECONDS (a create pass as --stonewall)\n"},
    {"--as-worker", long_option_kind::operand, take_worker,
     "     --as-worker CONTACT  Worker mode, as the driver of --clients starts it\n"},
};

const char* const shared_help[] = {
    "     --results FILE  Write every figure, the settings and the host facts to FILE",
    "                     (JSON; CSV when FILE ends in .csv); written even when the run fails",
    "     --results-format json|csv  Choose the form of the results file",
    "     --latency       Per-call latency histograms and percentiles in the results file",
    "     --progress      Progress on standard error even when it is not a terminal",
    "     --interval LENGTH  Calls per interval of LENGTH (100ms to 60s: \"1s\", \"250ms\")",
    "                     in the results file, with --latency their percentiles too",
    "     --repeat N      Run the whole measurement N times (a fresh tree each time), then print",
    "                     the median, range and spread of every figure",
    "     --repeat-pause SECONDS  Pause between repetitions (default 1), so that the file",
    "                     system's write-back of one settles before the next",
};

// Ties the two tables, the variables behind the shared options and the refusal statuses together
// for the harness; take_help prints from the same object, so parsing and help use one table.
const long_option_program ketrel = {
    .name = "ketrel",
    .shared = {store_results_name, &results_csv, flag_of(latency_flag), flag_of(progress_flag),
               &repeat_count, &repeat_pause},
    .shared_help = shared_help,
    .options = options,
    .refusals = {status_unknown_option, status_failed, status_failed, refuse},
    .last_operand_index = last_operand_index,
};

void take_help(const char*, bool)
{
    usage();
    printf("     Long options (read before the options above):\n");
    show_long_options(ketrel);
    exit(status_ok);
}

}  // namespace

int take_long_options(int argc, char** argv)
{
    // The three-argument overload is the harness's, so this is no recursion. The settle calls
    // follow it, once the whole command line has been read.
    int kept = take_long_options(ketrel, argc, argv);
    settle_latency_option();
    settle_interval_option();
    settle_repeat_options();
    return kept;
}
