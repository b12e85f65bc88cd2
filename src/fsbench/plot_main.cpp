// fsbench-plot: charts from a results file of tamrok or ketrel, as PNG and SVG. Exit status 0
// when the charts were drawn; 1 when gnuplot is missing or fails, the file cannot be read, is
// not a results file, holds a field that fails its check or nothing to chart; 2 for a wrong
// command line.
#include "fsbench.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Goes to stderr after a wrong command line and to stdout, ahead of the help, for --help.
const char usage_text[] =
    "usage: fsbench-plot [--size WIDTHxHEIGHT] RESULTS.csv|RESULTS.json OUTDIR\n";

// The chart names listed here are put together in result_charts and interval_charts, and the 8
// workers of the band are a constant there; a change on either side needs the other.
const char help_text[] =
    "Draws the charts of a results file of tamrok or ketrel (--results FILE.json or FILE.csv)\n"
    "with gnuplot, each as NAME.png and NAME.svg in OUTDIR, and prints their names:\n"
    "  tamrok-TEST             a sweep or single run: rate against record size, one line per file "
    "size\n"
    "  tamrok-TEST-heatmap     a sweep: rate over file size x record size, as a heat map\n"
    "  tamrok-TEST-surface     the same as a 3-D surface\n"
    "  tamrok-tests            a single run: the rate of every test\n"
    "  tamrok-throughput       the children's rate of every phase against the worker count\n"
    "  tamrok-throughput-TEST  one phase: children, parent and the spread of the workers\n"
    "  ketrel-ops              the rate of every call, one bar per force factor\n"
    "  PROGRAM-intervals-N-TEST          figure N's rate over time (--interval): all workers\n"
    "                                    and each worker (a band above 8 workers)\n"
    "  PROGRAM-intervals-N-TEST-latency  figure N's p50 and p99 over time (with --latency)\n"
    "  PROGRAM-intervals-N-TEST-hosts    a cluster run's figure N: the rate of each host over\n"
    "                                    time, as a heat map\n"
    "With repeated runs every point is the median and its bar the lowest to highest sample.\n"
    "\n"
    "  --size WIDTHxHEIGHT  size of the charts in pixels (default 900x600)\n"
    "  --help               this text\n"
    "  --version            the version and the build's revision\n";

// Returns the exit status, so a caller can end with "return usage();".
int usage()
{
    fputs(usage_text, stderr);
    return 2;
}

// The options into the settings and operands; -1 to go on, else the exit status.
int read_options(int argc, char** argv, std::vector<std::string>& operands)
{
    // Arguments take effect in the order given: "--help --bad" prints the help and gives 0, "--bad
    // --help" reports the unknown option and gives 2.
    for (int k = 1; k < argc; k++) {
        std::string arg = argv[k];
        if (arg == "--help" || arg == "-h") {
            fputs(usage_text, stdout);
            fputs(help_text, stdout);
            return 0;
        }
        if (arg == "--version") {
            printf("fsbench-plot: charts of results files of tamrok and ketrel (schema 2)\n");
            printf("Build revision: %s\n", build_revision);
            return 0;
        }
        // Takes both "--size 800x600" and "--size=800x600". An empty value after '=' has no 'x'
        // and fails the parse below.
        if (arg == "--size" || arg.compare(0, 7, "--size=") == 0) {
            std::string size;
            if (arg == "--size") {
                if (k + 1 >= argc)
                    return usage();
                // Steps over the value, so the loop doesn't take it for an operand.
                size = argv[++k];
            } else {
                size = arg.substr(7);
            }
            // Writes straight into the settings the charts are drawn with. That is harmless on
            // failure because the program then ends without drawing.
            if (!parse_chart_size(size, chart_width, chart_height)) {
                fprintf(stderr, "fsbench-plot: size '%s' is not WIDTHxHEIGHT\n",
                        shown(size).c_str());
                return 2;
            }
            // Runs only after a successful parse, when both settings hold the numbers just given.
            if (!chart_size_in_range(chart_width, chart_height)) {
                fprintf(stderr,
                        "fsbench-plot: size '%s' is out of range (100 to 10000 pixels a side)\n",
                        shown(size).c_str());
                return 2;
            }
            continue;
        }
        // Everything after "--" is an operand, which lets a file name begin with '-'.
        if (arg == "--") {
            for (k++; k < argc; k++)
                operands.push_back(argv[k]);
            break;
        }
        // A lone "-" is too short for this test and counts as an operand.
        if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "fsbench-plot: unknown option '%s'\n", shown(arg).c_str());
            return usage();
        }
        operands.push_back(arg);
    }
    // Counted after the loop, so options may stand before, between or after the two operands.
    return operands.size() == 2 ? -1 : usage();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> operands;
    // Status 0 ends the program too, after --help or --version; only -1 goes on, and then operands
    // holds exactly two entries.
    if (int status = read_options(argc, argv, operands); status >= 0)
        return status;
    const std::string& path = operands[0];
    const std::string& dir = operands[1];
    // Tested after the options, so --help works without gnuplot, and before the file is read, so a
    // missing gnuplot is reported first.
    if (!gnuplot_found()) {
        fputs("fsbench-plot: gnuplot is not installed (Debian: apt-get install gnuplot-nox)\n",
              stderr);
        return 1;
    }
    results_file r;
    std::string error;
    if (!read_results(path, r, error)) {
        fprintf(stderr, "fsbench-plot: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> skipped;
    // Each figure left out adds a line to skipped. These lines are only printed; the exit status
    // changes only when no chart remains.
    std::vector<chart> charts = result_charts(r, &skipped);
    for (const std::string& line : skipped)
        fprintf(stderr, "fsbench-plot: %s\n", line.c_str());
    // Comes before the output directory is opened, so a file with nothing to chart leaves that
    // step undone.
    if (charts.empty()) {
        fprintf(stderr, "fsbench-plot: no figures to chart in '%s'\n", path.c_str());
        return 1;
    }
    // A note and not an error: the charts are still drawn. The reason is text from the file and so
    // goes through shown, and without one its ": " is dropped as well.
    if (!r.complete)
        fprintf(stderr, "fsbench-plot: note: '%s' is from a run that did not complete%s%s\n",
                path.c_str(), r.reason.empty() ? "" : ": ", shown(r.reason).c_str());
    // The descriptor belongs to main, which closes it once draw_charts has returned; a negative
    // one means failure, with the cause in error.
    int dir_fd = open_output_directory(dir, error);
    if (dir_fd < 0) {
        fprintf(stderr, "fsbench-plot: %s\n", error.c_str());
        return 1;
    }
    // The subtitle holds text from the results file, so it travels beside the charts and not
    // inside their scripts.
    bool drawn = draw_charts("fsbench-plot", dir, dir_fd, charts, run_subtitle(r));
    close(dir_fd);
    return drawn ? 0 : 1;
}
