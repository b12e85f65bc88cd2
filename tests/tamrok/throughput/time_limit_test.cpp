// --time-limit in throughput mode, a stone-wall by time: two writers held at record locks (at
// records 8 and 4 of 16) until the limit has passed stop there, also without stone-walling (-x),
// and the phases after them read and rewrite only the records both wrote; the figures say the
// limit stopped the write.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/held_records.h"
#include "throughput_test_support.h"

using namespace tamrok_test;

namespace {

struct limit_case {
    const char* name;
    bool threads;
    bool stonewall_off;  // -x
};
void PrintTo(const limit_case& c, std::ostream* os)
{
    *os << c.name;
}

const limit_case cases[] = {
    {"processes", false, false},
    {"threads", true, false},
    {"processes_without_stonewall", false, true},
    {"threads_without_stonewall", true, true},
};

class PhaseTimeLimit : public ::testing::TestWithParam<limit_case> {};

TEST_P(PhaseTimeLimit, StopsEveryWriterAndTheLaterPhasesCoverWhatAllWrote)
{
    const limit_case& c = GetParam();
    scoped_temp_dir dir;
    int held0 = hold_records(dir.file("w0"), 8 * 4096, 4096);
    int held1 = hold_records(dir.file("w1"), 4 * 4096, 4096);
    ASSERT_GE(held0, 0);
    ASSERT_GE(held1, 0);
    std::vector<std::string> args = {"-t", "2", "-s", "64k", "-r", "4k", "-i", "0", "-i", "1",
                                     "-+l", "-w", "-C", "-F", "w0", "w1", "--time-limit", "0.5",
                                     "--results", "r.json"};
    if (c.threads) args.push_back("-T");
    if (c.stonewall_off) args.push_back("-x");
    tamrok_run run(dir.path(), args);
    EXPECT_TRUE(grows_to(dir.file("w0"), 8 * 4096)) << c.name;
    EXPECT_TRUE(grows_to(dir.file("w1"), 4 * 4096)) << c.name;
    outlast_limit(0.5);
    close(held0);
    close(held1);
    run_result r = run.wait(60);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    ASSERT_EQ(r.exit_status, 0) << c.name << "\n" << r.out << r.err;
    // A writer stopped by the limit writes no more: its file ends where it stopped.
    EXPECT_EQ(file_size(dir.file("w0")), 8 * 4096) << c.name;
    EXPECT_EQ(file_size(dir.file("w1")), 4 * 4096) << c.name;

    nlohmann::json figures = nlohmann::json::parse(read_file(dir.file("r.json")))["figures"];
    ASSERT_EQ(figures.size(), 4u) << c.name;
    const nlohmann::json& write = figures[0];
    EXPECT_EQ(write["phase"], "Initial write");
    EXPECT_EQ(write["time_limit"],
              (nlohmann::json{{"limit_s", 0.5}, {"hit", true}, {"stonewall", "time"}}))
        << c.name;
    EXPECT_EQ(write["per_worker"][0]["amount"], 32.0) << c.name;
    EXPECT_EQ(write["per_worker"][1]["amount"], 16.0) << c.name;
    for (size_t k = 1; k < figures.size(); k++) {
        const nlohmann::json& f = figures[k];
        EXPECT_EQ(f["time_limit"]["hit"], false) << c.name << " " << f["phase"];
        EXPECT_EQ(f["time_limit"]["stonewall"],
                  c.stonewall_off ? nlohmann::json() : nlohmann::json("first_done"))
            << c.name;
        // Without stone-walling each worker covers the 4 records both wrote; with it, at most.
        for (const nlohmann::json& w : f["per_worker"]) {
            if (c.stonewall_off)
                EXPECT_EQ(w["amount"], 16.0) << c.name << " " << f["phase"];
            else
                EXPECT_LE(w["amount"].get<double>(), 16.0) << c.name << " " << f["phase"];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, PhaseTimeLimit, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<limit_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
