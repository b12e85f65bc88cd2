// The charts of one results file. A sweep or single run: per test the rate against the record
// size (one line per file size) and, for a sweep of two file sizes and two record sizes or
// more, a heat map and a 3-D surface of the rate over file size x record size. Throughput: the
// children's rate of every phase against the worker count, and per phase the children, the
// parent and the spread of the workers. ketrel: each call's rate, one bar per force factor.
// With repetitions every point is the median and its bar the lowest to highest sample.
//
// The scripts hold only this file's own text, names from the fixed tables and numbers this
// program formatted; the subtitle is the variable the runner sets from ARG1.
#include "fsbench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace {

// ---- Sweep and single runs ----

// The cells of one test of a sweep or of single runs, and what their charts share.
struct sweep_shape {
    // Pointers into the figures of the results_file, so that object must outlive the shape and its
    // list must not change meanwhile.
    std::vector<const figure*> figures;  // those with both sizes
    // Ascending and without duplicates. The axis limits use the first and last entry, and the grid
    // uses a size's index as its coordinate.
    std::vector<long long> files, records;
    // Chosen once from the largest rate, so that all charts of the test show the same unit.
    rate_scale scale;
    double top = 0;  // the largest rate, unscaled
    // More than 1 makes the chart by record size draw error bars.
    size_t samples = 0;
    std::string name;  // "tamrok write"
    std::string file_name;
};

// Expects an empty shape, as figures are appended to it. On false there is no figure with both
// sizes and the rest of the shape is not filled in; after true neither files nor records is empty.
bool shape_of(const results_file& r, const known_name& test, const std::vector<const figure*>& all,
              sweep_shape& shape)
{
    for (const figure* f : all)
        if (f->file_kb > 0 && f->record_kb > 0)
            shape.figures.push_back(f);
    if (shape.figures.empty())
        return false;
    // The sets sort and drop repeats: record sizes 64, 4, 1024, 4 become 4, 64, 1024.
    std::set<long long> file_set, record_set;
    for (const figure* f : shape.figures) {
        file_set.insert(f->file_kb);
        record_set.insert(f->record_kb);
        // Takes the upper end of the samples and not the median, so the error bars fit on the
        // axis. With top as first argument, std::max keeps it when the other value is NaN.
        shape.top = std::max(shape.top, point_of(f->samples).high);
    }
    shape.files.assign(file_set.begin(), file_set.end());
    shape.records.assign(record_set.begin(), record_set.end());
    // The first figure's unit stands for all, so the figures of one test must share a unit.
    shape.scale = scale_for(shape.figures[0]->unit, shape.top);
    shape.samples = most_samples(shape.figures);
    shape.name = std::string(r.program) + " " + test.text;
    shape.file_name = std::string("tamrok-") + test.slug;
    return true;
}

