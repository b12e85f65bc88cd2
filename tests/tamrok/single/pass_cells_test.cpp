// The random, backward, record-rewrite, stride, stream and mixed tests called directly over a
// small file: the result cells each stores (and the pass times with CPU accounting), the cells
// the caller gets back, and the random test's fallback when its order cannot be allocated.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "data/buffers.h"
#include "run/settings.h"
#include "single/single.h"
#include "single_test_support.h"
#include "syscall_trace.h"
#include "timing/timing.h"

namespace {

constexpr unsigned int TEST_PATTERN = 0xa5a5a5a5;
constexpr long long RECORD = 4096;
constexpr long long KILOBYTES = 64;  // 16 records
constexpr long long BUFFER_BYTES = 2 * 1048576;

// A single-stream run's state as start-up leaves it, over a file of 16 patterned records.
class OtherTestsInProcess : public ::testing::Test {
protected:
    OtherTestsInProcess()
        : settings_(mainbuffer, buffer, mbuffer, filename, pattern, verify, sverify, silent, fetchon,
                    noretest, mmapflag, mmapnsflag, no_write, multi_buffer, diag_v, time_res,
                    cpuutilflag, cputime_res, reclen, alloc_random_order),
          matrix_(report_array, runtimes, current_x, current_y, max_x, max_y)
    {
        void* area = nullptr;
        EXPECT_EQ(posix_memalign(&area, 1048576, BUFFER_BYTES), 0);
        area_ = static_cast<char*>(area);
        memset(area_, 0, BUFFER_BYTES);
        mainbuffer = buffer = area_;
        path_ = dir_.file("tamrok.tmp");
        snprintf(filename, sizeof filename, "%s", path_.c_str());
        pattern = TEST_PATTERN;
        verify = 1;
        sverify = 1;
        silent = 1;
        fetchon = 1;
        reclen = RECORD;  // the mapping helpers size their scratch record from it
        current_x = 0;
        current_y = 3;
        max_x = max_y = 0;
        get_resolution();
        write_records();
    }
    ~OtherTestsInProcess() override { free(area_); }

    void write_records()
    {
        std::vector<char> record(RECORD, 0);
        fill_buffer(record.data(), RECORD, pattern, sverify, 0);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
        ASSERT_GE(fd, 0);
        for (long long i = 0; i < KILOBYTES * 1024 / RECORD; i++)
            ASSERT_EQ(write(fd, record.data(), RECORD), RECORD);
        close(fd);
    }

