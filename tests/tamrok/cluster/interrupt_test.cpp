// An interrupted cluster master tells its clients through R_DEATH and signals no process by
// its worker ids, which on a master are client numbers + 1 (1, 2, ...), not process ids.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "cluster/cluster.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"
#include "support/test_support.h"
#include "throughput/throughput.h"

namespace {

// Regression: the interrupt path sent SIGTERM to every childids entry, so a master signalled
// whatever process had the pid of a client number.
TEST(InterruptedMaster, SignalsNoProcessByItsClientNumbers)
{
    pid_t bystander = fork();
    ASSERT_GE(bystander, 0);
    if (bystander == 0) {
        pause();
        _exit(0);
    }
    tamrok_test::run_result outcome = tamrok_test::run_in_child([bystander] {
        distributed = 1;
        master_tamrok = 1;
        trflag = 1;
        silent = 1;
        num_child = 2;
        myid = getpid();
        childids[0] = 1;          // what a master holds for slot 0
        childids[1] = bystander;  // a client number that happens to be a live pid
        signal_handler(SIGINT);
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_SIGNAL_BASE + SIGINT);
    usleep(100000);
    int status = 0;
    EXPECT_EQ(waitpid(bystander, &status, WNOHANG), 0)
        << "the bystander must not be signalled; it ended with " << status;
    kill(bystander, SIGKILL);
    waitpid(bystander, &status, 0);
}

TEST(Kill, NeverSignalsOnAClusterMaster)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pause();
        _exit(0);
    }
    {
        tamrok_test::scoped_setting d(distributed, static_cast<signed char>(1));
        tamrok_test::scoped_setting m(master_tamrok, static_cast<signed char>(1));
        Kill(pid, SIGTERM);
    }
    usleep(100000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

}  // namespace
