// The exact records the random, backward, record-rewrite, stride and stream tests transfer, as
// the kernel sees them: a real run of tamrok under strace on files of 1, 4, 16 and 100 records.
// The expected random orders are the published MT19937-64 generator seeded with the fixed key,
// shuffled as the test does it, computed once by an independent implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "single_test_support.h"
#include "syscall_trace.h"

namespace {

using single_trace::each_record;
using single_trace::transfer;
using single_trace::operator+;

// Checks which records tamrok's tests transfer, and in which order, against lists of record
// numbers written out here. The order helpers return record numbers; each_record turns them into
// transfers of RECORD bytes, and seek_then into the text of the calls. The tests that need a file
// first make it with an untraced -i 0 run, where -w keeps it, and then trace a second run on it.
// Without a usable strace the tests are skipped. RECORD has to agree with the "-r 4" passed to the
// runs, as 4 KB is 4096 bytes.
constexpr long long RECORD = 4096;

// Each list holds every record number from 0 to records - 1 once, in the order visited. For 4
// records the offsets are 0, 12288, 4096 and 8192. The read and the write pass are both expected
// to follow the same list.
std::vector<long long> random_order(long long records)
{
    switch (records) {
    case 1: return {0};
    case 4: return {0, 3, 1, 2};
    case 16: return {3, 15, 8, 1, 12, 9, 7, 2, 5, 0, 6, 10, 14, 13, 4, 11};
    case 100:
        return {31, 64, 18, 24, 58, 40, 43, 0,  1,  19, 87, 10, 9,  92, 81, 73, 63, 71, 45, 3,
                69, 89, 49, 96, 59, 51, 15, 12, 88, 34, 7,  16, 30, 79, 80, 17, 75, 4,  72, 33,
                35, 39, 86, 46, 54, 68, 47, 67, 11, 94, 62, 60, 36, 55, 83, 44, 65, 22, 53, 27,
                74, 23, 76, 99, 97, 93, 95, 48, 57, 37, 32, 5,  52, 98, 38, 91, 85, 50, 21, 41,
                26, 25, 14, 82, 13, 42, 6,  90, 8,  66, 77, 29, 61, 56, 78, 84, 20, 2,  70, 28};
    }
    // ADD_FAILURE does not leave the function, so an empty order is returned as well. A new file
    // size needs its own list here first.
    ADD_FAILURE() << "no pinned order for " << records << " records";
    return {};
}

std::vector<long long> ascending(long long records)
{
    std::vector<long long> order(static_cast<size_t>(records));
    std::iota(order.begin(), order.end(), 0);
    return order;
}

std::vector<long long> descending(long long records)
{
    std::vector<long long> order = ascending(records);
    std::reverse(order.begin(), order.end());
    return order;
}

// The parentheses matter: they select the constructor taking a count and a value, while braces
// would mean a list of two elements.
std::vector<long long> repeated(long long record, long long times)
{
    return std::vector<long long>(static_cast<size_t>(times), record);
}

// The wrap rule written out: the stride steps while it stays clear of the last two records,
// then the read starts over one record further in (records 98 and 99 are never read).
std::vector<long long> stride_order(long long records, long long stride)
{
    // With 100 records the first round ends at 85, since 85 + 17 = 102 is past the file, and the
    // next starts at 1. The round from 13 ends at 81, because 98 is one of the last two records.
    // The list still has 100 entries, so 17 and 34 come a second time at the end.
    if (records == 100 && stride == 17)
        return {0,  17, 34, 51, 68, 85, 1,  18, 35, 52, 69, 86, 2,  19, 36, 53, 70, 87, 3,  20,
                37, 54, 71, 88, 4,  21, 38, 55, 72, 89, 5,  22, 39, 56, 73, 90, 6,  23, 40, 57,
                74, 91, 7,  24, 41, 58, 75, 92, 8,  25, 42, 59, 76, 93, 9,  26, 43, 60, 77, 94,
                10, 27, 44, 61, 78, 95, 11, 28, 45, 62, 79, 96, 12, 29, 46, 63, 80, 97, 13, 30,
                47, 64, 81, 14, 31, 48, 65, 82, 15, 32, 49, 66, 83, 16, 33, 50, 67, 84, 17, 34};
    // 12 + 3 = 15 is one of the last two records, so the read restarts at 1; 13 + 3 restarts it at
    // 2 and 11 + 3 at 3. It stops after 16 reads, in the middle of that round.
    if (records == 16 && stride == 3) return {0, 3, 6, 9, 12, 1, 4, 7, 10, 13, 2, 5, 8, 11, 3, 6};
    // From 0 the step lands on 16, the last record, so each read is followed by a restart one
    // further in. The starting points alone run from 0 to 16, which is how the last two records
    // get read here.
    if (records == 17 && stride == 16) return ascending(17);  // one above the stride: every wrap
    if (records <= stride) return repeated(0, records);       // not above the stride: record 0
    ADD_FAILURE() << "no stride order for " << records << " records, stride " << stride;
    return {};
}

// One traced run. The expected transfers are in order across all passes, and an empty list means
// that the run must make no transfer at all.
struct order_case {
    std::string name;
    long long records;
    std::vector<std::string> options;  // the tests and their options; -s, -r, -f, -w are added
    std::vector<transfer> expected;
};

std::vector<order_case> order_cases()
{
    std::vector<order_case> cases;
    // The sizes 1, 4 and 16 lie below the default stride of 17 and 100 lies above it, so the
    // stride rows cover both branches of the rule. The LL suffix makes n a long long, as the
    // helpers take.
    for (long long n : {1LL, 4LL, 16LL, 100LL}) {
        auto name = [n](const char* test) { return std::string(test) + " of " + std::to_string(n) + " records"; };
        cases.push_back({name("random read then random write"), n, {"-i", "2"},
                         each_record('R', random_order(n), RECORD) +
                             each_record('W', random_order(n), RECORD)});
        cases.push_back({name("backward read, two passes"), n, {"-i", "3"},
                         each_record('R', descending(n), RECORD) +
                             each_record('R', descending(n), RECORD)});
        // Writes record 0 n times instead of each record once, so the amount transferred is that
        // of the whole file.
        cases.push_back({name("record rewrite"), n, {"-i", "4"},
                         each_record('W', repeated(0, n), RECORD)});
        // No -j is given, so the 17 here is the program's own default stride.
        cases.push_back({name("stride read, default stride"), n, {"-i", "5"},
                         each_record('R', stride_order(n, 17), RECORD)});
        cases.push_back({name("fwrite and re-fwrite"), n, {"-i", "6"},
                         each_record('W', ascending(n), RECORD) +
                             each_record('W', ascending(n), RECORD)});
        cases.push_back({name("fread and re-fread"), n, {"-i", "7"},
                         each_record('R', ascending(n), RECORD) +
                             each_record('R', ascending(n), RECORD)});
    }
    cases.push_back({"random with -+E reads only", 16, {"-i", "2", "-+E"},
                     each_record('R', random_order(16), RECORD)});
    cases.push_back({"backward read with -+n runs one pass", 16, {"-i", "3", "-+n"},
                     each_record('R', descending(16), RECORD)});
    cases.push_back({"fwrite with -+n runs one pass", 4, {"-i", "6", "-+n"},
                     each_record('W', ascending(4), RECORD)});
    cases.push_back({"fread with -+n runs one pass", 4, {"-i", "7", "-+n"},
                     each_record('R', ascending(4), RECORD)});
    cases.push_back({"stride 3 over 16 records wraps one record further in", 16,
                     {"-i", "5", "-j", "3"}, each_record('R', stride_order(16, 3), RECORD)});
    cases.push_back({"stride equal to the record count reads record 0 throughout", 16,
                     {"-i", "5", "-j", "16"}, each_record('R', stride_order(16, 16), RECORD)});
    cases.push_back({"stride one below the record count reads every record", 17,
                     {"-i", "5", "-j", "16"}, each_record('R', stride_order(17, 16), RECORD)});
    // The stride is the largest signed 64-bit value; adding it to any record number above 0 would
    // overflow. Sixteen reads of record 0 are expected, as for any stride not below the record
    // count.
    cases.push_back({"stride far beyond the file does not overflow the next record", 16,
                     {"-i", "5", "-j", "9223372036854775807"}, each_record('R', repeated(0, 16), RECORD)});
    cases.push_back({"mixed workload does nothing in a single stream", 16, {"-i", "8"}, {}});
    // Mapped, the records move through memory; the only call left is the one that makes sure
    // the file is long enough before it is mapped for writing.
    cases.push_back({"mapped record rewrite only extends the file", 16, {"-i", "4", "-B"},
                     each_record('W', {15}, RECORD)});
    // The random test also writes, but through the mapping, so neither its reads nor its writes
    // appear as transfers.
    cases.push_back({"mapped random, backward and stride read make no transfers", 16,
                     {"-i", "2", "-i", "3", "-i", "5", "-B"}, {}});
    cases.push_back({"mapped stream tests do nothing", 16, {"-i", "6", "-i", "7", "-B"}, {}});
    return cases;
}

TEST(OtherTestsAccessOrder, EachTestTransfersExactlyItsRecords)
{
    if (!single_trace::strace_usable()) GTEST_SKIP() << "strace cannot trace here";
    for (const order_case& c : order_cases()) {
        // A new directory for each case, so no case finds the file of an earlier one.
        tamrok_test::scoped_temp_dir dir;
        const std::string file = dir.file("tamrok.tmp");
        // The -s option takes kilobytes: 1 record gives 4 and 100 records give 400.
        const std::string kilobytes = std::to_string(c.records * RECORD / 1024);
        std::vector<std::string> common = {"-s", kilobytes, "-r", "4", "-f", file, "-w"};

        std::vector<std::string> write_args = {"-i", "0"};
        write_args.insert(write_args.end(), common.begin(), common.end());
        // The write run has to succeed first, because the read tests need a full file. A failed
        // ASSERT leaves the whole test, so the remaining cases are not run.
        ASSERT_EQ(tamrok_test::run_tamrok(dir.path(), write_args).exit_status, 0) << c.name;

        std::vector<std::string> args = c.options;
        args.insert(args.end(), common.begin(), common.end());
        single_trace::traced_run traced = single_trace::trace_tamrok(dir.path(), file, args);
        ASSERT_EQ(traced.run.exit_status, 0) << c.name << "\n" << traced.run.out;
        EXPECT_EQ(traced.transfers, c.expected) << c.name;
        // The size must be the same after the traced run: no test may cut the file or write past
        // its last record.
        EXPECT_EQ(tamrok_test::file_size(file), c.records * RECORD) << c.name;
    }
}

// The calls each record costs: a seek to its offset from the seeded order, then a plain read
// or write. Before, the random test used positioned calls (pread / pwrite) that a user's strace
// of the test did not show as the random test's calls.
std::vector<std::string> seek_then(const char* call, const std::vector<long long>& records)
{
    // Two entries per record: record 3 with "read" gives "lseek 12288" followed by "read".
    std::vector<std::string> calls;
    for (long long record : records) {
        calls.push_back("lseek " + std::to_string(record * RECORD));
        calls.push_back(call);
    }
    return calls;
}

TEST(OtherTestsAccessOrder, RandomPassSeeksThenTransfersEachRecord)
{
    if (!single_trace::strace_usable()) GTEST_SKIP() << "strace cannot trace here";
    struct call_case {
        const char* name;
        long long records;
        std::vector<std::string> options;
        std::vector<std::string> expected;
    };
    // The whole read pass comes before the whole write pass; the two are not interleaved. For 16
    // records that makes 32 entries for each pass, 64 in all.
    auto both = [](long long n) {
        std::vector<std::string> calls = seek_then("read", random_order(n));
        std::vector<std::string> writes = seek_then("write", random_order(n));
        calls.insert(calls.end(), writes.begin(), writes.end());
        return calls;
    };
    const call_case cases[] = {
        {"16 records: seek and read each, then seek and write each", 16, {}, both(16)},
        {"100 records", 100, {}, both(100)},
        {"one record: both passes at offset 0", 1, {}, both(1)},
        {"-+E: the read pass only", 16, {"-+E"}, seek_then("read", random_order(16))},
        {"-+l: the record lock comes after the seek, the calls stay the same", 4, {"-+l"}, both(4)},
        {"-B: mapped records need no seek", 16, {"-B"}, {}},
    };
    for (const call_case& c : cases) {
        tamrok_test::scoped_temp_dir dir;
        const std::string file = dir.file("tamrok.tmp");
        const std::string kilobytes = std::to_string(c.records * RECORD / 1024);
        std::vector<std::string> common = {"-s", kilobytes, "-r", "4", "-f", file, "-w"};
        std::vector<std::string> write_args = {"-i", "0"};
        write_args.insert(write_args.end(), common.begin(), common.end());
        ASSERT_EQ(tamrok_test::run_tamrok(dir.path(), write_args).exit_status, 0) << c.name;

        std::vector<std::string> args = {"-i", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), common.begin(), common.end());
        single_trace::traced_run traced = single_trace::trace_tamrok(dir.path(), file, args);
        ASSERT_EQ(traced.run.exit_status, 0) << c.name << "\n" << traced.run.out;
        // Compares the calls themselves and not just the offsets, so a positioned read of the
        // right record would still fail.
        EXPECT_EQ(traced.calls, c.expected) << c.name;
    }
}

