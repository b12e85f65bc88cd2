// fsbench-compare: the figures of two results files matched by their identity, each with both
// medians, their ratio, its interval, the rank test's verdict after the correction for the
// number of figures compared, and the change its samples can find; what differs between the
// two runs is printed first. Exit status 0 when nothing is slower beyond noise and threshold,
// 1 when something is, 2 on a wrong command line, a file that cannot be read or checked, two
// files without a figure in common, or charts that cannot be drawn.
#include "fsbench.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

const char usage_text[] = "usage: fsbench-compare [--threshold PERCENT] [--threshold-only] "
                          "[--plot DIR] [--size WIDTHxHEIGHT] BASE NEW\n";

const char help_text[] =
    "Compares the figures of two results files of tamrok or ketrel (JSON or CSV, either side):\n"
    "one row per figure found in both, with the base and new medians, their ratio (new / base),\n"
    "its 95% confidence interval, the p value of an exact rank test of the samples after Holm's\n"
    "correction for the number of figures compared (and Benjamini-Hochberg's q), the change the\n"
    "samples find with 80% power, and a verdict: faster, slower, no change beyond noise, or too\n"
    "few samples to tell. Figures in one file only are listed; what differs between the runs\n"
    "(host, file system, settings, notes) is printed first.\n"
    "\n"
    "  --threshold PERCENT  smaller changes of the median are not called faster or slower\n"
    "                       (default 5%)\n"
    "  --threshold-only     let the threshold alone decide, without a test of the noise\n"
    "                       (for runs of one sample)\n"
    "  --plot DIR           also draw base against new per figure into DIR (PNG and SVG)\n"
    "  --size WIDTHxHEIGHT  size of those charts in pixels (default 900x600)\n"
    "  --help               this text\n"
    "  --version            the version and the build's revision\n"
    "\n"
    "Exit status: 0 when nothing is slower beyond noise and threshold, 1 when something is,\n"
    "2 on bad input.\n";

// Returns the exit status for bad input, so that callers can leave with it directly.
int usage()
{
    fputs(usage_text, stderr);
    return 2;
}

// Asked for both spellings, "--plot DIR" and "--plot=DIR"; an option missing here would never be
// given its value.
bool takes_value(const std::string& arg)
{
    return arg == "--threshold" || arg == "--plot" || arg == "--size";
}

