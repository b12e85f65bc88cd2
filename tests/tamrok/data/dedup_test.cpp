// The deduplicable record layout: which regions repeat where, the region overrun of sizes that
// are not word multiples, the check's first word, and the refused arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/buffers.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

using tamrok_test::scoped_setting;

// Works out the words of a deduplicable record independently and compares them with what
// gen_new_buf and dedup_first_word produce. Each expected word is the first rand() after a seed,
// or a constant, combined by XOR with the prepared source. Building a record can write into the
// source as well, so a copy taken beforehand serves as the reference. The seeds depend on
// process-wide settings, which the fixture pins, and on chid, which is set for each build. Seeding
// restarts the process-wide rand() sequence.
uint32_t first_rand_after(uint32_t seed)
{
    srand(seed);
    return static_cast<uint32_t>(rand());
}

// Copies the bytes because offsets such as 33 are not aligned for a 32-bit read.
uint32_t word_at(const std::vector<char>& v, int at)
{
    uint32_t w;
    memcpy(&w, v.data() + at, 4);
    return w;
}

// Pins 64 records, a seed factor of 1 and slot 0, the numbers that the seed formulas below are
// written with. The source of 65536 bytes is larger than any record built from it.
struct dedup_fixture : testing::Test {
    scoped_setting<long long> records{numrecs64, 64};
    scoped_setting<int> mseed{dedup_mseed, 1};
    scoped_setting<long long> slot{chid, 0};
    std::vector<char> source = std::vector<char>(1 << 16);
    std::vector<char> pristine;
    void SetUp() override
    {
        touch_dedup(source.data(), static_cast<int>(source.size()));
        pristine = source;
    }
    // Leaves 16 bytes of 0x77 after the record so that writes past its end can be seen. It also
    // changes chid and possibly the source, both of which later builds in the same test see.
    std::vector<char> build(long record, int size, int p, int i, int c, long long worker = 0,
                            int full = 1)
    {
        chid = worker;
        std::vector<char> target(size + 16, 0x77);
        EXPECT_EQ(gen_new_buf(source.data(), target.data(), record, size, p, i, c, full), 0);
        return target;
    }
    // Record 5 gives seed 64 + 5 + 1 = 70. The worker has no part in it, so equal record numbers
    // match across files.
    uint32_t x(long record) { return first_rand_after(64u * 1u + record + 1); }
    // Depends on the worker but not on the record: all records of worker 0 use seed 2.
    uint32_t y(long long worker) { return first_rand_after(static_cast<uint32_t>(worker) + 1 + 1); }
    // Worker 0 and record 5 give 64 + 1 + 5 = 70, the same seed as x(5); worker 1 gives 134. Only
    // another worker's record therefore shows the two regions behaving differently.
    uint32_t z(long record, long long worker)
    {
        return first_rand_after(1u * static_cast<uint32_t>(worker + 1) * 64u + 1 + record);
    }
    static constexpr uint32_t K = 1u + 0xDEADBEEFu;
};

TEST_F(dedup_fixture, HalfDedupIsPerRecordNumberThenUnique)
{
    auto a = build(5, 4096, 50, 0, 0, 0);
    auto b = build(5, 4096, 50, 0, 0, 1);
    // 50 percent of 4096 puts the boundary between the regions at byte 2048.
    for (int at = 0; at < 2048; at += 4)
        ASSERT_EQ(word_at(a, at), x(5) ^ word_at(pristine, at)) << "offset " << at;
    for (int at = 2048; at < 4096; at += 4)
        ASSERT_EQ(word_at(a, at), z(5, 0) ^ word_at(pristine, at)) << "offset " << at;
    EXPECT_EQ(memcmp(a.data(), b.data(), 2048), 0) << "same record number in another file";
    EXPECT_NE(memcmp(a.data() + 2048, b.data() + 2048, 2048), 0) << "the unique part";
    EXPECT_EQ(word_at(a, 4096), 0x77777777u) << "nothing past the record";
}

TEST_F(dedup_fixture, FullInteriorIsOneConstantEverywhere)
{
    auto a = build(1, 4096, 100, 100, 0, 0);
    auto b = build(9, 4096, 100, 100, 0, 3);
    for (int at = 0; at < 4096; at += 4)
        ASSERT_EQ(word_at(a, at), K) << "offset " << at;
    EXPECT_EQ(memcmp(a.data(), b.data(), 4096), 0);
    EXPECT_EQ(word_at(source, 0), K) << "the source starts with the constant too";
}