TEST(OtherTestsAccessOrder, StreamWriteNeverTruncatesAnExistingFile)
{
    if (!single_trace::strace_usable()) GTEST_SKIP() << "strace cannot trace here";
    tamrok_test::scoped_temp_dir dir;
    const std::string file = dir.file("tamrok.tmp");
    ASSERT_EQ(tamrok_test::run_tamrok(dir.path(), {"-i", "0", "-s", "16", "-r", "4", "-f", file, "-w"}).exit_status, 0);
    // A tail beyond the records the test writes shows that the file was opened for update.
    std::string content = tamrok_test::read_file(file) + "tail";
    // The file is now 16388 bytes long: four records of 4096 and the four characters of the tail.
    tamrok_test::write_file(file, content);

    single_trace::traced_run traced =
        single_trace::trace_tamrok(dir.path(), file, {"-i", "6", "-s", "16", "-r", "4", "-f", file, "-w"});
    ASSERT_EQ(traced.run.exit_status, 0) << traced.run.out;
    // One open for each pass, fwrite and re-fwrite. Neither carries O_TRUNC, which would have
    // dropped the tail.
    EXPECT_EQ(traced.opens, (std::vector<std::string>{"O_RDWR", "O_RDWR"}));
    // Equality of the whole content also requires the stream test to write the same bytes as the
    // -i 0 run before it.
    EXPECT_EQ(tamrok_test::read_file(file), content);
}

TEST(OtherTestsAccessOrder, StreamWriteCreatesAMissingFile)
{
    if (!single_trace::strace_usable()) GTEST_SKIP() << "strace cannot trace here";
    tamrok_test::scoped_temp_dir dir;
    // No write run comes first here, so the traced run starts without the file.
    const std::string file = dir.file("tamrok.tmp");
    single_trace::traced_run traced =
        single_trace::trace_tamrok(dir.path(), file, {"-i", "6", "-s", "16", "-r", "4", "-f", file, "-w"});
    ASSERT_EQ(traced.run.exit_status, 0) << traced.run.out;
    ASSERT_EQ(traced.opens.size(), 2u);
    // Only the first pass finds the file missing and creates it; these are the flags of fopen's
    // "w+" mode. The second pass finds it and opens it for update, as "r+" does, without
    // truncating it.
    EXPECT_EQ(traced.opens[0], "O_RDWR|O_CREAT|O_TRUNC");
    EXPECT_EQ(traced.opens[1], "O_RDWR");
    EXPECT_EQ(tamrok_test::file_size(file), 16 * 1024);
}

}  // namespace
