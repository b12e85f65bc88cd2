// --time-limit over the single-stream passes, with the real binary: a write held at a record
// lock until its limit has passed stops right after that record; every pass after it covers
// exactly the records written (no end of file, no short read); the results file says per figure
// whether the limit stopped it and what it did; a sweep's cells are limited alike; operands and
// combinations the limit cannot take are refused with its own status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "run/exit_status.h"
#include "support/test_support.h"
#include "support/held_records.h"

namespace {

using namespace tamrok_test;
using nlohmann::json;

json figures_of(const std::string& path)
{
    return json::parse(read_file(path))["figures"];
}

TEST(TimeLimit, AWriteStoppedAtTheLimitLeavesItsRecordsToThePassesAfterIt)
{
    scoped_temp_dir dir;
    // The write waits at record 8 (of 16) until the limit has passed.
    int held = hold_records(dir.file("f"), 8 * 4096, 4096);
    ASSERT_GE(held, 0);
    tamrok_run run(dir.path(), {"-s", "64k", "-r", "4k", "-i", "0", "-i", "1", "-i", "2", "-i",
                                "3", "-i", "4", "-i", "5", "-+N", "-+l", "-w", "-f", "f",
                                "--time-limit", "0.5", "--results", "r.json"});
    EXPECT_TRUE(grows_to(dir.file("f"), 8 * 4096));
    outlast_limit(0.5);
    close(held);
    run_result r = run.wait(60);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(file_size(dir.file("f")), 9 * 4096);

    json figures = figures_of(dir.file("r.json"));
    std::vector<std::string> tests;
    for (const json& f : figures) {
        tests.push_back(f["test"]);
        ASSERT_TRUE(f["time_limit"].is_object()) << f.dump();
        EXPECT_EQ(f["time_limit"]["limit_s"], 0.5);
        // The write took record 8 once its lock came free, then saw the limit.
        EXPECT_EQ(f["time_limit"]["records"], 9) << f.dump();
        EXPECT_EQ(f["time_limit"]["bytes"], 9 * 4096) << f.dump();
        EXPECT_EQ(f["time_limit"]["hit"], f["test"] == "write") << f.dump();
        EXPECT_GT(f["value"].get<long long>(), 0) << f.dump();
    }
    EXPECT_EQ(tests, (std::vector<std::string>{"write", "rewrite", "read", "re-read", "random read",
                                               "random write", "backward read", "record rewrite",
                                               "stride read"}));
    EXPECT_EQ(json::parse(read_file(dir.file("r.json")))["settings"]["time_limit_s"], 0.5);
}

TEST(TimeLimit, TheStreamWriteStoppedAtTheLimitIsWhatTheStreamReadReads)
{
    scoped_temp_dir dir;
    // The write test (-+l) waits at record 4; the stream write after it takes no record locks.
    int held = hold_records(dir.file("f"), 4 * 4096, 4096);
    ASSERT_GE(held, 0);
    tamrok_run run(dir.path(), {"-s", "64k", "-r", "4k", "-i", "0", "-i", "6", "-i", "7", "-+N",
                                "-+l", "-+n", "-w", "-f", "f", "--time-limit", "0.5",
                                "--results", "r.json"});
    EXPECT_TRUE(grows_to(dir.file("f"), 4 * 4096));
    outlast_limit(0.5);
    close(held);
    run_result r = run.wait(60);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    json figures = figures_of(dir.file("r.json"));
    ASSERT_EQ(figures.size(), 3u);
    EXPECT_EQ(figures[0]["test"], "write");
    EXPECT_EQ(figures[0]["time_limit"]["records"], 5);
    // The stream write is not held: it writes the whole file, which the stream read reads.
    EXPECT_EQ(figures[1]["test"], "fwrite");
    EXPECT_EQ(figures[1]["time_limit"]["records"], 16);
    EXPECT_EQ(figures[2]["test"], "fread");
    EXPECT_EQ(figures[2]["time_limit"]["records"], 16);
}

TEST(TimeLimit, EverySweepCellIsLimitedAlike)
{
    scoped_temp_dir dir;
    run_result r = run_tamrok(dir.path(), {"-a", "-n", "64k", "-g", "128k", "-y", "4k", "-q", "8k",
                                           "-i", "0", "-i", "1", "-f", "f", "--time-limit", "60",
                                           "--results", "r.json"});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    json figures = figures_of(dir.file("r.json"));
    ASSERT_EQ(figures.size(), 4u * 4u);  // 2 file sizes x 2 record sizes x 4 passes
    for (const json& f : figures) {
        EXPECT_EQ(f["mode"], "sweep");
        EXPECT_EQ(f["time_limit"]["hit"], false) << f.dump();
        long long records = f["file_kb"].get<long long>() / f["record_kb"].get<long long>();
        EXPECT_EQ(f["time_limit"]["records"], records) << f.dump();
    }
}

TEST(TimeLimit, WithoutTheOptionTheFiguresSayNothingOfIt)
{
    scoped_temp_dir dir;
    run_result r = run_tamrok(dir.path(), {"-s", "64k", "-r", "4k", "-i", "0", "-i", "1", "-f", "f",
                                           "--results", "r.json"});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    json doc = json::parse(read_file(dir.file("r.json")));
    EXPECT_TRUE(doc["settings"]["time_limit_s"].is_null());
    for (const json& f : doc["figures"]) EXPECT_FALSE(f.contains("time_limit")) << f.dump();
}

struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    const char* said;
};
void PrintTo(const refusal_case& c, std::ostream* os)
{
    *os << c.name;
}

