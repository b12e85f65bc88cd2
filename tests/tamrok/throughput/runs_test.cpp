// End-to-end runs of throughput mode: 1, 2 and 4 workers as processes and as threads, every
// phase in its order, the result row per worker count, and the files the workers leave.
// Each run costs the fixed 2-second pauses after every phase, so every case is its own test
// (ctest runs them side by side) and the files are tiny.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "data/buffers.h"
#include "throughput_test_support.h"

using namespace tamrok_test;

namespace {

// Each test runs the tamrok binary in its own temporary directory and judges the run by its exit
// status, its printed text and the files it leaves. The phrase builders give the text that names a
// phase; summary_block wraps it into whole-line patterns, check_block matches those against the
// output, and the tests search for the same phrase again to prove the order of the phases. A
// phrase thus serves both as regular expression and as plain text, so it must hold no special
// characters. This fragment accepts padding, digits and exactly two decimals.
const std::string number = " *[0-9]+\\.[0-9]{2}";

// The summary block of one phase, line by line, as regular expressions.
std::vector<std::string> summary_block(const std::string& children, const std::string& parent,
                                       const std::string& worker, const std::string& unit)
{
    // The second tab is optional because the length of the phrase decides how many tabs come
    // before the equals sign. The lines are matched whole, so the space that ends the minimum line
    // is part of the expected format; the other lines have none.
    return {
        "\t" + children + " \t\t?=" + number + " " + unit + "/sec",
        "\t" + parent + " \t\t?=" + number + " " + unit + "/sec",
        "\tMin throughput per " + worker + " \t\t\t=" + number + " " + unit + "/sec ",
        "\tMax throughput per " + worker + " \t\t\t=" + number + " " + unit + "/sec",
        "\tAvg throughput per " + worker + " \t\t\t=" + number + " " + unit + "/sec",
        "\tMin xfer \t\t\t\t\t=" + number + " " + unit,
    };
}

// Finds the block right after a line that matches its first entry; "" when all lines match.
std::string check_block(const std::string& out, const std::vector<std::string>& block)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The block must have at least one entry; the first is compiled once, as it is tried on each
    // line until one matches.
    std::regex first(block[0]);
    for (size_t i = 0; i < lines.size(); i++) {
        if (!std::regex_match(lines[i], first))
            continue;
        // The summary must be set off by an empty line. Testing i == 0 first also keeps lines[i -
        // 1] within the vector.
        if (i == 0 || !lines[i - 1].empty())
            return "no blank line before: " + lines[i];
        // Entry 0 has matched already. The length test comes before the match, so output that
        // stops inside the block is reported as a mismatch instead of being read past its end.
        for (size_t k = 1; k < block.size(); k++) {
            if (i + k >= lines.size() || !std::regex_match(lines[i + k], std::regex(block[k])))
                return "line " + std::to_string(k) + " of the block after '" + lines[i] +
                       "' does not match '" + block[k] + "'";
        }
        // Only the first line that matches is judged. A repeated block would go unnoticed here,
        // which is why the callers also count the summaries.
        return "";
    }
    return "no line matches '" + block[0] + "'";
}

// atof skips the padding and stops at the unit, so "=   12.50 KB/sec" gives 12.5. Without an
// equals sign, npos + 1 wraps to 0 and the whole line is parsed, which gives 0 for a line that
// starts with a word.
double value_after_equals(const std::string& line)
{
    return atof(line.substr(line.find('=') + 1).c_str());
}

// The wide form pads the count to two columns: 2 workers give "for  2 readers" when wide and "for
// 2 re-readers" when not. The caller must pick the form its phase prints, or nothing matches.
std::string children_phrase(int workers, const char* what, bool wide)
{
    char text[128];
    if (wide)
        snprintf(text, sizeof text, "Children see throughput for %2d %s", workers, what);
    else
        snprintf(text, sizeof text, "Children see throughput for %d %s", workers, what);
    return text;
}

// Same padding rule as children_phrase, but the verb is "sees"; both lines of one phase use the
// same width.
std::string parent_phrase(int workers, const char* what, bool wide)
{
    char text[128];
    if (wide)
        snprintf(text, sizeof text, "Parent sees throughput for %2d %s", workers, what);
    else
        snprintf(text, sizeof text, "Parent sees throughput for %d %s", workers, what);
    return text;
}

