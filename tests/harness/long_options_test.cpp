// The long-option table read for a made-up program "fake": the shared rows and its own, the
// operand after '=' or in the next argument, letter operands left alone, the refusals with the
// program's statuses and texts, the closest option named, and the lines after the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/long_options.h"

namespace {

// A refusal as the fake program ends with it: thrown, so the test goes on.
struct refused {
    int status;
    std::string line;
};

// The options' values land in these globals: the rows' lambdas capture nothing and the table below
// holds plain addresses. They outlive a test, so SetUp resets them before each one.
std::string results_name;
int csv = 0;
signed char latency = 0;
int progress = 0;
int repeat_count = 0;
double repeat_pause = 1;
std::string depth;  // the program's own operand option
bool wide = false;  // the program's own flag

void store_results_name(const char* name)
{
    results_name = name;
}

void say_and_end(int status, const char* line)
{
    throw refused{status, line};
}

// -f takes an operand, as the letter parser would have it.
int last_operand_index(int argc, char** argv, int index)
{
    // An -f that is the last argument has no operand, so its own index comes back instead of one
    // past the arguments.
    return strcmp(argv[index], "-f") == 0 && index + 1 < argc ? index + 1 : index;
}

const long_option own_rows[] = {
    {"--depth", long_option_kind::operand, [](const char* text, bool) { depth = text; },
     "  --depth N  how deep\n"},
    {"--wide", long_option_kind::flag, [](const char*, bool) { wide = true; }, "  --wide  wide\n"},
};

const char* const shared_lines[] = {"  shared lines"};

// The three statuses are told apart by the refusal cases below: 7 for an unknown option, 8 for an
// operand left out, 9 for an operand that is not accepted.
const long_option_program fake = {
    .name = "fake",
    .shared = {store_results_name, &csv, flag_of(latency), flag_of(progress), &repeat_count,
               &repeat_pause},
    .shared_help = shared_lines,
    .options = own_rows,
    .refusals = {7, 8, 9, say_and_end},
    .last_operand_index = last_operand_index,
};

struct long_options_test : testing::Test {
    void SetUp() override
    {
        results_name.clear();
        depth.clear();
        csv = latency = progress = repeat_count = 0;
        repeat_pause = 1;
        wide = false;
    }
    // What is left for the letter parser.
    std::vector<std::string> take(std::vector<std::string> args)
    {
        // The pointers lead into the strings of args, which is taken by value and lives until the
        // return, so the reader may move or change them without touching the caller's list.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int kept = take_long_options(fake, static_cast<int>(args.size()), argv.data());
        // The list must still end with a null pointer after the long options are taken out, as a
        // letter parser may rely on argv[argc] being null.
        EXPECT_EQ(argv[kept], nullptr);
        return std::vector<std::string>(argv.begin(), argv.begin() + kept);
    }
    refused refusal(std::vector<std::string> args)
    {
        // Only a throw counts as a refusal. If take returns, the failure is recorded without
        // stopping the test, and the empty refused then fails the comparisons as well.
        try {
            take(args);
        } catch (const refused& r) {
            return r;
        }
        ADD_FAILURE() << "not refused: " << args.back();
        return {};
    }
};

TEST_F(long_options_test, OptionsAreTakenOutAndTheLetterOptionsStayInOrder)
{
    // -f claims the following --wide, so that word stays and the flag is not set. The bare -- ends
    // the long options and stays itself, which leaves the last --depth and its x untouched and
    // depth at "3" from the joined form.
    std::vector<std::string> kept =
        take({"fake", "-a", "--results", "r.json", "-f", "--wide", "--depth=3", "--repeat", "4",
              "--latency", "--progress", "--repeat-pause=0.5", "--", "--depth", "x"});
    EXPECT_EQ(kept, (std::vector<std::string>{"fake", "-a", "-f", "--wide", "--", "--depth", "x"}));
    EXPECT_EQ(results_name, "r.json");
    EXPECT_EQ(depth, "3");
    EXPECT_FALSE(wide) << "the operand of -f is never a long option";
    EXPECT_EQ(repeat_count, 4);
    EXPECT_EQ(repeat_pause, 0.5);
    EXPECT_EQ(latency, 1);
    EXPECT_EQ(progress, 1);
    EXPECT_TRUE(long_option_given("--depth"));
    EXPECT_FALSE(long_option_given("--results-format"));
}

TEST_F(long_options_test, RefusalsCarryTheProgramsStatusesAndTexts)
{
    // --wide=1 is refused as unknown because a flag takes no operand, and the closest name is then
    // the flag itself. --rep begins both --repeat and --repeat-pause, and the shorter is named.
    // For --results, a separate operand that starts with '-' is taken for an option, not for the
    // file name.
    struct refusal_case {
        std::vector<std::string> args;
        int status;
        const char* line;
    } cases[] = {
        {{"fake", "--reslts", "x"},
         7,
         "fake: unknown option '--reslts'; did you mean '--results'? (fake --help lists the long "
         "options)\n"},
        {{"fake", "--wide=1"},
         7,
         "fake: unknown option '--wide'; did you mean '--wide'? (fake --help lists the long "
         "options)\n"},
        {{"fake", "--rep"},
         7,
         "fake: unknown option '--rep'; did you mean '--repeat'? (fake --help lists the long "
         "options)\n"},
        {{"fake", "--dept"},
         7,
         "fake: unknown option '--dept'; did you mean '--depth'? (fake --help lists the long "
         "options)\n"},
        {{"fake", "--depth"}, 8, "fake: option '--depth' needs an operand\n"},
        {{"fake", "--repeat", "0"}, 9, "fake: --repeat takes a count from 1 to 1000000, not '0'\n"},
        {{"fake", "--repeat=+3"}, 9, "fake: --repeat takes a count from 1 to 1000000, not '+3'\n"},
        {{"fake", "--repeat-pause", "-1"},
         9,
         "fake: --repeat-pause takes seconds from 0 to 86400, not '-1'\n"},
        {{"fake", "--repeat-pause", "inf"},
         9,
         "fake: --repeat-pause takes seconds from 0 to 86400, not 'inf'\n"},
        {{"fake", "--results-format", "xml"},
         9,
         "fake: --results-format takes json or csv, not 'xml'\n"},
        {{"fake", "--results="}, 9, "fake: --results needs a file name\n"},
        {{"fake", "--results", "-f", "2"},
         9,
         "fake: --results needs a file name, not the option '-f' (a file of that name: --results "
         "./-f)\n"},
    };
    for (const refusal_case& c : cases) {
        refused r = refusal(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.line, c.line) << c.args[1];
    }
    take({"fake", "--results=-f"});
    EXPECT_EQ(results_name, "-f") << "joined, a name may start with '-'";
}

TEST_F(long_options_test, TheSettlingSaysWhatHasNoEffectAndTakesTheFormFromTheName)
{
    testing::internal::CaptureStderr();
    // Taking the options only stores them; what has no effect is found by the settling calls,
    // which come after the whole line is read. --latency without --results is reported and also
    // set back to 0.
    take({"fake", "--latency", "--repeat-pause", "2"});
    settle_latency_option();
    settle_repeat_options();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fake: --latency has no effect without --results\n"
              "fake: --repeat-pause has no effect without --repeat\n");
    EXPECT_EQ(latency, 0);

