// The real binary in a scratch directory: the usage line, the help and version texts, the
// header of a run, -+s, the start-up checks in their order, refusals of operands that do not
// fit, an interrupted run, and the typical single run. Exact text, exact status, and the
// files left behind.
#include <gtest/gtest.h>

#include "run/exit_status.h"
#include "run/settings.h"
#include "support/test_support.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using tamrok_test::run_result;
using tamrok_test::run_tamrok;
using tamrok_test::scoped_temp_dir;
using tamrok_test::split_lines;

// The echo of the command line as the run prints it: the binary and every argument as typed.
std::string command_line_echo(const std::vector<std::string>& args)
{
    // Arguments are joined with one space and no quoting, so this matches the run only if it
    // prints its own path in the same form as tamrok_bin() returns it.
    std::string line = std::string("\tCommand line used: ") + tamrok_test::tamrok_bin();
    for (const std::string& arg : args)
        line += " " + arg;
    return line + "\n";
}

// The width comes from the pointer size of the test program, for example 8 * 8 = 64, so the tests
// and the binary must be built for the same width. The text starts with two tabs, as in the run
// header; the version text has one less.
std::string compiled_for()
{
    return "\t\tCompiled for " + std::to_string(sizeof(void*) * 8) + " bit mode.\n";
}

// The eleven fixed header entries, as printed (the date line is checked by its form).
void expect_fixed_header(const std::vector<std::string>& lines, const std::string& what)
{
    // Guards the indexes up to 14 used below. A failure here returns from this helper only, not
    // from the calling test, so callers must not assume afterwards that 15 lines exist.
    ASSERT_GE(lines.size(), 15u) << what;
    EXPECT_EQ(lines[0], "\tTamrok: Performance Test of File I/O\n") << what;
    EXPECT_EQ(lines[1], "\t        Version $Revision: 3.343 $\n") << what;
    EXPECT_EQ(lines[2], compiled_for()) << what;
    EXPECT_EQ(lines[3], "\t\tBuild: linux \n") << what;
    EXPECT_EQ(lines[4], "\n") << what;
    // Only the leading tab is compared, so the wording of these lines can change freely. On an
    // empty line substr gives an empty string, which fails the comparison without throwing.
    for (int i = 5; i <= 11; i++)
        EXPECT_EQ(lines[i].substr(0, 1), "\t") << what << " author line " << i;
    EXPECT_NE(lines[5].find("the tamrok developers"), std::string::npos) << what;
    EXPECT_EQ(lines[12], "\n") << what;
    // A search from the end that may start only at position 0 is a prefix test: it gives 0 on a
    // match and npos otherwise.
    EXPECT_EQ(lines[13].rfind("\tRun began: ", 0), 0u) << what;
    // The date changes with each run but its length does not, because a one-digit day is padded to
    // two places. Comparing with a sample date of the same form catches a missing newline or
    // another date format.
    EXPECT_EQ(lines[13].size(), std::string("\tRun began: Thu Jan  1 00:00:00 1970\n").size()) << what;
    EXPECT_EQ(lines[14], "\n") << what;
}

// A run without arguments counts as success, prints no header and must not create a file.
TEST(RunEndToEnd, NoArgumentsPrintsOnlyTheUsageLine)
{
    scoped_temp_dir dir;
    run_result outcome = run_tamrok(dir.path(), {});
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_OK);
    EXPECT_EQ(outcome.out, "\tUsage: For usage information type tamrok -h \n");
    EXPECT_TRUE(dir.entries().empty());
}