// Every page of a written file starts with the pattern word (the pattern byte 8 times).
std::string check_pattern_file(const std::string& path, long long bytes)
{
    std::string content = read_file(path);
    // The size is checked first because the loop below indexes by the expected length; a shorter
    // file would be read out of range. For 65536 bytes the loop looks at 16 pages, 8 bytes each.
    if (static_cast<long long>(content.size()) != bytes)
        return path + " holds " + std::to_string(content.size()) + " bytes";
    // The expected byte is computed in the test process, so the check relies on get_pattern giving
    // the same value here as in the tamrok run.
    char byte = get_pattern();
    for (long long page = 0; page < bytes; page += 4096)
        for (int k = 0; k < 8; k++)
            if (content[page + k] != byte)
                return path + ": byte " + std::to_string(page + k) + " is not the pattern";
    return "";
}

struct worker_case {
    // Also becomes the last part of the gtest name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    int workers;
    bool threads;
    bool keep_files;    // -w and the default names; otherwise -F names, all removed at the end
    const char* delay;  // -d operand (microseconds between releases), or null
};
// Names the case in test listings (the default prints its bytes, addresses included).
void PrintTo(const worker_case& c, std::ostream* os)
{
    *os << c.name;
}


// With a start delay the slots released first finish their tiny files long before the last
// is released. Before, the driver took such a worker for one that had died and ended the run.
const worker_case worker_cases[] = {
    {"one_process_kept", 1, false, true, nullptr},
    {"two_processes", 2, false, false, nullptr},
    {"four_processes_kept", 4, false, true, nullptr},
    {"one_thread", 1, true, false, nullptr},
    {"two_threads_kept", 2, true, true, nullptr},
    {"four_threads", 4, true, false, nullptr},
    {"two_processes_delay_1ms", 2, false, false, "1000"},
    {"four_threads_delay_1ms", 4, true, false, "1000"},
    {"two_processes_delay_300ms", 2, false, true, "300000"},
    {"two_threads_delay_300ms", 2, true, false, "300000"},
};

class WorkerRun : public ::testing::TestWithParam<worker_case> {};

TEST_P(WorkerRun, WriteAndReadPhasesPrintTheirSummariesAndLeaveTheFiles)
{
    const worker_case& c = GetParam();
    scoped_temp_dir dir;
    // Each worker gets 16 records of 4 KB. Test 0 brings the write and rewrite phases, test 1 the
    // read and re-read phases.
    std::vector<std::string> args = {"-t", std::to_string(c.workers), "-s", "64k", "-r", "4k",
                                     "-i", "0", "-i", "1"};
    if (c.threads)
        args.push_back("-T");
    if (c.delay != nullptr) {
        args.push_back("-d");
        args.push_back(c.delay);
    }
    // Index equals slot number; the same list feeds -F and, for kept files, the directory check at
    // the end.
    std::vector<std::string> names;
    for (int slot = 0; slot < c.workers; slot++)
        names.push_back(c.keep_files ? "tamrok.DUMMY." + std::to_string(slot)
                                     : "worker" + std::to_string(slot));
    if (c.keep_files) {
        args.push_back("-w");
    } else {
        args.push_back("-F");
        for (const std::string& name : names)
            args.push_back(name);
    }
    run_result r = run_tamrok(dir.path(), args, 60);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_status, 0) << c.name << "\n" << r.out;

    std::string worker = c.threads ? "thread" : "process";
    EXPECT_NE(r.out.find("\tEach " + worker + " writes a 64 Kbyte file in 4 Kbyte records\n"),
              std::string::npos)
        << c.name << "\n" << r.out;
    struct phase {
        const char* what;
        bool wide;
    };
    const phase phases[] = {{"initial writers", true}, {"rewriters", true},
                            {"readers", true},      {"re-readers", false}};
    // Position of the last phase's phrase. Each phrase must lie strictly after it, which proves
    // the order and not just the presence.
    size_t previous = 0;
    for (const phase& p : phases) {
        std::string children = children_phrase(c.workers, p.what, p.wide);
        std::string message = check_block(
            r.out, summary_block(children, parent_phrase(c.workers, p.what, p.wide), worker, "KB"));
        EXPECT_EQ(message, "") << c.name << " " << p.what << "\n" << r.out;
        // Searching for the whole phrase, not just "readers", keeps one phase from being found in
        // the text of another. A missing phrase gives npos, which passes the comparison below;
        // check_block is what reports that case.
        size_t at = r.out.find(children);
        EXPECT_GT(at, previous) << c.name << ": " << p.what << " out of order";
        previous = at;
        // The average is the children's figure over the workers; with one worker min = max = avg.
        auto children_lines = lines_starting(r.out, "\t" + children);
        // Has to stop the test before substr(at): with no such line, at is npos and substr would
        // throw.
        ASSERT_EQ(children_lines.size(), 1u) << c.name << " " << p.what;
        double total = value_after_equals(children_lines[0]);
        // Cutting the output at this phase makes entry [0] of the searches below belong to it and
        // not to an earlier phase.
        std::string block = r.out.substr(at);
        double avg = value_after_equals(lines_starting(block, "\tAvg throughput")[0]);
        // The fixed 0.01 covers the rounding to two decimals, the relative part large figures. A
        // total of 1000000.00 over 2 workers must give 500000 within 1.01.
        EXPECT_NEAR(avg, total / c.workers, 0.01 + total * 1e-6) << c.name << " " << p.what;
        if (c.workers == 1) {
            EXPECT_NEAR(value_after_equals(lines_starting(block, "\tMin throughput")[0]), total,
                        0.01 + total * 1e-6);
            EXPECT_NEAR(value_after_equals(lines_starting(block, "\tMax throughput")[0]), total,
                        0.01 + total * 1e-6);
        }
    }
    // One summary for each of the four phases; a fifth phase, or one printed twice, would pass the
    // loop above but not this count.
    EXPECT_EQ(count_of(r.out, "Children see throughput"), 4u) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("\n\n\n\ntamrok test complete.\n"), std::string::npos) << c.name << "\n"
                                                                                 << r.out;

    if (c.keep_files) {
        EXPECT_EQ(dir_entries(dir.path()), names) << c.name;
        for (const std::string& name : names)
            EXPECT_EQ(check_pattern_file(dir.file(name), 65536), "") << c.name;
    } else {
        EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{}) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, WorkerRun, ::testing::ValuesIn(worker_cases),
                         [](const ::testing::TestParamInfo<worker_case>& info) {
                             // The case name replaces gtest's default index, so a failing test can
                             // be picked by a readable name.
                             return std::string(info.param.name);
                         });