// The options into the settings and operands; -1 to go on, else the exit status.
int read_options(int argc, char** argv, std::vector<std::string>& operands, std::string& plot_dir)
{
    for (int k = 1; k < argc; k++) {
        std::string arg = argv[k];
        // Takes effect as soon as it is reached: later arguments are not looked at, while a bad
        // one before it has already ended the run.
        if (arg == "--help" || arg == "-h") {
            fputs(usage_text, stdout);
            fputs(help_text, stdout);
            return 0;
        }
        if (arg == "--version") {
            printf("fsbench-compare: compares results files of tamrok and ketrel (schema 2)\n");
            printf("Build revision: %s\n", build_revision);
            return 0;
        }
        if (arg == "--threshold-only") {
            threshold_only = true;
            continue;
        }
        std::string value;
        bool valued = takes_value(arg);
        if (valued) {
            if (k + 1 >= argc)
                return usage();
            value = argv[++k];
        } else if (size_t eq = arg.find('=');
                   arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            // Split at the first equals sign, so "--plot=a=b" names the directory "a=b". An option
            // that takes no value, such as "--threshold-only=1", is left with valued false and
            // ends as an unknown option below.
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            valued = takes_value(arg);
        }
        if (valued && arg == "--threshold") {
            // The percent sign is optional: "7.5%" and "7.5" both end as a threshold of 0.075.
            std::string number =
                !value.empty() && value.back() == '%' ? value.substr(0, value.size() - 1) : value;
            double percent;
            // 100 is excluded because a fraction of 1 would put the lower limit at a ratio of 0,
            // which no ratio can go below.
            if (!parse_number(number, percent) || percent < 0 || percent >= 100) {
                fprintf(stderr,
                        "fsbench-compare: threshold '%s' is not a percentage from 0 to 100\n",
                        shown(value).c_str());
                return 2;
            }
            compare_threshold = percent / 100;
            continue;
        }
        if (valued && arg == "--plot") {
            // An empty directory means no charts in main, so an empty value given here must be
            // refused rather than silently drop the option.
            if (value.empty())
                return usage();
            plot_dir = value;
            continue;
        }
        if (valued && arg == "--size") {
            // The range is checked only after the parse succeeded, since it looks at the width and
            // height the parse fills in.
            if (!parse_chart_size(value, chart_width, chart_height) ||
                !chart_size_in_range(chart_width, chart_height)) {
                fprintf(
                    stderr,
                    "fsbench-compare: size '%s' is not WIDTHxHEIGHT (100 to 10000 pixels a side)\n",
                    shown(value).c_str());
                return 2;
            }
            continue;
        }
        // Everything after the double dash is an operand, which allows file names that begin with
        // a dash.
        if (arg == "--") {
            for (k++; k < argc; k++)
                operands.push_back(argv[k]);
            break;
        }
        // A lone dash is not an option and falls through to the operands.
        if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "fsbench-compare: unknown option '%s'\n", shown(arg).c_str());
            return usage();
        }
        operands.push_back(arg);
    }
    return operands.size() == 2 ? -1 : usage();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> operands;
    std::string plot_dir;
    int status = read_options(argc, argv, operands, plot_dir);
    if (status >= 0)
        return status;
    bool plot = !plot_dir.empty();
    // Checked before the files are read, so a run that could not draw ends at once and not after a
    // long parse.
    if (plot && !gnuplot_found()) {
        fputs("fsbench-compare: gnuplot is not installed (Debian: apt-get install gnuplot-nox)\n",
              stderr);
        return 2;
    }
    // The two files are read at once, each by its own thread: a sweep of a million figures
    // takes seconds to parse, and nothing is shared between the two readings.
    results_file base, next;
    // Each reading has its own error text and result, because both run at the same time and would
    // otherwise write to the same string.
    std::string error, next_error;
    bool next_read = false;
    std::thread reader([&] { next_read = read_results(operands[1], next, next_error); });
    bool base_read = read_results(operands[0], base, error);
    // The join has to precede any use of next, next_read or next_error, and also any return, since
    // destroying a running thread object ends the program.
    reader.join();
    if (!base_read || !next_read) {
        // When both readings fail, only the error of the base file is shown.
        fprintf(stderr, "fsbench-compare: %s\n", (base_read ? next_error : error).c_str());
        return 2;
    }

    // The index lets each base figure find its partner without a scan over all new figures. It
    // refers to them by position, so next.figures must keep its order.
    figure_index next_index;
    for (size_t k = 0; k < next.figures.size(); k++)
        index_figure(next_index, next.figures, k);
    std::vector<comparison> rows;
    std::vector<const figure*> only_base, only_next;
    // Marks new figures by position; those still unmarked after the loop exist in the new file
    // only.
    std::vector<bool> matched(next.figures.size(), false);
    for (const figure& f : base.figures) {
        long long found = find_figure(next_index, next.figures, f);
        if (found < 0) {
            only_base.push_back(&f);
            continue;
        }
        matched[static_cast<size_t>(found)] = true;
        // The comparison keeps pointers to both figures, so neither figures vector may change from
        // here until the charts are built.
        rows.push_back(compare_figure(f, next.figures[static_cast<size_t>(found)]));
    }
    // The index is not needed any more, and assigning an empty one gives up its contents before
    // the tests and charts run.
    next_index = figure_index();
    for (size_t k = 0; k < next.figures.size(); k++)
        if (!matched[k])
            only_next.push_back(&next.figures[k]);
    if (rows.empty()) {
        fprintf(stderr,
                "fsbench-compare: no figure of '%s' is a figure of '%s' (same program, mode, test, "
                "sizes, workers, force factor, unit, and tamrok's engine and depth)\n",
                operands[0].c_str(), operands[1].c_str());
        return 2;
    }
    // Runs once over the complete list, because the correction depends on how many figures were
    // compared; verdicts decided row by row would come out different.
    decide(rows);

    std::string note_text;
    print_runs(base, next, note_text);
    print_comparisons(rows, note_text);
    print_counts(rows, only_base, only_next);
    // Puts the tables out before the charts are begun, so an error message from drawing follows
    // them.
    fflush(stdout);

    // Charts come after the tables, so a failure here still leaves the comparison printed. Its
    // status 2 takes precedence over a slower figure's 1.
    if (plot) {
        std::vector<chart> charts = comparison_charts(rows);
        int dir_fd = open_output_directory(plot_dir, error);
        if (dir_fd < 0) {
            fprintf(stderr, "fsbench-compare: %s\n", error.c_str());
            return 2;
        }
        std::string subtitle =
            chart_text("base " + run_subtitle(base) + "; new " + run_subtitle(next));
        bool drawn = draw_charts("fsbench-compare", plot_dir, dir_fd, charts, subtitle);
        close(dir_fd);
        if (!drawn)
            return 2;
    }
    // Only a change beyond the threshold counts. With the default 5 %, a latency ratio of 1.03
    // that the test finds real is slower_within and leaves the status at 0, as do figures with too
    // few samples.
    for (const comparison& c : rows)
        if (c.verdict == slower)
            return 1;
    return 0;
}