// Rate against record size, one line per file size.
chart rate_by_record_chart(const sweep_shape& shape)
{
    const rate_scale& scale = shape.scale;
    bool spread = shape.samples > 1;
    chart lines;
    lines.name = shape.file_name;
    // The keyentry puts a heading in the key without drawing anything. As it is the first plot
    // element, each line added below can start with a comma.
    std::string plot = "plot keyentry title \"file size:\"";
    for (size_t k = 0; k < shape.files.size(); k++) {
        std::string data;
        std::vector<std::pair<long long, point>> points;
        for (const figure* f : shape.figures)
            if (f->file_kb == shape.files[k])
                points.emplace_back(f->record_kb, point_of(f->samples));
        // gnuplot joins points in the order of the data, so unsorted record sizes would make the
        // line run back and forth.
        std::sort(points.begin(), points.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Columns are record size, median, lowest and highest. Without repetitions the plot reads
        // only the first two.
        for (const auto& p : points)
            data += data_row({static_cast<double>(p.first), p.second.value / scale.divisor,
                              p.second.low / scale.divisor, p.second.high / scale.divisor});
        std::string block = "f" + std::to_string(k);
        lines.body += datablock(block, data);
        // gnuplot has eight colours: the lines after the eighth differ by their points and dashes.
        static const char* const marks[] = {" pt 7", " pt 5 dt 2", " pt 9 dt 3", " pt 11 dt 4"};
        // k / 8 % 4 moves to the next mark after every eight lines: k = 9 gives mark 1, and k = 32
        // is back at mark 0.
        plot += ", $" + block +
                (spread ? " using 1:2:3:4 with yerrorlines" : " using 1:2 with linespoints") +
                marks[k / 8 % 4] + " ps 0.6 title \"" + size_text(shape.files[k]) + "\"";
    }
    lines.body += common_settings(shape.name + ": rate by record size" + runs_note(shape.samples));
    lines.body += "set xlabel \"record size\"\nset ylabel \"" + std::string(scale.axis) +
                  "\"\nset logscale x 2\n";
    // On a logarithmic axis a factor gives the same margin on both sides: sizes 4 to 1024 give
    // 2.666666667 to 1536. A single record size still gets a range that is not empty.
    lines.body += "set xrange [" + data_number(static_cast<double>(shape.records.front()) / 1.5) +
                  ":" + data_number(static_cast<double>(shape.records.back()) * 1.5) + "]\n";
    lines.body += "set yrange [0:" + data_number(axis_top(shape.top / scale.divisor)) + "]\n";
    lines.body += size_tics("x", shape.records, false);
    lines.body += plot + "\n";
    return lines;
}

// The grid of cells: index of the record size across, of the file size up, the scaled rate.
std::map<std::pair<size_t, size_t>, double> grid_of(const sweep_shape& shape)
{
    // The key is (record index, file index). A combination that was not measured has no entry, and
    // callers must allow for that.
    std::map<std::pair<size_t, size_t>, double> cells;
    for (const figure* f : shape.figures) {
        // The search always finds its size, because shape_of built both lists from these same
        // figures.
        size_t x = static_cast<size_t>(
            std::find(shape.records.begin(), shape.records.end(), f->record_kb) -
            shape.records.begin());
        size_t y = static_cast<size_t>(
            std::find(shape.files.begin(), shape.files.end(), f->file_kb) - shape.files.begin());
        // If two figures have the same pair of sizes, the later one replaces the earlier.
        cells[{x, y}] = point_of(f->samples).value / shape.scale.divisor;
    }
    return cells;
}

// The positions 0, 0.5 and 1 are fractions of the colour range. Heat map and surface set the same
// range, so a colour means the same rate in both.
const char* const sweep_palette =
    "set palette defined (0 \"#ffffcc\", 0.5 \"#fd8d3c\", 1 \"#bd0026\")\n";

// Cells are placed by index and not by size in KB, so each is equally wide and high although the
// sizes may grow by doubling.
chart heat_map_chart(const sweep_shape& shape,
                     const std::map<std::pair<size_t, size_t>, double>& cells)
{
    double top_scaled = shape.top / shape.scale.divisor;
    // Fewer decimals for larger rates, so the numbers stay short enough for their cells: a top of
    // 250 gives "%.0f", 42.5 gives "%.1f" and 3.2 gives "%.2f".
    const char* format = top_scaled >= 100 ? "%.0f" : top_scaled >= 10 ? "%.1f" : "%.2f";
    chart heat;
    heat.name = shape.file_name + "-heatmap";
    std::string data;
    // Cells without a value get no row and stay blank; the order of the rows doesn't matter, as
    // each box is drawn by itself.
    for (const auto& [at, value] : cells)
        data += data_row({static_cast<double>(at.first), static_cast<double>(at.second), value});
    heat.body += datablock("cells", data);
    // The script gets a quoted title ending in \n, joined by gnuplot's '.' to its variable
    // subtitle, which therefore appears as the second line.
    heat.body += "set title \"" + shape.name + ": " + shape.scale.unit +
                 " by file and record size" + runs_note(shape.samples) + "\\n\".subtitle\n";
    heat.body += "set xlabel \"record size\"\nset ylabel \"file size\"\nset cblabel \"" +
                 std::string(shape.scale.unit) + "\"\nunset key\n" + sweep_palette;
    // Half a cell of room on each side: five record sizes have indexes 0 to 4 and the axis runs
    // from -0.5 to 4.5.
    heat.body += "set xrange [-0.5:" +
                 data_number(static_cast<double>(shape.records.size()) - 0.5) + "]\n";
    heat.body +=
        "set yrange [-0.5:" + data_number(static_cast<double>(shape.files.size()) - 0.5) + "]\n";
    heat.body += "set cbrange [0:" + data_number(axis_top(top_scaled)) + "]\n";
    heat.body += size_tics("x", shape.records, true) + size_tics("y", shape.files, true);
    heat.body += "set style fill solid 1.0 noborder\nset tics out nomirror\n";
    // The two constants are half the width and half the height, so each box is one index wide and
    // high and touches its neighbours.
    heat.body += "plot $cells using 1:2:(0.5):(0.5):3 with boxxyerror fc palette";
    // Numbers are written into the cells up to 16 record sizes by 24 file sizes; on a larger grid
    // the colour alone shows the rate.
    if (shape.records.size() <= 16 && shape.files.size() <= 24)
        heat.body += ", $cells using 1:2:(sprintf(\"" + std::string(format) +
                     "\", $3)) with labels font \",7\"";
    heat.body += "\n";
    return heat;
}

chart surface_chart(const sweep_shape& shape,
                    const std::map<std::pair<size_t, size_t>, double>& cells)
{
    double top_scaled = shape.top / shape.scale.divisor;
    chart surface;
    surface.name = shape.file_name + "-surface";
    std::string data;
    // Writes the full grid, one file size after the other. A missing cell is written as NaN and
    // not left out, so each scan has the same number of points and the surface keeps its shape.
    for (size_t y = 0; y < shape.files.size(); y++) {
        for (size_t x = 0; x < shape.records.size(); x++) {
            auto found = cells.find({x, y});
            data += data_row({static_cast<double>(x), static_cast<double>(y),
                              found == cells.end() ? NAN : found->second});
        }
        // The blank line ends a scan; without it gnuplot would read the grid as one long line and
        // have no surface to fill.
        data += "\n";
    }
    surface.body += datablock("grid", data);
    surface.body += "set title \"" + shape.name + ": " + shape.scale.unit +
                    " over file and record size" + runs_note(shape.samples) + "\\n\".subtitle\n";
    surface.body += "set xlabel \"record size\"\nset ylabel \"file size\"\nset zlabel \"" +
                    std::string(shape.scale.unit) + "\" rotate\nunset key\nunset colorbox\n" +
                    sweep_palette;
    surface.body += size_tics("x", shape.records, true) + size_tics("y", shape.files, true);
    surface.body += "set zrange [0:" + data_number(axis_top(top_scaled)) + "]\n";
    // The same limits as the z axis, so height and colour agree.
    surface.body += "set cbrange [0:" + data_number(axis_top(top_scaled)) + "]\n";
    surface.body += "set view 55, 35\nset xyplane 0\nset pm3d border lc \"#555555\"\n";
    surface.body += "splot $grid using 1:2:3 with pm3d\n";
    return surface;
}

// The chart by record size is drawn for any test with usable sizes. Only a sweep with at least two
// sizes each way goes on to the grid, since a surface needs two scans of two points.
void sweep_charts(const results_file& r, const known_name& test,
                  const std::vector<const figure*>& all, std::vector<chart>& out)
{
    sweep_shape shape;
    if (!shape_of(r, test, all, shape))
        return;
    out.push_back(rate_by_record_chart(shape));
    // The mode of the first figure decides for the whole test.
    if (std::string(shape.figures[0]->mode) != "sweep" || shape.files.size() < 2 ||
        shape.records.size() < 2)
        return;
    // Computed once and given to both charts, so they show the same values.
    auto cells = grid_of(shape);
    out.push_back(heat_map_chart(shape, cells));
    out.push_back(surface_chart(shape, cells));
}

// A single run: one bar per test, so its figures read together and not as lone points.
void single_run_chart(const std::vector<const figure*>& figures, std::vector<chart>& out)
{
    // Needs at least one figure, as figures[0] is read below; result_charts calls it with two or
    // more.
    double top = 0;
    for (const figure* f : figures)
        top = std::max(top, point_of(f->samples).high);
    rate_scale scale = scale_for(figures[0]->unit, top);
    size_t samples = most_samples(figures);
    bool spread = samples > 1;
    std::string data;
    // Each row starts with the quoted test name as column 1, followed by median, lowest and
    // highest as columns 2 to 4.
    for (const figure* f : figures) {
        point p = point_of(f->samples);
        data += std::string("\"") + f->test->text + "\" " +
                data_row({p.value / scale.divisor, p.low / scale.divisor, p.high / scale.divisor});
    }
    chart c;
    c.name = "tamrok-tests";
    c.body += datablock("tests", data);
    std::string sizes;
    if (figures[0]->file_kb >= 0 && figures[0]->record_kb >= 0)
        sizes = ", " + size_text(figures[0]->file_kb) + " file, " +
                size_text(figures[0]->record_kb) + " records";
    c.body += common_settings("tamrok: rate of every test" + sizes + runs_note(samples));
    c.body += "unset key\nset ylabel \"" + std::string(scale.axis) + "\"\nset grid ytics\n";
    c.body += "set yrange [0:" + data_number(axis_top(top / scale.divisor)) + "]\n";
    // From five tests on the names are slanted, to keep long ones from running into each other.
    if (figures.size() > 4)
        c.body += "set xtics rotate by -40 nomirror\n";
    c.body += "set style data histograms\nset style fill solid 0.85 border -1\n";
    // The errorbars style reads three columns per bar, value, low and high; the clustered one
    // reads only the value. In both, xtic(1) puts the name under the bar.
    c.body += spread ? "set style histogram errorbars gap 1 lw 1\nplot $tests using 2:3:4:xtic(1)\n"
                     : "set style histogram clustered gap 1\nplot $tests using 2:xtic(1)\n";
    out.push_back(c);
}

// ---- Throughput ----

std::string worker_tics(const std::vector<long long>& counts)
{
    // Up to 16 worker counts each get their own tic, as in "set xtics (1, 2, 4, 8)"; with more,
    // gnuplot picks the tics.
    if (counts.size() > 16)
        return "set xtics autofreq\nset mxtics default\n";
    std::string s = "set xtics (";
    for (size_t k = 0; k < counts.size(); k++)
        s += (k ? ", " : "") + std::to_string(counts[k]);
    return s + ")\n";
}

// What the throughput charts of a file share: the worker counts, the scale and the axes.
struct throughput_shape {
    // Ascending and without duplicates, so the first and last entry are the ends of the axis.
    std::vector<long long> counts;
    rate_scale scale;
    size_t samples = 0;
    bool many = false;  // past 40 worker counts the points would hide the lines
    std::string range;  // the axes' settings
    // The style given in points is dropped when many is set, leaving plain lines.
    std::string lines(const char* points) const
    {
        return many ? std::string(" with lines") : std::string(" with linespoints ") + points;
    }
};

// Needs at least one figure, as the first unit and the first and last worker count are read. The
// result serves the overview and each phase chart, so they share axes and can be compared by eye.
throughput_shape throughput_shape_of(const std::vector<const figure*>& figures)
{
    throughput_shape shape;
    std::set<long long> count_set;
    double top = 0;
    for (const figure* f : figures) {
        count_set.insert(f->workers);
        top = std::max(top, point_of(f->samples).high);
        // The phase charts draw the parent's rate on the same axis, so it has to count towards the
        // top as well.
        top = std::max(top, point_of(f->detail.get().parent).high);
    }
    shape.counts.assign(count_set.begin(), count_set.end());
    shape.scale = scale_for(figures[0]->unit, top);
    shape.samples = most_samples(figures);
    shape.many = shape.counts.size() > 40;
    // Half a worker of room at both ends also gives a lone count a usable axis: 4 workers give 3.5
    // to 4.5.
    shape.range = "set xrange [" + data_number(static_cast<double>(shape.counts.front()) - 0.5) +
                  ":" + data_number(static_cast<double>(shape.counts.back()) + 0.5) + "]\n" +
                  worker_tics(shape.counts) + "set yrange [0:" +
                  data_number(axis_top(top / shape.scale.divisor)) + "]\n" +
                  "set xlabel \"workers\"\nset ylabel \"" + shape.scale.axis + "\"\n";
    return shape;
}

// The data lines of one phase's figures, by worker count: the children's rate with its range,
// the parent's, and the workers' mean with their range.
struct phase_data {
    std::string children, parent, workers;
    // These decide whether the phase chart draws the series; the rows in the strings are written
    // either way.
    bool has_parent = false, has_workers = false;
};

// Expects the phase sorted by worker count, since rows are written in the order given and gnuplot
// joins them in that order.
phase_data data_of_phase(const std::vector<const figure*>& phase, const rate_scale& scale)
{
    phase_data d;
    for (const figure* f : phase) {
        point p = point_of(f->samples), q = point_of(f->detail.get().parent),
              w = point_of(f->detail.get().worker_rates);
        double x = static_cast<double>(f->workers);
        d.children +=
            data_row({x, p.value / scale.divisor, p.low / scale.divisor, p.high / scale.divisor});
        d.parent += data_row({x, q.value / scale.divisor});
        // Only finite rates enter the mean: 100, NaN and 300 give 200. With none the mean is NaN,
        // which also avoids dividing by zero.
        std::vector<double> rates;
        for (double v : f->detail.get().worker_rates)
            if (std::isfinite(v))
                rates.push_back(v);
        double mean = 0;
        for (double v : rates)
            mean += v;
        mean = rates.empty() ? NAN : mean / static_cast<double>(rates.size());
        // The shift of 0.08 puts the workers' bars beside the children's point and not on top of
        // it: 4 workers are drawn at 4.08.
        d.workers += data_row(
            {x + 0.08, mean / scale.divisor, w.low / scale.divisor, w.high / scale.divisor});
        // A single finite parent rate anywhere in the phase is enough to draw the line.
        for (double v : f->detail.get().parent)
            d.has_parent = d.has_parent || std::isfinite(v);
        d.has_workers = d.has_workers || !f->detail.get().worker_rates.empty();
    }
    return d;
}

// One phase alone: the children's rate, the parent's and each worker's spread.
chart phase_chart(int t, const phase_data& d, const throughput_shape& shape)
{
    // t indexes the names of both tests and phases, so those two tables must be in the same order.
    bool spread = shape.samples > 1;
    chart one;
    one.name = std::string("tamrok-throughput-") + throughput_test_names[t].slug;
    one.body += datablock("children", d.children) + datablock("parent", d.parent) +
                datablock("workers", d.workers);
    one.body += common_settings(std::string("tamrok throughput ") + throughput_test_names[t].text +
                                " (" + throughput_phase_names[t] + ")" + runs_note(shape.samples));
    one.body += shape.range;
    // The text ends in "1:2" so that either branch can complete it: with repetitions the columns
    // for low and high follow, otherwise the style does.
    one.body += std::string("plot $children using 1:2") +
                (spread ? ":3:4 with yerrorlines pt 7 ps 0.7" : shape.lines("pt 7 ps 0.7")) +
                " lw 2 title \"children (sum of workers)\"";
    // Left out when no parent rate is finite, as the key would otherwise name a line without
    // points.
    if (d.has_parent)
        one.body += ", $parent using 1:2" + shape.lines("pt 5 ps 0.6") + " title \"parent\"";
    if (d.has_workers)
        one.body += ", $workers using 1:2:3:4 with yerrorbars pt 6 ps 0.6 title \"per worker: "
                    "mean, lowest to highest\"";
    one.body += "\n";
    return one;
}

void throughput_charts(const std::vector<const figure*>& figures, std::vector<chart>& out)
{
    throughput_shape shape = throughput_shape_of(figures);
    bool spread = shape.samples > 1;
    chart all;
    all.name = "tamrok-throughput";
    std::vector<chart> phases;
    std::string plot = "plot ";
    int series = 0;
    // Goes by the table and not by the file, so the phases keep the same order in the key and in
    // the list of charts whatever order the figures came in.
    for (int t = 0; t < throughput_test_name_count; t++) {
        std::vector<const figure*> phase;
        // Compares addresses and not names, so a figure matches only if its test points into this
        // very table.
        for (const figure* f : figures)
            if (f->test == &throughput_test_names[t])
                phase.push_back(f);
        if (phase.empty())
            continue;
        std::sort(phase.begin(), phase.end(),
                  [](const figure* a, const figure* b) { return a->workers < b->workers; });
        phase_data d = data_of_phase(phase, shape.scale);
        std::string block = "t" + std::to_string(t);
        all.body += datablock(block, d.children);
        // series counts the phases drawn, not t, so the first one gets no comma even when earlier
        // rows of the table have no figures.
        plot += (series++ ? ", " : "") + std::string("$") + block +
                (spread ? " using 1:2:3:4 with yerrorlines pt 7 ps 0.6"
                        : " using 1:2" + shape.lines("pt 7 ps 0.6")) +
                " title \"" + throughput_phase_names[t] + "\"";
        // Held back until the loop ends, because the overview is complete only then and comes
        // first in the output.
        phases.push_back(phase_chart(t, d, shape));
    }
    all.body += common_settings("tamrok throughput: children's rate by worker count" +
                                runs_note(shape.samples));
    all.body += shape.range + plot + "\n";
    out.push_back(all);
    out.insert(out.end(), phases.begin(), phases.end());
}

// ---- ketrel ----

void metadata_chart(const std::vector<const figure*>& figures, std::vector<chart>& out)
{
    // Each distinct force factor, in ascending order, becomes one series of bars.
    std::set<long long> factor_set;
    std::map<std::pair<long long, const known_name*>, const figure*> by;
    // Only rates above 0 move these limits, since a logarithmic axis has no place for 0.
    double low = INFINITY, high = 0;
    for (const figure* f : figures) {
        factor_set.insert(f->force_factor);
        by[{f->force_factor, f->test}] = f;
        point p = point_of(f->samples);
        if (p.low > 0)
            low = std::min(low, p.low);
        if (p.high > 0)
            high = std::max(high, p.high);
    }
    // Without any positive rate there is nothing a logarithmic axis could show, so no chart is
    // made.
    if (high <= 0)
        return;
    std::vector<long long> factors(factor_set.begin(), factor_set.end());
    size_t samples = most_samples(figures);
    bool spread = samples > 1;
    std::string data;
    // One row per call that has a figure for some factor, in the table's order; calls without any
    // figure take no room on the axis.
    for (int c = 0; c < metadata_call_name_count; c++) {
        bool any = false;
        for (long long x : factors)
            any = any || by.count({x, &metadata_call_names[c]});
        if (!any)
            continue;
        data += std::string("\"") + metadata_call_names[c].text + "\"";
        // Writes three columns per factor even when the call has no figure for it. Leaving them
        // out would shift the later factors into the wrong columns.
        for (long long x : factors) {
            auto found = by.find({x, &metadata_call_names[c]});
            point p = found == by.end() ? point{NAN, NAN, NAN} : point_of(found->second->samples);
            // The comparison is false for NaN as well as for 0 and below, so all of these become
            // gaps.
            for (double v : {p.value, p.low, p.high})
                data += " " + data_number(v > 0 ? v : NAN);
        }
        data += "\n";
    }
    chart c;
    c.name = "ketrel-ops";
    c.body += datablock("calls", data);
    c.body += common_settings("ketrel: operations per second by call" + runs_note(samples));
    c.body += "set ylabel \"operations per second\"\nset logscale y\n";
    // Room below and above the bars: a lowest rate of 200 and a highest of 50000 give 100 to
    // 150000. The tics use the same limits.
    c.body += "set yrange [" + data_number(low / 2) + ":" + data_number(high * 3) + "]\n";
    c.body += log_tics("y", low / 2, high * 3);
    c.body += "set xtics rotate by -40 nomirror\nset grid ytics\n";
    c.body += "set style data histograms\nset style fill solid 0.85 border -1\n";
    c.body += spread ? "set style histogram errorbars gap 1 lw 1\n"
                     : "set style histogram clustered gap 1\n";
    std::string plot = "plot keyentry title \"force factor:\"";
    for (size_t k = 0; k < factors.size(); k++) {
        // Column 1 is the call's name and each factor takes three: k = 0 starts at column 2, k = 2
        // at column 8.
        int column = 2 + 3 * static_cast<int>(k);
        bool partial = false;
        // One partial figure marks the whole factor as cut short in the key.
        for (const figure* f : figures)
            partial = partial || (f->force_factor == factors[k] && f->partial);
        // The empty name '' makes gnuplot read the previous data source again, so $calls is named
        // only for the first factor.
        plot += k ? ", ''" : ", $calls";
        plot += " using " + std::to_string(column);
        if (spread)
            plot += ":" + std::to_string(column + 1) + ":" + std::to_string(column + 2);
        // The call names are the same for all factors, so the first series alone sets them.
        if (k == 0)
            plot += ":xtic(1)";
        plot +=
            " title \"X = " + std::to_string(factors[k]) + (partial ? " (cut short)" : "") + "\"";
    }
    c.body += plot + "\n";
    out.push_back(c);
}

}  // namespace

