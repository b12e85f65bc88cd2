// ketrel's long options (--results, --results-format, --latency, --progress, --repeat,
// --repeat-pause, --help, --version).
// They are taken out of the argument vector before the letter options are read, so that getopt
// never sees them as groups of letters; the command line kept for the results file is the typed
// one. A "--name" that is none of them is refused before anything runs (getopt would read its
// letters as options); the operand of an option letter is never taken for a long option.
#include "ketrel.h"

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

int repeat_count = 0;
double repeat_pause = 1.0;

namespace {

const char* const long_option_lines[] = {
    "     Long options (read before the options above):",
    "     --results FILE  Write every figure, the settings and the host facts to FILE",
    "                     (JSON; CSV when FILE ends in .csv); written even when the run fails",
    "     --results-format json|csv  Choose the form of the results file",
    "     --latency       Per-call latency histograms and percentiles in the results file",
    "     --progress      Progress on standard error even when it is not a terminal",
    "     --repeat N      Run the whole measurement N times (a fresh tree each time), then print",
    "                     the median, range and spread of every figure",
    "     --repeat-pause SECONDS  Pause between repetitions (default 1), so that the file",
    "                     system's write-back of one settles before the next",
    "     --help          This text",
    "     --version       Version text and the build's revision",
};

const char* const long_option_names[] = {
    "--results", "--results-format", "--latency", "--progress",
    "--repeat",  "--repeat-pause",   "--help",    "--version",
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
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The long option a typo most likely meant: the shortest one it begins, else the nearest by edits.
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
    fprintf(
        stderr,
        "ketrel: unknown option '%s'; did you mean '%s'? (ketrel --help lists the long options)\n",
        name.c_str(), closest_long_option(name));
    exit(status_unknown_option);
}

// The index of the last argument getopt takes for argv[index]: the next one when it is the operand
// of the argument's last option letter.
int last_operand_index(int argc, char** argv, int index)
{
    static const char letters[] = "hbwetvf:s:l:u:d:U: ";
    const char* arg = argv[index];
    if (arg[0] != '-' || arg[1] == '\0' || arg[1] == '-')
        return index;
    for (const char* letter = arg + 1; *letter != '\0'; letter++) {
        const char* known = *letter == ':' ? nullptr : strchr(letters, *letter);
        if (known != nullptr && known[1] == ':')
            return letter[1] == '\0' && index + 1 < argc ? index + 1 : index;
    }
    return index;
}

bool is_option(const char* arg, const char* name)
{
    size_t length = strlen(name);
    return strncmp(arg, name, length) == 0 && (arg[length] == '\0' || arg[length] == '=');
}

const char* take_operand(const char* arg, size_t name_length, int argc, char** argv, int& index)
{
    if (arg[name_length] == '=')
        return arg + name_length + 1;
    if (index + 1 >= argc) {
        fprintf(stderr, "ketrel: option '%s' needs an operand\n", arg);
        exit(status_failed);
    }
    return argv[++index];
}

constexpr long max_repeat = 1000000;
constexpr double max_repeat_pause = 86400;  // seconds

int repeat_operand(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long count = strtol(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || count < 1 ||
        count > max_repeat) {
        fprintf(stderr, "ketrel: --repeat takes a count from 1 to %ld, not '%s'\n", max_repeat,
                text);
        exit(status_failed);
    }
    return static_cast<int>(count);
}

double pause_operand(const char* text)
{
    char* end = nullptr;
    double seconds = strtod(text, &end);
    bool plain = text[0] == '.' || (text[0] >= '0' && text[0] <= '9');
    if (!plain || end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
        seconds > max_repeat_pause) {
        fprintf(stderr, "ketrel: --repeat-pause takes seconds from 0 to %.0f, not '%s'\n",
                max_repeat_pause, text);
        exit(status_failed);
    }
    return seconds;
}

}  // namespace

int take_long_options(int argc, char** argv)
{
    int kept = 1;
    bool format_given = false;
    bool pause_given = false;
    for (int index = 1; index < argc; index++) {
        const char* arg = argv[index];
        if (strcmp(arg, "--") == 0) {
            while (index < argc)
                argv[kept++] = argv[index++];
            break;
        }
        if (is_option(arg, "--results-format")) {
            const char* form = take_operand(arg, strlen("--results-format"), argc, argv, index);
            if (strcmp(form, "csv") != 0 && strcmp(form, "json") != 0) {
                fprintf(stderr, "ketrel: --results-format takes json or csv, not '%s'\n", form);
                exit(status_failed);
            }
            results_csv = strcmp(form, "csv") == 0;
            format_given = true;
        } else if (is_option(arg, "--results")) {
            results_filename = take_operand(arg, strlen("--results"), argc, argv, index);
            if (results_filename.empty()) {
                fprintf(stderr, "ketrel: --results needs a file name\n");
                exit(status_failed);
            }
            // "--results -f 2 ..." forgot the name and would write a file called -f; a name that
            // starts with '-' can still be given as ./-f or --results=-f.
            if (results_filename[0] == '-' && results_filename.size() > 1 &&
                arg[strlen("--results")] != '=') {
                fprintf(stderr,
                        "ketrel: --results needs a file name, not the option '%s' (a file of that "
                        "name: "
                        "--results ./%s)\n",
                        results_filename.c_str(), results_filename.c_str());
                exit(status_failed);
            }
        } else if (is_option(arg, "--repeat-pause")) {
            repeat_pause =
                pause_operand(take_operand(arg, strlen("--repeat-pause"), argc, argv, index));
            pause_given = true;
        } else if (is_option(arg, "--repeat")) {
            repeat_count = repeat_operand(take_operand(arg, strlen("--repeat"), argc, argv, index));
        } else if (strcmp(arg, "--latency") == 0) {
            latency_flag = 1;
        } else if (strcmp(arg, "--progress") == 0) {
            progress_flag = 1;
        } else if (strcmp(arg, "--help") == 0) {
            usage();
            for (const char* line : long_option_lines)
                printf("%s\n", line);
            exit(status_ok);
        } else if (strcmp(arg, "--version") == 0) {
            splash();
            printf("Build revision: %s\n", FSBENCH_REVISION);
            exit(status_ok);
        } else if (arg[0] == '-' && arg[1] == '-' && arg[2] != '\0') {
            refuse_unknown_long_option(arg);
        } else {
            // An option letter's operand stays with it, whatever it looks like (-d --dir).
            int last = last_operand_index(argc, argv, index);
            while (index < last)
                argv[kept++] = argv[index++];
            argv[kept++] = argv[index];
        }
    }
    argv[kept] = nullptr;
    if (latency_flag && results_filename.empty()) {
        fprintf(stderr, "ketrel: --latency has no effect without --results\n");
        latency_flag = 0;
    }
    if (pause_given && repeat_count == 0)
        fprintf(stderr, "ketrel: --repeat-pause has no effect without --repeat\n");
    if (!format_given && results_filename.size() >= 4) {
        std::string tail = results_filename.substr(results_filename.size() - 4);
        results_csv = tail == ".csv" || tail == ".CSV";
    }
    return kept;
}
