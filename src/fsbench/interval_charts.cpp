// The charts of the series of --interval: per figure that has one, its rate over the run's
// clock (all workers together as a thick line, each worker as a thin one, or as a band from
// the lowest to the highest worker when there are more than 8), and with --latency its p50 and
// p99 over time, and for a cluster run a heat map of the rate per host over time. Steps, not
// lines between points: an interval of nothing (a stall) shows as a drop to 0 as wide as it
// lasted (in the heat map, as a white cell).
#include "fsbench.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace {

constexpr size_t most_worker_lines = 8;
constexpr char time_axis[] = "set xlabel \"seconds since the start of the run\"\n";

// What an interval shows on the rate axis: KB/s for a figure in KB/s, else records per second.
double interval_rate(const figure& f, const interval_track& t, size_t k)
{
    if (std::string(f.unit) == "KB/s")
        return t.amount[k] / 1024.0 / t.interval_s;
    return t.records.empty() ? t.amount[k] / t.interval_s : t.records[k] / t.interval_s;
}

// Each row is the interval's start; a last row at the end of the last interval closes the step.
std::string step_rows(const interval_track& t, const std::vector<double>& values)
{
    std::string rows;
    for (size_t k = 0; k < values.size(); k++)
        rows += data_row({t.start_s + static_cast<double>(k) * t.interval_s, values[k]});
    if (!values.empty())
        rows += data_row(
            {t.start_s + static_cast<double>(values.size()) * t.interval_s, values.back()});
    return rows;
}

std::string chart_name(const figure& f, const char* what)
{
    return std::string(f.program) + "-intervals-" + std::to_string(f.where) + "-" + f.test->slug +
           what;
}

std::string figure_title(const figure& f)
{
    std::string title = std::string(f.program) + " " + f.test->text;
    if (f.workers > 1)
        title += ", " + std::to_string(f.workers) + " workers";
    if (f.force_factor >= 0)
        title += ", force factor " + std::to_string(f.force_factor);
    return title;
}

chart rate_chart(const figure& f, const figure_detail& d)
{
    const interval_track& all = d.intervals;
    std::vector<double> rates;
    double top = 0;
    for (size_t k = 0; k < all.amount.size(); k++) {
        rates.push_back(interval_rate(f, all, k));
        top = std::max(top, rates.back());
    }
    rate_scale scale = scale_for(f.unit, top);
    for (double& r : rates) r /= scale.divisor;
    chart c;
    c.name = chart_name(f, "");
    c.body += datablock("all", step_rows(all, rates));
    std::string plot;
    const std::vector<interval_track>& workers = d.worker_intervals;
    bool band = workers.size() > most_worker_lines;
    if (band) {
        std::string rows;
        for (size_t k = 0; k < all.amount.size(); k++) {
            double low = INFINITY, high = 0;
            for (const interval_track& w : workers) {
                double r = k < w.amount.size() ? interval_rate(f, w, k) / scale.divisor : 0;
                low = std::min(low, r);
                high = std::max(high, r);
            }
            rows += data_row({all.start_s + static_cast<double>(k) * all.interval_s, low, high});
        }
        c.body += datablock("band", rows);
        plot += "$band using 1:2:3 with filledcurves fs transparent solid 0.3 lc rgb \"#7f7f7f\" "
                "title \"lowest to highest worker\", ";
    } else {
        for (size_t w = 0; w < workers.size(); w++) {
            std::vector<double> one;
            for (size_t k = 0; k < workers[w].amount.size(); k++)
                one.push_back(interval_rate(f, workers[w], k) / scale.divisor);
            std::string block = "w" + std::to_string(w);
            c.body += datablock(block, step_rows(workers[w], one));
            plot += "$" + block + " using 1:2 with steps lc rgb \"#9a9a9a\" lw 0.7 " +
                    (w == 0 ? "title \"each worker\"" : "notitle") + ", ";
        }
    }
    c.body += common_settings(figure_title(f) + ": rate per " + data_number(all.interval_s) +
                              " s interval");
    c.body += std::string(time_axis) + "set ylabel \"" + scale.axis + "\"\n";
    c.body += "set yrange [0:" + data_number(axis_top(top / scale.divisor)) + "]\n";
    c.body += "plot " + plot + "$all using 1:2 with steps lc rgb \"#1f5fbf\" lw 2 title \"" +
              (workers.empty() ? "rate" : "all workers") + "\"\n";
    return c;
}

