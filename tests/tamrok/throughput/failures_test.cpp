// Workers that end early must never leave the driver waiting: a worker that cannot open its
// file, one killed before the release and one killed in the middle of a phase all end the run
// with a message naming the slot and how it ended, the worker's own failure status (190 when a
// signal ended it), the reports of the phases already measured, the other workers gone and no
// test file left. An interrupt in the middle of a phase ends every worker and removes the files.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "throughput_test_support.h"

using namespace tamrok_test;

namespace {

constexpr int worker_ended_status = 190;
constexpr int writer_open_status = 125;
constexpr int reader_mismatch_status = 134;

bool all_gone(const std::vector<pid_t>& pids, double timeout_seconds)
{
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    for (;;) {
        bool any = false;
        for (pid_t pid : pids)
            any = any || process_alive(pid);
        if (!any)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool wait_for_text(tamrok_run& run, const std::string& text, double timeout_seconds)
{
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (run.output().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class EndedWorker : public ::testing::TestWithParam<kind_case> {};

// Before: a worker whose open failed never reached the start line and the driver polled its
// slot for ever; then the run ended with 190 instead of the worker's own status.
TEST_P(EndedWorker, DriverNoticesAWorkerThatEndsBeforeItIsReady)
{
    const kind_case& c = GetParam();
    scoped_temp_dir dir;
    std::vector<std::string> args = {"-t", "2", "-s", "64k", "-r", "4k", "-i", "0",
                                     "-F", "w0", "missing/w1"};
    if (c.threads)
        args.push_back("-T");
    run_result r = run_tamrok(dir.path(), args, 30);
    ASSERT_FALSE(r.timed_out) << c.name << ": the driver kept waiting\n" << r.out;
    EXPECT_EQ(r.exit_status, writer_open_status) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("\nCan not open temp file: missing/w1\nopen: No such file or directory\n"),
              std::string::npos)
        << c.name << "\n" << r.out;
    // The driver's own lines, on standard error.
    std::string ended = c.threads
                            ? "Worker 1 \\(thread\\) ended before the release: exit status 125\n"
                            : "Worker 1 \\(process [0-9]+\\) ended before the release: exit "
                              "status 125\n";
    EXPECT_TRUE(std::regex_search(r.err, std::regex(ended + "tamrok: throughput test stopped\n$")))
        << c.name << "\n" << r.err;
    EXPECT_EQ(r.out.find("Children see"), std::string::npos) << c.name;
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{}) << c.name;
}

// A record that no longer matches the pattern ends its reader with 134; the driver ends the
// run with that status instead of summing a phase with a missing worker (before: 190).
TEST_P(EndedWorker, AFailedReaderEndsTheRunWithItsStatus)
{
    const kind_case& c = GetParam();
    scoped_temp_dir dir;
    std::vector<std::string> write = {"-t", "2", "-s", "64k", "-r", "4k", "-i", "0",
                                      "-+n", "-w", "-F", "w0", "w1"};
    run_result written = run_tamrok(dir.path(), write, 30);
    ASSERT_EQ(written.exit_status, 0) << written.out;
    {
        std::fstream file(dir.file("w1"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(8192);
        file.put('\x01');
    }
    // Without stone-walling reader 1 surely reaches the changed record.
    std::vector<std::string> read = {"-t", "2", "-s", "64k", "-r", "4k", "-i", "1",
                                     "-+n", "-x", "-F", "w0", "w1"};
    if (c.threads)
        read.push_back("-T");
    run_result r = run_tamrok(dir.path(), read, 30);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_status, reader_mismatch_status) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("Error in file: Position 8192 \nRecord # 2 Record size 4 kb \n"),
              std::string::npos)
        << c.name << "\n" << r.out;
    std::string who = c.threads ? "\\(thread\\)" : "\\(process [0-9]+\\)";
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("Worker 1 " + who + " ended during the phase: exit status 134\n")))
        << c.name << "\n" << r.err;
    // This run only read the files (an earlier one wrote them): they stay.
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"w0", "w1"})) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, EndedWorker, ::testing::ValuesIn(kinds), kind_name);

