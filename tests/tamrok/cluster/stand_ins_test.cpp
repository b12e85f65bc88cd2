// Local worker starts and signals.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "cluster/cluster.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

using tamrok_test::scoped_setting;

// Forks real processes to check the local worker start and the signal helper. Children leave
// through _exit so that they never run the rest of the test program, and the parent reaps them
// with waitpid.
TEST(StartChildProc, ForksALocalWorkerOutsideClusterMode)
{
    long long id = start_child_proc(1, 16, 4096);
    ASSERT_GE(id, 0);
    if (id == 0)
        _exit(42);
    int status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(id), &status, 0), id);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(Kill, SignalsUnlessStoneWallingIsOff)
{
    struct case_t {
        const char* name;
        signed char xflag_value;
        bool killed;
    } cases[] = {{"stone-walling on", 0, true}, {"stone-walling off (-x)", 1, false}};
    for (const auto& c : cases) {
        scoped_setting x(xflag, c.xflag_value);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            pause();
            _exit(0);
        }
        Kill(pid, SIGTERM);
        // Gives a signal time to act, so that a worker still running afterwards was really spared.
        usleep(100000);
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (c.killed) {
            // On a slow machine the signalled worker may not have ended yet, so wait without a
            // time limit.
            if (done == 0)
                done = waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name;
        } else {
            EXPECT_EQ(done, 0) << c.name << ": the worker must still run";
            // Plain kill, because Kill sends nothing under this setting.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
}

}  // namespace
