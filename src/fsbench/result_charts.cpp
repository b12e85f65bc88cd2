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

void sweep_charts(const results_file& r, const known_name& test,
                  const std::vector<const figure*>& all, std::vector<chart>& out)
{
    std::vector<const figure*> figures;
    for (const figure* f : all)
        if (f->file_kb > 0 && f->record_kb > 0)
            figures.push_back(f);
    if (figures.empty())
        return;
    const char* unit = figures[0]->unit;
    std::set<long long> file_set, record_set;
    double top = 0;
    for (const figure* f : figures) {
        file_set.insert(f->file_kb);
        record_set.insert(f->record_kb);
        top = std::max(top, point_of(f->samples).high);
    }
    std::vector<long long> files(file_set.begin(), file_set.end()),
        records(record_set.begin(), record_set.end());
    rate_scale scale = scale_for(unit, top);
    size_t samples = most_samples(figures);
    bool spread = samples > 1;

    // Rate against record size, one line per file size.
    chart lines;
    lines.name = std::string("tamrok-") + test.slug;
    std::string plot = "plot keyentry title \"file size:\"";
    for (size_t k = 0; k < files.size(); k++) {
        std::string data;
        std::vector<std::pair<long long, point>> points;
        for (const figure* f : figures)
            if (f->file_kb == files[k])
                points.emplace_back(f->record_kb, point_of(f->samples));
        std::sort(points.begin(), points.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& p : points)
            data += data_row({static_cast<double>(p.first), p.second.value / scale.divisor,
                              p.second.low / scale.divisor, p.second.high / scale.divisor});
        std::string block = "f" + std::to_string(k);
        lines.body += datablock(block, data);
        // gnuplot has eight colours: the lines after the eighth differ by their points and dashes.
        static const char* const marks[] = {" pt 7", " pt 5 dt 2", " pt 9 dt 3", " pt 11 dt 4"};
        plot += ", $" + block +
                (spread ? " using 1:2:3:4 with yerrorlines" : " using 1:2 with linespoints") +
                marks[k / 8 % 4] + " ps 0.6 title \"" + size_text(files[k]) + "\"";
    }
    std::string name = std::string(r.program) + " " + test.text;
    lines.body += common_settings(name + ": rate by record size" + runs_note(samples));
    lines.body += "set xlabel \"record size\"\nset ylabel \"" + std::string(scale.axis) +
                  "\"\nset logscale x 2\n";
    lines.body += "set xrange [" + data_number(static_cast<double>(records.front()) / 1.5) + ":" +
                  data_number(static_cast<double>(records.back()) * 1.5) + "]\n";
    lines.body += "set yrange [0:" + data_number(axis_top(top / scale.divisor)) + "]\n";
    lines.body += size_tics("x", records, false);
    lines.body += plot + "\n";
    out.push_back(lines);

    if (std::string(figures[0]->mode) != "sweep" || files.size() < 2 || records.size() < 2)
        return;
    // The grid of cells: index of the record size across, of the file size up.
    std::map<std::pair<size_t, size_t>, double> cells;
    for (const figure* f : figures) {
        size_t x = static_cast<size_t>(std::find(records.begin(), records.end(), f->record_kb) -
                                       records.begin());
        size_t y =
            static_cast<size_t>(std::find(files.begin(), files.end(), f->file_kb) - files.begin());
        cells[{x, y}] = point_of(f->samples).value / scale.divisor;
    }
    double top_scaled = top / scale.divisor;
    const char* format = top_scaled >= 100 ? "%.0f" : top_scaled >= 10 ? "%.1f" : "%.2f";
    std::string palette = "set palette defined (0 \"#ffffcc\", 0.5 \"#fd8d3c\", 1 \"#bd0026\")\n";

    chart heat;
    heat.name = lines.name + "-heatmap";
    std::string data;
    for (const auto& [at, value] : cells)
        data += data_row({static_cast<double>(at.first), static_cast<double>(at.second), value});
    heat.body += datablock("cells", data);
    heat.body += "set title \"" + name + ": " + scale.unit + " by file and record size" +
                 runs_note(samples) + "\\n\".subtitle\n";
    heat.body += "set xlabel \"record size\"\nset ylabel \"file size\"\nset cblabel \"" +
                 std::string(scale.unit) + "\"\nunset key\n" + palette;
    heat.body +=
        "set xrange [-0.5:" + data_number(static_cast<double>(records.size()) - 0.5) + "]\n";
    heat.body += "set yrange [-0.5:" + data_number(static_cast<double>(files.size()) - 0.5) + "]\n";
    heat.body += "set cbrange [0:" + data_number(axis_top(top_scaled)) + "]\n";
    heat.body += size_tics("x", records, true) + size_tics("y", files, true);
    heat.body += "set style fill solid 1.0 noborder\nset tics out nomirror\n";
    heat.body += "plot $cells using 1:2:(0.5):(0.5):3 with boxxyerror fc palette";
    if (records.size() <= 16 && files.size() <= 24)
        heat.body += ", $cells using 1:2:(sprintf(\"" + std::string(format) +
                     "\", $3)) with labels font \",7\"";
    heat.body += "\n";
    out.push_back(heat);

    chart surface;
    surface.name = lines.name + "-surface";
    data.clear();
    for (size_t y = 0; y < files.size(); y++) {
        for (size_t x = 0; x < records.size(); x++) {
            auto found = cells.find({x, y});
            data += data_row({static_cast<double>(x), static_cast<double>(y),
                              found == cells.end() ? NAN : found->second});
        }
        data += "\n";
    }
    surface.body += datablock("grid", data);
    surface.body += "set title \"" + name + ": " + scale.unit + " over file and record size" +
                    runs_note(samples) + "\\n\".subtitle\n";
    surface.body += "set xlabel \"record size\"\nset ylabel \"file size\"\nset zlabel \"" +
                    std::string(scale.unit) + "\" rotate\nunset key\nunset colorbox\n" + palette;
    surface.body += size_tics("x", records, true) + size_tics("y", files, true);
    surface.body += "set zrange [0:" + data_number(axis_top(top_scaled)) + "]\n";
    surface.body += "set cbrange [0:" + data_number(axis_top(top_scaled)) + "]\n";
    surface.body += "set view 55, 35\nset xyplane 0\nset pm3d border lc \"#555555\"\n";
    surface.body += "splot $grid using 1:2:3 with pm3d\n";
    out.push_back(surface);
}

