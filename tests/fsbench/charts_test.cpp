// The chart scripts: no text of the results file in them (the host name and date travel as
// gnuplot's ARG1 only), file names made of fixed slugs and numbers, ranges set wherever one
// point or one worker count would leave gnuplot an empty range, and error bars with samples.
#include "fsbench.h"

#include <gtest/gtest.h>

#include <string>

namespace {

results_file read(const std::string& json)
{
    results_file r;
    std::string error;
    r.path = "run.json";
    EXPECT_TRUE(read_results_json("run.json", json, r, error)) << error;
    return r;
}

const chart* named(const std::vector<chart>& charts, const std::string& name)
{
    for (const chart& c : charts)
        if (c.name == name)
            return &c;
    return nullptr;
}

const char hostile_host[] = R"(\"; system(\"touch X\"); \" `touch Y` @ARG1 |cat)";

}  // namespace

TEST(charts, scripts_hold_no_text_of_the_file)
{
    std::string doc =
        std::string(R"({"program": "tamrok", "host": {"hostname": ")") + hostile_host +
        R"(", "test_directory": {"fs_type": "`touch Z`"}}, "figures": [)"
        R"({"mode": "sweep", "test": "random read", "file_kb": 64, "record_kb": 4, "value": 100, "unit": "KB/s"},)"
        R"({"mode": "sweep", "test": "random read", "file_kb": 128, "record_kb": 4, "value": 200, "unit": "KB/s"},)"
        R"({"mode": "sweep", "test": "random read", "file_kb": 128, "record_kb": 8, "value": 300, "unit": "KB/s"}]})";
    results_file r = read(doc);
    std::vector<chart> charts = result_charts(r);
    ASSERT_EQ(charts.size(), 3u);
    EXPECT_NE(named(charts, "tamrok-random-read"), nullptr);
    EXPECT_NE(named(charts, "tamrok-random-read-heatmap"), nullptr);
    EXPECT_NE(named(charts, "tamrok-random-read-surface"), nullptr);
    for (const chart& c : charts) {
        std::string script = chart_script(c);
        for (const char* text : {"touch", "system", "@", "|", "`"})
            EXPECT_EQ(script.find(text), std::string::npos) << c.name << ": " << text;
        EXPECT_NE(script.find("subtitle = ARG1\n"), std::string::npos) << c.name;
    }
    std::string subtitle = run_subtitle(r);
    EXPECT_EQ(subtitle.find('"'), std::string::npos);
    EXPECT_NE(subtitle.find("`touch Z`"), std::string::npos);
}

// A single run charts one point per test; one worker count one point per phase: the x range is
// set around it, never left to gnuplot.
TEST(charts, one_point_and_one_worker_count_get_their_ranges)
{
    results_file single = read(R"({"program": "tamrok", "figures": [
        {"mode": "single", "test": "write", "file_kb": 1024, "record_kb": 64, "value": 5000, "unit": "KB/s"}]})");
    std::vector<chart> charts = result_charts(single);
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_NE(charts[0].body.find("set xrange [42.66666667:96]"), std::string::npos)
        << charts[0].body;
    EXPECT_NE(charts[0].body.find("set yrange [0:5.46875]"), std::string::npos) << charts[0].body;

    results_file one = read(R"({"program": "tamrok", "figures": [
        {"mode": "throughput", "test": "write", "file_kb": 64, "record_kb": 16, "workers": 4, "value": 0,
         "unit": "ops/s", "parent_value": 0, "per_worker": [{"value": 0}]}]})");
    charts = result_charts(one);
    ASSERT_EQ(charts.size(), 2u);
    EXPECT_EQ(charts[0].name, "tamrok-throughput");
    EXPECT_EQ(charts[1].name, "tamrok-throughput-write");
    for (const chart& c : charts) {
        EXPECT_NE(c.body.find("set xrange [3.5:4.5]"), std::string::npos) << c.name;
        EXPECT_NE(c.body.find("set yrange [0:1]"), std::string::npos) << c.name;
    }
}