TEST(RunEndToEnd, HelpWithAndWithoutSilent)
{
    scoped_temp_dir dir;
    run_result outcome = run_tamrok(dir.path(), {"-h"});
    EXPECT_EQ(outcome.exit_status, EXIT_OK);
    std::vector<std::string> lines = split_lines(outcome.out, true);
    // The last line is read by index 106 below, so a shorter text has to stop the test here.
    ASSERT_EQ(lines.size(), 107u);
    EXPECT_EQ(outcome.out.substr(0, 19), "tamrok: help mode\n\n");
    EXPECT_EQ(lines[2], "    Usage: tamrok [-s filesize_Kb] [-r record_size_Kb] [-f [path]filename] [-h]\n");
    EXPECT_EQ(lines[106], "           -+P Service     Service  of the PIT server.\n");

    // Options take effect from left to right: -+s in front silences the help that follows, while
    // the reverse order further down still prints all 107 lines.
    outcome = run_tamrok(dir.path(), {"-+s", "-h"});
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_OK);
    EXPECT_EQ(outcome.out, "");

    // -h ends the run before a later -+s is read.
    outcome = run_tamrok(dir.path(), {"-h", "-+s"});
    EXPECT_EQ(split_lines(outcome.out, true).size(), 107u);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(RunEndToEnd, VersionText)
{
    scoped_temp_dir dir;
    run_result outcome = run_tamrok(dir.path(), {"-v"});
    EXPECT_EQ(outcome.exit_status, EXIT_OK);
    std::vector<std::string> lines = split_lines(outcome.out, true);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "       'Tamrok' Filesystem Benchmark Program\n");
    EXPECT_EQ(lines[1], " \n");
    EXPECT_EQ(lines[2], "        Version $Revision: 3.343 $\n");
    // The header line without its first tab: the version text indents it by one tab instead of
    // two.
    EXPECT_EQ(lines[3], compiled_for().substr(1));
    EXPECT_EQ(lines[4], " \n");
}

// A run that ends at the async check: everything up to the checks is printed, nothing is
// written to disk.
TEST(RunEndToEnd, HeaderOptionLinesAndCommandLineBeforeTheChecks)
{
    scoped_temp_dir dir;
    std::string file = dir.file("file");
    // The async option -H 1 is what ends this run, with EXIT_NO_ASYNC after the header and option
    // lines are out. The operands would otherwise make a valid write and read run on the file.
    std::vector<std::string> args = {"-H", "1", "-s", "1024", "-r", "64", "-i", "0", "-i", "1", "-O", "-f", file};
    run_result outcome = run_tamrok(dir.path(), args);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_NO_ASYNC);
    std::vector<std::string> lines = split_lines(outcome.out, true);
    expect_fixed_header(lines, "async run");
    // The header check may have failed on fewer than 15 lines and still returned here. Clamping
    // the start to the line count keeps the iterator within the vector, and the comparison then
    // fails on an empty list.
    std::vector<std::string> rest(lines.begin() + std::min<size_t>(15, lines.size()), lines.end());
    // The option lines follow the typed order, -H, -s, -r, -O, and the -i options print none. The
    // command line comes after them, and the check's message comes last. With -O there is no
    // Kbytes/sec line, which the runs without it print after the command line.
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "\tPOSIX async I/O (with bcopy). Depth 1\n",
                        "\tFile size set to 1024 KB\n",
                        "\tRecord Size 64 KB\n",
                        "\tOPS Mode. Output is in operations per second.\n",
                        command_line_echo(args),
                        "\n",
                        "\tSorry ... This version does not support async I/O\n",
                    }));
    EXPECT_TRUE(dir.entries().empty());
}

// The option parser reorders the argument vector in place when an argument is not an option;
// the echoed command line must still read as typed.
TEST(RunEndToEnd, RegressionCommandLineEchoKeepsTheTypedOrder)
{
    scoped_temp_dir dir;
    struct echo_case {
        const char* name;
        std::vector<std::string> args;
        const char* option_line;
    };
    // The stray word prints no line of its own, so the echo is where its position shows. The
    // second row puts it before an option whose value is a separate argument, where reordering
    // could part the two.
    const echo_case cases[] = {
        {"stray argument between options", {"-s", "64", "stray", "-H", "1"}, "\tFile size set to 64 KB\n"},
        {"stray argument before a plus option and its value",
         {"stray", "-+p", "50", "-H", "1"},
         "\tPercent read in mix test is 50\n"},
    };
    for (const auto& c : cases) {
        run_result outcome = run_tamrok(dir.path(), c.args);
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, EXIT_NO_ASYNC) << c.name;
        std::vector<std::string> lines = split_lines(outcome.out, true);
        std::vector<std::string> rest(lines.begin() + std::min<size_t>(15, lines.size()), lines.end());
        // Here -H is typed last, so its line follows the one from the other option, and the echo
        // must show the arguments as the row lists them.
        EXPECT_EQ(rest, (std::vector<std::string>{
                            c.option_line,
                            "\tPOSIX async I/O (with bcopy). Depth 1\n",
                            command_line_echo(c.args),
                            "\tOutput is in Kbytes/sec\n",
                            "\n",
                            "\tSorry ... This version does not support async I/O\n",
                        }))
            << c.name;
        EXPECT_TRUE(dir.entries().empty()) << c.name;
    }
}

