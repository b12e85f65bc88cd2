// The data pattern: the per-thread generator, the start-up pattern byte, fill/verify round trips
// at every depth, and the mismatch reports byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data/buffers.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

using tamrok_test::scoped_setting;

// Fills records, damages single bytes and requires both the right result and the exact report. The
// check prints to standard output, so its text is captured and returned while its result comes
// back through a pointer. Page size, cache line size and the pattern flags are process-wide and
// decide which bytes are written and checked, so the fixture pins them for each test. The pattern
// generator is compared with rand() first, and a last test runs fill and check in several threads
// at once, where reseeding for one record must not disturb another thread.
std::string capture_verify(char* buf, long long length, long long record, long long record_length,
                           unsigned long long pattern_value, char level, long long* result)
{
    return tamrok_test::capture_stdout(
        [&] { *result = verify_buffer(buf, length, record, record_length, pattern_value, level); });
}

// Gives the address in hexadecimal without a 0x prefix, as the mismatch report prints it.
std::string hex(const void* p)
{
    char text[32];
    snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST(ThreadRand, YieldsTheSequenceOfSrandRand)
{
    for (unsigned int seed : {0u, 1u, 2322u, 40997730u, 4294967295u}) {
        srand(seed);
        // The whole rand() sequence is drawn before thread_rand starts, so the comparison holds
        // even if both shared state.
        std::vector<int> expected;
        for (int i = 0; i < 50; i++)
            expected.push_back(rand());
        thread_srand(seed);
        for (int i = 0; i < 50; i++)
            ASSERT_EQ(thread_rand(), expected[i]) << "seed " << seed << " draw " << i;
    }
}

TEST(GetPattern, FixedPatternFlagsWinOverTheGenerator)
{
    // Without a fixed-pattern flag, get_pattern must return the low byte of the first rand() after
    // this seed.
    srand(2322);
    const char generated = static_cast<char>(rand() & 0xff);
    struct case_t {
        const char* name;
        signed char x, z;
        char expected;
    } cases[] = {
        {"default", 0, 0, generated},
        {"Z only", 0, 1, static_cast<char>(0xA5)},
        {"X only", 1, 0, static_cast<char>(0xBB)},
        {"X and Z: X wins", 1, 1, static_cast<char>(0xBB)},
    };
    for (const auto& c : cases) {
        scoped_setting x(X_flag, c.x);
        scoped_setting z(Z_flag, c.z);
        EXPECT_EQ(get_pattern(), c.expected) << c.name;
    }
}

// Switches deduplication and the diagnostic pattern off and leaves reports on, so that a test
// starts from the plain pattern and turns on only what it needs.
struct pattern_fixture : testing::Test {
    scoped_setting<long long> ps{page_size, 4096};
    scoped_setting<int> line{cache_line_size, 32};
    scoped_setting<signed char> dd{dedup, 0};
    scoped_setting<signed char> dv{diag_v, 0};
    scoped_setting<signed char> quiet{silent, 0};
    std::vector<char> storage = std::vector<char>(70000, 0);
    // Must be declared after storage: members are initialised in order of declaration, and this
    // one points into the vector.
    char* buf = storage.data();
    // Four bytes of 0xA5. The check compares 64-bit words, so reports show the value doubled, as
    // a5a5a5a5a5a5a5a5.
    const unsigned long long pattern_value = 0xA5A5A5A5ULL;
};

TEST_F(pattern_fixture, FilledRecordsVerifyAtEveryDepth)
{
    for (char level : {0, 1, 2}) {
        for (long long length : {128LL, 4096LL, 10000LL, 65536LL}) {
            // Cleared each time so that a depth which writes only part of the record cannot pass
            // on what an earlier fill left behind.
            memset(buf, 0, storage.size());
            fill_buffer(buf, length, static_cast<long long>(pattern_value), level, 7);
            // A value the check does not return for good or bad data, so a result that was never
            // stored is noticed.
            long long result = -1;
            std::string out = capture_verify(buf, length, 7, length, pattern_value, level, &result);
            EXPECT_EQ(result, 0) << "level " << int(level) << " length " << length;
            EXPECT_EQ(out, "") << "level " << int(level) << " length " << length;
        }
    }
}

TEST_F(pattern_fixture, LevelOneChecksOneWordPerPage)
{
    // 10000 bytes: the words at 0, 4096 and 8192 are checked, nothing else.
    struct case_t {
        // Damage at the edges of the checked words: byte 3 lies in the word at 0 and byte 8 just
        // after it, 4096 + 7 is the last byte of the second page's word, and 8200 is the first
        // byte after the word at 8192.
        const char* name;
        long long length;
        long long corrupt;
        long long reported;  // -1: not reported
    } cases[] = {
        {"one page, first word", 4096, 3, 0},
        {"one page, second word", 4096, 8, -1},
        {"page 2 word", 10000, 4096 + 7, 4096},
        {"page 3 word", 10000, 8192, 8192},
        {"between pages", 10000, 4095, -1},
        {"past the last word", 10000, 8200, -1},
    };
    for (const auto& c : cases) {
        fill_buffer(buf, c.length, static_cast<long long>(pattern_value), 1, 0);
        buf[c.corrupt] ^= 0x01;
        long long result = -1;
        std::string out = capture_verify(buf, c.length, 2, 4096, pattern_value, 1, &result);
        // Flipping the same bit a second time restores the record.
        buf[c.corrupt] ^= 0x01;
        if (c.reported < 0) {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(out, "") << c.name;
            continue;
        }
        // The damage is put back briefly to read the whole word as the check saw it, since the
        // report prints all 8 bytes.
        uint64_t found = 0;
        buf[c.corrupt] ^= 0x01;
        memcpy(&found, buf + c.reported, 8);
        buf[c.corrupt] ^= 0x01;
        char text[512];
        std::string address = hex(buf + c.reported);
        // The position is the record number times the record length plus the offset in the record:
        // for the word at 4096 in record 2 that is 2 * 4096 + 4096 = 12288. The record length
        // passed in is 4096 even where 10000 bytes are checked, hence the 4 kb.
        snprintf(text, sizeof text,
                 "\nError in file: Found ?%llx? Expecting ?a5a5a5a5a5a5a5a5? addr %s\n"
                 "Error in file: Position %lld \n"
                 "Record # 2 Record size 4 kb \n"
                 "where %8.8lx loop %lld\n",
                 static_cast<unsigned long long>(found), address.c_str(), c.reported + 2 * 4096,
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buf + c.reported)),
                 c.reported);
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_EQ(out, text) << c.name;
    }
}

