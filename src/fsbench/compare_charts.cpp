// The charts of fsbench-compare --plot: base against new for every matched figure, one chart per
// test (per force factor for ketrel, one for all tests of single runs). Bars side by side with
// the range of the samples; a throughput phase as two lines over the worker count; a sweep of
// more cells than bars can show as a heat map of the ratio new / base, red where it got slower.
// The same rule as the plot command's: only fixed text and formatted numbers in a script.
#include "fsbench.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

// The rows of one chart, as pointers into the vector given to comparison_charts, which must stay
// unchanged while groups are in use. A group gets its first row as soon as it is made, so the
// builders read rows[0] without a check.
struct group {
    std::string name;
    std::string title;
    std::vector<const comparison*> rows;
};

// A sweep figure is told apart by its file and record size, since the test is already in the
// chart's title; a metadata or single figure by its test name.
std::string bar_label(const figure& f)
{
    std::string mode = f.mode;
    if (mode == "sweep")
        return size_text(f.file_kb) + "/" + size_text(f.record_kb);
    if (mode == "throughput")
        return std::to_string(f.workers);
    return f.test->text;
}

// A low still at INFINITY after the scan means that no figure had a positive value.
struct spread_of {
    double top = 0, low = INFINITY;
    size_t samples = 0;
};

// Collects what axis and scale need from base and new together, so both are drawn in the same
// unit. A figure without a finite sample yields NAN, which fails both comparisons and leaves the
// limits alone.
spread_of spread(const group& g)
{
    spread_of s;
    for (const comparison* c : g.rows)
        for (const figure* f : {c->base, c->next}) {
            point p = point_of(f->samples);
            if (p.high > s.top)
                s.top = p.high;
            // Zero is left out because this value becomes the bottom of a logarithmic axis, which
            // cannot show it.
            if (p.low > 0 && p.low < s.low)
                s.low = p.low;
            s.samples = std::max(s.samples, f->samples.size());
        }
    return s;
}

chart bars(const group& g)
{
    spread_of s = spread(g);
    const char* unit = g.rows[0]->base->unit;
    bool metadata = std::string(g.rows[0]->base->mode) == "metadata";
    rate_scale scale = scale_for(unit, s.top);
    bool ranges = s.samples > 1;
    std::string data;
    // Each row is the label, then median, low and high of base in columns 2 to 4 and of new in
    // columns 5 to 7; the plot commands below count on these positions.
    for (const comparison* c : g.rows) {
        data += "\"" + bar_label(*c->base) + "\"";
        for (const figure* f : {c->base, c->next}) {
            point p = point_of(f->samples);
            for (double v : {p.value, p.low, p.high})
                data += " " + data_number(v / scale.divisor);
        }
        data += "\n";
    }
    chart out;
    out.name = g.name;
    out.body += datablock("figures", data);
    out.body += common_settings(g.title + runs_note(s.samples));
    out.body += "set ylabel \"" + std::string(scale.axis) + "\"\nset grid ytics\n";
    // Metadata rates of different tests can lie far apart, so they get a logarithmic axis from
    // half the smallest low to three times the largest high: 200 and 50000 ops/s give 100 to
    // 150000. Without a positive value the linear axis is used.
    if (metadata && s.low < INFINITY) {
        double low = s.low / scale.divisor / 2, high = s.top / scale.divisor * 3;
        out.body += "set logscale y\n";
        out.body += "set yrange [" + data_number(low) + ":" + data_number(high) + "]\n";
        out.body += log_tics("y", low, high);
    } else {
        out.body += "set yrange [0:" + data_number(axis_top(s.top / scale.divisor)) + "]\n";
    }
    if (g.rows.size() > 4)
        out.body += "set xtics rotate by -40 nomirror\n";
    out.body += "set style data histograms\nset style fill solid 0.85 border -1\n";
    // The error bar style reads three columns for each bar and the clustered style one, so this
    // choice and the plot command must both follow ranges.
    out.body += ranges ? "set style histogram errorbars gap 1 lw 1\n"
                       : "set style histogram clustered gap 1\n";
    out.body +=
        ranges ? "plot $figures using 2:3:4:xtic(1) title \"base\", '' using 5:6:7 title \"new\"\n"
               : "plot $figures using 2:xtic(1) title \"base\", '' using 5 title \"new\"\n";
    return out;
}

// Draws base and new as two datablocks over the same x values, each row holding workers, median,
// low and high.
chart worker_lines(const group& g)
{
    spread_of s = spread(g);
    rate_scale scale = scale_for(g.rows[0]->base->unit, s.top);
    bool ranges = s.samples > 1;
    // Sorted in a copy, because gnuplot joins points in the order of the data and the group itself
    // is const. The first and last row then also give the ends of the x axis.
    std::vector<const comparison*> rows = g.rows;
    std::sort(rows.begin(), rows.end(), [](const comparison* a, const comparison* b) {
        return a->base->workers < b->base->workers;
    });
    std::string base, next;
    for (const comparison* c : rows) {
        double x = static_cast<double>(c->base->workers);
        point p = point_of(c->base->samples), q = point_of(c->next->samples);
        base +=
            data_row({x, p.value / scale.divisor, p.low / scale.divisor, p.high / scale.divisor});
        next +=
            data_row({x, q.value / scale.divisor, q.low / scale.divisor, q.high / scale.divisor});
    }
    chart out;
    out.name = g.name;
    out.body += datablock("base", base) + datablock("new", next);
    out.body += common_settings(g.title + runs_note(s.samples));
    out.body += "set xlabel \"workers\"\nset ylabel \"" + std::string(scale.axis) + "\"\n";
    // Half a worker of margin on either side; a single count of 4 gives 3.5 to 4.5 rather than an
    // empty range.
    out.body += "set xrange [" +
                data_number(static_cast<double>(rows.front()->base->workers) - 0.5) + ":" +
                data_number(static_cast<double>(rows.back()->base->workers) + 0.5) + "]\n";
    out.body += rows.size() <= 16 ? "set xtics 1\n" : "set xtics autofreq\n";
    out.body += "set yrange [0:" + data_number(axis_top(s.top / scale.divisor)) + "]\n";
    std::string style = ranges ? " using 1:2:3:4 with yerrorlines" : " using 1:2 with linespoints";
    out.body +=
        "plot $base" + style + " dt 2 pt 6 title \"base\", $new" + style + " pt 7 title \"new\"\n";
    return out;
}

