// The results document in-process: what the cluster master hands over (slots, a phase's span)
// lands in the document and its CSV form; the CSV of a document of several repetitions (as a
// repeated run will merge it) has each repetition's rows and the summary rows; texts that are
// not UTF-8 are made so.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "report/report.h"

#include "harness/document.h"
#include "harness/host_facts.h"
#include "run/settings.h"

namespace {

using nlohmann::ordered_json;

// The rows of a CSV table (no field of these tests holds a comma or a quote).
std::vector<std::vector<std::string>> rows_of(const std::string& table)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream parts(line);
        while (std::getline(parts, field, ',')) fields.push_back(field);
        if (!line.empty() && line.back() == ',') fields.push_back("");
        rows.push_back(fields);
    }
    return rows;
}

// A results file is being collected for the test's lifetime; nothing is written at exit.
struct collecting {
    char scratch[64] = "/tmp/results-doc-XXXXXX";
    collecting()
    {
        EXPECT_NE(mkdtemp(scratch), nullptr);
        snprintf(results_filename, NAME_BYTES, "%s/r.json", scratch);
        char program[] = "tamrok";
        char* argv[] = {program, nullptr};
        results_start(1, argv);
        results_start_over();
    }
    ~collecting()
    {
        results_filename[0] = '\0';
        distributed = 0;
        master_tamrok = 0;
        rmdir(scratch);
    }
};

// A phase as the driver hands it over: its time, its parent rate, and each worker's rate,
// amount, wall and CPU time; the sums and the spread of the workers taken from them.
phase_summary phase_of(const char* name, double total_time_s, double parent_rate,
                       std::vector<phase_worker_figures> workers)
{
    phase_summary phase;
    phase.phase = name;
    phase.total_time_s = total_time_s;
    phase.parent_rate = parent_rate;
    phase.smallest_rate = workers[0].value;
    phase.smallest_amount = workers[0].amount;
    for (const phase_worker_figures& w : workers) {
        phase.total_rate += w.value;
        phase.moved += w.amount;
        phase.smallest_rate = std::min(phase.smallest_rate, w.value);
        phase.largest_rate = std::max(phase.largest_rate, w.value);
        phase.smallest_amount = std::min(phase.smallest_amount, w.amount);
    }
    phase.workers = workers;
    return phase;
}

TEST(ResultsDocument, ClusterSlotsAndPhaseSpanReachTheDocument)
{
    collecting run;
    distributed = 1;
    master_tamrok = 1;
    results_cluster_slot(0, "h1", "/w1", "/usr/bin/tamrok");
    results_cluster_slot(1, "h2", "/w2", "/opt/tamrok");
    // The client measured its times without -+u on the master; slot 1 measured none.
    std::vector<phase_worker_figures> workers = {{100, 256, 2.5, 0.5}, {200, 256, 0, 0}};
    results_phase_span(10.0, 12.0);
    results_phase(phase_of("Initial write", 3.0, 0, workers));
    results_phase(phase_of("Rewrite", 3.0, 0, workers));  // no span given: not measured

    ordered_json doc = results_document(0);
    ASSERT_EQ(doc["cluster"]["slots"].size(), 2u);
    EXPECT_EQ(doc["cluster"]["slots"][1]["host"], "h2");
    EXPECT_EQ(doc["cluster"]["slots"][1]["program"], "/opt/tamrok");
    const ordered_json& first = doc["figures"][0];
    EXPECT_EQ(first["test"], "write");
    EXPECT_EQ(first["phase"], "Initial write");
    EXPECT_DOUBLE_EQ(first["concurrent_value"].get<double>(), 512 / 2.0);  // all it moved over the span
    EXPECT_TRUE(first["parent_value"].is_null());
    EXPECT_EQ(first["per_worker"][0]["host"], "h1");
    EXPECT_EQ(first["per_worker"][1]["workdir"], "/w2");
    EXPECT_DOUBLE_EQ(first["per_worker"][0]["wall_s"].get<double>(), 2.5);
    EXPECT_DOUBLE_EQ(first["per_worker"][0]["cpu_s"].get<double>(), 0.5);
    EXPECT_TRUE(first["per_worker"][1]["wall_s"].is_null());
    EXPECT_TRUE(doc["figures"][1]["concurrent_value"].is_null());

    std::string table, meta;
    render_results_csv(doc, table, meta);
    int concurrent = 0;
    for (const auto& row : rows_of(table))
        if (row.size() > 4 && row[4] == "concurrent") concurrent++;
    EXPECT_EQ(concurrent, 1);
    EXPECT_NE(meta.find("\ncluster.slots.1.host,h2\n"), std::string::npos) << meta;
}