struct every_phase_case {
    const char* name;
    bool threads;
};
// Names the case in test listings (the default prints its bytes, addresses included).
void PrintTo(const every_phase_case& c, std::ostream* os)
{
    *os << c.name;
}

const every_phase_case every_phase_cases[] = {{"processes", false}, {"threads", true}};

class EveryPhase : public ::testing::TestWithParam<every_phase_case> {};

TEST_P(EveryPhase, RunsTheNinePhasesInOrderThenTheCleanup)
{
    const every_phase_case& c = GetParam();
    scoped_temp_dir dir;
    // No -i is given, so the full set of phases runs, and no -w, so the files must be gone at the
    // end. -R asks for the report rows checked below.
    std::vector<std::string> args = {"-t", "2", "-s", "64k", "-r", "4k", "-R"};
    if (c.threads)
        args.push_back("-T");
    // Longer limit than in the other tests: the pauses after nine phases alone take 18 seconds.
    run_result r = run_tamrok(dir.path(), args, 90);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_status, 0) << c.name << "\n" << r.out;
    std::string worker = c.threads ? "thread" : "process";
    struct phase {
        const char* what;
        bool wide;
        // Right-aligned to 16 characters including the closing space. The quotes and padding are
        // part of the search, so "Read" cannot match the row of "Re-read" or "Random read".
        const char* report_name;
    };
    const phase phases[] = {
        {"initial writers", true, "  Initial write "}, {"rewriters", true, "        Rewrite "},
        {"readers", true, "           Read "},      {"re-readers", false, "        Re-read "},
        {"reverse readers", false, "   Reverse Read "}, {"stride readers", false, "    Stride read "},
        {"random readers", false, "    Random read "}, {"mixed workload", false, " Mixed workload "},
        {"random writers", false, "   Random write "},
    };
    // Two positions are kept because summaries and report rows are separate sequences in the
    // output, each with the phases in table order.
    size_t previous = 0, previous_report = 0;
    for (const phase& p : phases) {
        std::string children = children_phrase(2, p.what, p.wide);
        EXPECT_EQ(check_block(r.out, summary_block(children, parent_phrase(2, p.what, p.wide),
                                                   worker, "KB")),
                  "")
            << c.name << " " << p.what << "\n" << r.out;
        size_t at = r.out.find(children);
        EXPECT_GT(at, previous) << c.name << ": " << p.what << " out of order";
        previous = at;
        // The report row of the phase: its name and one figure for the one worker count.
        std::regex row("\"" + std::string(p.report_name) + "\"" + number + " ");
        auto rows = lines_starting(r.out, "\"" + std::string(p.report_name) + "\"");
        ASSERT_EQ(rows.size(), 1u) << c.name << " " << p.report_name;
        // The whole row must match, so a second figure would fail: one worker count means one
        // column.
        EXPECT_TRUE(std::regex_match(rows[0], row)) << c.name << " '" << rows[0] << "'";
        size_t report_at = r.out.find(rows[0]);
        EXPECT_GT(report_at, previous_report) << c.name << " " << p.report_name;
        previous_report = report_at;
    }
    EXPECT_EQ(count_of(r.out, "Children see throughput"), 9u) << c.name;
    EXPECT_NE(r.out.find("\"Throughput report Y-axis is type of test X-axis is number of " +
                         std::string(c.threads ? "threads" : "processes") + "\""),
              std::string::npos)
        << c.name << "\n" << r.out;
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Workers, EveryPhase, ::testing::ValuesIn(every_phase_cases),
                         [](const ::testing::TestParamInfo<every_phase_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(WorkerCounts, EachCountGivenRunsInItsOrderAndFillsOneReportColumn)
{
    scoped_temp_dir dir;
    run_result r = run_tamrok(dir.path(), {"-t", "2", "-t", "1", "-s", "64k", "-r", "4k", "-i",
                                           "0", "-R"},
                              60);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // The padded count tells the two runs apart: "for  2 initial writers" against "for  1 initial
    // writers".
    size_t two = r.out.find(children_phrase(2, "initial writers", true));
    size_t one = r.out.find(children_phrase(1, "initial writers", true));
    ASSERT_NE(two, std::string::npos) << r.out;
    ASSERT_NE(one, std::string::npos) << r.out;
    EXPECT_LT(two, one) << "the counts run in the order given";
    EXPECT_EQ(count_of(r.out, "\tEach process writes a 64 Kbyte file in 4 Kbyte records\n"), 2u);
    // One row per phase, one column per worker count, in run order.
    for (const char* name : {"\"  Initial write \"", "\"        Rewrite \""}) {
        auto rows = lines_starting(r.out, name);
        ASSERT_EQ(rows.size(), 1u) << name << "\n" << r.out;
        // Two figures, one for each -t; the pattern checks their number and format, not which
        // count each belongs to.
        EXPECT_TRUE(std::regex_match(rows[0], std::regex(std::string(name) + number + " " + number + " ")))
            << "'" << rows[0] << "'";
    }
    // -i without the reading tests leaves them out.
    EXPECT_EQ(count_of(r.out, "readers"), 0u) << r.out;
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{});
}