// Places each cell by the index of its sizes, not by the sizes themselves, so that all cells are
// equally large however far apart the sizes lie.
chart ratio_map(const group& g)
{
    std::set<long long> file_set, record_set;
    // The largest distance of a ratio from 1 sets the colour range on both sides, so an unchanged
    // figure gets the neutral middle colour. Ratios of 0.8 and 1.3 give a reach of 0.3 and colours
    // from 0.7 to 1.3. The lower bound keeps the range from being empty when nothing changed.
    double reach = std::max(compare_threshold, 0.01);
    for (const comparison* c : g.rows) {
        file_set.insert(c->base->file_kb);
        record_set.insert(c->base->record_kb);
        if (std::isfinite(c->ratio))
            reach = std::max(reach, std::fabs(c->ratio - 1));
    }
    // A ratio cannot fall below 0, so the range ends at 0 to 2 at most; a ratio of 4 gets the same
    // colour as 2.
    reach = std::min(reach, 1.0);
    // The sets deliver the sizes sorted and without duplicates, so an index grows with its size.
    std::vector<long long> files(file_set.begin(), file_set.end()),
        records(record_set.begin(), record_set.end());
    std::string data;
    for (const comparison* c : g.rows) {
        double x = static_cast<double>(
            std::find(records.begin(), records.end(), c->base->record_kb) - records.begin());
        double y = static_cast<double>(std::find(files.begin(), files.end(), c->base->file_kb) -
                                       files.begin());
        data += data_row({x, y, c->ratio});
    }
    bool lower_better = lower_is_better(g.rows[0]->base->unit);
    chart out;
    out.name = g.name;
    out.body += datablock("cells", data);
    out.body += "set title \"" + g.title + ": ratio new / base\\n\".subtitle\n";
    out.body += "set xlabel \"record size\"\nset ylabel \"file size\"\nset cblabel \"new / "
                "base\"\nunset key\n";
    // For a unit where lower is better a ratio above 1 is the slower one, so the palette is turned
    // round to keep red for slower.
    out.body += lower_better
                    ? "set palette defined (0 \"#2166ac\", 0.5 \"#f7f7f7\", 1 \"#b2182b\")\n"
                    : "set palette defined (0 \"#b2182b\", 0.5 \"#f7f7f7\", 1 \"#2166ac\")\n";
    out.body += "set cbrange [" + data_number(1 - reach) + ":" + data_number(1 + reach) + "]\n";
    // Cells reach half a unit to each side of their index, so the axes start at -0.5 and end half
    // a unit beyond the last index.
    out.body +=
        "set xrange [-0.5:" + data_number(static_cast<double>(records.size()) - 0.5) + "]\n";
    out.body += "set yrange [-0.5:" + data_number(static_cast<double>(files.size()) - 0.5) + "]\n";
    out.body += size_tics("x", records, true) + size_tics("y", files, true);
    out.body += "set style fill solid 1.0 noborder\nset tics out nomirror\n";
    out.body += "plot $cells using 1:2:(0.5):(0.5):3 with boxxyerror fc palette";
    // The ratio is written into the cells only on a grid of at most 16 by 24, where the text still
    // fits.
    if (records.size() <= 16 && files.size() <= 24)
        out.body += ", $cells using 1:2:(sprintf(\"%.2f\", $3)) with labels font \",7\"";
    out.body += "\n";
    return out;
}

}  // namespace

// The name serves as the key of a group and as the name of its chart. Groups keep the order in
// which their first figure appears in rows.
std::vector<chart> comparison_charts(const std::vector<comparison>& rows)
{
    std::vector<group> groups;
    std::map<std::string, size_t> where;
    for (const comparison& c : rows) {
        const figure& f = *c.base;
        std::string mode = f.mode;
        std::string name = "compare-" + mode, title = std::string(f.program) + " " + mode;
        if (mode == "sweep" || mode == "throughput") {
            name += std::string("-") + f.test->slug;
            title += std::string(" ") + f.test->text;
        } else if (mode == "metadata") {
            name += "-X" + std::to_string(f.force_factor);
            title += " X=" + std::to_string(f.force_factor);
        }
        title += ": base against new";
        // The index offered is the one the new group will get; for a known name it is ignored and
        // the stored one used.
        auto [at, added] = where.try_emplace(name, groups.size());
        if (added)
            groups.push_back({name, title, {}});
        groups[at->second].rows.push_back(&c);
    }
    std::vector<chart> out;
    for (const group& g : groups) {
        // Beyond 24 rows a sweep becomes a heat map: 24 cells are still bars, 25 are not. Other
        // modes keep bars at any size.
        std::string mode = g.rows[0]->base->mode;
        if (mode == "throughput") {
            out.push_back(worker_lines(g));
        } else if (mode == "sweep" && g.rows.size() > 24) {
            out.push_back(ratio_map(g));
        } else {
            out.push_back(bars(g));
        }
    }
    return out;
}