// With -+s there is no header, so the whole output can be compared with the message alone. The
// rows without -+s end while the options are still being read, and the exact comparison shows that
// no header has been printed by then.
TEST(RunEndToEnd, StartUpChecksWithTheirStatuses)
{
    scoped_temp_dir dir;
    std::string one_client = dir.file("clients");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first run reads it. One line means one client, so the row with -t 2 asks for
    // one worker too many.
    std::ofstream(one_client) << "localhost " << dir.path() << " /usr/bin/tamrok\n";
    struct case_ {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err = "";  // the lines of tamrok's own
    } cases[] = {
        {"more workers than cluster clients", {"-+s", "-+m", one_client, "-t", "2"}, EXIT_TOO_FEW_CLIENTS,
         "You can not specify more threads/processes than you have in the client file list"},
        {"-+m without a worker count", {"-+s", "-+m", one_client}, EXIT_CLUSTER_WITHOUT_WORKERS,
         "", "invalid options: cluster mode (-+m) needs a worker count: -t, -l or -u\n"},
        {"minimum record above maximum", {"-+s", "-y", "64", "-q", "4"}, EXIT_REC_ABOVE_MAX,
         "Error: minimum record size 64 KB is greater than maximum record size 4 KB\n "},
        {"record longer than the file, refused before any file is made", {"-+s", "-s", "4", "-r", "8"},
         EXIT_REC_ABOVE_MAX, "Error: record length 8192 is greater than filesize 4 KB\n "},
        {"record longer than each worker's file", {"-+s", "-t", "2", "-r", "1m"}, EXIT_REC_ABOVE_MAX,
         "Error: record length 1048576 is greater than filesize 512 KB\n "},
        {"two -s values switch the sweep on, refused with -t", {"-+s", "-s", "64", "-s", "128", "-t", "2"},
         EXIT_BAD_COMBINATION, "\n\tCan not mix throughput mode and auto-mode flags.\n"},
        {"two -r values too", {"-+s", "-r", "4", "-r", "8", "-t", "2"}, EXIT_BAD_COMBINATION,
         "\n\tCan not mix throughput mode and auto-mode flags.\n"},
        {"microseconds in throughput mode", {"-+s", "-t", "2", "-N"}, EXIT_BAD_COMBINATION,
         "\n\tMicrosecond mode not supported in throughput mode.\n"},
        {"-k with mmap", {"-+s", "-k", "2", "-B"}, EXIT_ASYNC_WITH_MMAP, "\n\tSorry ... Only mmap or async but not both\n"},
        {"-+E without -i", {"-+s", "-+E"}, EXIT_NO_ASYNC, "You must specify which tests ( -i # ) when using -+E"},
        {"-+E with the write test", {"-+s", "-+E", "-i", "0", "-f", "x"}, EXIT_READ_ONLY_MISUSE,
         "You must disable any test that writes when using -+E"},
        {"-+E without a file name", {"-+s", "-+E", "-i", "1"}, EXIT_READ_ONLY_MISUSE,
         "You must use -f or -F when using -+E"},
        {"diagnostic pattern with dedup", {"-+s", "-+w", "10", "-+d", "-i", "0"}, EXIT_READ_ONLY_MISUSE,
         "\n\tCan not do both -+d and -+w"},
        {"-i above 8", {"-i", "10"}, EXIT_PREAD_TEST, "\tPread tests not available on this operating system."},
        {"unsupported plus option", {"-+r"}, EXIT_UNSUPPORTED_PLUS, "Unsupported Plus option -> r <-\n"},
        {"plus option at the end of the line", {"-+p"}, EXIT_PLUS_OPERAND, "-+p takes an operand !!"},
        {"-f name too long", {"-f", std::string(994, 'f')}, EXIT_OPERAND_TOO_LONG,
         "", "invalid options: the operand of -f is longer than 993 characters\n"},
        {"101 -t values", {}, EXIT_TOO_MANY_VALUES, "", "invalid options: at most 100 -t values can be given\n"},
    };
    // The rows are taken by non-const reference because one of them gets its arguments inside the
    // loop.
    for (auto& c : cases) {
        // The row for too many values is recognised by its expected status. The loop includes its
        // upper bound: with the limit of 100 named in the message, i runs from 0 to 100 and adds
        // 101 pairs of -t and 1, one more than allowed.
        if (c.status == EXIT_TOO_MANY_VALUES)
            for (int i = 0; i <= RANGE_ENTRIES; i++)
                c.args.insert(c.args.end(), {"-t", "1"});
        run_result outcome = run_tamrok(dir.path(), c.args);
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, c.status) << c.name;
        EXPECT_EQ(outcome.out, c.out) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
    }
    // Checked once after all the rows: none of the refused runs may have left a test file beside
    // the client list.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clients"});
}