// How a worker process is killed: the options that hold the phase long enough, the wait before
// the kill, and when the driver must say the worker ended.
struct killed_case {
    const char* name;
    std::vector<std::string> hold;  // options that keep the workers at that point
    int wait_ms;
    const char* when;  // "before the release" or "during the phase"
};
void PrintTo(const killed_case& c, std::ostream* os)
{
    *os << c.name;
}

const killed_case killed_cases[] = {
    // Each release waits 3 seconds first: all workers are ready, none is released yet.
    {"before_the_release", {"-d", "3000000"}, 500, "before the release"},
    // 100 ms of compute before each of the 16 records: the phase lasts 1.6 seconds.
    {"in_the_middle_of_a_phase", {"-J", "100"}, 600, "during the phase"},
};

class KilledWorker : public ::testing::TestWithParam<killed_case> {};

// Before: a killed worker process left the driver waiting at the start line or summing a
// phase without it.
TEST_P(KilledWorker, EndsTheRun)
{
    const killed_case& c = GetParam();
    scoped_temp_dir dir;
    std::vector<std::string> args = {"-t", "2", "-s", "64k", "-r", "4k", "-i", "0"};
    args.insert(args.end(), c.hold.begin(), c.hold.end());
    args.insert(args.end(), {"-F", "w0", "w1"});
    tamrok_run run(dir.path(), args);
    std::vector<pid_t> workers = wait_for_children(run.pid(), 2, 10);
    ASSERT_EQ(workers.size(), 2u) << c.name << "\n" << run.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
    ASSERT_EQ(kill(workers[1], SIGKILL), 0) << c.name;
    run_result r = run.wait(30);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_status, worker_ended_status) << c.name << "\n" << r.out;
    std::string expected = "Worker 1 (process " + std::to_string(workers[1]) + ") ended " +
                           c.when + ": killed by signal 9 (Killed)\n"
                           "tamrok: throughput test stopped\n";
    EXPECT_NE(r.err.find(expected), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out.find("Children see"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_TRUE(all_gone(workers, 5)) << c.name << ": worker 0 still runs";
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledWorker, ::testing::ValuesIn(killed_cases),
                         [](const ::testing::TestParamInfo<killed_case>& info) {
                             return std::string(info.param.name);
                         });

// A worker that fails in the second measured phase: the run stops there, but the reports of
// -R and -b hold the phases measured before it, and the run ends with the worker's own status.
// Before: the run ended with 190 and printed no report at all.
struct mid_phase_case {
    const char* name;
    bool threads;
    bool kill_rewriter;  // else the stop hook of the write phase spoils worker 1's record 2
    int status;
    const char* failed_row;  // the report row of the phase that failed: never printed
};
void PrintTo(const mid_phase_case& c, std::ostream* os)
{
    *os << c.name;
}

const mid_phase_case mid_phase_cases[] = {
    {"rewriter_process_killed", false, true, worker_ended_status, "\"        Rewrite \""},
    {"reader_process_mismatch", false, false, reader_mismatch_status, "\"           Read \""},
    {"reader_thread_mismatch", true, false, reader_mismatch_status, "\"           Read \""},
};

class MidPhaseFailure : public ::testing::TestWithParam<mid_phase_case> {};

TEST_P(MidPhaseFailure, ReportsTheCompletedPhasesAndEndsWithTheWorkersStatus)
{
    const mid_phase_case& c = GetParam();
    scoped_temp_dir dir;
    scoped_temp_dir hooks;
    std::vector<std::string> args = {"-t", "2", "-s", "64k", "-r", "4k", "-R", "-b", "sheet.xls"};
    if (c.kill_rewriter) {
        // 100 ms of compute before each of the 16 records: the rewrite phase lasts 1.6 seconds.
        args.insert(args.end(), {"-i", "0", "-J", "100"});
    } else {
        // Without the rewrite, and without stone-walling so that reader 1 surely reaches record 2.
        args.insert(args.end(), {"-i", "0", "-i", "1", "-+n", "-x"});
        std::string hook = hooks.file("spoil");
        write_file(hook, "[ \"$1\" = Write ] && printf '\\001' | dd of=w1 bs=1 seek=8192 "
                         "conv=notrunc 2>/dev/null\nexit 0\n");
        std::string stop = "/bin/sh " + hook;
        setenv("IMON_STOP", stop.c_str(), 1);
        setenv("IMON_SYNC", "1", 1);
    }
    if (c.threads)
        args.push_back("-T");
    args.insert(args.end(), {"-F", "w0", "w1"});
    tamrok_run run(dir.path(), args);
    unsetenv("IMON_STOP");
    unsetenv("IMON_SYNC");
    if (c.kill_rewriter) {
        ASSERT_TRUE(wait_for_text(run, "Children see throughput for  2 initial writers", 20))
            << c.name << "\n" << run.output();
        std::vector<pid_t> rewriters = wait_for_children(run.pid(), 2, 10);
        ASSERT_EQ(rewriters.size(), 2u) << c.name << "\n" << run.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ASSERT_EQ(kill(rewriters[1], SIGKILL), 0) << c.name;
    }
    run_result r = run.wait(40);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.out;
    EXPECT_NE(r.err.find("tamrok: throughput test stopped\n"), std::string::npos) << c.name << "\n" << r.err;
    size_t report_at = r.out.rfind("\n\"Throughput report Y-axis is type of test X-axis is number of ");
    ASSERT_NE(report_at, std::string::npos) << c.name << "\n" << r.out;
    std::string report = r.out.substr(report_at);
    EXPECT_TRUE(std::regex_search(report, std::regex("\n\"  Initial write \" +[0-9]+\\.[0-9]{2} \n")))
        << c.name << "\n" << r.out;
    EXPECT_EQ(report.find(c.failed_row), std::string::npos) << c.name << "\n" << r.out;
    std::string sheet = read_file(dir.file("sheet.xls"));
    EXPECT_NE(sheet.find("  Initial write "), std::string::npos) << c.name;
    EXPECT_EQ(sheet.find(std::string(c.failed_row).substr(1, 15)), std::string::npos) << c.name;
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"sheet.xls"}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, MidPhaseFailure, ::testing::ValuesIn(mid_phase_cases),
                         [](const ::testing::TestParamInfo<mid_phase_case>& info) {
                             return std::string(info.param.name);
                         });

