// What the random, backward, record-rewrite, stride, stream and mixed tests show in a result
// row, column by column, and how each of their failures ends a real run: the exact message,
// the exit status and the file left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run/exit_status.h"
#include "single_test_support.h"

namespace {

// Rows of a 16 KB file in 4 KB records start like this ("%16lld%8lld").
const std::string ROW_16K = "              16       4";

// A skipped test's blanks, in test order.
const std::vector<int> FILLER = {16, 18, 16, 8, 8, 8, 18, 16, 0};

std::string row_of(const std::string& output, const std::string& prefix)
{
    for (const std::string& line : tamrok_test::split_lines(output))
        if (line.rfind(prefix, 0) == 0) return line;
    return "";
}

// Reads the row by the fields of the selected tests; returns the test figures in order (the
// file and record size left out).
std::vector<std::string> check_columns(const std::string& row, const std::vector<int>& selected,
                                       bool mapped, const std::string& name)
{
    std::vector<std::string> figures;
    std::string why;
    EXPECT_TRUE(tamrok_test::read_row(row, single_test::row_layout(selected, mapped), figures, why))
        << name << ": " << why;
    EXPECT_EQ(figures.size() >= 2 ? figures[0] + " " + figures[1] : "", "16 4") << name;
    return figures.size() >= 2 ? std::vector<std::string>(figures.begin() + 2, figures.end())
                               : std::vector<std::string>{};
}

std::vector<std::string> with_tests(const std::vector<int>& tests, std::vector<std::string> args)
{
    for (int t : tests) {
        args.push_back("-i");
        args.push_back(std::to_string(t));
    }
    return args;
}

struct row_case {
    std::string name;
    std::vector<int> tests;          // -i selection; empty runs every test
    std::vector<std::string> extra;  // further options
    bool mapped;
};

TEST(OtherTestsRow, EveryTestPrintsItsOwnColumnsAndTheFillersOfTheOthers)
{
    std::vector<row_case> cases = {{"full row", {}, {}, false}, {"full row with -B", {}, {"-B"}, true}};
    for (int t = 2; t <= 8; t++)
        cases.push_back({"write test and test " + std::to_string(t), {0, t}, {}, false});
    cases.push_back({"write test and every stream test with -D", {0, 6, 7}, {"-D"}, true});
    for (const row_case& c : cases) {
        tamrok_test::scoped_temp_dir dir;
        std::vector<std::string> args =
            with_tests(c.tests, {"-s", "16", "-r", "4", "-N", "-f", dir.file("tamrok.tmp")});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        tamrok_test::run_result run = tamrok_test::run_tamrok(dir.path(), args);
        ASSERT_EQ(run.exit_status, 0) << c.name << "\n" << run.out;
        std::string row = row_of(run.out, ROW_16K);
        ASSERT_FALSE(row.empty()) << c.name << "\n" << run.out;
        check_columns(row, c.tests, c.mapped, c.name);
        EXPECT_EQ(tamrok_test::file_size(dir.file("tamrok.tmp")), -1) << c.name << ": file removed";
    }
}

TEST(OtherTestsRow, SkippedSecondPassesShowZero)
{
    tamrok_test::scoped_temp_dir dir;
    const std::string file = dir.file("tamrok.tmp");
    tamrok_test::run_result run =
        tamrok_test::run_tamrok(dir.path(), {"-s", "16", "-r", "4", "-N", "-+n", "-f", file});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    std::vector<std::string> numbers =
        check_columns(row_of(run.out, ROW_16K), {}, false, "-+n");
    ASSERT_EQ(numbers.size(), 13u);
    EXPECT_EQ(numbers[10], "0") << "re-fwrite";
    EXPECT_EQ(numbers[12], "0") << "re-fread";
}

TEST(OtherTestsRow, ReadOnlyRunShowsNoRandomWriteAndLeavesTheFileAlone)
{
    tamrok_test::scoped_temp_dir dir;
    const std::string file = dir.file("tamrok.tmp");
    ASSERT_EQ(tamrok_test::run_tamrok(dir.path(), {"-i", "0", "-s", "16", "-r", "4", "-f", file, "-w"}).exit_status, 0);
    const std::string before = tamrok_test::read_file(file);

    std::vector<int> tests = {1, 2, 3, 5, 7};
    tamrok_test::run_result run = tamrok_test::run_tamrok(
        dir.path(), with_tests(tests, {"-+E", "-s", "16", "-r", "4", "-N", "-f", file}));
    ASSERT_EQ(run.exit_status, 0) << run.out;
    std::vector<std::string> numbers =
        check_columns(row_of(run.out, ROW_16K), tests, false, "-+E");
    ASSERT_EQ(numbers.size(), 8u);
    EXPECT_EQ(numbers[3], "0") << "random write";
    EXPECT_EQ(tamrok_test::read_file(file), before);
}

// Mapped, the record rewrite writes every record once; each must keep its own per-record
// data, or the stride read after it (over 100 records) finds records that are not theirs.
TEST(OtherTestsRow, MappedRecordRewriteKeepsEveryRecordsDiagnosticData)
{
    tamrok_test::scoped_temp_dir dir;
    tamrok_test::run_result run = tamrok_test::run_tamrok(
        dir.path(), {"-B", "-+d", "-i", "0", "-i", "4", "-i", "5", "-s", "400", "-r", "4", "-f",
                     dir.file("tamrok.tmp")});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(run.out.find("Error in file"), std::string::npos) << run.out;
}

// ---- Failures ----

std::string regex_escape(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Expected text with placeholders: @N a decimal number, @X a hexadecimal one.
std::regex expected_text(const std::string& text)
{
    std::string pattern = regex_escape(text);
    pattern = std::regex_replace(pattern, std::regex("@N"), "[0-9]+");
    pattern = std::regex_replace(pattern, std::regex("@X"), "[0-9a-f]+");
    return std::regex(pattern);
}

enum class prepared {
    nothing,          // no file; the name may even be in a missing directory
    empty_file,       // an existing file of no bytes
    zero_records,     // the right size, but zeros instead of the pattern
    one_record,       // the pattern, but one record where four are expected
    fifo,             // a named pipe with a writer and nothing in it
    fifo_one_record,  // a named pipe with one patterned record waiting in it
};

struct failure_case {
    std::string name;
    std::vector<std::string> args;  // -s, -r, -f are added
    std::string kilobytes;
    std::string file;  // "" for the scratch file; may name a device
    prepared setup;
    int status;
    std::string after_row;  // the output after the row's first two columns and the fillers
    // Size of the test file afterwards, -1 when there is none: the run removes a file it made,
    // never one it only read.
    long long size_left;
};

// A fatal I/O error ends as an interrupt does, without the interrupted line.
const std::string NOT_INTERRUPTED = "exiting tamrok\n\n";
// The cause added after the test's message: each case runs one read-type test alone.
// The line of tamrok's own that follows a read test's message; it goes to standard error.
const std::string NOT_WRITTEN =
    "\ntamrok: @FILE was not written by this run: the read tests need the write test (-i 0) before them\n";

std::string fillers(std::initializer_list<int> tests)
{
    std::string text;
    for (int t : tests) text += std::string(static_cast<size_t>(FILLER[t]), ' ');
    return text;
}

std::string mismatch_report(long long record)
{
    return "\nError in file: Found ?0? Expecting ?@X? addr @X\n"
           "Error in file: Position " + std::to_string(record * 4096) + " \n"
           "Record # " + std::to_string(record) + " Record size 4 kb \n"
           "where @X loop 0\n";
}

// A message never continues the row or a message left without its newline: it starts a line
// of its own. Before, "...for readopen: No such file" and "<fillers>lseek: Invalid argument".
std::vector<failure_case> failure_cases()
{
    const std::string missing = "@DIR/missing/tamrok.tmp";
    return {
        {"random: open", {"-i", "2"}, "16", missing, prepared::nothing, 66,
         fillers({0, 1}) + "\nCan not open temporary file for read/write\nopen: No such file or directory\n" + NOT_WRITTEN, -1},
        {"random: nothing to read", {"-i", "2"}, "16", "", prepared::nothing, 70,
         fillers({0, 1}) + "\nError reading block at 0\n" + NOT_WRITTEN, -1},
        {"random: a file that cannot be positioned", {"-i", "2"}, "16", "", prepared::fifo, 68,
         fillers({0, 1}) + "\nlseek: Illegal seek\n", -1},
        {"random: wrong data", {"-i", "2"}, "16", "", prepared::zero_records, 72,
         fillers({0, 1}) + mismatch_report(0), 16384},
        {"backward: open", {"-i", "3"}, "16", "", prepared::nothing, 75,
         fillers({0, 1, 2}) + "\nCan not open temporary file for read\nopen: No such file or directory\n" + NOT_WRITTEN, -1},
        {"backward: file shorter than a record", {"-i", "3"}, "16", "", prepared::empty_file, 77,
         fillers({0, 1, 2}) + "\nlseek: Invalid argument\n" + NOT_WRITTEN, 0},
        {"backward: a file that cannot be positioned", {"-i", "3"}, "16", "", prepared::fifo, 77,
         fillers({0, 1, 2}) + "\nlseek: Illegal seek\n", -1},
        {"backward: file of one record where four are read", {"-i", "3"}, "16", "", prepared::one_record, 79,
         fillers({0, 1, 2}) + "\nError reading block 1\n" + NOT_WRITTEN, 4096},
        {"backward: wrong data", {"-i", "3"}, "16", "", prepared::zero_records, 81,
         fillers({0, 1, 2}) + mismatch_report(3), 16384},
        {"record rewrite: open", {"-i", "4"}, "16", missing, prepared::nothing, 84,
         fillers({0, 1, 2, 3}) + "\nCan not open temporary file @DIR/missing/tamrok.tmp for write.\n"
                                 "open: No such file or directory\n" + NOT_WRITTEN, -1},
        {"record rewrite: a file that cannot be flushed", {"-i", "4"}, "16", "/dev/full", prepared::nothing, EXIT_IO_FAILED,
         fillers({0, 1, 2, 3}) + "\nfsync: Invalid argument\n" + NOT_INTERRUPTED, -1},
        {"stride: open", {"-i", "5"}, "16", "", prepared::nothing, 86,
         fillers({0, 1, 2, 3, 4}) + "\nCan not open temporary file for read\nopen: No such file or directory\n" + NOT_WRITTEN, -1},
        {"stride: nothing to read", {"-i", "5"}, "16", "", prepared::empty_file, 88,
         fillers({0, 1, 2, 3, 4}) + "\nError reading block 0, fd= @N Filename @FILE Read returned 0\n"
                                    "\nSeeked to 0 Reclen = 4096\n" + NOT_WRITTEN, 0},
        {"stride: wrong data", {"-i", "5"}, "16", "", prepared::zero_records, 90,
         fillers({0, 1, 2, 3, 4}) + mismatch_report(0), 16384},
        {"read: wrong data", {"-i", "1"}, "16", "", prepared::zero_records, 63,
         fillers({0}) + mismatch_report(0), 16384},
        {"read -B: wrong data", {"-i", "1", "-B"}, "16", "", prepared::zero_records, 63,
         fillers({0}) + mismatch_report(0), 16384},
        {"stride -B: wrong data", {"-i", "5", "-B"}, "16", "", prepared::zero_records, 90,
         fillers({0, 1, 2, 3, 4}) + mismatch_report(0), 16384},
        {"stride: seek after a wrap", {"-i", "5"}, "16", "", prepared::fifo_one_record, 91,
         fillers({0, 1, 2, 3, 4}) + "\nlseek: Illegal seek\n", -1},
        {"stride: seek of a stride step", {"-i", "5"}, "400", "", prepared::fifo_one_record, 93,
         fillers({0, 1, 2, 3, 4}) + "\nlseek: Illegal seek\n", -1},
        {"fwrite: open", {"-i", "6"}, "16", missing, prepared::nothing, 49,
         fillers({0, 1, 2, 3, 4, 5}) + "\nCan not fdopen temp file: @DIR/missing/tamrok.tmp 2\n"
                                       "fdopen: No such file or directory\n", -1},
        {"fwrite: a device that is full", {"-i", "6"}, "16", "/dev/full", prepared::nothing, EXIT_IO_FAILED,
         fillers({0, 1, 2, 3, 4, 5}) + "\nError fwriting block 0, fd= @N\n"
                                       "fwrite: No space left on device\n" + NOT_INTERRUPTED, -1},
        {"fread: open", {"-i", "7"}, "16", "", prepared::nothing, 52,
         fillers({0, 1, 2, 3, 4, 5, 6}) + "\nCan not fdopen temp file: @FILE\n"
                                          "fdopen: No such file or directory\n" + NOT_WRITTEN, -1},
        {"fread: nothing to read", {"-i", "7"}, "16", "", prepared::empty_file, 54,
         fillers({0, 1, 2, 3, 4, 5, 6}) + "\nError freading block 0 @X\n" + NOT_WRITTEN, 0},
        // Mapped, a record past the end of a short file would fault; it is a short read.
        {"random -B: file of one record where four are read", {"-i", "2", "-B"}, "16", "", prepared::one_record, 70,
         fillers({0, 1}) + "\nError reading block at 12288\n" + NOT_WRITTEN, 4096},
        {"backward -B: file of one record where four are read", {"-i", "3", "-B"}, "16", "", prepared::one_record, 79,
         fillers({0, 1, 2}) + "\nError reading block 0\n" + NOT_WRITTEN, 4096},
        {"stride -B: file of one record where 100 are read", {"-i", "5", "-B"}, "400", "", prepared::one_record, 88,
         fillers({0, 1, 2, 3, 4}) + "\nError reading block 1, fd= @N Filename @FILE Read returned 0\n"
                                    "\nSeeked to 17 Reclen = 4096\n" + NOT_WRITTEN, 4096},
        {"fread: wrong data", {"-i", "7"}, "16", "", prepared::zero_records, 55,
         fillers({0, 1, 2, 3, 4, 5, 6}) + mismatch_report(0), 16384},
    };
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(OtherTestsFailure, EachFailureEndsTheRunWithItsMessageAndStatus)
{
    for (const failure_case& c : failure_cases()) {
        tamrok_test::scoped_temp_dir dir;
        const std::string file =
            c.file.empty() ? dir.file("tamrok.tmp") : replace_all(c.file, "@DIR", dir.path());
        int fifo_writer = -1;
        switch (c.setup) {
        case prepared::nothing: break;
        case prepared::empty_file: tamrok_test::write_file(file, ""); break;
        case prepared::zero_records: tamrok_test::write_file(file, std::string(16384, '\0')); break;
        case prepared::one_record:
            ASSERT_EQ(tamrok_test::run_tamrok(dir.path(), {"-i", "0", "-s", "4", "-r", "4", "-f", file, "-w"}).exit_status, 0);
            break;
        case prepared::fifo:
        case prepared::fifo_one_record: {
            std::string record_file = dir.file("record");
            ASSERT_EQ(tamrok_test::run_tamrok(dir.path(), {"-i", "0", "-s", "4", "-r", "4", "-f", record_file, "-w"}).exit_status, 0);
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0) << c.name;
            // Held open for writing, so the test's open does not wait for a writer.
            fifo_writer = open(file.c_str(), O_RDWR);
            ASSERT_GE(fifo_writer, 0) << c.name;
            if (c.setup == prepared::fifo_one_record) {
                std::string record = tamrok_test::read_file(record_file);
                ASSERT_EQ(write(fifo_writer, record.data(), record.size()), 4096) << c.name;
            }
            break;
        }
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-s", c.kilobytes, "-r", "4", "-f", file});
        tamrok_test::run_result run = tamrok_test::run_tamrok(dir.path(), args);
        if (fifo_writer >= 0) close(fifo_writer);

        EXPECT_EQ(run.exit_status, c.status) << c.name << "\n" << run.out;
        const std::string row_start = c.kilobytes == "16" ? ROW_16K : "             400       4";
        size_t row = run.out.find("\n" + row_start);
        ASSERT_NE(row, std::string::npos) << c.name << "\n" << run.out;
        std::string expected = replace_all(replace_all(c.after_row, "@DIR", dir.path()), "@FILE", file);
        std::string own = replace_all(NOT_WRITTEN, "@FILE", file);
        bool explained = expected.size() >= own.size() && expected.compare(expected.size() - own.size(), own.size(), own) == 0;
        if (explained)
            expected.resize(expected.size() - own.size());
        EXPECT_TRUE(std::regex_match(run.out.substr(row + 1 + row_start.size()), expected_text(expected)))
            << c.name << ": expected\n" << expected << "\ngot\n" << run.out.substr(row + 1);
        EXPECT_EQ(tamrok_test::without_notes(run.err), explained ? own.substr(1) : "") << c.name;
        if (c.setup != prepared::fifo && c.setup != prepared::fifo_one_record && c.file.empty()) {
            EXPECT_EQ(tamrok_test::file_size(file), c.size_left) << c.name;
        }
    }
}

}  // namespace