TEST_F(dedup_fixture, FullCompressionIsSharedWithinOneWorkersFileOnly)
{
    auto a = build(1, 4096, 100, 100, 100, 0);
    auto a2 = build(2, 4096, 100, 100, 100, 0);
    auto b = build(1, 4096, 100, 100, 100, 1);
    // y(0) holds no record number, so records 1 and 2 of worker 0 are equal, while worker 1 gets
    // another word.
    for (int at = 0; at < 4096; at += 4)
        ASSERT_EQ(word_at(a, at), y(0) ^ K) << "offset " << at;
    EXPECT_EQ(memcmp(a.data(), a2.data(), 4096), 0) << "another record of the same file";
    EXPECT_NE(memcmp(a.data(), b.data(), 4096), 0) << "another worker's file";
}

TEST_F(dedup_fixture, RegionsThatAreNotWordMultiplesRunIntoTheNextOne)
{
    // size 1001, P 10: D = 100; I 33: Di = 33, Cs = 33. The constant covers words at 0..32
    // (bytes 0..35), the per-record region starts at byte 33 for 17 words (bytes 33..100) and
    // the unique region runs from byte 101 to the end, its last word cut at the record end.
    auto a = build(4, 1001, 10, 33, 0, 0);
    // Taken after the build, because the constant also went into bytes 0..35 of the source. The
    // per-record word at byte 33 is combined with those changed bytes, so the pristine copy would
    // give a wrong expectation there.
    std::vector<char> src_after = source;
    // Stops before the word at 32, whose last three bytes are overwritten by the region that
    // starts at byte 33.
    for (int at = 0; at < 32; at += 4)
        ASSERT_EQ(word_at(a, at), K) << "offset " << at;
    for (int k = 0; k < 17; k++) {
        int at = 33 + 4 * k;
        ASSERT_EQ(word_at(a, at), x(4) ^ word_at(src_after, at)) << "offset " << at;
    }
    for (int at = 101; at + 4 <= 1001; at += 4)
        ASSERT_EQ(word_at(a, at), z(4, 0) ^ word_at(pristine, at)) << "offset " << at;
    // Last word starts at 997: bytes 997..1000 are written, 1001.. untouched.
    EXPECT_EQ(word_at(a, 997), z(4, 0) ^ word_at(pristine, 997));
    EXPECT_EQ(static_cast<unsigned char>(a[1001]), 0x77);
}

TEST_F(dedup_fixture, CheckWithoutInteriorProducesOnlyTheFirstWord)
{
    auto a = build(6, 4096, 70, 0, 0, 0, 0);
    EXPECT_EQ(word_at(a, 0), x(6) ^ word_at(pristine, 0));
    for (int at = 4; at < 4096; at += 4)
        ASSERT_EQ(word_at(a, at), 0x77777777u) << "offset " << at;
}

TEST_F(dedup_fixture, CheckFirstWordMatchesTheFilledRecord)
{
    // The tiny interior has D = 81 and Di = 1: the constant's word is written for a single byte,
    // and the next region starts at byte 1, so the first word is a mixture of both.
    struct case_t {
        const char* name;
        int p, i, c;
    } cases[] = {{"no interior", 40, 0, 0},       {"interior", 60, 50, 0},
                 {"compressed", 60, 50, 100},     {"all constant", 100, 100, 0},
                 {"partly compressed", 80, 30, 40}, {"tiny interior", 1, 2, 0}};
    for (const auto& c : cases) {
        for (long long worker : {0LL, 2LL}) {
            auto filled = build(11, 8192, c.p, c.i, c.c, worker);
            // The call is told a size of 8192 but gets only these 4 bytes as its target, so it
            // must write nothing beyond the first word.
            uint32_t expected = 0;
            chid = worker;
            ASSERT_EQ(dedup_first_word(source.data(), reinterpret_cast<char*>(&expected), 11, 8192,
                                       c.p, c.i, c.c),
                      0);
            EXPECT_EQ(expected, word_at(filled, 0)) << c.name << " worker " << worker;
        }
    }
}

TEST_F(dedup_fixture, RefusedArgumentsWriteNothing)
{
    std::vector<char> target(4096, 0x55);
    struct case_t {
        const char* name;
        char* source;
        char* target;
        int size, p;
    } cases[] = {
        {"percent above 100", source.data(), target.data(), 4096, 101},
        {"negative percent", source.data(), target.data(), 4096, -1},
        {"size 0", source.data(), target.data(), 0, 50},
        {"no source", nullptr, target.data(), 4096, 50},
        {"no target", source.data(), nullptr, 4096, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gen_new_buf(c.source, c.target, 1, c.size, c.p, 50, 50, 1), -1) << c.name;
        for (char b : target)
            ASSERT_EQ(b, 0x55) << c.name;
        // The source is compared too, since a build that went ahead could have put the constant
        // into it.
        EXPECT_EQ(memcmp(source.data(), pristine.data(), source.size()), 0) << c.name;
    }
}

}  // namespace
