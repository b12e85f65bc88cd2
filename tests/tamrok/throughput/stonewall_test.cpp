// Stone-walling: the first writer to finish raises the stop byte and the others freeze their
// counts there, while still writing their files to full length. The test owns record locks
// (-+l locks each record) over worker 0's last record and the second half of worker 1's file;
// it lets worker 0 finish only once worker 1 waits at its record 8, so worker 1 has written
// exactly 8 of its 16 records when the stop byte goes up, however the two are scheduled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/held_records.h"
#include "throughput_test_support.h"

using namespace tamrok_test;

namespace {

struct stonewall_case {
    const char* name;
    bool threads;
    bool stonewall_off;  // -x
    const char* min_xfer;
    const char* child1_xfer;
};
// Names the case in test listings (the default prints its bytes, addresses included).
void PrintTo(const stonewall_case& c, std::ostream* os)
{
    *os << c.name;
}


const stonewall_case cases[] = {
    {"processes", false, false, "32.00", "32.00"},
    {"threads", true, false, "32.00", "32.00"},
    {"processes_without_stonewall", false, true, "64.00", "64.00"},
    {"threads_without_stonewall", true, true, "64.00", "64.00"},
};

class StoneWalling : public ::testing::TestWithParam<stonewall_case> {};

TEST_P(StoneWalling, TheFirstWriterToFinishFreezesTheOthersCounts)
{
    const stonewall_case& c = GetParam();
    scoped_temp_dir dir;
    int held0 = hold_records(dir.file("w0"), 61440, 4096);
    int held1 = hold_records(dir.file("w1"), 32768, 32768);
    ASSERT_GE(held0, 0);
    ASSERT_GE(held1, 0);

    std::vector<std::string> args = {"-t", "2", "-s", "64k", "-r", "4k", "-i", "0", "-+n",
                                     "-w", "-C", "-+l", "-F", "w0", "w1"};
    if (c.threads)
        args.push_back("-T");
    if (c.stonewall_off)
        args.push_back("-x");
    tamrok_run run(dir.path(), args);
    EXPECT_TRUE(grows_to(dir.file("w0"), 61440)) << c.name << ": worker 0 waits at record 15";
    EXPECT_TRUE(grows_to(dir.file("w1"), 32768)) << c.name << ": worker 1 waits at record 8";
    close(held0);
    EXPECT_TRUE(grows_to(dir.file("w0"), 65536)) << c.name << ": worker 0 finishes";
    // Worker 0 raises the stop byte right after its last record; give it time to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(held1);

    run_result r = run.wait(30);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_status, 0) << c.name << "\n" << r.out;
    std::string min_xfer = std::string("\tMin xfer \t\t\t\t\t=      ") + c.min_xfer + " KB\n";
    EXPECT_NE(r.out.find(min_xfer), std::string::npos) << c.name << "\n" << r.out;
    std::string child0 = "\tChild[0] xfer count =      64.00 KB, Throughput = ";
    std::string child1 = std::string("\tChild[1] xfer count =      ") + c.child1_xfer +
                         " KB, Throughput = ";
    EXPECT_NE(r.out.find(child0), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(child1), std::string::npos) << c.name << "\n" << r.out;
    // A frozen writer still writes its whole file.
    EXPECT_EQ(file_size(dir.file("w0")), 65536) << c.name;
    EXPECT_EQ(file_size(dir.file("w1")), 65536) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Writers, StoneWalling, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<stonewall_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
