// Telemetry files: the pre-scan's operation count, file size and field count, the operations
// get_traj hands out, the lines that are refused, and a replayed write run of the binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "run/exit_status.h"
#include "run/settings.h"
#include "single/single.h"
#include "single_test_support.h"

namespace {

// A comment, an empty line, a two-field and a three-field operation: 2 operations, a file of
// 12288 bytes, 2 fields on the first operation line, and 5 ms before the second operation.
const char SAMPLE[] = "# offset size [delay ms]\n\n0 4096\n8192 4096 5\n";

// The settings under test are globals shared by the whole program. The fixture hands them to
// settings_ before its constructor body changes any, then each test switches on the side it needs
// through use_write_file or use_read_file.
class TelemetryTest : public ::testing::Test {
protected:
    TelemetryTest()
        : settings_(w_traj_flag, r_traj_flag, write_traj_filename, read_traj_filename, w_traj_items,
                    r_traj_items, w_traj_fsize, r_traj_fsize, w_traj_ops, r_traj_ops, compute_time)
    {
        w_traj_flag = r_traj_flag = 0;
        w_traj_items = r_traj_items = 0;
    }

    void use_write_file(const std::string& content)
    {
        std::string path = dir_.file("write.tel");
        tamrok_test::write_file(path, content);
        // The path goes into a fixed-size global buffer, cut short if it does not fit. sizeof
        // gives the buffer's length only while write_traj_filename is an array; with a pointer it
        // would be the pointer's size.
        snprintf(write_traj_filename, sizeof write_traj_filename, "%s", path.c_str());
        w_traj_flag = 1;
    }

    // Uses another file name than the write side, so one test can set up both.
    void use_read_file(const std::string& content)
    {
        std::string path = dir_.file("read.tel");
        tamrok_test::write_file(path, content);
        snprintf(read_traj_filename, sizeof read_traj_filename, "%s", path.c_str());
        r_traj_flag = 1;
    }

