// The repetitions' document and summary with a made-up program's rows: the layout's indent,
// columns, widths and decimals, the warnings and notes; and the engine's keys, which make a
// figure's identity and travel with the merged figure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness/repetitions.h"

namespace {

using nlohmann::ordered_json;

// A private directory for the repetitions' documents, removed with what it holds.
struct document_directory {
    std::string path;
    document_directory()
    {
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
        // If it fails, path stays empty and the destructor removes nothing.
        char name[] = "/tmp/repetitions-test.XXXXXX";
        if (mkdtemp(name) != nullptr)
            path = name;
    }
    ~document_directory()
    {
        std::string command = "rm -rf '" + path + "'";
        if (!path.empty() && system(command.c_str()) != 0) {
        }
    }
    void ended(int number, const ordered_json& doc) const
    {
        std::string file = path + "/" + std::to_string(number) + ".json";
        FILE* f = fopen(file.c_str(), "w");
        // A failed ASSERT returns from this helper only, so the test goes on without this
        // repetition reported.
        ASSERT_NE(f, nullptr);
        fputs(doc.dump().c_str(), f);
        fclose(f);
        repetition_ended(number, 0, number, number + 0.5, file.c_str(), nullptr);
    }
};

// With no engine the three engine keys are left out altogether, while "calls" has them with
// engine_options null. ordered_json keeps the order of insertion, so the engine keys must be added
// between the identity and the value.
ordered_json figure(const char* test, double value, const char* engine = nullptr, int depth = 1)
{
    ordered_json f = {{"mode", "single"}, {"test", test},      {"phase", nullptr},
                      {"file_kb", 64},    {"record_kb", 4},    {"workers", 1},
                      {"force_factor", nullptr}};
    if (engine != nullptr) {
        f["engine"] = engine;
        f["iodepth"] = depth;
        f["engine_options"] = std::string(engine) == "calls"
                                  ? ordered_json()
                                  : ordered_json({{"sqpoll", false}, {"direct", true}});
    }
    f["value"] = value;
    f["unit"] = "ops/s";
    return f;
}

ordered_json document(const ordered_json& figures)
{
    return {{"schema", 2},           {"command_line", {"fake"}}, {"started", {{"unix_s", 1.0}}},
            {"ended", {{"unix_s", 2.0}}}, {"complete", true},    {"valid", true},
            {"invalid_reasons", ordered_json::array()},          {"exit_status", 0},
            {"reason", nullptr},     {"message", nullptr},       {"notes", ordered_json::array()},
            {"figures", figures}};
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A null figure asks for the heading. Heading and rows must have one width for the summary to line
// up: 11 characters, a blank and 5 more make 17, the length of the heading text.
std::string columns(const ordered_json* f)
{
    if (f == nullptr)
        return "test        depth";
    char text[100];
    snprintf(text, sizeof text, "%-11s %5s", summary_text((*f)["test"]).c_str(),
             summary_count_text((*f)["iodepth"]).c_str());
    return text;
}

std::string figure_name(const ordered_json& f)
{
    return "the " + summary_text(f["test"]);
}

TEST(repetitions, TheEnginesKeysMakeTheIdentityAndTravelWithTheFigure)
{
    document_directory dir;
    repetitions_begin(2, 0);
    // Two figures share the test name and differ in the engine keys, so they would merge into one
    // if those keys did not count. Repetition 1 gives 10, 100 and 5, repetition 2 gives 20, 200
    // and 10.
    for (int n = 1; n <= 2; n++)
        dir.ended(n, document(ordered_json::array(
                         {figure("random read", 10 * n, "calls"),
                          figure("random read", 100 * n, "io_uring", 8), figure("read", 5 * n)})));
    // The merged document takes its figures from the reported repetitions: the document passed in
    // has an empty list.
    ordered_json doc = repetitions_document(0, document(ordered_json::array()));
    ASSERT_EQ(doc["figures"].size(), 3u);
    const ordered_json& calls = doc["figures"][0];
    const ordered_json& ring = doc["figures"][1];
    EXPECT_EQ(calls["samples"], ordered_json({10, 20}));
    EXPECT_EQ(ring["samples"], ordered_json({100, 200}));
    EXPECT_EQ(ring["iodepth"], 8);
    EXPECT_EQ(ring["engine_options"]["direct"], true);
    EXPECT_TRUE(calls["engine_options"].is_null());
    // The keys stand where the writer has them: after the identity, before the value.
    std::vector<std::string> keys;
    // ring keeps the order of insertion, so the comparison checks places as well as names; samples
    // and summary are added after the unit.
    for (const auto& [key, value] : ring.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"mode", "test", "phase", "file_kb", "record_kb",
                                              "workers", "force_factor", "engine", "iodepth",
                                              "engine_options", "value", "unit", "samples",
                                              "summary"}));
    EXPECT_FALSE(doc["figures"][2].contains("engine")) << "no engine keys where it had none";
}

TEST(repetitions, TheSummaryIsPrintedInTheProgramsLayout)
{
    document_directory dir;
    repetitions_begin(2, 0);
    dir.ended(1, document(ordered_json::array({figure("random read", 100, "io_uring", 8)})));
    dir.ended(2, document(ordered_json::array({figure("random read", 103, "io_uring", 8)})));
    // A value is printed 8 wide with 1 decimal, after one blank. The indent goes before the
    // heading, the row and the warning but not before the title line.
    const summary_layout layout = {
        .program = "fake",
        .indent = "  ",
        .columns = columns,
        .values = {8, 1},
        .figure_name = figure_name,
    };
    testing::internal::CaptureStdout();
    print_repetitions_summary(layout);
    std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
    // For 100 and 103 the median is 101.5 and the sample standard deviation is 3 / sqrt(2) = 2.12,
    // which is 2.1% of the mean 101.5. The warning appears because 2 repetitions are fewer than
    // the 4 that one figure needs.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "==== fake summary of 2 repetitions ====",
                         "  test        depth   median      min      max      CV",
                         "  random read     8    101.5    100.0    103.0    2.1%",
                         "  warning: two runs of 2 repetitions tell no change from noise at 95% "
                         "in all 1 figure: fsbench-compare's rank test needs 4 repetitions a side "
                         "for 1 figure",
                     }));
}

}  // namespace