// check_record compares the default depth's words in the caller's loop; whatever it is given,
// it must come to verify_buffer's result and print verify_buffer's report.
TEST_F(pattern_fixture, CheckRecordAgreesWithVerifyBuffer)
{
    // The 8195-byte rows end 3 bytes into a third page, so the word at 8192 is only partly inside
    // the record and byte 8193 damages that part. The empty record has no word at all, and both
    // functions must accept it.
    struct case_t {
        const char* name;
        char level;
        long long length;
        long long corrupt;  // -1: none
        signed char dedup_percent;
    } cases[] = {
        {"level 1, good", 1, 12288, -1, 0},
        {"level 1, first word", 1, 12288, 5, 0},
        {"level 1, a later page", 1, 12288, 8192 + 1, 0},
        {"level 1, between the checked words", 1, 12288, 8200, 0},
        {"level 1, no whole number of words, last word", 1, 8195, 8193, 0},
        {"level 1, no whole number of words, good", 1, 8195, -1, 0},
        {"level 1, empty record", 1, 0, -1, 0},
        {"level 0, a word inside a page", 0, 4096, 100, 0},
        {"level 0, good", 0, 4096, -1, 0},
        {"level 2, anything", 2, 4096, 0, 0},
        {"dedup, good", 1, 4096, -1, 60},
        {"dedup, first word", 1, 4096, 1, 60},
    };
    // Prepared once for all rows; rows with a dedup percentage of 0 do not use it.
    std::vector<char> source(70000);
    touch_dedup(source.data(), 65536);
    scoped_setting src(dedup_ibuf, source.data());
    scoped_setting di(dedup_interior, static_cast<signed char>(50));
    scoped_setting dc(dedup_compress, static_cast<signed char>(0));
    scoped_setting nr(numrecs64, 16LL);
    for (const auto& c : cases) {
        // Goes back to the fixture's 0 at the end of the row, so that a dedup row does not affect
        // later ones.
        scoped_setting dd2(dedup, c.dedup_percent);
        memset(buf, 0, storage.size());
        fill_buffer(buf, c.length, static_cast<long long>(pattern_value), c.level, 6);
        if (c.corrupt >= 0) buf[c.corrupt] ^= 0x10;
        long long expected = -1, got = -1;
        std::string expected_out =
            capture_verify(buf, c.length, 6, 4096, pattern_value, c.level, &expected);
        std::string out = tamrok_test::capture_stdout(
            [&] { got = check_record(buf, c.length, 6, 4096, pattern_value, c.level); });
        EXPECT_EQ(got, expected) << c.name;
        EXPECT_EQ(out, expected_out) << c.name;
        // Agreement alone would also hold if both functions were wrong, so the result is fixed
        // here as well: damage gives 1, except at level 2, which compares nothing, and at byte
        // 8200, which lies between the checked words.
        EXPECT_EQ(expected, c.corrupt >= 0 && c.level != 2 && c.corrupt != 8200 ? 1 : 0) << c.name;
    }
}

