// fsbench-compare: the figures of two results files matched by their identity, each with both
// medians, their ratio, its 95 % interval and a verdict; what differs between the two runs is
// printed first. Exit status 0 when nothing is slower beyond noise and threshold, 1 when
// something is, 2 on a wrong command line, a file that cannot be read or checked, two files
// without a figure in common, or charts that cannot be drawn.
#include "fsbench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

const char usage_text[] =
    "usage: fsbench-compare [--threshold PERCENT] [--plot DIR] [--size WIDTHxHEIGHT] BASE NEW\n";

const char help_text[] =
    "Compares the figures of two results files of tamrok or ketrel (JSON or CSV, either side):\n"
    "one row per figure found in both, with the base and new medians, their ratio (new / base),\n"
    "its 95% confidence interval from a bootstrap of the samples, and a verdict: faster, slower,\n"
    "or no change beyond noise. Figures in one file only are listed; what differs between the\n"
    "runs (host, file system, settings, notes) is printed first.\n"
    "\n"
    "  --threshold PERCENT  smaller changes of the median are not called faster or slower\n"
    "                       (default 5%)\n"
    "  --plot DIR           also draw base against new per figure into DIR (PNG and SVG)\n"
    "  --size WIDTHxHEIGHT  size of those charts in pixels (default 900x600)\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 when nothing is slower beyond noise and threshold, 1 when something is,\n"
    "2 on bad input.\n";

int usage()
{
    fputs(usage_text, stderr);
    return 2;
}

// The facts whose difference says the two runs were not made alike: not the times, the
// command line, the run's end or what changes from run to run anyway.
bool compared_fact(const std::string& key)
{
    static const char* const skipped[] = {
        "started.", "ended.", "command_line",    "exit_status",
        "complete", "reason", "message",         "repeat.",
        "notes.",   "valid",  "invalid_reasons", "host.test_directory.free_bytes"};
    for (const char* s : skipped)
        if (key.compare(0, strlen(s), s) == 0)
            return false;
    if (key.compare(0, 6, "clock.") == 0)
        return key == "clock.source";
    return true;
}

// Two fact values alike: numbers by value, lists by their JSON, null and "" the same.
bool same_fact(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    if ((a.empty() || a == "null") && (b.empty() || b == "null"))
        return true;
    double x, y;
    if (parse_number(a, x) && parse_number(b, y))
        return x == y;
    if (!a.empty() && !b.empty() && a[0] == '[' && b[0] == '[') {
        nlohmann::json ja = nlohmann::json::parse(a, nullptr, false),
                       jb = nlohmann::json::parse(b, nullptr, false);
        return !ja.is_discarded() && !jb.is_discarded() && ja == jb;
    }
    return false;
}

std::string fact_of(const results_file& r, const std::string& key)
{
    for (const auto& f : r.facts)
        if (f.first == key)
            return f.second;
    return "";
}

std::string value_text(double v)
{
    if (!std::isfinite(v))
        return "-";
    char text[40];
    snprintf(text, sizeof text, std::fabs(v) >= 1e5 ? "%.0f" : "%.6g", v);
    return text;
}

std::string with_count(double v, size_t n)
{
    return value_text(v) + " (" + std::to_string(n) + ")";
}

size_t runs_of(const results_file& r)
{
    size_t n = 0;
    for (const figure& f : r.figures)
        n = std::max(n, f.samples.size());
    return n;
}

void describe(const char* side, const results_file& r)
{
    std::string version = fact_of(r, "version");
    printf("%s %s: %s%s%s, %s, %zu run%s\n", side, shown(r.path).c_str(), r.program,
           version.empty() ? "" : " ", shown(version).c_str(), run_subtitle(r).c_str(), runs_of(r),
           runs_of(r) == 1 ? "" : "s");
}

