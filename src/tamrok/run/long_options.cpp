// The long options (--results, --results-format, --latency, --progress, --repeat,
// --repeat-pause, --speed-window, --engine, --iodepth, --sqpoll, --fixed-files, --help,
// --version).
// They are taken out of the argument vector before the letter options are read, so that the
// letter parser never sees them as groups of letters; the saved and echoed command line is
// the one typed. A "--name" this list does not know is refused before anything runs: the letter
// parser would read it as letters and run another test ("--result" as -r esult). The operand
// of a letter option is never taken for a long option, whatever it starts with.
#include "run/run.h"

#include "cluster/cluster.h"
#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef FSBENCH_REVISION
#define FSBENCH_REVISION "unknown"
#endif

namespace {

const char* const long_option_lines[] = {
    "Long options (read before the options above):",
    "           --results FILE  Write every figure, the settings and the host facts to FILE",
    "                           (JSON; CSV when FILE ends in .csv); written even when the run fails",
    "           --results-format json|csv  Choose the form of the results file",
    "           --latency   Per-operation latency histograms and percentiles in the results file",
    "           --progress  Progress on standard error even when it is not a terminal",
    "           --repeat N  Run the whole measurement N times (fresh test files each time), then",
    "                       print the median, range and spread of every figure",
    "           --repeat-pause SECONDS  Pause between repetitions (default 1), so that the file",
    "                       system's write-back of one settles before the next",
    "           --speed-window auto|SIZE  The network speed check's TCP window: the kernel's",
    "                       (auto) or SIZE (KB, or with k, m, g); default 64 KB",
    "           --help      This text",
    "           --version   Version text and the build's revision",
};

const char* const long_option_names[] = {
    "--results", "--results-format", "--latency", "--progress", "--repeat", "--repeat-pause",
    "--speed-window", "--engine", "--iodepth", "--sqpoll", "--fixed-files", "--help", "--version",
};

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one word to the other.
size_t edit_distance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++)
        for (size_t j = 1; j <= b.size(); j++) {
            size_t substitution = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, substitution});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The long option a typo most likely meant: the shortest one it begins, else the nearest by
// edits.
const char* closest_long_option(const std::string& name)
{
    const char* begun = nullptr;
    for (const char* option : long_option_names)
        if (name.size() > 2 && strncmp(option, name.c_str(), name.size()) == 0 &&
            (begun == nullptr || strlen(option) < strlen(begun)))
            begun = option;
    if (begun != nullptr)
        return begun;
    const char* closest = long_option_names[0];
    size_t best = SIZE_MAX;
    for (const char* option : long_option_names) {
        size_t distance = edit_distance(name, option);
        if (distance < best) {
            best = distance;
            closest = option;
        }
    }
    return closest;
}

[[noreturn]] void refuse_unknown_long_option(const char* arg)
{
    std::string name(arg, strcspn(arg, "="));
    if (name == "--")
        name = arg;
    fatal_own(EXIT_UNKNOWN_LONG_OPTION,
              "tamrok: unknown option '%s'; did you mean '%s'? (tamrok --help lists the long "
              "options)\n",
              name.c_str(), closest_long_option(name));
}

// The operand of a long option: after '=' in the same argument, or the next argument.
const char* take_operand(const char* arg, size_t name_length, int argc, char** argv, int& index)
{
    if (arg[name_length] == '=') return arg + name_length + 1;
    if (index + 1 >= argc)
        fatal_own(EXIT_MISSING_OPERAND, "tamrok: option '%s' needs an operand\n", arg);
    return argv[++index];
}

bool is_option(const char* arg, const char* name)
{
    size_t length = strlen(name);
    return strncmp(arg, name, length) == 0 && (arg[length] == '\0' || arg[length] == '=');
}

constexpr long MAX_REPEAT = 1000000;
constexpr double MAX_REPEAT_PAUSE = 86400;  // seconds

int repeat_operand(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long count = strtol(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || count < 1 ||
        count > MAX_REPEAT)
        fatal_own(EXIT_LONG_OPTION, "tamrok: --repeat takes a count from 1 to %ld, not '%s'\n",
                  MAX_REPEAT, text);
    return static_cast<int>(count);
}

double pause_operand(const char* text)
{
    char* end = nullptr;
    double seconds = strtod(text, &end);
    bool plain = text[0] == '.' || (text[0] >= '0' && text[0] <= '9');
    if (!plain || end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
        seconds > MAX_REPEAT_PAUSE)
        fatal_own(EXIT_LONG_OPTION,
                  "tamrok: --repeat-pause takes seconds from 0 to %.0f, not '%s'\n",
                  MAX_REPEAT_PAUSE, text);
    return seconds;
}

