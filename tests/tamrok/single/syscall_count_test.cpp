// The system calls the write and read tests make on the test file, counted by strace on the
// real binary: one transfer per record and pass, and exactly the extra calls each access mode
// asks for. 64 KB in 4 KB records is 16 records per pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <regex>
#include <string>
#include <vector>

#include "single_test_support.h"

namespace {

using call_counts = std::map<std::string, int>;

const char STRACE[] = "/usr/bin/strace";

// Traces /bin/true once and looks only at the exit status. strace passes on the status of the
// program it ran, so 0 means that it started, was allowed to trace, and the program finished.
bool strace_usable()
{
    tamrok_test::scoped_temp_dir dir;
    auto run = tamrok_test::run_program(dir.path(), STRACE, {"-qq", "-o", "/dev/null", "/bin/true"});
    return run.exit_status == 0;
}

// Calls on the test file: "write 4096" (call and result), "fsync", "lock F_WRLCK len 0", ...
call_counts count_calls(const std::string& trace)
{
    call_counts counts;
    // The number captured is the call's result, not the length asked for. A short read is counted
    // under a key such as "read 100" and a failed one under "read -1", so neither can pass for a
    // full record.
    const std::regex transfer(R"(^(read|write)\(\d+, .*\) += (-?\d+).*)");
    // Only a blocking lock request that returned 0 is counted. A length of 0 means up to the end
    // of the file; other lengths share the key "record", whatever their size.
    const std::regex lock(R"(^fcntl\(\d+, F_SETLKW, \{l_type=(\w+), .*l_len=(\d+)\}\) += 0.*)");
    std::smatch match;
    for (const auto& line : tamrok_test::split_lines(trace)) {
        if (std::regex_match(line, match, transfer))
            counts[match[1].str() + " " + match[2].str()]++;
        else if (std::regex_match(line, match, lock))
            counts["lock " + match[1].str() + " len " + (match[2].str() == "0" ? "0" : "record")]++;
        else if (line.rfind("fsync(", 0) == 0)
            counts["fsync"]++;
    }
    return counts;
}

TEST(SyscallCounts, EachModeAddsExactlyItsCalls)
{
    if (!strace_usable()) GTEST_SKIP() << "strace cannot trace here";
    struct count_case {
        const char* name;
        std::vector<std::string> options;
        call_counts expected;  // keys not listed must not appear
    };
    // With 16 records and two passes per test, writes are 2 * 16 = 32 and reads 2 * (16 + 1) = 34.
    // Two flushes in each of the four passes give 8, and a third gives 12. With -+l the unlocks
    // are 32 from the write test plus one per read pass, 34.
    const count_case cases[] = {
        {"plain: a first-page read, then the records, and a flush before and after each pass",
         {},
         {{"write 4096", 32}, {"read 4096", 34}, {"fsync", 8}}},
        {"-+n: one pass each",
         {"-+n"},
         {{"write 4096", 16}, {"read 4096", 17}, {"fsync", 4}}},
        {"-e: one more flush inside every pass",
         {"-e"},
         {{"write 4096", 32}, {"read 4096", 34}, {"fsync", 12}}},
        {"-W: a whole-file lock around every pass",
         {"-W"},
         {{"write 4096", 32}, {"read 4096", 34}, {"fsync", 8}, {"lock F_WRLCK len 0", 2},
          {"lock F_RDLCK len 0", 2}, {"lock F_UNLCK len 0", 4}}},
        {"-+l: every record locked; the read test releases only the last",
         {"-+l"},
         {{"write 4096", 32}, {"read 4096", 34}, {"fsync", 8}, {"lock F_WRLCK len record", 32},
          {"lock F_RDLCK len record", 32}, {"lock F_UNLCK len record", 34}}},
        {"-Z: one page written the plain way before each write pass",
         {"-Z"},
         {{"write 4096", 34}, {"read 4096", 34}, {"fsync", 8}}},
        {"-B: mapped records; only the extension and the first-page reads use the calls",
         {"-B"},
         {{"write 4096", 2}, {"read 4096", 2}, {"fsync", 4}}},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps one case's file and trace out of the next one's
        // counts.
        tamrok_test::scoped_temp_dir dir;
        std::string file = dir.file("file");
        std::string trace = dir.file("trace");
        // Everything after TAMROK_BIN belongs to the traced program. The case's options must
        // therefore go at the end: the "-e" of a case is a flush option there, while the "-e"
        // before the binary is strace's own filter.
        std::vector<std::string> args = {"-qq", "-o", trace, "-P", file, "-e", "trace=read,write,fsync,fcntl",
                                          TAMROK_BIN, "-i", "0", "-i", "1", "-s", "64", "-r", "4", "-f", file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto run = tamrok_test::run_program(dir.path(), STRACE, args);
        ASSERT_EQ(run.exit_status, 0) << c.name << "\n" << run.out;
        // Comparing whole maps also fails on a key that was not expected, which checks for single
        // keys would let through.
        EXPECT_EQ(count_calls(tamrok_test::read_file(trace)), c.expected) << c.name;
    }
}

TEST(SyscallCounts, DisruptedReadsTouchTheStartEveryHundredRecords)
{
    if (!strace_usable()) GTEST_SKIP() << "strace cannot trace here";
    // 250 records: disturbed before records 0, 100 and 200 of each pass, two 1-byte reads each.
    tamrok_test::scoped_temp_dir dir;
    std::string file = dir.file("file");
    std::string trace = dir.file("trace");
    auto run = tamrok_test::run_program(
        dir.path(), STRACE,
        {"-qq", "-o", trace, "-P", file, "-e", "trace=read", TAMROK_BIN, "-i", "0", "-i", "1", "-K", "-s",
         "1000", "-r", "4", "-f", file});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    call_counts counts = count_calls(tamrok_test::read_file(trace));
    // 3 disturbances * 2 reads * 2 passes = 12. A missing key reads as 0 here, so absent calls
    // fail the check too.
    EXPECT_EQ(counts["read 1"], 12);
    // Each pass reads its 250 records and the first page once more.
    EXPECT_EQ(counts["read 4096"], 2 * 251);
}

TEST(SyscallCounts, UnbufferedModeNeitherFlushesNorWarmsUp)
{
    if (!strace_usable()) GTEST_SKIP() << "strace cannot trace here";
    tamrok_test::scoped_temp_dir dir;
    std::string file = dir.file("file");
    // Tries the open flags on the test file itself, because support for direct I/O depends on the
    // file system holding the directory.
    int probe = open(file.c_str(), O_CREAT | O_RDWR | O_DIRECT | O_SYNC, 0640);
    if (probe < 0) GTEST_SKIP() << "no direct I/O under " << dir.path();
    close(probe);
    std::string trace = dir.file("trace");
    // fsync stays in the filter although none is expected; without it, a flush would go unseen and
    // the comparison would pass.
    auto run = tamrok_test::run_program(
        dir.path(), STRACE,
        {"-qq", "-o", trace, "-P", file, "-e", "trace=read,write,fsync", TAMROK_BIN, "-i", "0", "-i", "1",
         "-+U", "-s", "64", "-r", "4", "-f", file});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    // The handle is write-through: no flush, and the read passes start at the first record.
    EXPECT_EQ(count_calls(tamrok_test::read_file(trace)), (call_counts{{"write 4096", 32}, {"read 4096", 32}}));
}

}  // namespace
