// What fsbench-compare prints: a line per file, what differs between the two runs (host facts
// and settings, a run cut short or not valid, the honest-number notes), then the table of the
// figures compared with each one's medians, ratio, interval, adjusted p values, the change its
// samples can find and its verdict, and the lines that count the verdicts and say what the
// counts rest on.
#include "fsbench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

namespace {

// The facts whose difference says the two runs were not made alike: not the times, the
// command line, the run's end or what changes from run to run anyway.
bool compared_fact(const std::string& key)
{
    // Each entry is matched as a prefix: "started." drops every key of that group, and a full name
    // such as "exit_status" drops the key itself. A key that matches nothing here is compared, so
    // a new fact that varies from run to run needs an entry.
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
    // The texts already differ here, so this catches "" against "null".
    if ((a.empty() || a == "null") && (b.empty() || b == "null"))
        return true;
    double x, y;
    if (parse_number(a, x) && parse_number(b, y))
        return x == y;
    if (!a.empty() && !b.empty() && a[0] == '[' && b[0] == '[') {
        // With exceptions turned off, a text that does not parse comes back as a discarded value
        // instead of throwing, and the pair then counts as different. Spacing does not matter, but
        // order does: "[1, 2]" equals "[1,2]" and not "[2,1]".
        nlohmann::json ja = nlohmann::json::parse(a, nullptr, false),
                       jb = nlohmann::json::parse(b, nullptr, false);
        return !ja.is_discarded() && !jb.is_discarded() && ja == jb;
    }
    return false;
}

// The first entry with the key wins. A missing fact and an empty one both give "", so a caller
// cannot tell them apart.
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
    // From 1e5 up, "%.6g" would lose digits or turn to an exponent (1234567 as 1.23457e+06), so
    // whole units are printed instead: 1234567. Below that, six significant digits are kept.
    snprintf(text, sizeof text, std::fabs(v) >= 1e5 ? "%.0f" : "%.6g", v);
    return text;
}

std::string with_count(double v, size_t n)
{
    return value_text(v) + " (" + std::to_string(n) + ")";
}

// The largest sample count of the figures stands for the number of runs, so a figure with fewer
// samples does not lower it; 0 when the file has no figures.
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
    // What each file says about itself comes first, base before new. These lines do not stop the
    // comparison below.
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
        // Building the map keeps the first value of a repeated key, the same choice fact_of makes.
        std::map<std::string, std::string> theirs(next.facts.begin(), next.facts.end());
        for (const auto& [key, value] : base.facts) {
            if (!compared_fact(key))
                continue;
            // The walk follows the base file's facts and their order. A fact that only one side
            // has gives no line: one missing in new is skipped here, and one missing in base is
            // never reached.
            auto found = theirs.find(key);
            if (found == theirs.end() || same_fact(value, found->second))
                continue;
            lines.push_back(shown(key) + ": base " + shown(value) + ", new " +
                            shown(found->second));
        }
    }
    std::map<std::string, std::string> base_notes(base.notes.begin(), base.notes.end());
    std::map<std::string, std::string> next_notes(next.notes.begin(), next.notes.end());
    // The union of both runs' note kinds, each once and in sorted order; only the keys matter, not
    // the 0 stored with them.
    std::map<std::string, int> kinds;
    for (const auto& n : base.notes)
        kinds[n.first] = 0;
    for (const auto& n : next.notes)
        kinds[n.first] = 0;
    for (const auto& k : kinds) {
        auto b = base_notes.find(k.first), n = next_notes.find(k.first);
        // Unlike a fact, a note that only one run carries is a difference. Only a kind present in
        // both with the same text is passed over.
        if (b != base_notes.end() && n != next_notes.end() && b->second == n->second)
            continue;
        note_kinds.push_back(k.first);
        std::string line = "note " + shown(k.first) + " differs: base ";
        // An absent note prints as a bare none and a present one in quotes, so a note whose text
        // is "none" still reads differently.
        line += b == base_notes.end() ? std::string("none") : "\"" + shown(b->second) + "\"";
        line += ", new ";
        line += n == next_notes.end() ? std::string("none") : "\"" + shown(n->second) + "\"";
        lines.push_back(line);
    }
    return lines;
}