bool ends_with(const char* text, const char* suffix)
{
    size_t a = strlen(text), b = strlen(suffix);
    return a >= b && strcmp(text + a - b, suffix) == 0;
}

}  // namespace

void show_long_options()
{
    // The engine's lines come before --help and --version, the table's last two.
    const size_t count = sizeof long_option_lines / sizeof long_option_lines[0];
    for (size_t k = 0; k < count; k++) {
        if (k == count - 2)
            show_engine_options();
        printf("%s\n", long_option_lines[k]);
    }
}

const char* build_revision()
{
    return FSBENCH_REVISION;
}

int take_long_options(int argc, char** argv)
{
    int kept = 1;
    bool format_given = false;
    bool pause_given = false;
    for (int index = 1; index < argc; index++) {
        const char* arg = argv[index];
        if (strcmp(arg, "--") == 0) {
            // Everything after "--" is an operand of the letter parser, untouched.
            while (index < argc) argv[kept++] = argv[index++];
            break;
        }
        if (is_option(arg, "--results-format")) {
            const char* form = take_operand(arg, strlen("--results-format"), argc, argv, index);
            if (strcmp(form, "csv") != 0 && strcmp(form, "json") != 0)
                fatal_own(EXIT_LONG_OPTION,
                          "tamrok: --results-format takes json or csv, not '%s'\n", form);
            results_csv = strcmp(form, "csv") == 0;
            format_given = true;
        } else if (is_option(arg, "--results")) {
            const char* name = take_operand(arg, strlen("--results"), argc, argv, index);
            if (name[0] == '\0')
                fatal_own(EXIT_LONG_OPTION, "tamrok: --results needs a file name\n");
            // "--results -i 0 ..." forgot the name and would write a file called -i; a name
            // that starts with '-' can still be given as ./-i or --results=-i.
            if (name[0] == '-' && name[1] != '\0' && arg[strlen("--results")] != '=')
                fatal_own(EXIT_LONG_OPTION,
                          "tamrok: --results needs a file name, not the option '%s' (a file of that "
                          "name: --results ./%s)\n",
                          name, name);
            copy_operand(results_filename, NAME_BYTES, name, "--results");
        } else if (is_option(arg, "--repeat-pause")) {
            repeat_pause =
                pause_operand(take_operand(arg, strlen("--repeat-pause"), argc, argv, index));
            pause_given = true;
        } else if (is_option(arg, "--repeat")) {
            repeat_count = repeat_operand(take_operand(arg, strlen("--repeat"), argc, argv, index));
        } else if (is_option(arg, "--speed-window")) {
            const char* window = take_operand(arg, strlen("--speed-window"), argc, argv, index);
            if (!take_speed_window(window))
                fatal_own(EXIT_LONG_OPTION,
                          "tamrok: --speed-window takes auto or a size from 4 KB to 1 GB, not "
                          "'%s'\n",
                          window);
        } else if (is_option(arg, "--engine")) {
            engine_operand(take_operand(arg, strlen("--engine"), argc, argv, index));
        } else if (is_option(arg, "--iodepth")) {
            iodepth_operand(take_operand(arg, strlen("--iodepth"), argc, argv, index));
        } else if (strcmp(arg, "--sqpoll") == 0) {
            sqpoll_flag = 1;
        } else if (strcmp(arg, "--fixed-files") == 0) {
            fixed_files_flag = 1;
        } else if (strcmp(arg, "--latency") == 0) {
            latency_flag = 1;
        } else if (strcmp(arg, "--progress") == 0) {
            progress_flag = 1;
        } else if (strcmp(arg, "--help") == 0) {
            show_help();
            if (!silent) {
                printf("\n");
                show_long_options();
            }
            exit(EXIT_OK);
        } else if (strcmp(arg, "--version") == 0) {
            show_version();
            printf("Build revision: %s\n", build_revision());
            exit(EXIT_OK);
        } else if (arg[0] == '-' && arg[1] == '-' && arg[2] != '\0') {
            refuse_unknown_long_option(arg);
        } else {
            // An option letter's operand stays with it, whatever it looks like (-f --name).
            int last = last_operand_index(argc, argv, index);
            while (index < last)
                argv[kept++] = argv[index++];
            argv[kept++] = argv[index];
        }
    }
    argv[kept] = nullptr;
    if (latency_flag && results_filename[0] == '\0') {
        // The histograms go only into the results file: without one, no pass pays for them.
        fprintf(stderr, "tamrok: --latency has no effect without --results\n");
        latency_flag = 0;
    }
    settle_engine_options();
    if (pause_given && repeat_count == 0)
        fprintf(stderr, "tamrok: --repeat-pause has no effect without --repeat\n");
    if (!format_given && results_filename[0] != '\0')
        results_csv = ends_with(results_filename, ".csv") || ends_with(results_filename, ".CSV");
    return kept;
}