    tamrok_test::scoped_temp_dir dir_;

private:
    single_test::Snapshot settings_;
};

TEST_F(TelemetryTest, PreScanCountsOperationsAndFileSize)
{
    use_write_file(SAMPLE);
    use_read_file(SAMPLE);
    traj_vers();
    // This 2 is the number of fields on the line "0 4096". The number of operations, also 2 in
    // this sample, is checked in w_traj_ops after w_traj_size has run.
    EXPECT_EQ(w_traj_items, 2);
    EXPECT_EQ(r_traj_items, 2);
    // The size is where the last operation ends, 8192 + 4096 = 12288, not the 8192 bytes that the
    // two operations transfer.
    EXPECT_EQ(w_traj_size(), 12288);
    EXPECT_EQ(w_traj_ops, 2);
    EXPECT_EQ(w_traj_fsize, 12288);
    EXPECT_EQ(r_traj_size(), 12288);
    EXPECT_EQ(r_traj_ops, 2);
}

TEST_F(TelemetryTest, OperationsComeInOrderWithTheirDelays)
{
    use_write_file(SAMPLE + std::string("4096 512 \n"));
    compute_time = 0.25f;
    FILE* stream = open_w_traj();
    ASSERT_NE(stream, nullptr);
    struct operation {
        long long offset;
        long long size;
        float delay;
    };
    // A two-field line keeps the delay in force; a blank after the size makes a third field
    // that does not parse, so that delay is 0.
    const operation expected[] = {{0, 4096, 0.25f}, {8192, 4096, 0.005f}, {4096, 512, 0.0f}};
    // The order of the table matters: each get_traj call takes the next operation from the same
    // stream.
    for (const auto& e : expected) {
        long long size = -1;
        // Reset for every operation, so that the 5 ms of the second line (0.005 s) cannot carry
        // over and hide a delay that was not set. The first line has no delay and must leave 0.25
        // as it is.
        float delay = compute_time;
        EXPECT_EQ(get_traj(stream, &size, &delay, 1), e.offset);
        EXPECT_EQ(size, e.size) << "at offset " << e.offset;
        EXPECT_FLOAT_EQ(delay, e.delay) << "at offset " << e.offset;
    }
    fclose(stream);
}

TEST_F(TelemetryTest, RefusedLines)
{
    struct refused_case {
        const char* name;
        const char* content;
        bool write_side;
        bool during_test;  // through get_traj rather than the pre-scan
        int status;
    };
    // The same four-field line ends with different statuses: EXIT_TELEMETRY_OPEN in the write
    // side's pre-scan, EXIT_TELEMETRY_ENTRY in the read side's and during a test. The oversized
    // transfer is 2^24 + 1 bytes.
    const refused_case cases[] = {
        {"a tab is no separator: one field", "0\t4096\n", true, false, EXIT_TELEMETRY_LINE},
        {"four fields, write side", "0 4096 5 7\n", true, false, EXIT_TELEMETRY_OPEN},
        {"four fields, read side", "0 4096 5 7\n", false, false, EXIT_TELEMETRY_ENTRY},
        {"four fields during a test", "0 4096 5 7\n", true, true, EXIT_TELEMETRY_ENTRY},
        {"early end of the operations", "# nothing\n", true, true, EXIT_TELEMETRY_LINE},
        {"a transfer larger than the record buffer", "0 16777217\n", true, false, EXIT_TELEMETRY_OPEN},
        {"a negative offset during a test", "-4096 4096\n", false, true, EXIT_TELEMETRY_ENTRY},
    };
    for (const auto& c : cases) {
        if (c.write_side)
            use_write_file(c.content);
        else
            use_read_file(c.content);
        // The statement runs in a child process, so the exit it provokes does not end the test
        // program. A line that is accepted falls through to _exit(99), which shows up as a wrong
        // status; 99 must therefore differ from the statuses in the table. The empty pattern
        // accepts whatever is printed to stderr.
        EXPECT_EXIT(
            {
                if (c.during_test) {
                    long long size = 0;
                    float delay = 0;
                    get_traj(c.write_side ? open_w_traj() : open_r_traj(), &size, &delay, 0);
                } else if (c.write_side) {
                    w_traj_size();
                } else {
                    r_traj_size();
                }
                _exit(99);
            },
            ::testing::ExitedWithCode(c.status), "")
            << c.name;
    }
}

TEST_F(TelemetryTest, MissingFileExitsWithItsStatus)
{
    // The name and flag are set by hand because use_write_file would create the file.
    snprintf(write_traj_filename, sizeof write_traj_filename, "%s", dir_.file("absent").c_str());
    w_traj_flag = 1;
    EXPECT_EXIT(w_traj_size(), ::testing::ExitedWithCode(EXIT_TELEMETRY_OPEN), "");
    // The same missing file gives another status here than in the pre-scan above, which tells the
    // two stages apart.
    EXPECT_EXIT(open_w_traj(), ::testing::ExitedWithCode(EXIT_TELEMETRY_TEST_OPEN), "");
}

TEST(TelemetryRun, WriteReplaysTheOperationsAtTheirOffsets)
{
    tamrok_test::scoped_temp_dir dir;
    tamrok_test::write_file(dir.file("trace"), SAMPLE);
    std::string file = dir.file("file");
    auto run = tamrok_test::run_tamrok(dir.path(), {"-i", "0", "-w", "-+n", "-X", dir.file("trace"), "-f", file});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    std::string content = tamrok_test::read_file(file);
    // Had the records been written one after the other, the file would hold only 8192 bytes.
    ASSERT_EQ(content.size(), 12288u) << "the operations end at 8192 + 4096";
    // A range skipped by a write further on reads back as zero bytes, so zeros here show that the
    // gap was left alone.
    EXPECT_EQ(content.substr(4096, 4096), std::string(4096, '\0')) << "nothing was written between them";
    // For the same reason, eight bytes that are not all zero are enough to show that data was
    // written at 8192.
    EXPECT_NE(content.substr(8192, 8), std::string(8, '\0')) << "the second operation wrote its record";
}

}  // namespace
