// A write cut short by the file-size limit, with SIGXFSZ ignored so the write returns the bytes
// it moved: a short, positive write, which has no system error to report. The single-stream
// writer ends the run through the interrupt's clean-up (status 223, its file removed); a worker thread
// ends with the write status, and the driver stops the run with that status (127).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "run/exit_status.h"
#include "support/test_support.h"

namespace {

using tamrok_test::run_program;
using tamrok_test::run_result;
using tamrok_test::scoped_temp_dir;
using tamrok_test::tamrok_bin;

struct limit_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err = "";  // the lines of tamrok's own
};

TEST(FileSizeLimitThreadAndSingleWriter, AShortPositiveWriteEndsTheRunWithoutASystemError)
{
    const limit_case cases[] = {
        {"single_stream_writer", {"-i", "0", "-s", "64", "-r", "4", "-+s"}, EXIT_IO_FAILED,
         "\nError writing block 2, fd= N\n"},
        {"worker_thread", {"-i", "0", "-s", "64", "-r", "4", "-t", "1", "-T", "-+s"}, 127,
         "\nError writing block 2, fd= N\n",
         "Worker 0 (thread) ended during the phase: exit status 127\ntamrok: throughput test stopped\n"},
    };
    for (const limit_case& c : cases) {
        scoped_temp_dir dir;
        // 10 KB: the third 4 KB record gets 2 KB through.
        std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f 10; exec \"$@\"", "limit",
                                         tamrok_bin()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_program(dir.path(), "/bin/bash", args, 60);
        ASSERT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.out;
        // The descriptor number depends on what the test runner left open.
        EXPECT_EQ(std::regex_replace(r.out, std::regex("fd= [0-9]+"), "fd= N"), c.out) << c.name;
        EXPECT_EQ(tamrok_test::without_notes(r.err), c.err) << c.name;
        EXPECT_TRUE(dir.entries().empty()) << c.name << ": files left";
    }
}

}  // namespace
