// The start-up steps that combine several settings (compute-time notices, the tests a telemetry
// file selects, the worker counts), each in a forked child.
#include <gtest/gtest.h>

#include "start/start.h"

#include "run/settings.h"
#include "support/test_support.h"

#include <string>
#include <vector>

namespace {

using tamrok_test::run_result;

// An item count of 3 stands for telemetry with compute times, 2 for telemetry without. Times from
// telemetry win over the -J time: with 3 read items and -J, 0.005000 seconds is announced for
// writes alone, with 2 read items for both directions.
TEST(StartUp, ComputeTimeNotices)
{
    const std::string read_telemetry = "\tCompute time from telemetry files for reads.\n";
    const std::string write_telemetry = "\tCompute time from telemetry files for writes.\n";
    struct case_ {
        const char* name;
        int reads, writes, given, read_items, write_items;
        std::string out;
    } cases[] = {
        {"-J alone", 0, 0, 1, 0, 0, "\tCompute time 0.005000 seconds for reads and writes.\n"},
        {"read telemetry with times", 1, 0, 0, 3, 0, read_telemetry},
        {"read telemetry with times and -J", 1, 0, 1, 3, 0,
         read_telemetry + "\tCompute time 0.005000 seconds for writes.\n"},
        {"read telemetry without times and -J", 1, 0, 1, 2, 0,
         "\tCompute time 0.005000 seconds for reads.\n\tCompute time 0.005000 seconds for writes.\n"},
        {"read telemetry without times", 1, 0, 0, 2, 0, ""},
        {"write telemetry with times and -J", 0, 1, 1, 0, 3,
         write_telemetry + "\tCompute time 0.005000 seconds for reads.\n"},
        {"write telemetry without times and -J", 0, 1, 1, 0, 2,
         "\tCompute time 0.005000 seconds for writes.\n\tCompute time 0.005000 seconds for reads.\n"},
        {"both with -J", 1, 1, 1, 3, 2, read_telemetry + "\tCompute time 0.005000 seconds for writes.\n"},
        {"both without -J", 1, 1, 0, 2, 3, "\tNo compute time for reads.\n" + write_telemetry},
        {"both without -J or times", 1, 1, 0, 2, 2, "\tNo compute time for reads.\n\tNo compute time for writes.\n"},
    };
    for (const auto& c : cases) {
        // The settings are globals, so each row changes them in a child of its own and the next
        // row starts from the parent's untouched values.
        run_result outcome = tamrok_test::run_in_child([&] {
            compute_flag = 1;
            compute_time = 0.005f;
            r_traj_flag = c.reads;
            w_traj_flag = c.writes;
            jflag = static_cast<signed char>(c.given);
            r_traj_items = c.read_items;
            w_traj_items = c.write_items;
            print_compute_notices();
            // The second call must add nothing: both calls write to the same captured output, so a
            // line printed in spite of silent would follow the expected text.
            silent = 1;
            print_compute_notices();
        });
        EXPECT_EQ(outcome.out, c.out) << c.name;
    }
}

// Read telemetry replaces the requested tests by 0 and 1, but a request that includes test 1
// leaves test 1 alone, so {1, 3} ends as 1. Write telemetry by itself leaves test 0, joined by a
// requested test 8 when seq_mix is set.
TEST(StartUp, TelemetryTestSelection)
{
    struct case_ {
        const char* name;
        int reads, writes, sequential_mix;
        // Turned into KB for kilobytes64, 12288 giving 12, while 0 leaves the size at 512.
        long long read_bytes, write_bytes;
        std::vector<int> requested;
        std::string out;  // include_test[0..8], include_tflag, kilobytes64
    } cases[] = {
        {"no telemetry leaves the selection", 0, 0, 0, 0, 0, {2, 5}, "0 0 1 0 0 1 0 0 0 | 1 512"},
        {"read telemetry runs 0 and 1", 1, 0, 0, 8192, 0, {2}, "1 1 0 0 0 0 0 0 0 | 1 8"},
        {"read telemetry with test 1 requested", 1, 0, 0, 0, 0, {1, 3}, "0 1 0 0 0 0 0 0 0 | 1 512"},
        {"write telemetry runs 0", 0, 1, 0, 0, 12288, {}, "1 0 0 0 0 0 0 0 0 | 1 12"},
        {"-+B keeps test 8", 0, 1, 1, 0, 0, {8}, "1 0 0 0 0 0 0 0 1 | 1 512"},
        {"read size wins over write size", 1, 1, 0, 4096, 12288, {}, "1 1 0 0 0 0 0 0 0 | 1 4"},
    };
    for (const auto& c : cases) {
        run_result outcome = tamrok_test::run_in_child([&] {
            r_traj_flag = c.reads;
            w_traj_flag = c.writes;
            seq_mix = static_cast<signed char>(c.sequential_mix);
            r_traj_fsize = c.read_bytes;
            w_traj_fsize = c.write_bytes;
            for (int test : c.requested) {
                include_test[test] = 1;
                include_tflag = 1;
            }
            select_telemetry_tests();
            for (int test = 0; test <= 8; test++)
                printf("%lld ", include_test[test]);
            printf("| %d %lld", include_tflag, kilobytes64);
        });
        EXPECT_EQ(outcome.out, c.out) << c.name;
    }
}

// A missing lower bound becomes 1, a missing upper bound takes the lower one, and num_child starts
// at the lower bound: -u 4 gives 1 4 1 and -l 2 gives 2 2 2. A -t count leaves mint at 0 and goes
// to both maxt and num_child.
TEST(StartUp, WorkerCountBoundsAndLines)
{
    struct case_ {
        const char* name;
        std::vector<std::string> args;
        std::string out;  // the lines, then "| mint maxt num_child"
    } cases[] = {
        {"-l 2 -u 4 keeps both", {"-l", "2", "-u", "4"},
         "\tMin process = 2 \n\tMax process = 4 \n\tThroughput test with 2 processes\n| 2 4 2"},
        {"-u 4 alone starts at one", {"-u", "4"},
         "\tMin process = 1 \n\tMax process = 4 \n\tThroughput test with 1 process\n| 1 4 1"},
        {"-l 2 alone is also the upper bound", {"-T", "-l", "2"},
         "\tMin thread = 2 \n\tMax thread = 2 \n\tThroughput test with 2 threads\n| 2 2 2"},
        {"-t alone", {"-t", "3", "-T"}, "\tThroughput test with 3 threads\n| 0 3 3"},
        {"-t 1", {"-t", "1"}, "\tThroughput test with 1 process\n| 0 1 1"},
        {"-+s prints nothing", {"-+s", "-l", "2", "-u", "4"}, "| 2 4 2"},
        {"single stream", {"-s", "64"}, "| 0 0 0"},
    };
    for (const auto& c : cases) {
        run_result outcome = tamrok_test::run_in_child([&] {
            std::vector<char*> argv = {const_cast<char*>("tamrok")};
            for (const std::string& arg : c.args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            // The list ends in a null pointer as in main, and the count passed below leaves it
            // out: -t 1 makes four entries and a count of 3.
            argv.push_back(nullptr);
            // The child inherits getopt's scanning position from the test process. In glibc 0
            // makes it start afresh, where 1 would reset only the index.
            optind = 0;
            process_options(static_cast<int>(argv.size()) - 1, argv.data());
            settle_worker_counts();
            printf("| %lld %lld %lld", mint, maxt, num_child);
        });
        // A body that returns ends its child with status 0, so another status means the options or
        // the counts ended the run early.
        EXPECT_EQ(outcome.exit_status, 0) << c.name;
        EXPECT_EQ(outcome.out, c.out) << c.name;
    }
}

}  // namespace