TEST(charts, samples_bring_their_range)
{
    results_file repeated = read(R"({"program": "ketrel", "figures": [
        {"mode": "metadata", "test": "stat", "force_factor": 2, "value": 20, "unit": "ops/s", "samples": [10, 20, 30]},
        {"mode": "metadata", "test": "stat", "force_factor": 3, "value": 20, "unit": "ops/s", "samples": [20]}]})");
    std::vector<chart> charts = result_charts(repeated);
    ASSERT_EQ(charts.size(), 1u);
    const std::string& body = charts[0].body;
    EXPECT_NE(body.find("set style histogram errorbars"), std::string::npos) << body;
    EXPECT_NE(body.find("\"stat\" 20 10 30 20 20 20\n"), std::string::npos) << body;
    EXPECT_NE(body.find("median and range of 3 runs"), std::string::npos) << body;
}

// ketrel's logarithmic axis on a fast file system (rates of 0.5 to 1.5 M ops/s) once had one
// labelled tic, "1M": now four or more at every range, powers of ten over many decades and no
// more than a dozen labels.
TEST(charts, a_logarithmic_axis_is_labelled_at_every_range)
{
    auto labels = [](const std::string& tics) {
        std::vector<std::string> out;
        for (size_t at = tics.find('"'); at != std::string::npos; at = tics.find('"', at + 1)) {
            size_t end = tics.find('"', at + 1);
            out.push_back(tics.substr(at + 1, end - at - 1));
            at = end;
        }
        return out;
    };
    struct {
        double low, high;
        std::vector<std::string> want;
    } cases[] = {
        {250000,
         4.5e6,
         {"300k", "400k", "500k", "600k", "700k", "800k", "900k", "1M", "2M", "3M", "4M"}},
        {100, 2e5, {"100", "1k", "10k", "100k"}},
        {40, 900, {"50", "100", "200", "500"}},
        {1, 1e9, {"1", "10", "100", "1k", "10k", "100k", "1M", "10M", "100M", "1G"}},
        {0.5, 1e13, {"1", "100", "10k", "1M", "100M", "10G", "1T"}},
    };
    for (const auto& c : cases) {
        std::string tics = log_tics("y", c.low, c.high);
        EXPECT_EQ(tics.compare(0, 11, "set ytics ("), 0) << tics;
        EXPECT_EQ(labels(tics), c.want) << tics;
    }
    results_file fast = read(R"({"program": "ketrel", "figures": [
        {"test": "stat", "force_factor": 1, "avg": 1500000, "unit": "ops/s"},
        {"test": "open", "force_factor": 1, "avg": 500000, "unit": "ops/s"}]})");
    std::vector<chart> charts = result_charts(fast);
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_NE(charts[0].body.find("set ytics (\"300k\" 300000"), std::string::npos)
        << charts[0].body;
    EXPECT_EQ(charts[0].body.find("set format y"), std::string::npos) << charts[0].body;
}