// What a client sends of its file system reaches its slot, and the types of all slots one key:
// a line that is not the facts of a directory is nothing (the slot's stay unknown).
TEST(ResultsDocument, ClusterSlotsNameTheFileSystemTheirClientsReported)
{
    collecting run;
    distributed = 1;
    master_tamrok = 1;
    for (long long slot = 0; slot < 4; slot++) results_cluster_slot(slot, "h", "/w", "/t");
    std::string tmp = file_system_facts_line("/dev/shm");
    ASSERT_EQ(tmp.back(), '\n');
    ordered_json sent = ordered_json::parse(tmp);
    EXPECT_EQ(sent["fs_type"], "tmpfs");
    EXPECT_TRUE(results_cluster_slot_facts(0, tmp.substr(0, tmp.size() - 1)));
    EXPECT_TRUE(results_cluster_slot_facts(
        2, R"({"path": "/x", "fs_type": "caf\u00e9fs", "block_size": 4096, "later": [1]})"));
    const char* refused[] = {
        "", "not json", "[1, 2]", R"({"fs_type": "ext4"})", R"({"path": 7})",
        R"({"path": "/x", "block_size": "4096"})", R"({"path": "/x", "free_bytes": -1})",
        R"({"path": "/x", "fs_type": 4})",
    };
    for (const char* line : refused) EXPECT_FALSE(results_cluster_slot_facts(1, line)) << line;
    EXPECT_FALSE(results_cluster_slot_facts(9, tmp));  // no such slot

    ordered_json doc = results_document(0);
    const ordered_json& slots = doc["cluster"]["slots"];
    EXPECT_EQ(slots[0]["test_directory"]["fs_type"], "tmpfs");
    EXPECT_EQ(slots[0]["test_directory"]["path"], sent["path"]);
    EXPECT_TRUE(slots[1]["test_directory"].is_null());
    // Every key of its kind, in the order of host.test_directory; unknown ones left out.
    ordered_json other = slots[2]["test_directory"];
    EXPECT_EQ(other.size(), 8u);
    EXPECT_EQ(other["block_size"], 4096);
    EXPECT_TRUE(other["device"].is_null());
    EXPECT_EQ(doc["cluster"]["fs_type"], "tmpfs, caféfs");
    // The master wrote no test file: its own directory facts are all unknown.
    for (const auto& fact : doc["host"]["test_directory"].items()) EXPECT_TRUE(fact.value().is_null()) << fact.key();
    std::string table, meta;
    render_results_csv(doc, table, meta);
    EXPECT_NE(meta.find("\ncluster.slots.0.test_directory.fs_type,tmpfs\n"), std::string::npos) << meta;
    EXPECT_NE(meta.find("\ncluster.fs_type,\"tmpfs, café"), std::string::npos) << meta;
}

TEST(ResultsDocument, LocalWorkersHaveNoHostAndTimesOnlyWithCpuAccounting)
{
    collecting run;
    results_phase(phase_of("Read", 2.0, 90, {{100, 256, 2.5, 0.5}}));
    ordered_json w = results_document(0)["figures"][0]["per_worker"][0];
    EXPECT_TRUE(w["host"].is_null());
    EXPECT_TRUE(w["wall_s"].is_null());
    EXPECT_TRUE(w["cpu_s"].is_null());
}

TEST(ResultsDocument, RepetitionsRenderTheirOwnRowsAndOneSummary)
{
    // What a repeated run merges: two repetitions of one figure, the summary over both.
    ordered_json figure = {{"mode", "single"},  {"test", "read"},   {"phase", nullptr}, {"file_kb", 64},
                           {"record_kb", 16},   {"workers", 1},     {"force_factor", nullptr},
                           {"value", 150},      {"unit", "KB/s"},   {"samples", {100, 200}}};
    figure["summary"] = samples_summary(figure["samples"]);
    ordered_json rep1 = figure, rep2 = figure;
    rep1["value"] = 100;
    rep2["value"] = 200;
    ordered_json doc = {{"program", "tamrok"}, {"figures", {figure}}};
    doc["repetitions"] = {{{"repetition", 1}, {"figures", {rep1}}}, {{"repetition", 2}, {"figures", {rep2}}}};
    std::string table, meta;
    render_results_csv(doc, table, meta);
    auto rows = rows_of(table);
    ASSERT_GE(rows.size(), 10u);
    struct case_ {
        const char* name;
        size_t row;
        const char* stat;
        const char* repetition;
        const char* value;
    } cases[] = {
        {"first repetition", 1, "value", "1", "100"},   {"second repetition", 2, "value", "2", "200"},
        {"median", 3, "median", "0", "150.0"},          {"sample minimum", 7, "sample_min", "0", "100.0"},
        {"sample count", 9, "sample_count", "0", "2"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(rows[c.row][4], c.stat) << c.name;
        EXPECT_EQ(rows[c.row][10], c.repetition) << c.name;
        EXPECT_EQ(rows[c.row][11], c.value) << c.name;
    }
    EXPECT_NEAR(figure["summary"]["stddev"].get<double>(), 70.7107, 1e-4);
    EXPECT_EQ(meta, "key,value\nprogram,tamrok\n");  // the figures are not facts
}

TEST(ResultsDocument, TextsThatAreNotUtf8BecomeEscapes)
{
    struct case_ {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ASCII", "plain/name", "plain/name"},
        {"UTF-8 kept", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"Latin-1 byte", "caf\xe9", "caf\\xE9"},
        {"cut sequence at the end", "a\xe2\x82", "a\\xE2\\x82"},
        {"overlong form", "\xc0\xaf", "\\xC0\\xAF"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"four bytes kept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(utf8_text(c.in), c.out) << c.name;
        EXPECT_NO_THROW(ordered_json(utf8_text(c.in)).dump()) << c.name;
    }
}

}  // namespace