// "0.0079", "1.1e-05", "1"; "-" for no value.
std::string p_text(double p)
{
    if (!std::isfinite(p))
        return "-";
    char text[32];
    // Two significant digits are for reading only: 0.0499 prints as "0.05", so a printed value can
    // look level with a limit that the full value is below.
    snprintf(text, sizeof text, "%.2g", p);
    return text;
}

std::string percent_text(double fraction)
{
    if (!std::isfinite(fraction))
        return "-";
    char text[32];
    snprintf(text, sizeof text, "%.1f%%", fraction * 100);
    return text;
}

// The column widths here must match those of the heading in print_comparisons; change both
// together.
void print_row(const comparison& c, int width, long long figures, const std::string& note_text)
{
    char ratio[32], ci[48];
    snprintf(ratio, sizeof ratio, "-");
    if (std::isfinite(c.ratio))
        snprintf(ratio, sizeof ratio, "%.3f", c.ratio);
    // An interval is printed as a pair once its low end is finite. Without one, "none" marks a row
    // with too few samples and "-" any other reason.
    if (std::isfinite(c.ci.low))
        snprintf(ci, sizeof ci, "%.3f .. %.3f", c.ci.low, c.ci.high);
    else
        snprintf(ci, sizeof ci, "%s", c.verdict == too_few ? "none" : "-");
    std::string extra;
    if (c.base->partial || c.next->partial)
        extra = "cut short";
    // Both remarks can apply to one row, which then reads "cut short; notes differ: ...".
    if (!note_text.empty())
        extra += (extra.empty() ? "" : "; ") + note_text;
    std::string verdict = verdict_text(c, figures);
    // Padding to 16 lines up the remarks of rows with short verdicts. The max keeps resize from
    // cutting a longer verdict, and a row without remarks gets no trailing spaces.
    if (!extra.empty())
        verdict.resize(std::max<size_t>(verdict.size(), 16), ' ');
    printf("%-*s  %-5s  %16s  %16s  %6s  %-16s  %8s  %8s  %9s  %s%s%s\n", width,
           figure_label(*c.base).c_str(), c.base->unit,
           with_count(c.base_median, static_cast<size_t>(c.n_base)).c_str(),
           with_count(c.next_median, static_cast<size_t>(c.n_new)).c_str(), ratio, ci,
           p_text(c.holm).c_str(), p_text(c.bh).c_str(), percent_text(c.power_change).c_str(),
           verdict.c_str(), extra.empty() ? "" : "  ", extra.c_str());
}

}  // namespace

// Call this before print_comparisons, which takes the note_text filled here and repeats it on
// every row.
void print_runs(const results_file& base, const results_file& next, std::string& note_text)
{
    describe("base", base);
    describe("new ", next);
    std::vector<std::string> note_kinds;
    std::vector<std::string> lines = differences(base, next, note_kinds);
    if (!lines.empty()) {
        printf("The runs differ (their figures are compared all the same):\n");
        for (const std::string& line : lines)
            printf("  %s\n", line.c_str());
    }
    // Stays empty when no kind differs, which print_row takes as no remark. Two kinds a and b give
    // "notes differ: a, b".
    note_text.clear();
    for (const std::string& kind : note_kinds)
        note_text += (note_text.empty() ? "notes differ: " : ", ") + shown(kind);
}