// A single run: one bar per test, so its figures read together and not as lone points.
void single_run_chart(const std::vector<const figure*>& figures, std::vector<chart>& out)
{
    double top = 0;
    for (const figure* f : figures)
        top = std::max(top, point_of(f->samples).high);
    rate_scale scale = scale_for(figures[0]->unit, top);
    size_t samples = most_samples(figures);
    bool spread = samples > 1;
    std::string data;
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
    if (figures.size() > 4)
        c.body += "set xtics rotate by -40 nomirror\n";
    c.body += "set style data histograms\nset style fill solid 0.85 border -1\n";
    c.body += spread ? "set style histogram errorbars gap 1 lw 1\nplot $tests using 2:3:4:xtic(1)\n"
                     : "set style histogram clustered gap 1\nplot $tests using 2:xtic(1)\n";
    out.push_back(c);
}

// ---- Throughput ----

std::string worker_tics(const std::vector<long long>& counts)
{
    if (counts.size() > 16)
        return "set xtics autofreq\nset mxtics default\n";
    std::string s = "set xtics (";
    for (size_t k = 0; k < counts.size(); k++)
        s += (k ? ", " : "") + std::to_string(counts[k]);
    return s + ")\n";
}

void throughput_charts(const std::vector<const figure*>& figures, std::vector<chart>& out)
{
    std::set<long long> count_set;
    double top = 0;
    for (const figure* f : figures) {
        count_set.insert(f->workers);
        top = std::max(top, point_of(f->samples).high);
        top = std::max(top, point_of(f->detail.get().parent).high);
    }
    std::vector<long long> counts(count_set.begin(), count_set.end());
    rate_scale scale = scale_for(figures[0]->unit, top);
    size_t samples = most_samples(figures);
    bool spread = samples > 1;
    // Past 40 worker counts the points would hide the lines.
    bool many = counts.size() > 40;
    auto lines = [many](const char* points) {
        return many ? std::string(" with lines") : std::string(" with linespoints ") + points;
    };
    std::string range = "set xrange [" + data_number(static_cast<double>(counts.front()) - 0.5) +
                        ":" + data_number(static_cast<double>(counts.back()) + 0.5) + "]\n" +
                        worker_tics(counts) +
                        "set yrange [0:" + data_number(axis_top(top / scale.divisor)) + "]\n" +
                        "set xlabel \"workers\"\nset ylabel \"" + scale.axis + "\"\n";

    chart all;
    all.name = "tamrok-throughput";
    std::vector<chart> phases;
    std::string plot = "plot ";
    int series = 0;
    for (int t = 0; t < throughput_test_name_count; t++) {
        std::vector<const figure*> phase;
        for (const figure* f : figures)
            if (f->test == &throughput_test_names[t])
                phase.push_back(f);
        if (phase.empty())
            continue;
        std::sort(phase.begin(), phase.end(),
                  [](const figure* a, const figure* b) { return a->workers < b->workers; });
        std::string data, parent, workers;
        for (const figure* f : phase) {
            point p = point_of(f->samples), q = point_of(f->detail.get().parent),
                  w = point_of(f->detail.get().worker_rates);
            double x = static_cast<double>(f->workers);
            data += data_row(
                {x, p.value / scale.divisor, p.low / scale.divisor, p.high / scale.divisor});
            parent += data_row({x, q.value / scale.divisor});
            std::vector<double> rates;
            for (double v : f->detail.get().worker_rates)
                if (std::isfinite(v))
                    rates.push_back(v);
            double mean = 0;
            for (double v : rates)
                mean += v;
            mean = rates.empty() ? NAN : mean / static_cast<double>(rates.size());
            workers += data_row(
                {x + 0.08, mean / scale.divisor, w.low / scale.divisor, w.high / scale.divisor});
        }
        std::string block = "t" + std::to_string(t);
        all.body += datablock(block, data);
        plot += (series++ ? ", " : "") + std::string("$") + block +
                (spread ? " using 1:2:3:4 with yerrorlines pt 7 ps 0.6"
                        : " using 1:2" + lines("pt 7 ps 0.6")) +
                " title \"" + throughput_phase_names[t] + "\"";

        bool has_parent = false, has_workers = false;
        for (const figure* f : phase) {
            for (double v : f->detail.get().parent)
                has_parent = has_parent || std::isfinite(v);
            has_workers = has_workers || !f->detail.get().worker_rates.empty();
        }
        chart one;
        one.name = std::string("tamrok-throughput-") + throughput_test_names[t].slug;
        one.body += datablock("children", data) + datablock("parent", parent) +
                    datablock("workers", workers);
        one.body += common_settings(std::string("tamrok throughput ") + throughput_test_names[t].text +
                                    " (" + throughput_phase_names[t] + ")" + runs_note(samples));
        one.body += range;
        one.body += std::string("plot $children using 1:2") +
                    (spread ? ":3:4 with yerrorlines pt 7 ps 0.7" : lines("pt 7 ps 0.7")) +
                    " lw 2 title \"children (sum of workers)\"";
        if (has_parent)
            one.body += ", $parent using 1:2" + lines("pt 5 ps 0.6") + " title \"parent\"";
        if (has_workers)
            one.body += ", $workers using 1:2:3:4 with yerrorbars pt 6 ps 0.6 title \"per worker: "
                        "mean, lowest to highest\"";
        one.body += "\n";
        phases.push_back(one);
    }
    all.body +=
        common_settings("tamrok throughput: children's rate by worker count" + runs_note(samples));
    all.body += range + plot + "\n";
    out.push_back(all);
    out.insert(out.end(), phases.begin(), phases.end());
}

