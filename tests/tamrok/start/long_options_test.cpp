// The long options of the real binary: a "--word" that is none of them is refused before
// anything runs, naming it and the closest long option; an option letter's operand that looks
// like a long option stays the letter's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/exit_status.h"
#include "support/test_support.h"

namespace {

using tamrok_test::run_result;
using tamrok_test::scoped_temp_dir;

// The tests compare standard error whole, so this rebuilds it to the last character, closing
// newline included. A change to the program's wording then needs one edit here instead of one in
// every case.
std::string refusal(const std::string& given, const std::string& meant)
{
    return "tamrok: unknown option '" + given + "'; did you mean '" + meant +
           "'? (tamrok --help lists the long options)\n";
}

// "--result run.json" fell through to the letter parser, ran -r esult and ended with 0.
TEST(UnknownLongOption, IsRefusedBeforeAnythingRunsWithTheClosestNamed)
{
    struct refusal_case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // The first argument of refusal is the word as the message quotes it: for --result=run.json
    // only the part before the equals sign is named. --res begins both --results and
    // --results-format, and the shorter one is offered. --verbose shows that a word which is not
    // the start of any long option still gets a suggestion. In the --progres case valid letter
    // options come first, so a program that acted on them before looking through all the words
    // would fail here.
    const refusal_case cases[] = {
        {"one letter short", {"--result", "run.json", "-i", "0", "-s", "64"}, refusal("--result", "--results")},
        {"with its operand joined", {"-i", "0", "--result=run.json"}, refusal("--result", "--results")},
        {"the start of one", {"--lat", "-i", "0", "-s", "64"}, refusal("--lat", "--latency")},
        {"the start of two: the shorter", {"--res", "x"}, refusal("--res", "--results")},
        {"two letters swapped", {"--hlep"}, refusal("--hlep", "--help")},
        {"a typo inside", {"--results-fromat", "csv"}, refusal("--results-fromat", "--results-format")},
        {"after the letter options", {"-i", "0", "-s", "64", "--progres"}, refusal("--progres", "--progress")},
        {"nothing like ours", {"--verbose", "-i", "0"}, refusal("--verbose", "--version")},
    };
    for (const refusal_case& c : cases) {
        // A new directory for each case means that the entries checked below can only come from
        // this run.
        scoped_temp_dir dir;
        run_result r = tamrok_test::run_tamrok(dir.path(), c.args);
        // The status read next means something only after a normal exit. A failure here leaves the
        // whole test, so the later cases do not run.
        ASSERT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.exit_status, EXIT_UNKNOWN_LONG_OPTION) << c.name;
        EXPECT_EQ(r.out, "") << c.name << ": nothing runs, not even the header";
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_TRUE(dir.entries().empty()) << c.name;
    }
}

// The operand of -f is the letter's, whatever it starts with; "--" ends the long options.
TEST(UnknownLongOption, AnOperandOrAnArgumentAfterDashesIsNotOne)
{
    struct operand_case {
        const char* name;
        std::vector<std::string> args;
    };
    // -i 0 -s 64 -r 4 asks for real work but little of it: 64 KB in records of 4 KB, that is 16
    // records. In -wf the f is the last letter of its group, so its operand is the next argument,
    // just as with -f alone.
    const operand_case cases[] = {
        {"-f's operand", {"-i", "0", "-s", "64", "-r", "4", "-f", "--odd-name"}},
        {"-f's operand, letters grouped", {"-i", "0", "-s", "64", "-r", "4", "-wf", "--odd-name"}},
        {"after --", {"-i", "0", "-s", "64", "-r", "4", "--", "--odd-name"}},
    };
    for (const operand_case& c : cases) {
        scoped_temp_dir dir;
        run_result r = tamrok_test::run_tamrok(dir.path(), c.args);
        ASSERT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.exit_status, EXIT_OK) << c.name << "\n" << r.out;
        // Status 0 alone would not prove that a measurement ran, since --help ends with it as
        // well. The newline on both sides means that the closing message has to be a line of its
        // own.
        EXPECT_NE(r.out.find("\ntamrok test complete.\n"), std::string::npos) << c.name;
    }
}

// The long options' lines of --help: the options both programs have first, then tamrok's own
// (the speed check's window, the engine's, the time limit, --help, --version), each line whole.
TEST(LongOptionHelp, ListsEveryOptionInTableOrder)
{
    scoped_temp_dir dir;
    run_result r = tamrok_test::run_tamrok(dir.path(), {"--help"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, EXIT_OK);
    size_t at = r.out.find("Long options (read before the options above):\n");
    // Without this stop a missing heading would hand npos to substr, which throws
    // std::out_of_range instead of showing the text received.
    ASSERT_NE(at, std::string::npos) << r.out;
    // The comparison runs from the heading to the end of the output, so nothing may follow the
    // --version line. The language joins adjacent literals: a piece such as "fails\n" on its own
    // source line continues the help line before it, and only \n ends a line of the output.
    EXPECT_EQ(
        r.out.substr(at),
        "Long options (read before the options above):\n"
        "           --results FILE  Write every figure, the settings and the host facts to FILE\n"
        "                           (JSON; CSV when FILE ends in .csv); written even when the run "
        "fails\n"
        "           --results-format json|csv  Choose the form of the results file\n"
        "           --latency   Per-operation latency histograms and percentiles in the results "
        "file\n"
        "           --progress  Progress on standard error even when it is not a terminal\n"
        "           --interval LENGTH  Bytes and records per interval of LENGTH (100ms to 60s:\n"
        "                       \"1s\", \"250ms\") in the results file, for every worker; with\n"
        "                       --latency their percentiles too\n"
        "           --repeat N  Run the whole measurement N times (fresh test files each time), "
        "then\n"
        "                       print the median, range and spread of every figure\n"
        "           --repeat-pause SECONDS  Pause between repetitions (default 1), so that the "
        "file\n"
        "                       system's write-back of one settles before the next\n"
        "           --speed-window auto|SIZE  The network speed check's TCP window: the kernel's\n"
        "                       (auto) or SIZE (KB, or with k, m, g); default 64 KB\n"
        "           --engine io_uring|calls  How the write, read and random passes (also the\n"
        "                       throughput workers') move their records: through io_uring with\n"
        "                       --iodepth requests in flight, or one call at a time (calls, the\n"
        "                       default); with io_uring, -I opens the test files with O_DIRECT\n"
        "           --iodepth N  Requests in flight with --engine io_uring (1 to 1024, default 1)\n"
        "           --sqpoll    A kernel thread polls the ring's submission queue\n"
        "           --fixed-files  The test file is registered with the ring\n"
        "           --time-limit S  Every pass and throughput phase stops S seconds (decimals\n"
        "                       allowed) after its start; the passes after a write cut short\n"
        "                       cover what it wrote\n"
        "           --help      This text\n"
        "           --version   Version text and the build's revision\n");
}

}  // namespace