// Before: every run without -w removed "<test file>.DUMMY", even one the user had before the
// run; no run makes a file of that name unless a throughput run names its worker 0 so.
TEST(RunEndToEnd, RegressionAUsersDummyFileSurvivesARunOnItsTestFile)
{
    struct dummy_case {
        const char* name;
        std::vector<std::string> args;
    };
    // One row for each kind of run, since each could clean up in its own way. The file name t is
    // relative, so it lands in the run's scratch directory next to t.DUMMY.
    const dummy_case cases[] = {
        {"single run", {"-i", "0", "-s", "64", "-r", "4", "-f", "t"}},
        {"sweep", {"-a", "-i", "0", "-n", "64", "-g", "64", "-y", "4", "-q", "8", "-f", "t"}},
        {"throughput run", {"-t", "1", "-i", "0", "-+n", "-s", "64", "-r", "4", "-F", "t"}},
    };
    for (const dummy_case& c : cases) {
        // A new directory for each row, so that a file left by one kind of run cannot show up in
        // the listing of the next.
        scoped_temp_dir dir;
        tamrok_test::write_file(dir.file("t.DUMMY"), "the user's\n");
        run_result outcome = run_tamrok(dir.path(), c.args);
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, EXIT_OK) << c.name << "\n" << outcome.out;
        // The listing shows that the run removed its own file and kept the user's. The content is
        // compared as well, because a file that was overwritten or recreated would still have the
        // right name.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.DUMMY"}) << c.name;
        EXPECT_EQ(tamrok_test::read_file(dir.file("t.DUMMY")), "the user's\n") << c.name;
    }
}

TEST(RunEndToEnd, SilentRunPrintsNoHeaderResolutionOrCompletionLines)
{
    scoped_temp_dir dir;
    // This run completes a real write test, so output is still allowed. The test looks for texts
    // that must be absent and does not demand an empty output.
    run_result outcome = run_tamrok(dir.path(), {"-+s", "-i", "0", "-s", "64", "-r", "4", "-f", dir.file("f")});
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_OK);
    for (const char* text : {"Tamrok: Performance Test", "Command line used", "Output is in", "Time Resolution",
                             "Processor cache", "File stride", "tamrok test complete."})
        EXPECT_EQ(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
    EXPECT_TRUE(dir.entries().empty());
}

TEST(RunEndToEnd, CommandLineTooLongIsReportedEvenWhenSilent)
{
    scoped_temp_dir dir;
    // Two operands of 600 characters make the line too long in total, and -H 1 then ends the run
    // at the async check. The warning must come out in spite of -+s, and it does not change the
    // status.
    run_result outcome = run_tamrok(dir.path(), {"-+s", "-H", "1", "-U", std::string(600, 'u'), "-b",
                                              std::string(600, 'b')});
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_NO_ASYNC);
    EXPECT_EQ(outcome.out,
              "Command line too long to save completely.\n\n\tSorry ... This version does not support async I/O\n");
}