// ---- ketrel ----

void metadata_chart(const std::vector<const figure*>& figures, std::vector<chart>& out)
{
    std::set<long long> factor_set;
    std::map<std::pair<long long, const known_name*>, const figure*> by;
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
    if (high <= 0)
        return;
    std::vector<long long> factors(factor_set.begin(), factor_set.end());
    size_t samples = most_samples(figures);
    bool spread = samples > 1;
    std::string data;
    for (int c = 0; c < metadata_call_name_count; c++) {
        bool any = false;
        for (long long x : factors)
            any = any || by.count({x, &metadata_call_names[c]});
        if (!any)
            continue;
        data += std::string("\"") + metadata_call_names[c].text + "\"";
        for (long long x : factors) {
            auto found = by.find({x, &metadata_call_names[c]});
            point p = found == by.end() ? point{NAN, NAN, NAN} : point_of(found->second->samples);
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
    c.body += "set yrange [" + data_number(low / 2) + ":" + data_number(high * 3) + "]\n";
    c.body += log_tics("y", low / 2, high * 3);
    c.body += "set xtics rotate by -40 nomirror\nset grid ytics\n";
    c.body += "set style data histograms\nset style fill solid 0.85 border -1\n";
    c.body += spread ? "set style histogram errorbars gap 1 lw 1\n"
                     : "set style histogram clustered gap 1\n";
    std::string plot = "plot keyentry title \"force factor:\"";
    for (size_t k = 0; k < factors.size(); k++) {
        int column = 2 + 3 * static_cast<int>(k);
        bool partial = false;
        for (const figure* f : figures)
            partial = partial || (f->force_factor == factors[k] && f->partial);
        plot += k ? ", ''" : ", $calls";
        plot += " using " + std::to_string(column);
        if (spread)
            plot += ":" + std::to_string(column + 1) + ":" + std::to_string(column + 2);
        if (k == 0)
            plot += ":xtic(1)";
        plot +=
            " title \"X = " + std::to_string(factors[k]) + (partial ? " (cut short)" : "") + "\"";
    }
    c.body += plot + "\n";
    out.push_back(c);
}

}  // namespace

std::vector<chart> result_charts(const results_file& r, std::vector<std::string>* skipped)
{
    std::vector<chart> out;
    std::vector<const figure*> throughput, metadata;
    std::map<const known_name*, std::vector<const figure*>> by_test;
    for (const figure& f : r.figures) {
        std::string mode = f.mode;
        const char* why = nullptr;
        if (finite_samples(f).empty())
            why = "has no value";
        else if ((mode == "single" || mode == "sweep") && (f.file_kb <= 0 || f.record_kb <= 0))
            why = "has no file or record size";
        if (why != nullptr) {
            if (skipped != nullptr)
                skipped->push_back("'" + r.path + "' " + (r.json ? "figure " : "line ") +
                                   std::to_string(f.where) + ": " + figure_label(f) + " " + why +
                                   ": not charted");
            continue;
        }
        if (mode == "throughput")
            throughput.push_back(&f);
        else if (mode == "metadata")
            metadata.push_back(&f);
        else
            by_test[f.test].push_back(&f);
    }
    std::vector<const figure*> single;
    for (int t = 0; t < single_test_name_count; t++) {
        auto found = by_test.find(&single_test_names[t]);
        if (found == by_test.end())
            continue;
        sweep_charts(r, single_test_names[t], found->second, out);
        for (const figure* f : found->second)
            if (std::string(f->mode) == "single" && f->file_kb == found->second[0]->file_kb &&
                f->record_kb == found->second[0]->record_kb)
                single.push_back(f);
    }
    if (single.size() >= 2)
        single_run_chart(single, out);
    if (!throughput.empty())
        throughput_charts(throughput, out);
    if (!metadata.empty())
        metadata_chart(metadata, out);
    return out;
}
