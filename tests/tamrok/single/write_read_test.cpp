// The write and read tests called directly over a small file in a scratch directory: what they
// leave on disk, what they store, and how they end on a short file or a record that does not
// match the pattern.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "single/single.h"
#include "single_test_support.h"
#include "timing/timing.h"

namespace {

constexpr unsigned int TEST_PATTERN = 0x5a5a5a5a;
constexpr uint64_t PATTERN_WORD = (static_cast<uint64_t>(TEST_PATTERN) << 32) | TEST_PATTERN;

// The state after start-up, with the word and byte helpers over the test file.
class IoTest : public single_test::in_process_test {
protected:
    IoTest() : in_process_test("testfile", TEST_PATTERN, 0) {}

    // The word at offset of the test file.
    uint64_t word_at(long long offset)
    {
        std::string content = tamrok_test::read_file(path_);
        uint64_t word = 0;
        if (offset + 8 <= static_cast<long long>(content.size())) memcpy(&word, content.data() + offset, 8);
        return word;
    }

    void flip_byte(long long offset)
    {
        int fd = open(path_.c_str(), O_RDWR);
        char byte = 0;
        ASSERT_EQ(pread(fd, &byte, 1, offset), 1);
        byte = static_cast<char>(byte ^ 0x01);
        ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1);
        close(fd);
    }
};

TEST_F(IoTest, WriteLeavesEveryRecordWithThePatternAndReadAcceptsIt)
{
    long long write_first = -1, write_second = -7;
    write_perf_test(64, 4096, &write_first, &write_second);
    EXPECT_EQ(tamrok_test::file_size(path_), 65536);
    for (long long page = 0; page < 65536; page += 4096)
        EXPECT_EQ(word_at(page), PATTERN_WORD) << "page at " << page;
    EXPECT_EQ(write_second, -7) << "the second cell is not the write test's";
    EXPECT_EQ(write_first, report_array[0][0]);
    EXPECT_EQ(current_x, 2);

    long long read_first = -1, read_second = -1;
    read_perf_test(64, 4096, &read_first, &read_second);
    EXPECT_EQ(read_second, 1);
    EXPECT_EQ(read_first, report_array[2][0]);
    EXPECT_EQ(current_x, 4);
    EXPECT_EQ(tamrok_test::file_size(path_), 65536) << "the read test leaves the file as it is";
}

TEST_F(IoTest, NoRetestStoresZeroForTheSecondPass)
{
    noretest = 1;
    long long first = 0, second = 0;
    write_perf_test(64, 4096, &first, &second);
    read_perf_test(64, 4096, &first, &second);
    EXPECT_EQ(current_x, 4);
    EXPECT_EQ(report_array[1][0], 0);
    EXPECT_EQ(report_array[3][0], 0);
}