class Interrupt : public ::testing::TestWithParam<kind_case> {};

TEST_P(Interrupt, InTheMiddleOfAPhaseEndsEveryWorkerAndRemovesTheFiles)
{
    const kind_case& c = GetParam();
    scoped_temp_dir dir;
    std::vector<std::string> args = {"-t", "2", "-s", "64k", "-r", "4k", "-i", "0",
                                     "-J", "100", "-R", "-F", "w0", "w1"};
    if (c.threads)
        args.push_back("-T");
    tamrok_run run(dir.path(), args);
    std::vector<pid_t> workers;
    if (c.threads) {
        ASSERT_TRUE(wait_for_text(run, "writes a 64 Kbyte file", 10)) << run.output();
    } else {
        workers = wait_for_children(run.pid(), 2, 10);
        ASSERT_EQ(workers.size(), 2u) << run.output();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(file_exists(dir.file("w0")) && file_exists(dir.file("w1")));
    ASSERT_EQ(kill(run.pid(), SIGINT), 0);
    run_result r = run.wait(20);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_status, 128 + SIGINT) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("\ntamrok: interrupted\n\n"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("\"Throughput report Y-axis is type of test X-axis is number of"),
              std::string::npos)
        << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("exiting tamrok\n\n"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_TRUE(all_gone(workers, 5)) << c.name << ": a worker still runs";
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Interrupt, ::testing::ValuesIn(kinds), kind_name);

// Before: an interrupt removed the files of workers 1 and up even when -w asked to keep them.
TEST(InterruptWithKeep, LeavesEveryWorkersFile)
{
    scoped_temp_dir dir;
    tamrok_run run(dir.path(), {"-t", "2", "-s", "64k", "-r", "4k", "-i", "0", "-J", "100", "-w",
                                "-F", "w0", "w1"});
    std::vector<pid_t> workers = wait_for_children(run.pid(), 2, 10);
    ASSERT_EQ(workers.size(), 2u) << run.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(kill(run.pid(), SIGINT), 0);
    run_result r = run.wait(20);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_status, 128 + SIGINT) << r.out;
    EXPECT_TRUE(all_gone(workers, 5)) << "a worker still runs";
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"w0", "w1"}));
}

}  // namespace