TEST(RunEndToEnd, InterruptRemovesTheTestFileAndExitsWith128PlusTheSignal)
{
    // Each signal gets its own directory and run. On Linux SIGINT is 2, SIGTERM 15 and SIGHUP 1,
    // so the expected statuses are 130, 143 and 129.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        scoped_temp_dir dir;
        std::string file = dir.file("f");
        // The size is chosen to keep the write pass busy: 200 MB in records of 4 KB is 51200
        // writes, which leaves time for the signal to arrive before the run completes. A much
        // smaller file could be finished first.
        tamrok_test::tamrok_run run(dir.path(), {"-s", "200m", "-r", "4", "-i", "0", "-f", file});
        // This must stop the test before the kill below: a pid of 0 would signal the test's own
        // process group, and -1 every process it may signal.
        ASSERT_GT(run.pid(), 0);
        // Data in the file: the first pass is writing (the empty file the preparation makes is
        // removed again before the pass).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The short sleep catches the write pass early, and the deadline keeps a run that never
        // writes from hanging the test.
        while (tamrok_test::file_size(file) <= 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Not an ASSERT: even if no data appeared, the test has to go on to the signal and the
        // wait, so the running child is ended and collected.
        EXPECT_GT(tamrok_test::file_size(file), 0) << "the test file never appeared";
        kill(run.pid(), sig);
        run_result outcome = run.wait();
        // The run must catch the signal and exit by itself. Death by the signal's default action
        // would leave no exit status, and the test file would remain.
        ASSERT_TRUE(outcome.exited) << strsignal(sig);
        EXPECT_EQ(outcome.exit_status, EXIT_SIGNAL_BASE + sig) << strsignal(sig);
        EXPECT_NE(outcome.out.find("\ntamrok: interrupted\n\nexiting tamrok\n\n"), std::string::npos)
            << strsignal(sig) << "\n" << outcome.out;
        EXPECT_EQ(outcome.out.find("tamrok test complete."), std::string::npos) << strsignal(sig);
        EXPECT_TRUE(dir.entries().empty()) << strsignal(sig);
    }
}

// Line by line, a whole successful run: fixed header, option lines, echo, settings, titles, one
// result row and the closing line.
TEST(RunEndToEnd, TypicalSingleRun)
{
    scoped_temp_dir dir;
    std::string file = dir.file("file");
    std::vector<std::string> args = {"-i", "0", "-i", "1", "-s", "1024", "-r", "64", "-f", file};
    run_result outcome = run_tamrok(dir.path(), args);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_OK);
    std::vector<std::string> lines = split_lines(outcome.out, true);
    expect_fixed_header(lines, "typical run");
    // Makes the indexes up to 27 valid and also fixes the number of lines, so an extra message
    // anywhere in the output fails here.
    ASSERT_EQ(lines.size(), 28u) << outcome.out;
    EXPECT_EQ(lines[15], "\tFile size set to 1024 KB\n");
    EXPECT_EQ(lines[16], "\tRecord Size 64 KB\n");
    EXPECT_EQ(lines[17], command_line_echo(args));
    EXPECT_EQ(lines[18], "\tOutput is in Kbytes/sec\n");
    // The resolution differs between machines, so only the start of the line is compared.
    EXPECT_EQ(lines[19].rfind("\tTime Resolution = ", 0), 0u) << lines[19];
    EXPECT_EQ(lines[20], "\tProcessor cache size set to 1024 Kbytes.\n");
    EXPECT_EQ(lines[21], "\tProcessor cache line size set to 32 bytes.\n");
    EXPECT_EQ(lines[22], "\tFile stride size set to 17 * record size.\n");
    // lines 23, 24: column titles; 25: the result row.
    EXPECT_NE(lines[24].find("reclen"), std::string::npos) << lines[24];
    // The file size stands right-aligned in 16 columns and the record size in 8, both in KB. The
    // speeds after them vary with each run and are left out of the comparison.
    EXPECT_EQ(lines[25].rfind("            1024      64", 0), 0u) << lines[25];
    EXPECT_EQ(lines[26], "\n");
    EXPECT_EQ(lines[27], "tamrok test complete.\n");
    EXPECT_TRUE(dir.entries().empty()) << "the test file is removed";
}

}  // namespace