const refusal_case refusals[] = {
    {"zero", {"--time-limit", "0"}, "not '0'"},
    {"negative", {"--time-limit", "-1"}, "not '-1'"},
    {"unit", {"--time-limit", "2s"}, "not '2s'"},
    {"exponent", {"--time-limit", "1e3"}, "not '1e3'"},
    {"above_a_day", {"--time-limit", "86401"}, "not '86401'"},
    {"two_points", {"--time-limit=1.2.3"}, "not '1.2.3'"},
    {"telemetry", {"--time-limit", "1", "-Y", "t"}, "telemetry files (-X, -Y)"},
};

class TimeLimitRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(TimeLimitRefusal, EndsWithItsOwnStatusBeforeAnyTest)
{
    const refusal_case& c = GetParam();
    scoped_temp_dir dir;
    write_file(dir.file("t"), "0 4096 0\n4096 4096 0\n");  // a read telemetry file of two reads
    std::vector<std::string> args = {"-s", "64k", "-r", "4k", "-i", "0", "-f", "f"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = run_tamrok(dir.path(), args);
    EXPECT_EQ(r.exit_status, EXIT_TIME_LIMIT) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("KB  reclen"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Operands, TimeLimitRefusal, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<refusal_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The io_uring engine stops submitting at the limit and lets the requests in flight complete:
// the passes after its write cover what it wrote, whether or not the limit came first (the
// machine's speed decides that here).
TEST(TimeLimit, TheEnginesPassesCoverWhatItsWriteWrote)
{
    scoped_temp_dir dir;
    run_result r = run_tamrok(dir.path(), {"-s", "512m", "-r", "4k", "-i", "0", "-i", "1", "-i",
                                           "2", "-f", "f", "--engine", "io_uring", "--iodepth",
                                           "8", "--time-limit", "0.05", "--results", "r.json"});
    if (r.exit_status == EXIT_ENGINE_NOT_BUILT || r.exit_status == EXIT_ENGINE_REFUSED)
        GTEST_SKIP() << "no io_uring here: " << r.err;
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    json figures = figures_of(dir.file("r.json"));
    ASSERT_EQ(figures.size(), 6u);
    // Each later pass may meet the limit itself (how far it gets is the machine's speed); one
    // that does not covers exactly what the write wrote, and none goes past it.
    const long long written = figures[0]["time_limit"]["records"];
    for (const json& f : figures) {
        long long records = f["time_limit"]["records"];
        if (f["time_limit"]["hit"] == true)
            EXPECT_LE(records, written) << f.dump();
        else
            EXPECT_EQ(records, written) << f.dump();
    }
}

}  // namespace
