// The printed forms: rows in column order, the file-count column, the detailed blocks, and the
// NaN and infinity cases as this platform's C library prints them.
#include "ketrel.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>

using namespace ketrel_test;

namespace {

// Tests on this fixture fill the global stats by hand instead of running the passes, so every
// expected figure follows from known numbers. The stats and the best and worst switches are
// globals that outlive a test, so SetUp resets them and a test sets only what it needs.
class report_test : public testing::Test {
  protected:
    void SetUp() override
    {
        reset_settings();
        clear_stats();
    }
    // Gives back the text of the A row, plus the B and W rows when best and worst are set, so a
    // test sets those switches before the call. Only one capture of standard output can be open at
    // a time, and each helper closes its own.
    static std::string rows(int factor)
    {
        testing::internal::CaptureStdout();
        print_rows(factor);
        return testing::internal::GetCapturedStdout();
    }
    // print_blocks takes an array of kinds and its length; the address of the single argument
    // serves as an array of one.
    static std::string blocks(op_kind kind)
    {
        testing::internal::CaptureStdout();
        print_blocks(&kind, 1);
        return testing::internal::GetCapturedStdout();
    }
    // Each cell brings its trailing space, the separator that follows every column of a row, so
    // the results can be joined to literals directly.
    static std::string repeat(const std::string& cell, int n)
    {
        std::string s;
        for (int k = 0; k < n; k++)
            s += cell + " ";
        return s;
    }
};

}  // namespace

TEST_F(report_test, rows_follow_the_column_order_not_the_kind_order)
{
    // Kind k gets an average of (k + 1) * 1000 calls per second.
    for (int k = 0; k < kind_count; k++) {
        // Each kind gets its own rate, so a column fed from the wrong kind shows up. Kind 7 has 8
        // calls in 0.001 s, which is 8000 per second, and belongs in the fifth column, ahead of
        // kind 4 with 5000 in the seventh.
        stats[k].op_count = k + 1;
        stats[k].total_time = 0.001;
        // A best rate is the reciprocal of the shortest time, here 100 * (k + 1). The worst time
        // of 0.5 s gives 2 in every column.
        stats[k].best_time = 1.0 / (100 * (k + 1));
        stats[k].worst_time = 0.5;
    }
    best = worst = 1;
    EXPECT_EQ(
        rows(2),
        "A    2    1000    2000    3000    4000    8000    9000    5000    6000    7000   10000   "
        "11000   12000   13000          8 \n"
        "B    2     100     200     300     400     800     900     500     600     700    1000    "
        "1100    1200    1300          8 \n"
        "W    2 " +
            repeat("      2", 13) + "         8 \n");
}

TEST_F(report_test, rows_of_an_iteration_without_calls)
{
    // What the passes leave for X = 0: open records and no calls.
    for (auto& s : stats)
        start_record(s);
    // No calls in no time make the average 0/0, a NaN. The best time still holds its large
    // sentinel, whose reciprocal rounds to 0, and the worst time of 0 gives 1/0, infinity.
    best = worst = 1;
    std::string nan = platform_nan("%7.0f"), inf = platform_inf("%7.0f");
    EXPECT_EQ(rows(0), "A    0 " + repeat(nan, 13) + "         0 \n" + "B    0 " +
                           repeat("      0", 13) + "         0 \n" + "W    0 " + repeat(inf, 13) +
                           "         0 \n");
}

TEST_F(report_test, kind_measured_at_zero_seconds_prints_infinity)
{
    for (auto& s : stats) {
        s.op_count = 1;
        s.total_time = s.best_time = s.worst_time = 0.25;
    }
    // The last four initializers are best time, worst time, total time and call count: three calls
    // in 0 seconds, so both 3/0 and 1/0 print infinity. Open is the fifth column, hence four cells
    // before it and eight after. Since worst stays off, no W row is expected.
    stats[kind_open] = {0, 0, 0, 0, 0, 0, 3};
    best = 1;
    std::string inf = platform_inf("%7.0f");
    EXPECT_EQ(rows(1), "A    1 " + repeat("      4", 4) + inf + " " + repeat("      4", 8) +
                           "         1 \n" + "B    1 " + repeat("      4", 4) + inf + " " +
                           repeat("      4", 8) + "         1 \n");
}