    // The ending of the name decides the form, in either letter case, but a --results-format on
    // the line wins wherever it stands: csv with r.json gives 1, json with r.csv gives 0.
    struct form {
        std::vector<std::string> args;
        int csv;
    } forms[] = {
        {{"fake", "--results", "r.csv"}, 1},
        {{"fake", "--results", "R.CSV"}, 1},
        {{"fake", "--results", "r.json"}, 0},
        {{"fake", "--results", "r.csv", "--results-format", "json"}, 0},
        {{"fake", "--results-format", "csv", "--results", "r.json"}, 1},
    };
    for (const form& f : forms) {
        // take does not run SetUp, so a 1 left by r.csv would otherwise pass into the r.json case.
        csv = 0;
        take(f.args);
        settle_latency_option();
        settle_repeat_options();
        EXPECT_EQ(csv, f.csv) << f.args.back();
    }
}

TEST_F(long_options_test, HelpLinesComeSharedFirstThenTheProgramsRows)
{
    testing::internal::CaptureStdout();
    show_long_options(fake);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  shared lines\n  --depth N  how deep\n  --wide  wide\n");
}

TEST(count_operand, TakesPlainDigitsWithinTheirBounds)
{
    long count = 0;
    EXPECT_TRUE(count_operand("1024", 1024, &count));
    EXPECT_EQ(count, 1024);
    // 1025 is one above the bound given, and the last text is too large for a 64-bit long, so it
    // must be refused rather than wrapped or cut to the limit.
    for (const char* text : {"0", "1025", "", " 5", "5x", "-1", "99999999999999999999"})
        EXPECT_FALSE(count_operand(text, 1024, &count)) << text;
}

}  // namespace