chart latency_chart(const figure& f, const interval_track& all)
{
    std::vector<double> p50, p99;
    double low = INFINITY, high = 0;
    for (size_t k = 0; k < all.p50_ns.size(); k++) {
        p50.push_back(all.p50_ns[k] / 1000);
        p99.push_back(all.p99_ns[k] / 1000);
        for (double v : {p50.back(), p99.back()})
            if (v > 0) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
    }
    chart c;
    c.name = chart_name(f, "-latency");
    c.body += datablock("p50", step_rows(all, p50)) + datablock("p99", step_rows(all, p99));
    c.body += common_settings(figure_title(f) + ": latency per " + data_number(all.interval_s) +
                              " s interval");
    c.body += std::string(time_axis) + "set ylabel \"microseconds\"\nset logscale y\n";
    c.body += "set yrange [" + data_number(low / 2) + ":" + data_number(high * 3) + "]\n";
    c.body += log_tics("y", low / 2, high * 3);
    c.body += "plot $p50 using 1:2 with steps lw 1.5 title \"p50\", "
              "$p99 using 1:2 with steps lw 1.5 title \"p99\"\n";
    return c;
}

// A host name as a tic label: the file is outside input and the script is gnuplot's, so only
// the characters of host names pass (others show as '?'), and a long one is cut.
std::string host_label(const std::string& host)
{
    std::string label;
    for (char c : host.substr(0, 20))
        label += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '?';
    return label;
}

// The hosts of a cluster run's workers in the order of their first slot; empty when the workers
// are not a cluster's.
std::vector<std::string> worker_hosts(const figure_detail& d)
{
    std::vector<std::string> hosts;
    for (const interval_track& w : d.worker_intervals) {
        if (w.host.empty()) return {};
        if (std::find(hosts.begin(), hosts.end(), w.host) == hosts.end()) hosts.push_back(w.host);
    }
    return hosts;
}

// Host x time, the rate of each host's clients together as colour (white: nothing moved).
chart host_chart(const figure& f, const figure_detail& d, const std::vector<std::string>& hosts)
{
    const interval_track& all = d.intervals;
    size_t count = all.amount.size();
    std::vector<std::vector<double>> rates(hosts.size(), std::vector<double>(count, 0));
    double top = 0;
    for (const interval_track& w : d.worker_intervals) {
        size_t row = static_cast<size_t>(std::find(hosts.begin(), hosts.end(), w.host) - hosts.begin());
        long long shift = std::llround((w.start_s - all.start_s) / all.interval_s);
        for (size_t k = 0; k < w.amount.size(); k++) {
            long long at = shift + static_cast<long long>(k);
            if (at >= 0 && at < static_cast<long long>(count))
                rates[row][static_cast<size_t>(at)] += interval_rate(f, w, k);
        }
    }
    for (const std::vector<double>& row : rates)
        for (double r : row) top = std::max(top, r);
    rate_scale scale = scale_for(f.unit, top);
    std::string rows;
    for (size_t h = 0; h < hosts.size(); h++) {
        for (size_t k = 0; k < count; k++)
            rows += data_row({all.start_s + (static_cast<double>(k) + 0.5) * all.interval_s,
                              static_cast<double>(h), rates[h][k] / scale.divisor});
        rows += "\n";
    }
    chart c;
    c.name = chart_name(f, "-hosts");
    c.body += datablock("heat", rows);
    c.body += common_settings(figure_title(f) + ": rate per host per " +
                              data_number(all.interval_s) + " s interval");
    // At 640x480 about 24 host names fit beside the map: past that every n-th is named.
    size_t every = (hosts.size() + 23) / 24;
    std::string tics = "set ytics (";
    for (size_t h = 0; h < hosts.size(); h += every)
        tics += (h ? ", \"" : "\"") + host_label(hosts[h]) + "\" " + std::to_string(h);
    c.body += tics + ") font \",8\"\nunset grid\n";
    c.body += std::string(time_axis) + "set ylabel \"host\"\n";
    c.body += "set xrange [" + data_number(all.start_s) + ":" +
              data_number(all.start_s + static_cast<double>(count) * all.interval_s) + "]\n";
    c.body += "set yrange [-0.5:" + data_number(static_cast<double>(hosts.size()) - 0.5) + "]\n";
    c.body += "set palette defined (0 \"#ffffff\", 1 \"#9ecae1\", 2 \"#08306b\")\n";
    c.body += "set cbrange [0:" + data_number(top > 0 ? top / scale.divisor : 1) + "]\n";
    c.body += "set cblabel \"" + std::string(scale.axis) + "\"\n";
    c.body += "plot $heat using 1:2:3 with image notitle\n";
    return c;
}

}  // namespace

void interval_charts(const results_file& r, std::vector<chart>& out)
{
    for (const figure& f : r.figures) {
        const figure_detail& d = f.detail.get();
        if (d.intervals.interval_s <= 0 || d.intervals.amount.empty() || f.test == nullptr)
            continue;
        out.push_back(rate_chart(f, d));
        std::vector<std::string> hosts = worker_hosts(d);
        if (!hosts.empty())
            out.push_back(host_chart(f, d, hosts));
        bool timed = false;
        for (double v : d.intervals.p99_ns) timed = timed || v > 0;
        if (timed)
            out.push_back(latency_chart(f, d.intervals));
    }
}