TEST_F(IoTest, ExistingFileIsReplacedUnlessNotruncate)
{
    struct keep_case {
        const char* name;
        signed char keep;
        long long size_after;
    };
    const keep_case cases[] = {
        {"plain: a new file of the test size", 0, 65536},
        {"-+N: the file keeps its length and its tail", 1, 131072},
    };
    for (const auto& c : cases) {
        tamrok_test::write_file(path_, std::string(131072, 'z'));
        struct stat before{};
        ASSERT_EQ(stat(path_.c_str(), &before), 0);
        notruncate = c.keep;
        noretest = 1;
        long long first = 0, second = 0;
        write_perf_test(64, 4096, &first, &second);
        EXPECT_EQ(tamrok_test::file_size(path_), c.size_after) << c.name;
        EXPECT_EQ(word_at(4096), PATTERN_WORD) << c.name;
        if (c.keep) {
            struct stat after{};
            ASSERT_EQ(stat(path_.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << c.name << ": not recreated";
            EXPECT_EQ(tamrok_test::read_file(path_).substr(65536), std::string(65536, 'z')) << c.name;
        }
        current_x = 0;
    }
}

TEST_F(IoTest, ReadEndsOnShortFileAndOnMismatch)
{
    long long first = 0, second = 0;
    write_perf_test(64, 4096, &first, &second);
    ASSERT_EQ(truncate(path_.c_str(), 61440), 0);
    EXPECT_EXIT(read_perf_test(64, 4096, &first, &second), ::testing::ExitedWithCode(EXIT_RECORD_READ), "")
        << "a file shorter than its records";

    write_perf_test(64, 4096, &first, &second);
    flip_byte(8192);
    EXPECT_EXIT(read_perf_test(64, 4096, &first, &second), ::testing::ExitedWithCode(EXIT_MISMATCH), "")
        << "one byte changed at the start of a page";
}

// Mapped or not, every record the read and the stride read visit is checked: a wrong word in
// the first page, in a later page of a 3-page record, or (stride) in a record that only the
// second sweep reaches ends the run with the test's status; a good file does not.
TEST_F(IoTest, ReadAndStrideCheckEveryRecordMappedOrNot)
{
    struct check_case {
        const char* name;
        long long record_bytes;
        long long corrupt;  // offset of the changed byte; -1 for none
        int read_status;    // -1: the pass completes
        int stride_status;
    };
    const check_case cases[] = {
        {"a good file", 4096, -1, -1, -1},
        {"record 18, first word", 4096, 18 * 4096 + 2, EXIT_MISMATCH, EXIT_STRIDE_MISMATCH},
        {"record 3, second page", 12288, 3 * 12288 + 4096, EXIT_MISMATCH, EXIT_STRIDE_MISMATCH},
        {"record 3, between the checked words", 12288, 3 * 12288 + 4104, -1, -1},
    };
    for (signed char mapped : {0, 1}) {
        for (const auto& c : cases) {
            noretest = 1;
            const long long kilobytes = 100 * c.record_bytes / 1024;
            long long first = 0, second = 0;
            mmapflag = 0;  // the file is written with write calls either way
            write_perf_test(kilobytes, c.record_bytes, &first, &second);
            mmapflag = mapped;
            mmapnsflag = mapped;
            if (c.corrupt >= 0) flip_byte(c.corrupt);
            const std::string name = std::string(c.name) + (mapped ? ", -B" : "");
            if (c.read_status < 0) {
                read_perf_test(kilobytes, c.record_bytes, &first, &second);
                read_stride_perf_test(kilobytes, c.record_bytes, &first, &second);
                EXPECT_GT(report_array[current_x - 1][current_y], 0) << name;
            } else {
                EXPECT_EXIT(read_perf_test(kilobytes, c.record_bytes, &first, &second),
                            ::testing::ExitedWithCode(c.read_status), "")
                    << name;
                EXPECT_EXIT(read_stride_perf_test(kilobytes, c.record_bytes, &first, &second),
                            ::testing::ExitedWithCode(c.stride_status), "")
                    << name;
            }
            current_x = 0;
        }
    }
}

// The warm-up read of the first page asked for a whole page even of a file smaller than one,
// so a valid 1 KB file written by the write test ended every read with "Error reading block".
TEST_F(IoTest, RegressionFileSmallerThanAPageIsRead)
{
    EXPECT_EXIT(
        {
            long long first = 0;
            long long second = 0;
            write_perf_test(1, 1024, &first, &second);
            read_perf_test(1, 1024, &first, &second);
            _exit(second == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(IoTest, MappedFilesWriteAndReadTheSameRecords)
{
    mmapflag = 1;
    mmapnsflag = 1;
    long long first = 0, second = 0;
    write_perf_test(64, 4096, &first, &second);
    EXPECT_EQ(tamrok_test::file_size(path_), 65536);
    EXPECT_EQ(word_at(61440), PATTERN_WORD);
    EXPECT_EXIT(
        {
            read_perf_test(64, 4096, &first, &second);
            _exit(second == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A mapping reaches past the end of a file shorter than its records; touching those pages
// killed the run with SIGBUS instead of the short-read error the read path gives.
TEST_F(IoTest, RegressionMappedReadOfShortFileIsAShortRead)
{
    long long first = 0, second = 0;
    write_perf_test(64, 4096, &first, &second);
    ASSERT_EQ(truncate(path_.c_str(), 32768), 0);
    mmapflag = 1;
    EXPECT_EXIT(read_perf_test(64, 4096, &first, &second), ::testing::ExitedWithCode(EXIT_RECORD_READ), "");
}

// With the diagnostic pattern every record differs; with -m each work-area slot must get the
// content of the record it carries, or the read test finds a mismatch in record 1.
TEST_F(IoTest, DiagnosticPatternThroughMultipleBuffersReadsBack)
{
    EXPECT_EXIT(
        {
            mbuffer = static_cast<char*>(malloc(16777216));
            multi_buffer = 1;
            diag_v = 1;
            sverify = 0;
            long long first = 0;
            long long second = 0;
            write_perf_test(64, 4096, &first, &second);
            read_perf_test(64, 4096, &first, &second);
            _exit(second == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