// The rows must already have been through decide: the adjusted p values, intervals and verdicts
// are only printed here.
void print_comparisons(const std::vector<comparison>& rows, const std::string& note_text)
{
    long long figures = 0;
    // Counts the rows that have a test, as a NaN p adds 0. With 10 rows of which 2 have no test,
    // the heading says 10 figures compared and a correction for 8.
    for (const comparison& c : rows)
        figures += std::isfinite(c.test.p);
    char threshold[32];
    // A fraction of 0.05 prints as "5%" and 0.025 as "2.5%"; "%g" also hides the rounding error of
    // the multiplication.
    snprintf(threshold, sizeof threshold, "%g%%", compare_threshold * 100);
    if (threshold_only)
        printf("\n%zu figure%s compared by the threshold of %s alone (--threshold-only): no test "
               "of the noise, no correction\n",
               rows.size(), rows.size() == 1 ? "" : "s", threshold);
    else
        printf("\n%zu figure%s compared: an exact two-sided rank test of each "
               "(Wilcoxon-Mann-Whitney), Holm's correction for %lld figure%s at 5%%\n",
               rows.size(), rows.size() == 1 ? "" : "s", figures, figures == 1 ? "" : "s");
    // Starting from the heading's own length keeps the column wide enough when all labels are
    // shorter or there are no rows.
    size_t width = strlen("figure");
    for (const comparison& c : rows)
        width = std::max(width, figure_label(*c.base).size());
    printf("%-*s  %-5s  %16s  %16s  %6s  %-16s  %8s  %8s  %9s  %s\n", static_cast<int>(width),
           "figure", "unit", "base median (n)", "new median (n)", "ratio", "95% CI of ratio",
           "Holm p", "BH q", "80% power", "verdict");
    for (const comparison& c : rows)
        print_row(c, static_cast<int>(width), figures, note_text);
}

void print_counts(const std::vector<comparison>& rows, const std::vector<const figure*>& only_base,
                  const std::vector<const figure*>& only_next)
{
    if (!only_base.empty() || !only_next.empty())
        printf("\n");
    for (const figure* f : only_base)
        printf("only in base: %s (%s)\n", figure_label(*f).c_str(), f->unit);
    for (const figure* f : only_next)
        printf("only in new:  %s (%s)\n", figure_label(*f).c_str(), f->unit);
    // Indexed by verdict_kind, and sized by too_few being its last enumerator; a verdict added
    // after it would fall outside the array.
    int counts[too_few + 1] = {};
    long long figures = 0;
    for (const comparison& c : rows) {
        counts[c.verdict]++;
        figures += std::isfinite(c.test.p);
    }
    char threshold[32];
    snprintf(threshold, sizeof threshold, "%g%%", compare_threshold * 100);
    // The two "within" verdicts are added to no change: 3 no_change, 1 faster_within and 2
    // slower_within print as 6. Rows with too few samples or no value are named separately below,
    // so the counts add up to the number of rows.
    printf("\n%zu figure%s compared at a threshold of %s: %d slower, %d faster, %d no change "
           "beyond noise and threshold",
           rows.size(), rows.size() == 1 ? "" : "s", threshold, counts[slower], counts[faster],
           counts[no_change] + counts[faster_within] + counts[slower_within]);
    if (counts[too_few])
        printf(", %d with too few samples", counts[too_few]);
    if (counts[no_value])
        printf(", %d without a value", counts[no_value]);
    printf("; %zu only in base, %zu only in new\n", only_base.size(), only_next.size());
    if (counts[too_few])
        printf("With fewer than %lld samples a side the rank test cannot tell a change from noise "
               "at 95%% among %lld figure%s: those figures are not decided and count as no change "
               "for the exit status (--threshold-only lets the threshold alone decide).\n",
               samples_needed(figures), figures, figures == 1 ? "" : "s");
    if (threshold_only)
        printf("The threshold alone decided (--threshold-only): a change within the noise of the "
               "runs may be called faster or slower.\n");
    bool header = false;
    for (const comparison& c : rows) {
        // Lists a row only when the false-discovery decision is a plain slower or faster that the
        // main verdict does not share. A row with no_change and an fdr_verdict of slower is
        // listed; one that is slower by both is not.
        if (c.fdr_verdict == c.verdict || (c.fdr_verdict != slower && c.fdr_verdict != faster))
            continue;
        // The heading waits for the first row that qualifies, so nothing is printed when there is
        // none.
        if (!header)
            printf("Also named at a false-discovery rate of 5%% (Benjamini-Hochberg), not counted "
                   "for the exit status:\n");
        header = true;
        printf("  %s: %s (q = %s)\n", verdict_text(c.fdr_verdict).c_str(),
               figure_label(*c.base).c_str(), p_text(c.bh).c_str());
    }
}