// A figure with a series of intervals: its rate over time (all workers, each worker, or a band
// past 8 of them) and its percentiles; the histogram buckets are not needed, a series of
// another length than its amounts is refused.
TEST(charts, intervals_draw_rate_and_latency_over_time)
{
    auto worker = [](int n) {
        return std::string(R"({"value": 1, "amount": 1, "intervals": {"interval_s": 0.5, "start_s": 1.5, "amount": [)") +
               std::to_string(n * 1024) + R"(, 0, 2048], "records": [1, 0, 2], "buckets": [[[1, 1, 1]], [], [[2, 2, 2]]]}})";
    };
    auto doc = [&](int workers) {
        std::string list;
        for (int w = 0; w < workers; w++) list += (w ? "," : "") + worker(w + 1);
        return std::string(R"({"program": "tamrok", "figures": [{"mode": "throughput", "test": "write", )"
                           R"("phase": "Initial write", "file_kb": 4, "record_kb": 4, "workers": )") +
               std::to_string(workers) + R"(, "value": 10, "unit": "KB/s", "per_worker": [)" + list +
               R"(], "intervals": {"interval_s": 0.5, "start_s": 1.5, "amount": [4096, 0, 8192], )"
               R"("records": [1, 0, 2], "p50_ns": [1000, null, 3000], "p99_ns": [2000, null, 90000]}}]})";
    };
    std::vector<chart> charts = result_charts(read(doc(2)));
    const chart* rate = named(charts, "tamrok-intervals-1-write");
    ASSERT_NE(rate, nullptr);
    // Steps from 1.5 s, the stall at 0, a closing row at the end of the last interval; KB/s as MB/s.
    EXPECT_NE(rate->body.find("$all << EOD\n1.5 0.0078125\n2 0\n2.5 0.015625\n3 0.015625\nEOD"), std::string::npos)
        << rate->body;
    EXPECT_NE(rate->body.find("$w1 using 1:2 with steps"), std::string::npos);
    const chart* latency = named(charts, "tamrok-intervals-1-write-latency");
    ASSERT_NE(latency, nullptr);
    EXPECT_NE(latency->body.find("$p99 << EOD\n1.5 2\n2 NaN\n2.5 90\n3 90\nEOD"), std::string::npos) << latency->body;
    for (const chart& c : charts) EXPECT_NE(chart_script(c).find("subtitle = ARG1\n"), std::string::npos);

    charts = result_charts(read(doc(9)));
    rate = named(charts, "tamrok-intervals-1-write");
    ASSERT_NE(rate, nullptr);
    EXPECT_NE(rate->body.find("$band using 1:2:3 with filledcurves"), std::string::npos);
    EXPECT_EQ(rate->body.find("$w0"), std::string::npos);

    std::string broken = doc(1);
    broken.replace(broken.find("\"p50_ns\": [1000, null, 3000]"), 28, "\"p50_ns\": [1000]");
    results_file r;
    std::string error;
    EXPECT_FALSE(read_results_json("run.json", broken, r, error));
    EXPECT_NE(error.find("p50_ns"), std::string::npos) << error;
}

// A cluster run's series (workers with hosts): a heat map of host x time, each host's clients
// summed per interval on the figure's grid, a stall as 0; host names that could break the
// script show as '?'; local workers (no host) draw none.
TEST(charts, intervals_draw_a_heat_map_per_host)
{
    auto worker = [](const char* host, double start, const char* amounts) {
        return std::string(R"({"value": 1, "amount": 1, "host": ")") + host +
               R"(", "intervals": {"interval_s": 0.5, "start_s": )" + data_number(start) +
               R"(, "amount": [)" + amounts + "]}}";
    };
    auto doc = [](const std::string& workers) {
        return std::string(R"({"program": "tamrok", "figures": [{"mode": "throughput", "test": "write", )"
                           R"("phase": "Initial write", "file_kb": 4, "record_kb": 4, "workers": 3, )"
                           R"("value": 10, "unit": "KB/s", "per_worker": [)") + workers +
               R"(], "intervals": {"interval_s": 0.5, "start_s": 1.5, "amount": [6144, 0, 9216]}}]})";
    };
    std::string workers = worker("h1", 1.5, "1024, 0, 2048") + "," + worker("h2\\\"x", 1.5, "4096, 0, 4096") +
                          "," + worker("h1", 2.5, "3072");
    std::vector<chart> charts = result_charts(read(doc(workers)));
    const chart* heat = named(charts, "tamrok-intervals-1-write-hosts");
    ASSERT_NE(heat, nullptr);
    // Cell centres; h1: 1 KB/0.5 s, the stall, 2 KB + 3 KB; in MB/s.
    EXPECT_NE(heat->body.find("$heat << EOD\n1.75 0 0.001953125\n2.25 0 0\n2.75 0 0.009765625\n\n"
                              "1.75 1 0.0078125\n2.25 1 0\n2.75 1 0.0078125\n\nEOD"),
              std::string::npos)
        << heat->body;
    EXPECT_NE(heat->body.find("set ytics (\"h1\" 0, \"h2?x\" 1)"), std::string::npos) << heat->body;
    EXPECT_NE(heat->body.find("with image"), std::string::npos);

    std::string local = doc(R"({"value": 1, "amount": 1, "host": null, "intervals": {"interval_s": 0.5, )"
                            R"("start_s": 1.5, "amount": [6144, 0, 9216]}})");
    charts = result_charts(read(local));
    EXPECT_NE(named(charts, "tamrok-intervals-1-write"), nullptr);
    EXPECT_EQ(named(charts, "tamrok-intervals-1-write-hosts"), nullptr);
}
