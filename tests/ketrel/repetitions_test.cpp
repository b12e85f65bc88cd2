// ketrel's rows of a repeated run's summary, from constructed repetitions' documents whose right
// answer is known: a call and its force factor, the unit, rates without decimals; the warnings
// name a figure by its call at its force factor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ketrel.h"
#include "harness/repetitions.h"
#include "test_support.h"

namespace {

using nlohmann::ordered_json;

ordered_json figure(const char* call, int factor, double value)
{
    return {{"mode", "metadata"}, {"test", call},          {"phase", nullptr},
            {"file_kb", nullptr}, {"record_kb", nullptr},  {"workers", nullptr},
            {"force_factor", factor}, {"value", value},    {"unit", "ops/s"}};
}

void ended_with(const ketrel_test::scratch_dir& dir, int number, const ordered_json& figures)
{
    ordered_json doc = {{"command_line", {"ketrel"}}, {"started", {{"unix_s", 1.0}}},
                        {"ended", {{"unix_s", 2.0}}}, {"notes", ordered_json::array()},
                        {"figures", figures}};
    std::string path = dir / (std::to_string(number) + ".json");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(doc.dump().c_str(), f);
    fclose(f);
    repetition_ended(number, 0, number, number + 0.5, path.c_str(), nullptr);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(repetitions_summary, RowsNameTheCallAndForceFactorWithRatesWithoutDecimals)
{
    ketrel_test::scratch_dir dir;
    repetitions_begin(5, 0);
    // mkdir: 1000, 1100, 1050, 950, 1000, a CV of 5.6 %: five a side find a change of 14.9 %.
    const double mkdir_rates[] = {1000, 1100, 1050, 950, 1000};
    for (int k = 0; k < 5; k++)
        ended_with(dir, k + 1,
                   ordered_json::array({figure("mkdir", 2, mkdir_rates[k]),
                                        figure("stat", 2, 50000.4 + k)}));
    testing::internal::CaptureStdout();
    print_repetitions_summary();
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{
                  "==== ketrel summary of 5 repetitions ====",
                  "call        X  unit        median          min          max      CV",
                  "mkdir       2  ops/s         1000          950         1100    5.6%",
                  "stat        2  ops/s        50002        50000        50004    0.0%",
                  "warning: mkdir at force factor 2: CV 5.6% hides a 5% change: two runs of 5 "
                  "repetitions find a change of 14.9% with 80% power at 95% (among 2 figures)",
              }));
}

}  // namespace
