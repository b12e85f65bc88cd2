// The read-ahead disturbance (-K) of the sequential readers on unbuffered (-+U) files, watched
// through strace: the reads a worker makes on its file, and what each returned.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "throughput_test_support.h"

using namespace tamrok_test;

namespace {

const char STRACE[] = "/usr/bin/strace";

// strace needs ptrace, which some containers refuse.
bool strace_usable()
{
    if (access(STRACE, X_OK) != 0)
        return false;
    scoped_temp_dir dir;
    return run_program(dir.path(), STRACE, {"-qq", "-o", "/dev/null", "/bin/true"}, 30).exit_status == 0;
}

// What every read of the traced file returned, in call order.
std::vector<std::string> read_results(const std::string& trace)
{
    static const std::regex read_call(R"(\bread\(\d+, .*\) += (-?\d+( E[A-Z]+)?))");
    std::vector<std::string> results;
    std::smatch m;
    for (const std::string& line : lines_starting(trace, ""))
        if (std::regex_search(line, m, read_call))
            results.push_back(m[1]);
    return results;
}

// Before: the read and re-read workers disturbed the read-ahead of an unbuffered file with the
// buffered path's one-byte reads, which the unbuffered descriptor refuses (EINVAL), so -K did
// not read the file at all there.
class UnbufferedDisrupt : public ::testing::TestWithParam<kind_case> {};

TEST_P(UnbufferedDisrupt, ReadsWholeRecordsThroughTheUnbufferedDescriptor)
{
    const kind_case& c = GetParam();
    if (!strace_usable())
        GTEST_SKIP() << "strace cannot trace here";
    scoped_temp_dir dir;
    std::string file = dir.file("tamrok.DUMMY.0");
    int probe = open(file.c_str(), O_CREAT | O_RDWR | O_DIRECT | O_SYNC, 0640);
    if (probe < 0)
        GTEST_SKIP() << "no direct I/O under " << dir.path();
    close(probe);
    unlink(file.c_str());

    std::string trace = dir.file("trace");
    std::vector<std::string> args = {"-f", "-qq", "-s", "0", "-o", trace, "-P", file,
                                     "-e", "trace=read", tamrok_bin(), "-t", "1", "-s", "256k",
                                     "-r", "64k", "-+U", "-K", "-i", "0", "-i", "1", "-+n", "-w"};
    if (c.threads)
        args.push_back("-T");
    run_result r = run_program(dir.path(), STRACE, args, 60);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    ASSERT_EQ(r.exit_status, 0) << c.name << "\n" << r.out;
    // The disturbance before record 0 (a record at 0 and one at the page size), then the four
    // records of the file.
    EXPECT_EQ(read_results(read_file(trace)), std::vector<std::string>(6, "65536"))
        << c.name << "\n" << read_file(trace);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnbufferedDisrupt, ::testing::ValuesIn(kinds), kind_name);

}  // namespace
