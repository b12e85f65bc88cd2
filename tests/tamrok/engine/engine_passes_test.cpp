// The io_uring engine's single-stream record loops, called in this process: the offsets they
// submit and in which order, and how they take -EAGAIN, a short completion and a request that
// never stops asking to be tried again (the seams of engine/engine.h stand in for the kernel
// there). The runs of the real binary are in engine_runs_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "data/buffers.h"
#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "single/single.h"
#include "single/single_test_support.h"
#include "support/test_support.h"

namespace {

using tamrok_test::file_size;
using tamrok_test::read_file;

std::vector<long long> submitted;
void note_submission(long long, long long offset)
{
    submitted.push_back(offset);
}

// Every third request asks once to be tried again.
int again_once(long long index, int result)
{
    static std::vector<long long> asked;
    if (index % 3 != 0)
        return result;
    for (long long k : asked)
        if (k == index)
            return result;
    asked.push_back(index);
    return -EAGAIN;
}
int always_again_at_7(long long index, int result)
{
    return index == 7 ? -EAGAIN : result;
}
int short_at_5(long long index, int result)
{
    return index == 5 ? result / 2 : result;
}
int failed_at_3_and_6(long long index, int result)
{
    return index == 3 || index == 6 ? -ENOSPC : result;
}

class EnginePasses : public single_test::in_process_test, public testing::WithParamInterface<int> {
protected:
    EnginePasses()
        : in_process_test("engine.tmp", 0xA5A5A5A5, 0),
          engine_(engine_kind, iodepth, engine_completion_filter, engine_submission_trace)
    {
        engine_kind = ENGINE_IO_URING;
        iodepth = GetParam();
        submitted.clear();
    }
    void SetUp() override
    {
#ifndef TAMROK_HAVE_IO_URING
        GTEST_SKIP() << "built without liburing";
#endif
    }
    void write_file_of(long long kilobytes, long long record_bytes)
    {
        long long first = 0, second = 0;
        write_perf_test(kilobytes, record_bytes, &first, &second);
    }

private:
    tamrok_test::saved_globals engine_;
};

TEST_P(EnginePasses, SubmitTheOffsetsOfTheCallPathInItsOrder)
{
    const long long records = 64, record_bytes = 4096;
    engine_submission_trace = note_submission;
    write_file_of(records * record_bytes / 1024, record_bytes);
    std::vector<long long> sequential;
    for (long long i = 0; i < records; i++)
        sequential.push_back(i * record_bytes);
    // Write and rewrite.
    std::vector<long long> twice = sequential;
    twice.insert(twice.end(), sequential.begin(), sequential.end());
    EXPECT_EQ(submitted, twice);

    submitted.clear();
    long long first = 0, second = 0;
    read_perf_test(records * record_bytes / 1024, record_bytes, &first, &second);
    EXPECT_EQ(submitted, twice);

    submitted.clear();
    random_perf_test(records * record_bytes / 1024, record_bytes, &first, &second);
    std::vector<long long> order(records);
    mt64_state generator;
    init_by_array64(generator, random_order_key, 4);
    build_random_order(generator, order.data(), records);
    std::vector<long long> shuffled;
    for (long long record : order)
        shuffled.push_back(record * record_bytes);
    twice = shuffled;
    twice.insert(twice.end(), shuffled.begin(), shuffled.end());
    EXPECT_EQ(submitted, twice) << "the read pass and the write pass visit the prescribed order";
}

TEST_P(EnginePasses, RequestsAskedToTryAgainAreSubmittedAgainAndTheFileIsWhole)
{
    engine_completion_filter = again_once;
    write_file_of(256, 4096);
    EXPECT_EQ(file_size(path_), 256 * 1024);
    long long first = 0, second = 0;
    read_perf_test(256, 4096, &first, &second);  // every record checked against the pattern
    EXPECT_GT(first, 0);
}

using EnginePassFailures = EnginePasses;

TEST_P(EnginePassFailures, EndAsTheCallPathEndsThem)
{
    write_file_of(64, 4096);
    setvbuf(stdout, nullptr, _IONBF, 0);  // a failure ends the process without flushing
    engine_completion_filter = short_at_5;
    long long first = 0, second = 0;
    EXPECT_EXIT_STDOUT(read_perf_test(64, 4096, &first, &second), EXIT_RECORD_READ,
                       "\nError reading block 5 [0-9a-f]+\n");
    engine_completion_filter = always_again_at_7;
    EXPECT_EXIT_STDOUT(write_file_of(64, 4096), EXIT_IO_FAILED,
                       "Error writing block 7, fd= [0-9]+\n.*write: Resource temporarily "
                       "unavailable");
    // Two failures in flight: the lower record is the one the call path would have met first.
    engine_completion_filter = failed_at_3_and_6;
    EXPECT_EXIT_STDOUT(write_file_of(64, 4096), EXIT_IO_FAILED,
                       "Error writing block 3, fd= [0-9]+\n.*write: No space left on device");
    // The writes that failed in their children left a short file: a whole one again.
    engine_completion_filter = nullptr;
    write_file_of(64, 4096);
    engine_completion_filter = failed_at_3_and_6;
    EXPECT_EXIT_STDOUT(random_perf_test(64, 4096, &first, &second), EXIT_RANDOM_READ,
                       "Error reading block at [0-9]+\n.*read: No space left on device");
}

const auto depth_name = [](const testing::TestParamInfo<int>& info) {
    return "depth_" + std::to_string(info.param);
};
INSTANTIATE_TEST_SUITE_P(Depths, EnginePasses, testing::Values(1, 8), depth_name);
INSTANTIATE_TEST_SUITE_P(Depths, EnginePassFailures, testing::Values(1, 8), depth_name);

}  // namespace
