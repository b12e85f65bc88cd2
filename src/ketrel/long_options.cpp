// ketrel's long options (--results, --results-format, --latency, --progress, --help, --version).
// They are taken out of the argument vector before the letter options are read, so that getopt
// never sees them as groups of letters; the command line kept for the results file is the typed one.
#include "ketrel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef FSBENCH_REVISION
#define FSBENCH_REVISION "unknown"
#endif

namespace {

const char *const long_option_lines[] = {
    "     Long options (read before the options above):",
    "     --results FILE  Write every figure, the settings and the host facts to FILE",
    "                     (JSON; CSV when FILE ends in .csv); written even when the run fails",
    "     --results-format json|csv  Choose the form of the results file",
    "     --latency       Per-call latency histograms and percentiles in the results file",
    "     --progress      Progress on standard error even when it is not a terminal",
    "     --help          This text",
    "     --version       Version text and the build's revision",
};

bool is_option(const char *arg, const char *name) {
    size_t length = strlen(name);
    return strncmp(arg, name, length) == 0 && (arg[length] == '\0' || arg[length] == '=');
}

const char *take_operand(const char *arg, size_t name_length, int argc, char **argv, int &index) {
    if (arg[name_length] == '=')
        return arg + name_length + 1;
    if (index + 1 >= argc) {
        printf("ketrel: option '%s' needs an operand\n", arg);
        exit(status_failed);
    }
    return argv[++index];
}

} // namespace

int take_long_options(int argc, char **argv) {
    int kept = 1;
    bool format_given = false;
    for (int index = 1; index < argc; index++) {
        const char *arg = argv[index];
        if (strcmp(arg, "--") == 0) {
            while (index < argc)
                argv[kept++] = argv[index++];
            break;
        }
        if (is_option(arg, "--results-format")) {
            const char *form = take_operand(arg, strlen("--results-format"), argc, argv, index);
            if (strcmp(form, "csv") != 0 && strcmp(form, "json") != 0) {
                printf("ketrel: --results-format takes json or csv, not '%s'\n", form);
                exit(status_failed);
            }
            results_csv = strcmp(form, "csv") == 0;
            format_given = true;
        } else if (is_option(arg, "--results")) {
            results_filename = take_operand(arg, strlen("--results"), argc, argv, index);
            if (results_filename.empty()) {
                printf("ketrel: --results needs a file name\n");
                exit(status_failed);
            }
        } else if (strcmp(arg, "--latency") == 0) {
            latency_flag = 1;
        } else if (strcmp(arg, "--progress") == 0) {
            progress_flag = 1;
        } else if (strcmp(arg, "--help") == 0) {
            usage();
            for (const char *line : long_option_lines)
                printf("%s\n", line);
            exit(status_ok);
        } else if (strcmp(arg, "--version") == 0) {
            splash();
            printf("Build revision: %s\n", FSBENCH_REVISION);
            exit(status_ok);
        } else {
            argv[kept++] = argv[index];
        }
    }
    argv[kept] = nullptr;
    if (latency_flag && results_filename.empty()) {
        fprintf(stderr, "ketrel: --latency has no effect without --results\n");
        latency_flag = 0;
    }
    if (!format_given && results_filename.size() >= 4) {
        std::string tail = results_filename.substr(results_filename.size() - 4);
        results_csv = tail == ".csv" || tail == ".CSV";
    }
    return kept;
}
