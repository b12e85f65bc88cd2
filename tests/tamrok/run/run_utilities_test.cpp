// The utilities of run control (test-file check, date, saved command line, monitor hooks) and
// the clean-up of signal_handler called directly, each in a forked child.
#include <gtest/gtest.h>

#include "run/run.h"

#include "run/settings.h"
#include "support/test_support.h"
#include "throughput/throughput.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

using tamrok_test::run_result;
using tamrok_test::scoped_temp_dir;

void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

TEST(CheckFilename, OnlyRegularFilesCount)
{
    scoped_temp_dir dir;
    touch(dir.file("regular"));
    ASSERT_EQ(symlink(dir.file("regular").c_str(), dir.file("link").c_str()), 0);
    struct case_ {
        const char* name;
        std::string path;
        int expected;
    } cases[] = {
        {"regular file", dir.file("regular"), 1},
        {"link to a regular file", dir.file("link"), 1},
        {"directory", dir.path(), 0},
        {"missing", dir.file("missing"), 0},
        {"empty name", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_filename(c.path.c_str()), c.expected) << c.name;
    EXPECT_EQ(check_filename(nullptr), 0);
}

// A socket's mode has the 0100000 bit too; testing that bit alone took it for a test file
// and removed it.
TEST(CheckFilename, SocketIsNotATestFile)
{
    scoped_temp_dir dir;
    std::string path = dir.file("sock");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(check_filename(path.c_str()), 0);
    close(fd);
}

TEST(GetDate, CtimeForm)
{
    char buf[26];
    memset(buf, 'z', sizeof buf);
    get_date(buf);
    EXPECT_EQ(strlen(buf), 25u);
    EXPECT_EQ(buf[24], '\n');
    EXPECT_EQ(buf[3], ' ');
    EXPECT_EQ(buf[13], ':');
}

run_result record(const std::vector<std::string>& args, bool quiet)
{
    return tamrok_test::run_in_child([&] {
        silent = quiet ? 1 : 0;
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        record_command_line(static_cast<int>(argv.size()), argv.data());
        printf("[%s]", command_line);
    });
}

TEST(RecordCommandLine, EchoAndSavedText)
{
    run_result outcome = record({"tamrok", "-s", "64"}, false);
    EXPECT_EQ(outcome.out, "\tCommand line used: tamrok -s 64\n[tamrok -s 64 ]");
    outcome = record({"tamrok", "-s", "64"}, true);
    EXPECT_EQ(outcome.out, "[tamrok -s 64 ]");
}

TEST(RecordCommandLine, TooLongKeepsTheArgumentsThatFit)
{
    std::string a(500, 'a'), b(500, 'b'), c(20, 'c');
    // "tamrok " + a + " " + b + " " takes 1009 of 1023 characters; c and its blank do not fit.
    run_result outcome = record({"tamrok", a, b, c, "-w"}, false);
    EXPECT_EQ(outcome.out, "\tCommand line used: tamrok " + a + " " + b + " " + c +
                               "Command line too long to save completely.\n\n[tamrok " + a + " " + b + " ]");
    // Printed even with -+s.
    outcome = record({"tamrok", a, b, c}, true);
    EXPECT_EQ(outcome.out, "Command line too long to save completely.\n[tamrok " + a + " " + b + " ]");
    // Exactly 1023 characters still fit.
    std::string d(1023 - 7 - 1, 'd');
    outcome = record({"tamrok", d}, true);
    EXPECT_EQ(outcome.out, "[tamrok " + d + " ]");
}

run_result with_monitors(const std::vector<std::pair<const char*, std::string>>& environment,
                         const std::function<void()> body)
{
    return tamrok_test::run_in_child([&] {
        unsetenv("IMON_START");
        unsetenv("IMON_STOP");
        unsetenv("IMON_SYNC");
        for (const auto& [name, value] : environment)
            setenv(name, value.c_str(), 1);
        find_external_mon(imon_start, imon_stop);
        body();
    });
}

TEST(Monitors, CommandTextAndForeground)
{
    run_result outcome = with_monitors({{"IMON_START", "echo start"}, {"IMON_STOP", "echo stop"}, {"IMON_SYNC", ""}}, [] {
        start_monitor("Write");
        printf("running\n");
        stop_monitor("Write");
    });
    EXPECT_EQ(outcome.out, "start Write\nrunning\nstop Write\n");
}

TEST(Monitors, WithoutSyncTheMonitorRunsInTheBackground)
{
    run_result outcome = with_monitors({{"IMON_START", "sh -c 'sleep 0.3; echo monitor'"}}, [] {
        start_monitor("Write");
        printf("not waiting\n");
    });
    EXPECT_EQ(outcome.out, "not waiting\nmonitor\n");
    outcome = with_monitors({{"IMON_START", "sh -c 'sleep 0.3; echo monitor'"}, {"IMON_SYNC", "1"}}, [] {
        start_monitor("Write");
        printf("waited\n");
    });
    EXPECT_EQ(outcome.out, "monitor\nwaited\n");
}

TEST(Monitors, NoHookSetRunsNothing)
{
    run_result outcome = with_monitors({}, [] {
        start_monitor("Write");
        stop_monitor("Write");
        printf("[%s][%s] %d", imon_start, imon_stop, imon_sync);
    });
    EXPECT_EQ(outcome.out, "[][] 0");
}

// A command that did not fit the 256-byte buffer used to be cut off and run anyway.
TEST(Monitors, CommandThatDoesNotFitIsNotRunAndSaidOnce)
{
    const std::string notice =
        "tamrok: a monitor command (IMON_START or IMON_STOP and the phase name) does not fit in 255 bytes; it is not "
        "run\n";
    // "echo " + 244 characters + " Write" is 255 characters: it fits and runs.
    std::string fits = "echo " + std::string(244, 'x');
    run_result outcome = with_monitors({{"IMON_START", fits}, {"IMON_SYNC", "1"}}, [] { start_monitor("Write"); });
    EXPECT_EQ(outcome.out, std::string(244, 'x') + " Write\n");

    outcome = with_monitors({{"IMON_START", fits + "xx"}, {"IMON_STOP", "echo stopped"}, {"IMON_SYNC", "1"}}, [] {
        start_monitor("Write");
        start_monitor("Read");
        stop_monitor("Write");
    });
    EXPECT_EQ(outcome.out, "stopped Write\n");
    EXPECT_EQ(outcome.err, notice);

    // A value longer than the buffer itself.
    outcome = with_monitors({{"IMON_START", "echo " + std::string(400, 'y')}, {"IMON_STOP", std::string(300, 'z')}},
                            [] {
                                start_monitor("Write");
                                stop_monitor("Write");
                                printf("[%s][%s]", imon_start, imon_stop);
                            });
    EXPECT_EQ(outcome.out, "[][]");
    EXPECT_EQ(outcome.err, notice);
}

// A note made while a result row is being printed, with standard output and standard error
// one file: the row stays whole and the note starts on a line of its own after it. Before, the
// note landed inside the row ("... 1tamrok: note: ..."). Apart, the two streams keep the note
// at once.
TEST(OwnLines, ANoteNeverBreaksTheRowBeingPrinted)
{
    struct stream_case {
        const char* name;
        bool shared;
        const char* out;
        const char* err;
    };
    const stream_case cases[] = {
        {"one file", true, "  4  596925  3475237\ntamrok: note: n\n  8  1\n", ""},
        {"two files", false, "  4  596925  3475237\n  8  1\n", "tamrok: note: n\n"},
    };
    for (const auto& c : cases) {
        run_result outcome = tamrok_test::run_in_child([&] {
            if (c.shared) dup2(1, 2);
            watch_standard_output();
            printf("  4  596925");
            print_own_line_after_output_line("tamrok: note: n\n");
            printf("  3475237\n");
            printf("  8  1\n");
        });
        EXPECT_EQ(outcome.exit_status, 0) << c.name;
        EXPECT_EQ(outcome.out, c.out) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
    }
}

TEST(SignalHandler, RemovesTheTestFilesAndExitsWith128PlusTheSignal)
{
    scoped_temp_dir dir;
    touch(dir.file("file"));
    touch(dir.file("file.DUMMY"));
    touch(dir.file("worker1"));
    touch(dir.file("worker2"));
    touch(dir.file("worker3"));  // beyond num_child: not ours
    run_result outcome = tamrok_test::run_in_child([&] {
        myid = getpid();
        snprintf(filename, sizeof filename, "%s", dir.file("file").c_str());
        snprintf(dummyfile[0], sizeof dummyfile[0], "%s", dir.file("file.DUMMY").c_str());
        dummyfile_ours = true;  // named as worker 0's file by a throughput run
        for (int slot = 1; slot <= 3; slot++)
            snprintf(dummyfile[slot], sizeof dummyfile[slot], "%s", dir.file("worker" + std::to_string(slot)).c_str());
        num_child = 3;
        note_test_file_written();  // this run wrote them
        note_worker_files_written();
        signal_handler(SIGINT);
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, 128 + SIGINT);
    EXPECT_EQ(outcome.out, "\ntamrok: interrupted\n\nexiting tamrok\n\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"worker3"});
}

// Before: an interrupted single-stream run removed "<test file>.DUMMY", which no single-stream
// run makes: a file of that name is the user's.
TEST(SignalHandler, LeavesAUsersDummyFile)
{
    scoped_temp_dir dir;
    touch(dir.file("file"));
    touch(dir.file("file.DUMMY"));
    run_result outcome = tamrok_test::run_in_child([&] {
        myid = getpid();
        snprintf(filename, sizeof filename, "%s", dir.file("file").c_str());
        snprintf(dummyfile[0], sizeof dummyfile[0], "%s", dir.file("file.DUMMY").c_str());
        note_test_file_written();
        signal_handler(SIGINT);
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, 128 + SIGINT);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"file.DUMMY"});
}

TEST(SignalHandler, KeepsFilesWithMinusWAndIsQuietWithMinusPlusS)
{
    scoped_temp_dir dir;
    touch(dir.file("file"));
    touch(dir.file("file.DUMMY"));
    touch(dir.file("worker1"));
    run_result outcome = tamrok_test::run_in_child([&] {
        myid = getpid();
        silent = 1;
        no_unlink = 1;
        res_prob = 1;
        rec_prob = 8192;
        snprintf(filename, sizeof filename, "%s", dir.file("file").c_str());
        snprintf(dummyfile[0], sizeof dummyfile[0], "%s", dir.file("file.DUMMY").c_str());
        snprintf(dummyfile[1], sizeof dummyfile[1], "%s", dir.file("worker1").c_str());
        num_child = 2;
        signal_handler(SIGHUP);
    });
    EXPECT_EQ(outcome.exit_status, 128 + SIGHUP);
    EXPECT_EQ(outcome.out,
              "Timer resolution is poor. Some small transfers may have \n"
              "reported inaccurate results. Sizes 8 Kbytes and below.\n");
    // -w keeps the worker files as well.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"file", "file.DUMMY", "worker1"}));
}

TEST(SignalHandler, AWorkerProcessLeavesTheCleanUpToTheMainProcess)
{
    scoped_temp_dir dir;
    touch(dir.file("file"));
    run_result outcome = tamrok_test::run_in_child([&] {
        myid = getpid() + 1;
        snprintf(filename, sizeof filename, "%s", dir.file("file").c_str());
        signal_handler(SIGTERM);
    });
    EXPECT_EQ(outcome.exit_status, 128 + SIGTERM);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(tamrok_test::file_exists(dir.file("file")));
}

TEST(SignalHandler, StopsTheWorkerProcesses)
{
    pid_t worker = fork();
    if (worker == 0) {
        pause();
        _exit(0);
    }
    run_result outcome = tamrok_test::run_in_child([&] {
        myid = getpid();
        silent = 1;
        trflag = 1;
        num_child = 1;
        childids[0] = worker;
        signal_handler(SIGINT);
    });
    EXPECT_EQ(outcome.exit_status, 128 + SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(worker, &status, 0), worker);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Slots whose worker was never started hold 0, and kill(0, SIGTERM) signalled the whole
// process group, the interrupted run itself and whatever started it included.
TEST(SignalHandler, UnstartedWorkerSlotsAreNotSignalled)
{
    run_result outcome = tamrok_test::run_in_child([] {
        setpgid(0, 0);  // a regression then only hits this child
        myid = getpid();
        silent = 1;
        trflag = 1;
        num_child = 4;
        for (long long& id : childids)
            id = 0;
        signal_handler(SIGINT);
    });
    EXPECT_TRUE(outcome.exited) << "the handler signalled its own process group";
    EXPECT_EQ(outcome.exit_status, 128 + SIGINT);
}

}  // namespace