TEST_F(pattern_fixture, LevelZeroReportsLineWordAndByte)
{
    fill_buffer(buf, 4096, static_cast<long long>(pattern_value), 0, 5);
    buf[13] = 'X';
    long long result = -1;
    std::string out = capture_verify(buf, 4096, 5, 4096, pattern_value, 0, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out,
              "\nError in file: Position 0 1 5 \n"
              "Error in file: Position 20493 \n"
              "Record # 5 Record size 4 kb \n"
              "Found pattern: Char >>X<< Expecting >>\xa5<<\n"
              "Found pattern: Hex >>58<< Expecting >>ffffffa5<<\n");
}

TEST_F(pattern_fixture, LevelZeroChecksOnlyWholeCacheLines)
{
    // 100 bytes with 32-byte lines: 96 bytes are checked.
    struct case_t {
        const char* name;
        long long corrupt;
        long long expected;
    } cases[] = {{"byte 95, last checked", 95, 1}, {"byte 96", 96, 0}, {"byte 99", 99, 0}};
    for (const auto& c : cases) {
        fill_buffer(buf, 100, static_cast<long long>(pattern_value), 0, 0);
        buf[c.corrupt] ^= 0x10;
        long long result = -1;
        capture_verify(buf, 100, 0, 4096, pattern_value, 0, &result);
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

TEST_F(pattern_fixture, LevelTwoAcceptsAnyContent)
{
    // 0x5a is not the expected 0xA5, so a result of 0 shows that nothing was compared.
    memset(buf, 0x5a, 10000);
    long long result = -1;
    std::string out = capture_verify(buf, 10000, 0, 10000, pattern_value, 2, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
}

TEST_F(pattern_fixture, LevelOneFillWritesNothingPastTheRecord)
{
    // A record of 4100 bytes: the word of its second page has only 4 bytes inside the record.
    memset(buf, 0, 4200);
    fill_buffer(buf, 4100, static_cast<long long>(pattern_value), 1, 0);
    for (int i = 4100; i < 4200; i++)
        ASSERT_EQ(buf[i], 0) << "byte " << i;
    // The cut word is still written up to the record's last byte, not left out.
    EXPECT_EQ(static_cast<unsigned char>(buf[4099]), 0xA5);
}

TEST_F(pattern_fixture, DiagnosticPatternDiffersPerRecordAndVerifies)
{
    scoped_setting dv2(diag_v, static_cast<signed char>(1));
    scoped_setting bt(base_time, 1234);
    std::vector<char> other(4096);
    fill_buffer(buf, 4096, 0, 0, 3);
    fill_buffer(other.data(), 4096, 0, 0, 4);
    EXPECT_NE(memcmp(buf, other.data(), 4096), 0);

    // Consecutive words step by 0x0101010101010101.
    uint64_t w0, w1;
    memcpy(&w0, buf, 8);
    memcpy(&w1, buf + 8, 8);
    EXPECT_EQ(w1 - w0, 0x0101010101010101ULL);

    long long result = -1;
    EXPECT_EQ(capture_verify(buf, 4096, 3, 4096, 0, 0, &result), "");
    EXPECT_EQ(result, 0);
    // The bytes are unchanged and only the record number passed in differs, which has to be enough
    // for a mismatch.
    capture_verify(buf, 4096, 4, 4096, 0, 0, &result);
    EXPECT_EQ(result, 1) << "record 3 must not pass as record 4";
}

TEST_F(pattern_fixture, DedupCheckDetectsAWrongRecordInTheMainBuffer)
{
    // Regression: the expected record was regenerated over the record under check (the main
    // buffer), so a corrupt record always passed.
    std::vector<char> source(70000);
    touch_dedup(source.data(), 65536);
    scoped_setting src(dedup_ibuf, source.data());
    // Makes the scratch buffer and the record under check the same memory, the overlap this test
    // is about.
    scoped_setting tmp(dedup_temp, buf);
    scoped_setting dd2(dedup, static_cast<signed char>(60));
    scoped_setting di(dedup_interior, static_cast<signed char>(50));
    scoped_setting dc(dedup_compress, static_cast<signed char>(0));
    scoped_setting nr(numrecs64, 16LL);

    // The pattern value is 0 here because deduplicable content is generated from the source and
    // the record number.
    fill_buffer(buf, 4096, 0, 1, 9);
    long long result = -1;
    EXPECT_EQ(capture_verify(buf, 4096, 9, 4096, 0, 1, &result), "");
    EXPECT_EQ(result, 0);

    uint32_t good;
    memcpy(&good, buf, 4);
    // Flips all bits of one byte, so the word is sure to differ from the good one.
    uint32_t bad = good ^ 0x00ff0000u;
    memcpy(buf, &bad, 4);
    std::string out = capture_verify(buf, 4096, 9, 4096, 0, 1, &result);
    char text[200];
    // The position is 9 * 4096 = 36864. %.lx has a precision of zero, which adds no padding.
    snprintf(text, sizeof text, "\nDedup mis-compare at %d\nFound %.lx Expecting %.lx \n", 9 * 4096,
             static_cast<unsigned long>(bad), static_cast<unsigned long>(good));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, text);
    // Read back after the check: a record regenerated in place would hold the good word again.
    uint32_t after;
    memcpy(&after, buf, 4);
    EXPECT_EQ(after, bad) << "the check must leave the record it checks alone";
}

TEST(ThreadRand, ThreadsReseedingPerRecordDoNotDisturbEachOther)
{
    // Regression: worker threads reseeding one process-wide generator for every record
    // interleaved their sequences and reported false mismatches.
    scoped_setting dv(diag_v, static_cast<signed char>(1));
    scoped_setting line(cache_line_size, 32);
    scoped_setting dd(dedup, static_cast<signed char>(0));
    int failures[4] = {};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; t++) {
        workers.emplace_back([t, &failures] {
            std::vector<char> record(1024);
            for (long long r = 0; r < 2000; r++) {
                // The factor keeps the record numbers of the threads apart: thread 0 uses 0..1999
                // and thread 3 uses 300000..301999, so the threads work on different patterns at
                // the same time.
                fill_buffer(record.data(), 1024, 0, 0, r + t * 100000);
                // Each thread counts only in its own element and the totals are read after the
                // joins, so no lock is needed.
                if (verify_buffer(record.data(), 1024, r + t * 100000, 1024, 0, 0) != 0)
                    failures[t]++;
            }
        });
    }
    testing::internal::CaptureStdout();
    for (auto& w : workers)
        w.join();
    // The captured text is thrown away; the verdict rests on the counters.
    testing::internal::GetCapturedStdout();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
