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
        scoped_temp_dir dir;
        run_result r = tamrok_test::run_tamrok(dir.path(), c.args);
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
        EXPECT_NE(r.out.find("\ntamrok test complete.\n"), std::string::npos) << c.name;
    }
}

}  // namespace