// The lines that say how the two runs differ; the note kinds that differ go to note_kinds.
std::vector<std::string> differences(const results_file& base, const results_file& next,
                                     std::vector<std::string>& note_kinds)
{
    std::vector<std::string> lines;
    for (const results_file* r : {&base, &next}) {
        if (!r->has_facts)
            lines.push_back("'" + shown(r->path) + "' carries no run facts (no '" +
                            shown(meta_path(r->path)) +
                            "' beside it): its host and settings are not compared");
        if (!r->complete)
            lines.push_back("the run of '" + shown(r->path) + "' did not complete" +
                            (r->reason.empty() ? "" : ": " + shown(r->reason)));
        if (!r->valid)
            lines.push_back("the program called the figures of '" + shown(r->path) + "' not valid");
    }
    if (base.schema != next.schema)
        lines.push_back("the files are of different schemas (" + std::to_string(base.schema) +
                        " and " + std::to_string(next.schema) +
                        "): facts that only one of them has are not compared");
    if (base.has_facts && next.has_facts) {
        std::map<std::string, std::string> theirs(next.facts.begin(), next.facts.end());
        for (const auto& [key, value] : base.facts) {
            if (!compared_fact(key))
                continue;
            auto found = theirs.find(key);
            if (found == theirs.end() || same_fact(value, found->second))
                continue;
            lines.push_back(shown(key) + ": base " + shown(value) + ", new " +
                            shown(found->second));
        }
    }
    std::map<std::string, std::string> base_notes(base.notes.begin(), base.notes.end());
    std::map<std::string, std::string> next_notes(next.notes.begin(), next.notes.end());
    std::map<std::string, int> kinds;
    for (const auto& n : base.notes)
        kinds[n.first] = 0;
    for (const auto& n : next.notes)
        kinds[n.first] = 0;
    for (const auto& k : kinds) {
        auto b = base_notes.find(k.first), n = next_notes.find(k.first);
        if (b != base_notes.end() && n != next_notes.end() && b->second == n->second)
            continue;
        note_kinds.push_back(k.first);
        std::string line = "note " + shown(k.first) + " differs: base ";
        line += b == base_notes.end() ? std::string("none") : "\"" + shown(b->second) + "\"";
        line += ", new ";
        line += n == next_notes.end() ? std::string("none") : "\"" + shown(n->second) + "\"";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> operands;
    std::string plot_dir;
    bool plot = false;
    for (int k = 1; k < argc; k++) {
        std::string arg = argv[k];
        if (arg == "--help" || arg == "-h") {
            fputs(usage_text, stdout);
            fputs(help_text, stdout);
            return 0;
        }
        std::string value;
        bool takes_value = arg == "--threshold" || arg == "--plot" || arg == "--size";
        if (takes_value) {
            if (k + 1 >= argc)
                return usage();
            value = argv[++k];
        } else if (size_t eq = arg.find('=');
                   arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            takes_value = arg == "--threshold" || arg == "--plot" || arg == "--size";
        }
        if (takes_value && arg == "--threshold") {
            std::string number =
                !value.empty() && value.back() == '%' ? value.substr(0, value.size() - 1) : value;
            double percent;
            if (!parse_number(number, percent) || percent < 0 || percent >= 100) {
                fprintf(stderr,
                        "fsbench-compare: threshold '%s' is not a percentage from 0 to 100\n",
                        shown(value).c_str());
                return 2;
            }
            compare_threshold = percent / 100;
            continue;
        }
        if (takes_value && arg == "--plot") {
            if (value.empty())
                return usage();
            plot_dir = value;
            plot = true;
            continue;
        }
        if (takes_value && arg == "--size") {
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
        if (arg == "--") {
            for (k++; k < argc; k++)
                operands.push_back(argv[k]);
            break;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "fsbench-compare: unknown option '%s'\n", shown(arg).c_str());
            return usage();
        }
        operands.push_back(arg);
    }
    if (operands.size() != 2)
        return usage();
    if (plot && !gnuplot_found()) {
        fputs("fsbench-compare: gnuplot is not installed (Debian: apt-get install gnuplot-nox)\n",
              stderr);
        return 2;
    }
    results_file base, next;
    std::string error;
    if (!read_results(operands[0], base, error) || !read_results(operands[1], next, error)) {
        fprintf(stderr, "fsbench-compare: %s\n", error.c_str());
        return 2;
    }

    std::map<std::string, const figure*> next_by_key;
    for (const figure& f : next.figures)
        next_by_key[figure_key(f)] = &f;
    std::vector<comparison> rows;
    std::vector<const figure*> only_base, only_next;
    std::map<std::string, bool> matched;
    for (const figure& f : base.figures) {
        auto found = next_by_key.find(figure_key(f));
        if (found == next_by_key.end()) {
            only_base.push_back(&f);
            continue;
        }
        matched[found->first] = true;
        rows.push_back(compare_figure(f, *found->second));
    }
    for (const figure& f : next.figures)
        if (!matched.count(figure_key(f)))
            only_next.push_back(&f);
    if (rows.empty()) {
        fprintf(stderr,
                "fsbench-compare: no figure of '%s' is a figure of '%s' (same program, mode, test, "
                "sizes, workers, force factor, unit, and tamrok's engine and depth)\n",
                operands[0].c_str(), operands[1].c_str());
        return 2;
    }

    describe("base", base);
    describe("new ", next);
    std::vector<std::string> note_kinds;
    std::vector<std::string> lines = differences(base, next, note_kinds);
    if (!lines.empty()) {
        printf("The runs differ (their figures are compared all the same):\n");
        for (const std::string& line : lines)
            printf("  %s\n", line.c_str());
    }
    std::string note_text;
    for (const std::string& kind : note_kinds)
        note_text += (note_text.empty() ? "notes differ: " : ", ") + shown(kind);

    size_t width = strlen("figure");
    for (const comparison& c : rows)
        width = std::max(width, figure_label(*c.base).size());
    printf("\n%-*s  %-5s  %16s  %16s  %6s  %-16s  %s\n", static_cast<int>(width), "figure", "unit",
           "base median (n)", "new median (n)", "ratio", "95% CI of ratio", "verdict");
    int counts[no_value + 1] = {};
    bool any_unconfident = false;
    for (const comparison& c : rows) {
        counts[c.verdict]++;
        char ratio[32], ci[48];
        snprintf(ratio, sizeof ratio, "%s", std::isfinite(c.ratio) ? "" : "-");
        if (std::isfinite(c.ratio))
            snprintf(ratio, sizeof ratio, "%.3f", c.ratio);
        if (c.confident && std::isfinite(c.ci.low))
            snprintf(ci, sizeof ci, "%.3f .. %.3f", c.ci.low, c.ci.high);
        else if (c.verdict == no_value || c.confident)
            snprintf(ci, sizeof ci, "-");
        else
            snprintf(ci, sizeof ci, "none (1 sample)");
        std::string extra;
        if (!c.confident && c.verdict != no_value) {
            extra = "no confidence: one sample";
            any_unconfident = true;
        }
        if (c.base->partial || c.next->partial)
            extra += std::string(extra.empty() ? "" : "; ") + "cut short";
        if (!note_text.empty())
            extra += (extra.empty() ? "" : "; ") + note_text;
        std::string verdict = verdict_text(c.verdict);
        if (!extra.empty())
            verdict.resize(std::max<size_t>(verdict.size(), 16), ' ');
        printf("%-*s  %-5s  %16s  %16s  %6s  %-16s  %s%s%s\n", static_cast<int>(width),
               figure_label(*c.base).c_str(), c.base->unit,
               with_count(c.base_median, finite_samples(*c.base).size()).c_str(),
               with_count(c.next_median, finite_samples(*c.next).size()).c_str(), ratio, ci,
               verdict.c_str(), extra.empty() ? "" : "  ", extra.c_str());
    }
    if (!only_base.empty() || !only_next.empty())
        printf("\n");
    for (const figure* f : only_base)
        printf("only in base: %s (%s)\n", figure_label(*f).c_str(), f->unit);
    for (const figure* f : only_next)
        printf("only in new:  %s (%s)\n", figure_label(*f).c_str(), f->unit);
    char threshold[32];
    snprintf(threshold, sizeof threshold, "%g%%", compare_threshold * 100);
    printf("\n%zu figure%s compared at a threshold of %s: %d slower, %d faster, %d no change "
           "beyond noise "
           "and threshold",
           rows.size(), rows.size() == 1 ? "" : "s", threshold, counts[slower], counts[faster],
           counts[no_change] + counts[faster_within] + counts[slower_within]);
    if (counts[no_value])
        printf(", %d without a value", counts[no_value]);
    printf("; %zu only in base, %zu only in new\n", only_base.size(), only_next.size());
    if (any_unconfident)
        printf("With one sample on a side no confidence can be given: those single values are "
               "compared "
               "against the threshold alone.\n");
    fflush(stdout);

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
    return counts[slower] > 0 ? 1 : 0;
}
