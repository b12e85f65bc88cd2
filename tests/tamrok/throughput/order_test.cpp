// Per-worker generators: random workers that are threads visit their records in the very
// order a worker process builds, and the diagnostic pattern of concurrent threads verifies
// without false mismatches. Also the role table of the mixed workload.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/buffers.h"
#include "throughput_test_support.h"
#include "throughput/throughput.h"

using namespace tamrok_test;

namespace {

// The offsets (KB) of a worker's -Q log, in the order the records were visited.
std::vector<long long> logged_offsets(const std::string& path)
{
    std::vector<long long> offsets;
    std::istringstream in(read_file(path));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        long long offset = 0;
        std::istringstream fields(line);
        if (fields >> offset)
            offsets.push_back(offset);
    }
    return offsets;
}

class RandomOrder : public ::testing::TestWithParam<kind_case> {};

// Before: worker threads drew from one shared generator, so each built a different (and
// interleaved) visiting order.
TEST_P(RandomOrder, EveryRandomWorkerVisitsTheRecordsInTheOrderOfTheFixedKey)
{
    const kind_case& c = GetParam();
    scoped_temp_dir dir;
    std::vector<std::string> args = {"-t", "3", "-s", "64k", "-r", "4k", "-i", "0", "-i", "2",
                                     "-+n", "-x", "-Q"};
    if (c.threads)
        args.push_back("-T");
    run_result r = run_tamrok(dir.path(), args, 60);
    ASSERT_FALSE(r.timed_out) << r.out;
    ASSERT_EQ(r.exit_status, 0) << r.out;

    mt64_state generator;
    long long order[16];
    build_random_order(generator, order, 16);
    std::vector<long long> expected;
    for (long long record : order)
        expected.push_back(record * 4);
    for (int slot = 0; slot < 3; slot++) {
        for (const char* log : {"randrol", "randwol"}) {
            std::string name = "Child_" + std::to_string(slot) + "_" + log + ".dat";
            EXPECT_EQ(logged_offsets(dir.file(name)), expected) << c.name << " " << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RandomOrder, ::testing::ValuesIn(kinds), kind_name);

TEST(ReadOrders, BackwardAndStrideReadersVisitTheirRecordsInTheirOrders)
{
    scoped_temp_dir dir;
    // 100 records of 4 KB; the stride is the default 17 records.
    run_result r = run_tamrok(dir.path(), {"-t", "1", "-s", "400k", "-r", "4k", "-i", "0", "-i",
                                           "3", "-i", "5", "-+n", "-Q"},
                              60);
    ASSERT_FALSE(r.timed_out) << r.out;
    ASSERT_EQ(r.exit_status, 0) << r.out;
    std::vector<long long> backward;
    for (long long record = 99; record >= 0; record--)
        backward.push_back(record * 4);
    EXPECT_EQ(logged_offsets(dir.file("Child_0_revol.dat")), backward);
    std::vector<long long> stride = logged_offsets(dir.file("Child_0_strol.dat"));
    ASSERT_EQ(stride.size(), 100u);
    // 0, 17, ... 85, then the first wrap goes on from record 1.
    std::vector<long long> start = {0, 17, 34, 51, 68, 85, 1, 18, 35, 52, 69, 86, 2};
    for (size_t i = 0; i < start.size(); i++)
        EXPECT_EQ(stride[i], start[i] * 4) << "entry " << i;
}

// Before: the diagnostic pattern reseeded one process-wide generator per record, and threads
// that filled and checked at the same time drew one another's values.
TEST(DiagnosticPattern, WorkerThreadsVerifyTheirRecordsWithoutFalseMismatches)
{
    scoped_temp_dir dir;
    run_result r = run_tamrok(dir.path(), {"-t", "4", "-T", "-s", "1m", "-r", "4k", "-i", "0",
                                           "-i", "1", "-+n", "-+d"},
                              60);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out.find("Error in file"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "Children see throughput"), 2u) << r.out;
}

TEST(MixedWorkload, RoleOfEachSlot)
{
    struct role_case {
        const char* name;
        int percent;
        signed char manual;
        int readers;
        long long workers;
        const char* roles;  // r or w per slot
    };
    const role_case cases[] = {
        {"quarter_of_eight_read", 25, 0, 0, 8, "rrwwwwww"},
        {"even_slots_read", 0, 0, 0, 3, "rwr"},
        {"even_slots_of_four", 0, 0, 0, 4, "rwrw"},
        {"half_of_three_rounds_down", 50, 0, 0, 3, "rww"},
        {"all_read", 100, 0, 0, 2, "rr"},
        {"manual_three_readers", 0, 1, 3, 4, "rrrw"},
        {"percent_wins_over_manual", 50, 1, 3, 4, "rrww"},
    };
    for (const role_case& c : cases) {
        scoped_setting<int> percent(pct_read, c.percent);
        scoped_setting<signed char> manual(Kplus_flag, c.manual);
        scoped_setting<int> readers(Kplus_readers, c.readers);
        scoped_setting<long long> workers(num_child, c.workers);
        std::string roles;
        for (long long slot = 0; slot < c.workers; slot++)
            roles += mix_slot_reads(slot) ? 'r' : 'w';
        EXPECT_EQ(roles, c.roles) << c.name;
    }
}

}  // namespace
