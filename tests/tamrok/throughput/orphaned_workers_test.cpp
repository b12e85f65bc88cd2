// Worker processes whose driver is gone: killed with SIGKILL (kill -9, the OOM killer) or sent
// SIGHUP (a closed terminal or ssh session) while its workers wait at the start line (a long
// -d) or are in the middle of their phase. Workers used to be re-parented and poll for ever,
// their files left behind. The test process is the workers' subreaper, so an orphaned worker
// becomes its child and is waited for like one.
#include "throughput_test_support.h"

#include <sys/prctl.h>

namespace {

using tamrok_test::run_result;
using tamrok_test::scoped_temp_dir;

// Waits (bounded) for each worker, which the driver's end handed to this process; true when
// every one has ended.
bool workers_end(const std::vector<pid_t>& workers, double timeout_seconds)
{
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    for (pid_t worker : workers) {
        for (;;) {
            pid_t got = waitpid(worker, nullptr, WNOHANG);
            if (got == worker || (got < 0 && errno == ECHILD && !tamrok_test::process_alive(worker)))
                break;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return true;
}

bool both_files_written(const scoped_temp_dir& dir, long long at_least)
{
    return tamrok_test::file_size(dir.file("tamrok.DUMMY.0")) >= at_least &&
           tamrok_test::file_size(dir.file("tamrok.DUMMY.1")) >= at_least;
}

TEST(OrphanedWorkers, DriverKilledOrHungUpLeavesNoWorkerAndNoFile)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // At the start line: the driver waits 30 s before it releases the first worker. Mid-phase:
    // every record is preceded by 50 ms of compute, so each worker's 1024 records take 51 s.
    const std::vector<std::string> start_line = {"-t", "2", "-d", "30000000", "-i", "0", "-s", "64", "-r", "4"};
    const std::vector<std::string> mid_phase = {"-t", "2", "-J", "50", "-i", "0", "-s", "4m", "-r", "4"};
    struct case_t {
        const char* name;
        int sig;
        const std::vector<std::string>* args;
        long long written;  // bytes each worker file holds before the signal
    } cases[] = {
        {"SIGKILL at the start line", SIGKILL, &start_line, 0},
        {"SIGKILL mid-phase", SIGKILL, &mid_phase, 8192},
        {"SIGHUP at the start line", SIGHUP, &start_line, 0},
        {"SIGHUP mid-phase", SIGHUP, &mid_phase, 8192},
    };
    for (const auto& c : cases) {
        scoped_temp_dir dir;
        tamrok_test::tamrok_run run(dir.path(), *c.args);
        ASSERT_GT(run.pid(), 0) << c.name;
        std::vector<pid_t> workers = tamrok_test::wait_for_children(run.pid(), 2, 30);
        ASSERT_EQ(workers.size(), 2u) << c.name << "\n" << run.output();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!both_files_written(dir, c.written) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(both_files_written(dir, c.written)) << c.name << "\n" << run.output();
        kill(run.pid(), c.sig);
        run_result outcome = run.wait(30);
        ASSERT_FALSE(outcome.timed_out) << c.name;
        if (c.sig == SIGHUP) {
            ASSERT_TRUE(outcome.exited) << c.name;
            EXPECT_EQ(outcome.exit_status, 128 + SIGHUP) << c.name;
            EXPECT_NE(outcome.out.find("\ntamrok: interrupted\n"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(outcome.signal, SIGKILL) << c.name;
        }
        EXPECT_TRUE(workers_end(workers, 10)) << c.name << ": a worker outlived its driver";
        for (pid_t worker : workers) {  // a failing case leaves no process either
            if (kill(worker, SIGKILL) == 0)
                waitpid(worker, nullptr, 0);
        }
        EXPECT_TRUE(dir.entries().empty()) << c.name << ": " << ::testing::PrintToString(dir.entries());
    }
}

}  // namespace