// Sorts the figures by mode, then adds the charts by test, the bars of single runs, throughput,
// metadata and intervals, in that order. The groups hold pointers into r, which must not change
// during the call; skipped may be null when the caller wants no messages.
std::vector<chart> result_charts(const results_file& r, std::vector<std::string>* skipped)
{
    std::vector<chart> out;
    std::vector<const figure*> throughput, metadata;
    std::map<const known_name*, std::vector<const figure*>> by_test;
    for (const figure& f : r.figures) {
        std::string mode = f.mode;
        const char* why = nullptr;
        // Figures whose samples are all missing or not finite stop here, so the chart functions
        // below get at least one finite sample per figure.
        if (finite_samples(f).empty())
            why = "has no value";
        else if ((mode == "single" || mode == "sweep") && (f.file_kb <= 0 || f.record_kb <= 0))
            why = "has no file or record size";
        // The line names the place in the file, as a figure number for JSON or a line number
        // otherwise, so the user can find it.
        if (why != nullptr) {
            if (skipped != nullptr)
                skipped->push_back("'" + r.path + "' " + (r.json ? "figure " : "line ") +
                                   std::to_string(f.where) + ": " + figure_label(f) + " " + why +
                                   ": not charted");
            continue;
        }
        // Any mode other than these two is grouped by test, so single runs and sweeps take the
        // same path.
        if (mode == "throughput")
            throughput.push_back(&f);
        else if (mode == "metadata")
            metadata.push_back(&f);
        else
            by_test[f.test].push_back(&f);
    }
    std::vector<const figure*> single;
    // The table sets the order of the charts, whatever the order in the file.
    for (int t = 0; t < single_test_name_count; t++) {
        auto found = by_test.find(&single_test_names[t]);
        if (found == by_test.end())
            continue;
        sweep_charts(r, single_test_names[t], found->second, out);
        // Of a test with several sizes, only the single runs with the sizes of its first figure
        // become bars.
        for (const figure* f : found->second)
            if (std::string(f->mode) == "single" && f->file_kb == found->second[0]->file_kb &&
                f->record_kb == found->second[0]->record_kb)
                single.push_back(f);
    }
    // A lone bar would add nothing to the chart the test already has, so at least two are needed.
    if (single.size() >= 2)
        single_run_chart(single, out);
    if (!throughput.empty())
        throughput_charts(throughput, out);
    if (!metadata.empty())
        metadata_chart(metadata, out);
    // Goes through r.figures again with checks of its own, so a figure skipped above can still get
    // its interval charts.
    interval_charts(r, out);
    return out;
}