// X * X * X is computed as a 32-bit int: past 1290 it wraps instead of overflowing.
TEST_F(report_test, file_count_of_a_huge_factor_wraps_without_overflow)
{
    // 1291 cubed is 2151685171; less 2^32 that is -2143282125. Those eleven characters plus the
    // space and the newline are the 13 compared.
    std::string row = rows(1291);
    EXPECT_EQ(row.substr(row.size() - 13), "-2143282125 \n");
}

TEST_F(report_test, detailed_blocks)
{
    // The average is 14 / 0.5 = 28 calls per second, or 0.5 / 14 = 0.035714286 seconds per call.
    // Best and worst are the reciprocals of 0.01 and 0.1 seconds.
    stats[kind_mkdir] = {0, 0, 0, 0.01, 0.1, 0.5, 14};
    stats[kind_readdir] = {0, 0, 0, 0.000001, 0.002, 0.004, 4};
    for (auto kind : {kind_create, kind_delete})
        start_record(stats[kind]);
    stats[kind_delete].op_count = 2;  // two calls of 0 seconds each
    // start_record leaves the sentinel here, so the zero is set by hand; otherwise the Best line
    // would show 99999.9 seconds, as it does for create.
    stats[kind_delete].best_time = 0;
    std::string nan = platform_nan("%12.2f"), nan9 = platform_nan("%12.9f"),
                inf = platform_inf("%12.2f");
    struct {
        const char* name;
        op_kind kind;
        std::string want;
    } cases[] = {
        {"mkdir", kind_mkdir,
         "mkdir:   Dirs =        14 Total Time =  0.500000000 seconds\n"
         "         Avg mkdir(s)/sec     =        28.00 ( 0.035714286 seconds/op)\n"
         "         Best mkdir(s)/sec    =       100.00 ( 0.010000000 seconds/op)\n"
         "         Worst mkdir(s)/sec   =        10.00 ( 0.100000000 seconds/op)\n\n"},
        {"readdir", kind_readdir,
         "readdir: Files =         4 Total Time =  0.004000000 seconds\n"
         "         Avg readdir(s)/sec   =      1000.00 ( 0.001000000 seconds/op)\n"
         "         Best readdir(s)/sec  =   1000000.00 ( 0.000001000 seconds/op)\n"
         "         Worst readdir(s)/sec =       500.00 ( 0.002000000 seconds/op)\n\n"},
        {"create without calls", kind_create,
         "create:  Files =         0 Total Time =  0.000000000 seconds\n"
         "         Avg create(s)/sec    = " +
             nan + " (" + nan9 +
             " seconds/op)\n"
             "         Best create(s)/sec   =         0.00 (99999.900000000 seconds/op)\n"
             "         Worst create(s)/sec  = " +
             inf + " ( 0.000000000 seconds/op)\n\n"},
        {"delete at zero seconds", kind_delete,
         "delete:  Files =         2 Total Time =  0.000000000 seconds\n"
         "         Avg delete(s)/sec    = " +
             inf +
             " ( 0.000000000 seconds/op)\n"
             "         Best delete(s)/sec   = " +
             inf +
             " ( 0.000000000 seconds/op)\n"
             "         Worst delete(s)/sec  = " +
             inf + " ( 0.000000000 seconds/op)\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blocks(c.kind), c.want) << c.name;
}

TEST(measured_call, negative_interval_counts_as_zero_and_comparisons_are_strict)
{
    op_stat s{};
    // Opening the record puts the sentinel in best_time. In a merely zeroed record the best would
    // already be 0, and no positive time could beat it.
    start_record(s);
    struct {
        const char* name;
        double elapsed;
        double last, best, worst, total;
    } steps[] = {{"first call", 3e-6, 3e-6, 3e-6, 3e-6, 3e-6},
                 {"clock stepped back", -5e-6, 0, 0, 3e-6, 3e-6},
                 {"later call", 1e-6, 1e-6, 0, 3e-6, 4e-6}};
    int64_t count = 0;
    for (const auto& step : steps) {
        // The state carries over from step to step. The 3 us call sets both best and worst; -5 us
        // is taken as 0, which lowers the best, leaves the total alone and still counts as a call;
        // 1 us then beats neither extreme and brings the total to 4 us.
        record_elapsed(s, step.elapsed);
        EXPECT_EQ(s.last_time, step.last) << step.name;
        EXPECT_EQ(s.best_time, step.best) << step.name;
        EXPECT_EQ(s.worst_time, step.worst) << step.name;
        EXPECT_DOUBLE_EQ(s.total_time, step.total) << step.name;
        EXPECT_EQ(s.op_count, ++count) << step.name;
    }
}