TEST(MonitorHooks, BracketEveryMeasuredPhase)
{
    scoped_temp_dir dir;
    // The script and its log live outside the run's directory, so they don't mix with the worker
    // files.
    scoped_temp_dir hooks;
    std::string log = hooks.file("calls");
    std::string hook = hooks.file("hook");
    {
        // The inner scope closes the stream, so the script is completely written before tamrok
        // starts it.
        std::ofstream script(hook);
        // $1 is the start or stop word set below, $2 the phase name that tamrok adds. Appending
        // keeps the calls in the order they happened.
        script << "echo \"$1 $2\" >> '" << log << "'\n";
    }
    // Started through /bin/sh, so the script needs no execute permission.
    std::string start = "/bin/sh " + hook + " start";
    std::string stop = "/bin/sh " + hook + " stop";
    setenv("IMON_START", start.c_str(), 1);
    setenv("IMON_STOP", stop.c_str(), 1);
    setenv("IMON_SYNC", "1", 1);
    run_result r = run_tamrok(dir.path(), {"-t", "2", "-s", "64k", "-r", "4k", "-i", "0", "-i",
                                           "1"},
                              60);
    // Cleared before the first ASSERT, which could leave the test early and let later runs from
    // this process inherit the hooks.
    unsetenv("IMON_START");
    unsetenv("IMON_STOP");
    unsetenv("IMON_SYNC");
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // Comparing the whole log shows that each phase has exactly one start and one stop, and that
    // no phase starts before the last one has stopped.
    EXPECT_EQ(read_file(log),
              "start Write\nstop Write\nstart Rewrite\nstop Rewrite\nstart Read\nstop Read\n"
              "start Reread\nstop Reread\n");
}

TEST(WorkerCounts, AggregateSizeIsSharedOutAmongTheWorkers)
{
    scoped_temp_dir dir;
    // With -+k the size given is the total: 256 KB over 4 workers is 64 KB, or 65536 bytes, for
    // each file. -w keeps the files so that their sizes can be checked.
    run_result r = run_tamrok(dir.path(), {"-t", "4", "-s", "256k", "-r", "4k", "-+k", "-i",
                                           "0", "-+n", "-w"},
                              60);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_NE(r.out.find("\tEach process writes a 64 Kbyte file in 4 Kbyte records\n"),
              std::string::npos)
        << r.out;
    for (int slot = 0; slot < 4; slot++)
        EXPECT_EQ(file_size(dir.file("tamrok.DUMMY." + std::to_string(slot))), 65536) << slot;
}

}  // namespace