    tamrok_test::scoped_temp_dir dir_;
    std::string path_;
    char* area_ = nullptr;

private:
    single_test::Snapshot settings_;
    single_test::Snapshot matrix_;
};

struct store_case {
    const char* name;
    test_function test;
    bool mapped;
    int columns;
};

TEST_F(OtherTestsInProcess, EachTestStoresOneCellPerColumnOfItsRow)
{
    const store_case cases[] = {
        {"random", random_perf_test, false, 2},       {"backward", reverse_perf_test, false, 1},
        {"record rewrite", rewriterec_perf_test, false, 1},
        {"stride", read_stride_perf_test, false, 1},  {"fwrite", fwrite_perf_test, false, 2},
        {"fread", fread_perf_test, false, 2},         {"mixed", mix_perf_test, false, 0},
        {"random, mapped", random_perf_test, true, 2}, {"backward, mapped", reverse_perf_test, true, 1},
        {"record rewrite, mapped", rewriterec_perf_test, true, 1},
        {"stride, mapped", read_stride_perf_test, true, 1},
        {"fwrite, mapped", fwrite_perf_test, true, 0}, {"fread, mapped", fread_perf_test, true, 0},
    };
    for (const store_case& c : cases) {
        mmapflag = mmapnsflag = c.mapped ? 1 : 0;
        current_x = 2;
        long long first = -7, second = -7;
        c.test(KILOBYTES, RECORD, &first, &second);
        EXPECT_EQ(current_x, 2 + c.columns) << c.name;
        for (int column = 2; column < 2 + c.columns; column++)
            EXPECT_GT(report_array[column][current_y], 0) << c.name << " column " << column;
        EXPECT_EQ(tamrok_test::file_size(path_), KILOBYTES * 1024) << c.name;
    }
}

TEST_F(OtherTestsInProcess, StreamTestsHandBackTheirFirstRate)
{
    long long first = -7, second = -7;
    current_x = 2;
    fwrite_perf_test(KILOBYTES, RECORD, &first, &second);
    EXPECT_EQ(first, report_array[2][current_y]);
    EXPECT_EQ(second, -7);

    first = second = -7;
    current_x = 2;
    fread_perf_test(KILOBYTES, RECORD, &first, &second);
    EXPECT_EQ(first, report_array[2][current_y]);
    EXPECT_EQ(second, 1);

    first = second = -7;
    random_perf_test(KILOBYTES, RECORD, &first, &second);
    reverse_perf_test(KILOBYTES, RECORD, &first, &second);
    EXPECT_EQ(first, -7) << "the other tests leave the cells alone";
    EXPECT_EQ(second, -7);
}

// With CPU accounting each stored rate has its pass's times in the same cell; a pass that did
// not run has none.
TEST_F(OtherTestsInProcess, SkippedPassesStoreZeroRateAndZeroTimes)
{
    cpuutilflag = 1;
    cputime_res = 0;
    struct pass_case {
        const char* name;
        test_function test;
        int read_only;         // -+E
        signed char retests;   // -+n clears them
        int skipped_column;
    } cases[] = {
        {"random write with -+E", random_perf_test, 1, 0, 3},
        {"re-fwrite with -+n", fwrite_perf_test, 0, 1, 3},
        {"re-fread with -+n", fread_perf_test, 0, 1, 3},
    };
    for (const pass_case& c : cases) {
        no_write = c.read_only;
        noretest = c.retests;
        current_x = 2;
        long long first = 0, second = 0;
        c.test(KILOBYTES, RECORD, &first, &second);
        EXPECT_GT(runtimes[2][current_y].walltime, 0.0f) << c.name;
        EXPECT_EQ(report_array[c.skipped_column][current_y], 0) << c.name;
        EXPECT_EQ(runtimes[c.skipped_column][current_y].walltime, 0.0f) << c.name;
        EXPECT_EQ(runtimes[c.skipped_column][current_y].cputime, 0.0f) << c.name;
    }
}

TEST_F(OtherTestsInProcess, MixedWorkloadLeavesEverythingAlone)
{
    const std::string before = tamrok_test::read_file(path_);
    current_x = 5;
    long long first = -7, second = -7;
    mix_perf_test(KILOBYTES, RECORD, &first, &second);
    EXPECT_EQ(current_x, 5);
    EXPECT_EQ(first, -7);
    EXPECT_EQ(second, -7);
    EXPECT_EQ(tamrok_test::read_file(path_), before);
}

// ---- The random uniqueness fallback ----

long long* no_order(long long)
{
    return nullptr;
}

constexpr unsigned WRITE_SEED = 7;
const char* const FALLBACK_FILE_VARIABLE = "TAMROK_FALLBACK_TRACE_FILE";

// Runs only inside the traced copy of this program that the next test starts.
TEST_F(OtherTestsInProcess, FallbackChild)
{
    const char* traced_file = getenv(FALLBACK_FILE_VARIABLE);
    if (traced_file == nullptr) GTEST_SKIP() << "run under strace by OtherTestsRandomFallback";
    snprintf(filename, sizeof filename, "%s", traced_file);
    alloc_random_order = no_order;
    srand(WRITE_SEED);
    testing::internal::CaptureStderr();
    long long first = 0, second = 0;
    current_x = 0;
    random_perf_test(KILOBYTES, RECORD, &first, &second);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Random uniqueness fallback.\n");
    EXPECT_EQ(current_x, 2);
}

TEST(OtherTestsRandomFallback, DrawsEveryOffsetOnItsOwnWhenTheOrderCannotBeAllocated)
{
    if (!single_trace::strace_usable()) GTEST_SKIP() << "strace cannot trace here";
    tamrok_test::scoped_temp_dir dir;
    const std::string file = dir.file("traced.tmp");
    std::string record(RECORD, '\0');
    fill_buffer(record.data(), RECORD, TEST_PATTERN, 1, 0);
    std::string content;
    for (int i = 0; i < 16; i++) content += record;
    tamrok_test::write_file(file, content);

    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    setenv(FALLBACK_FILE_VARIABLE, file.c_str(), 1);
    std::string trace = dir.file("strace.out");
    tamrok_test::run_result run = tamrok_test::run_program(
        dir.path(), single_trace::strace_path(),
        {"-qq", "-y", "-s", "0", "-e", "trace=openat,read,write,pread64,pwrite64,lseek", "-o", trace,
         self, "--gtest_filter=OtherTestsInProcess.FallbackChild"});
    unsetenv(FALLBACK_FILE_VARIABLE);
    ASSERT_EQ(run.exit_status, 0) << run.out;
    ASSERT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;

    // The read pass draws from the generator seeded with the fixed key (the published
    // MT19937-64 outputs modulo 16); the write pass from the standard generator. Records repeat
    // and others are left out: nothing makes the draws a permutation.
    std::vector<long long> read_records = {15, 0, 12, 0, 2, 11, 7, 12, 11, 15, 2, 2, 14, 13, 10, 5};
    srand(WRITE_SEED);
    std::vector<long long> write_records;
    for (int k = 0; k < 16; k++) {
        unsigned long long r1 = static_cast<unsigned long long>(rand());
        unsigned long long r2 = static_cast<unsigned long long>(rand());
        unsigned long long r3 = static_cast<unsigned long long>(rand());
        write_records.push_back(static_cast<long long>(((r1 << 32) | (r2 << 16) | r3) % 16));
    }
    using single_trace::operator+;
    EXPECT_EQ(single_trace::parse_transfers(tamrok_test::read_file(trace), single_trace::real_path(file)),
              single_trace::each_record('R', read_records, RECORD) +
                  single_trace::each_record('W', write_records, RECORD));
}

}  // namespace
