// The automatic sweep: which file-size/record-size pairs it runs, in which order, and which
// rows of report_array it fills, placeholder rows included. The tests of the table are
// replaced by recorders, so no file is touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "run/exit_status.h"
#include "run/settings.h"
#include "single/single.h"
#include "single_test_support.h"

namespace {

using pair_list = std::vector<std::pair<long long, long long>>;  // (KB, record KB)

pair_list recorded;

void record_write(long long kilobytes, long long record_bytes, long long* first, long long*)
{
    recorded.push_back({kilobytes, record_bytes / 1024});
    store_value(1000 + kilobytes);
    store_value(7);
    *first = 1000;
}

void record_read(long long, long long, long long* first, long long* second)
{
    store_value(11);
    store_value(12);
    *first = 1000;
    *second = 1;
}

void free_size_lists()
{
    while (size_list != nullptr) {
        size_entry* next = size_list->next;
        delete size_list;
        size_list = next;
    }
    del_record_sizes();
}

// The sweep settings as the command line leaves them for -a, with only the tests 0 and 1 (both
// recorders) run; everything is put back afterwards.
class SweepTest : public ::testing::Test {
protected:
    SweepTest()
        : settings_(min_file_size, max_file_size, minimum_file_size, maximum_file_size,
                    min_rec_size, max_rec_size, orig_min_rec_size, orig_max_rec_size, xover,
                    multiplier, s_range, s_count, r_range, r_count, NOCROSSflag, rflag, sflag,
                    yflag, qflag, nflag, gflag, aflag, RWONLYflag, include_tflag, include_mask,
                    silent, no_unlink, kilobytes64, reclen, numrecs64, func),
          matrix_(report_array, current_x, current_y, max_x, max_y)
    {
        free_size_lists();
        recorded.clear();
        memset(report_array, 0, sizeof report_array);
        current_x = current_y = 0;
        max_x = max_y = 0;
        func[0] = record_write;
        func[1] = record_read;
        RWONLYflag = 1;
        include_tflag = 1;
        include_mask = 3;
        silent = 1;
        no_unlink = 1;
        min_file_size = 64;
        max_file_size = 524288;
        minimum_file_size = maximum_file_size = 0;
        min_rec_size = orig_min_rec_size = 4096;
        max_rec_size = orig_max_rec_size = 16777216;
        xover = 16384;
        multiplier = 2;
        s_count = r_count = 0;
        NOCROSSflag = rflag = sflag = yflag = qflag = nflag = gflag = 0;
    }
    ~SweepTest() override { free_size_lists(); }

    // Row y of report_array as (file KB, record KB).
    static std::pair<long long, long long> row(int y) { return {report_array[0][y], report_array[1][y]}; }

private:
    tamrok_test::saved_globals settings_;
    tamrok_test::saved_globals matrix_;
};

pair_list pairs_of(std::initializer_list<long long> files, std::initializer_list<long long> records)
{
    pair_list pairs;
    for (long long f : files)
        for (long long r : records) pairs.push_back({f, r});
    return pairs;
}

TEST_F(SweepTest, DefaultSweepCrossesOverAbove16MBWithFourPlaceholderRows)
{
    auto_test();

    // Up to 16 MB every file starts at 4 KB records and stops at the file size (or 16 MB).
    pair_list expected;
    for (long long f = 64; f <= 16384; f *= 2)
        for (long long r = 4; r <= f && r <= 16384; r *= 2) expected.push_back({f, r});
    // Larger files start at 64 KB.
    for (long long f = 32768; f <= 524288; f *= 2)
        for (long long r = 64; r <= 16384; r *= 2) expected.push_back({f, r});
    EXPECT_EQ(recorded, expected);

    // Matrix rows: every run, and before each file above 16 MB four rows for the record sizes
    // the crossover skips, with zero results.
    int y = 0;
    for (long long f = 64; f <= 524288; f *= 2) {
        if (f > 16384) {
            for (long long skipped : {4, 8, 16, 32}) {
                EXPECT_EQ(row(y), std::make_pair(f, skipped)) << "placeholder row " << y;
                for (int x = 2; x < 22; x++) EXPECT_EQ(report_array[x][y], 0) << "row " << y << " col " << x;
                y++;
            }
        }
        for (long long r = f > 16384 ? 64 : 4; r <= f && r <= 16384; r *= 2) {
            EXPECT_EQ(row(y), std::make_pair(f, r)) << "row " << y;
            EXPECT_EQ(report_array[2][y], 1000 + f) << "row " << y;
            EXPECT_EQ(report_array[5][y], 12) << "row " << y;
            y++;
        }
    }
    EXPECT_EQ(y, 146);
    EXPECT_EQ(current_y, 146);
    EXPECT_EQ(max_y, 145);
    EXPECT_EQ(max_x, 22);  // the placeholder rows are the widest
}

TEST_F(SweepTest, ListsAndBoundsChooseThePairs)
{
    struct sweep_case {
        const char* name;
        void (*configure)();
        pair_list expected;
    };
    const sweep_case cases[] = {
        {"-z: no crossover, every file starts at 4 KB",
         [] {
             NOCROSSflag = 1;
             gflag = 1;
             maximum_file_size = 32768;
         },
         [] {
             pair_list p;
             for (long long f = 64; f <= 32768; f *= 2)
                 for (long long r = 4; r <= f && r <= 16384; r *= 2) p.push_back({f, r});
             return p;
         }()},
        {"-+x 4 -z: both sweeps grow by 4",
         [] {
             multiplier = 4;
             NOCROSSflag = 1;
             gflag = 1;
             maximum_file_size = 1024;
         },
         {{64, 4}, {64, 16}, {64, 64}, {256, 4}, {256, 16}, {256, 64}, {256, 256},
          {1024, 4}, {1024, 16}, {1024, 64}, {1024, 256}, {1024, 1024}}},
        {"-n 64 -g 256 -y 4 -q 16: explicit bounds, no crossover",
         [] {
             nflag = gflag = yflag = qflag = 1;
             minimum_file_size = 64;
             maximum_file_size = 256;
             min_rec_size = 4096;
             max_rec_size = 16384;
         },
         pairs_of({64, 128, 256}, {4, 8, 16})},
        {"-r 4 -r 64 -g 256: exactly the two record sizes for every file",
         [] {
             r_count = 2;
             r_range[0] = 4096;
             r_range[1] = 65536;
             min_rec_size = 4096;
             max_rec_size = 65536;
             NOCROSSflag = 1;
             gflag = 1;
             maximum_file_size = 256;
         },
         pairs_of({64, 128, 256}, {4, 64})},
        {"-y 8 above a 16 MB file: a bound turns the crossover off",
         [] {
             yflag = 1;
             min_rec_size = 8192;
             nflag = gflag = 1;
             minimum_file_size = maximum_file_size = 32768;
             max_rec_size = 32768;
         },
         pairs_of({32768}, {8, 16, 32})},
    };
    for (const auto& c : cases) {
        free_size_lists();
        recorded.clear();
        current_x = current_y = 0;
        c.configure();
        auto_test();
        EXPECT_EQ(recorded, c.expected) << c.name;
        EXPECT_EQ(current_y, static_cast<short>(c.expected.size())) << c.name;
        multiplier = 2;
        NOCROSSflag = nflag = gflag = yflag = qflag = 0;
        r_count = 0;
        min_file_size = 64;
        max_file_size = 524288;
        min_rec_size = 4096;
        max_rec_size = 16777216;
        xover = 16384;
    }
}

TEST_F(SweepTest, SeveralFileSizesRunOnlyWhatFollowsInListOrder)
{
    // -s 16m -s 64 -s 32: the list keeps command-line order and the next size after 16384 KB
    // does not exist. The last -s value is the sweep maximum, so the 16 MB file is above the
    // crossover point and starts at 64 KB after its four placeholder rows.
    s_count = 3;
    s_range[0] = 16384;
    s_range[1] = 64;
    s_range[2] = 32;
    min_file_size = 16384;
    max_file_size = 32;
    NOCROSSflag = 1;
    auto_test();

    EXPECT_EQ(get_next_file_size(0), 16384);
    EXPECT_EQ(get_next_file_size(16384), 0);
    EXPECT_EQ(get_next_file_size(40), 16384);
    EXPECT_EQ(recorded, pairs_of({16384}, {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384}));
    for (int y = 0; y < 4; y++) EXPECT_EQ(report_array[0][y], 16384) << "placeholder row " << y;
}

TEST_F(SweepTest, RecordLargerThanTheSmallestFileEndsTheRun)
{
    EXPECT_EXIT(
        {
            min_file_size = 4;
            min_rec_size = 8192;
            auto_test();
        },
        ::testing::ExitedWithCode(EXIT_REC_ABOVE_MAX), "");
}

TEST(StoreValue, FillsTheCellAndAdvancesTheColumn)
{
    tamrok_test::saved_globals matrix(report_array, current_x, current_y, max_x, max_y);
    current_x = 3;
    current_y = 7;
    max_x = max_y = 0;
    store_value(42);
    store_value(43);
    EXPECT_EQ(report_array[3][7], 42);
    EXPECT_EQ(report_array[4][7], 43);
    EXPECT_EQ(current_x, 5);
    EXPECT_EQ(max_x, 5);
    EXPECT_EQ(max_y, 7);
}

TEST(StoreValue, OverflowExits)
{
    struct overflow_case {
        const char* name;
        void (*store)();
        int status;
    };
    const overflow_case cases[] = {
        {"value that fills column 99", [] { current_x = 99; current_y = 0; store_value(1); }, EXIT_MAX_X},
        {"row 512", [] { current_x = 0; current_y = 512; store_value(1); }, EXIT_MAX_Y},
        {"double column 99", [] { current_x = 99; current_y = 0; store_dvalue(1); }, EXIT_DMAX_X},
        {"double row 256", [] { current_x = 0; current_y = 256; store_dvalue(1); }, EXIT_DMAX_Y},
    };
    for (const auto& c : cases) EXPECT_EXIT(c.store(), ::testing::ExitedWithCode(c.status), "") << c.name;
}

TEST(StoreValue, LastCellsStillFit)
{
    tamrok_test::saved_globals matrix(report_array, report_darray, current_x, current_y, max_x,
                                      max_y);
    current_x = 98;
    current_y = 511;
    max_x = max_y = 0;
    store_value(5);
    EXPECT_EQ(report_array[98][511], 5);
    current_x = 98;
    current_y = 255;
    max_x = max_y = 0;
    store_dvalue(2.5);
    EXPECT_EQ(report_darray[98][255], 2.5);
}

// Placeholder rows advance the row without a store, so the next store can come at row 512.
// Written first and checked afterwards, that store would land outside the matrix (at column 99
// past the last element) and only then exit on the column.
TEST(StoreValue, RegressionStoreBeyondLastRowExitsBeforeWriting)
{
    EXPECT_EXIT(
        {
            current_x = 99;
            current_y = MAX_Y;
            store_value(99);
        },
        ::testing::ExitedWithCode(EXIT_MAX_Y), "");
}

// The advice after a single run, from the write and read rates the first two tests report.
long long advice_write_rate;
long long advice_read_rate;

void advice_write(long long, long long, long long* first, long long*)
{
    *first = advice_write_rate;
}

void advice_read(long long, long long, long long* first, long long* second)
{
    *first = advice_read_rate;
    *second = 1;
}

// What call prints on standard output.
std::string output_of(void (*call)())
{
    tamrok_test::scoped_temp_dir dir;
    std::string capture = dir.file("stdout");
    fflush(stdout);
    int saved = dup(1);
    FILE* out = fopen(capture.c_str(), "w");
    dup2(fileno(out), 1);
    call();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(out);
    return tamrok_test::read_file(capture);
}

std::string begin_output()
{
    return output_of([] { begin(64, 4096); });
}

TEST(BeginAdvice, FollowsTheRatesOfTheRun)
{
    tamrok_test::saved_globals settings(func, RWONLYflag, include_tflag, OPS_flag, MS_flag, silent,
                                        no_unlink, kilobytes64, reclen, numrecs64, w_traj_flag,
                                        r_traj_flag);
    tamrok_test::saved_globals matrix(report_array, current_x, current_y, max_x, max_y);
    func[0] = advice_write;
    func[1] = advice_read;
    RWONLYflag = 1;
    include_tflag = 0;
    silent = 1;
    no_unlink = 1;
    w_traj_flag = r_traj_flag = 0;
    const std::string too_quick =
        "\nThe test completed too quickly to give a good result\n"
        "You will get a more precise measure of this machine's\n"
        "performance by re-running tamrok using the command:\n"
        "\n\ttamrok 182 \t(i.e., file size = 182 kilobytes64)\n";
    const std::string read_error =
        "\nI/O error during read.  Try again with the command:\n"
        "\n\ttamrok 64 2048 \t(i.e. record size = 2048 bytes)\n";
    struct advice_case {
        const char* name;
        long long write_rate;
        long long read_rate;
        signed char ops;
        signed char ms;
        std::string expected;
    };
    const advice_case cases[] = {
        {"rates that add up to 10 or more", 6, 4, 0, 0, ""},
        {"3 + 4 KB/s: a file (10 / 7) x 2 x 64 KB large", 3, 4, 0, 0, too_quick},
        {"no read rate", 500, 0, 0, 0, read_error},
        {"-O: operations per second give no advice", 3, 0, 1, 0, ""},
        // Microseconds per operation: a read faster than a microsecond shows 0, which is no
        // failed read, and small numbers are fast runs, not slow ones.
        {"regression -N: no advice from microsecond figures", 3, 0, 0, 1, ""},
    };
    for (const auto& c : cases) {
        advice_write_rate = c.write_rate;
        advice_read_rate = c.read_rate;
        OPS_flag = c.ops;
        MS_flag = c.ms;
        current_x = current_y = 0;
        EXPECT_EQ(begin_output(), c.expected) << c.name;
    }
}

// The sweep's estimate of what is left, from constructed cell times: a fixed 2 ms per cell, and
// a part that grows with the file. Nothing is told while every cell took about the fixed part;
// later cells are estimated from the latest cell of their record size (or the nearest smaller)
// in proportion to the file sizes.
TEST(SweepEstimate, FixedPartFromTheQuickestCellGrowthFromTheLatestOfTheRecordSize)
{
    sweep_cell_times times;
    const sweep_cell to_come[] = {{1024, 4096, -1}, {1024, 65536, -1}, {4096, 1048576, -1}};
    add_sweep_cell(times, {64, 4096, 0.002});
    add_sweep_cell(times, {64, 65536, 0.0021});
    EXPECT_EQ(sweep_seconds_left(times, to_come, 3), -1) << "only the fixed part seen";
    add_sweep_cell(times, {512, 4096, 0.010});   // 8 ms of growth at 512 KB in 4 KB records
    add_sweep_cell(times, {512, 65536, 0.004});  // 2 ms in 64 KB records
    // 1024 KB, 4 KB: 2 + 8 x 2 ms; 1024 KB, 64 KB: 2 + 2 x 2; 4096 KB in 1 MB records, like the
    // 64 KB ones: 2 + 2 x 8.
    EXPECT_NEAR(sweep_seconds_left(times, to_come, 3), 0.018 + 0.006 + 0.018, 1e-12);
    EXPECT_EQ(sweep_seconds_left(times, to_come, 0), 0) << "nothing left";
    const sweep_cell smaller_record[] = {{1024, 1024, -1}};
    EXPECT_EQ(sweep_seconds_left(times, smaller_record, 1), -1) << "no record size to go by";
}

// A row's figure as the formatter prints it, for every field form of a row and figures of 7 to
// 10 digits: a figure that fits its field is exactly "%*lld" (" %8lld" for the blank-led
// fields); one that fills it after another figure gets one blank first.
TEST(RowFigure, FiguresThatFillTheirFieldNeverTouchTheOneBefore)
{
    struct figure_case {
        const char* name;
        int width;
        bool blank_before;
        bool after_figure;
        long long value;
        const char* expected;
    };
    const figure_case cases[] = {
        {"7 digits in %8lld", 8, false, true, 1864713, " 1864713"},
        {"8 digits fill %8lld after a figure", 8, false, true, 26324298, " 26324298"},
        {"9 digits overflow %8lld after a figure", 8, false, true, 123456789, " 123456789"},
        {"10 digits overflow %8lld after a figure", 8, false, true, 1234567890, " 1234567890"},
        {"8 digits after a skipped test's blanks", 8, false, false, 26324298, "26324298"},
        {"8 digits in %9lld", 9, false, true, 12345678, " 12345678"},
        {"9 digits fill %9lld after a figure", 9, false, true, 123456789, " 123456789"},
        {"10 digits overflow %9lld after a figure", 9, false, true, 1234567890, " 1234567890"},
        {"9 digits after blanks", 9, false, false, 123456789, "123456789"},
        {"7 digits in \" %8lld\"", 8, true, true, 1234567, "  1234567"},
        {"8 digits fill \" %8lld\"", 8, true, true, 12345678, " 12345678"},
        {"9 digits overflow \" %8lld\"", 8, true, true, 123456789, " 123456789"},
        {"10 digits overflow \" %8lld\" after blanks", 8, true, false, 1234567890, " 1234567890"},
        {"0 in %8lld", 8, false, true, 0, "       0"},
    };
    for (const auto& c : cases) {
        char text[48];
        int length = format_row_figure(text, sizeof text, c.width, c.value, c.blank_before,
                                       c.after_figure);
        EXPECT_STREQ(text, c.expected) << c.name;
        EXPECT_EQ(length, static_cast<int>(strlen(c.expected))) << c.name;
    }
}

// Stand-ins for tests 0 and 1 that print the figures of a row with the row writer, as the real
// tests do, so a whole row of figures of any size can be looked at without a file.
long long row_write_figures[2];
long long row_read_figures[2];

void row_write(long long, long long, long long* first, long long*)
{
    for (long long value : row_write_figures) {
        store_value(value);
        print_row_figure(8, value);
    }
    *first = row_write_figures[0];
}

void row_read(long long, long long, long long* first, long long* second)
{
    for (long long value : row_read_figures) {
        store_value(value);
        print_row_figure(9, value);
    }
    *first = row_read_figures[0];
    *second = 1;
}

TEST(RowFigure, RowsKeepEveryByteWhereFiguresFitAndSplitOnBlanksWhereTheyDoNot)
{
    tamrok_test::saved_globals settings(func, RWONLYflag, include_tflag, include_mask, OPS_flag,
                                        MS_flag, silent, no_unlink, kilobytes64, reclen,
                                        numrecs64, w_traj_flag, r_traj_flag);
    tamrok_test::saved_globals matrix(report_array, current_x, current_y, max_x, max_y);
    func[0] = row_write;
    func[1] = row_read;
    RWONLYflag = 1;
    OPS_flag = 1;  // no advice lines after the row
    MS_flag = 0;
    silent = 0;
    no_unlink = 1;
    w_traj_flag = r_traj_flag = 0;
    struct row_case {
        const char* name;
        long long write[2];
        long long read[2];
        bool write_skipped;  // test 0 skipped (its 16 blanks), test 1 run
        const char* expected;
    };
    const row_case cases[] = {
        {"figures that fit: the prescribed widths", {1234567, 7654321}, {12345678, 87654321}, false,
         "              64       4 1234567 7654321 12345678 87654321\n"},
        {"a fast page cache: 8-digit writes, 9-digit reads", {18647130, 26324298},
         {186471326, 263242981}, false,
         "              64       4 18647130 26324298 186471326 263242981\n"},
        {"10 digits everywhere", {1234567890, 1234567891}, {1234567892, 1234567893}, false,
         "              64       4 1234567890 1234567891 1234567892 1234567893\n"},
        {"a filled field after a skipped test's blanks", {0, 0}, {123456789, 5}, true,
         "              64       4                123456789        5\n"},
    };
    for (const auto& c : cases) {
        row_write_figures[0] = c.write[0];
        row_write_figures[1] = c.write[1];
        row_read_figures[0] = c.read[0];
        row_read_figures[1] = c.read[1];
        include_tflag = c.write_skipped ? 1 : 0;
        include_mask = c.write_skipped ? 2 : 0;
        current_x = current_y = 0;
        EXPECT_EQ(begin_output(), c.expected) << c.name;
    }
}

TEST(PrintHeader, TitlesFollowTheTestsThatCanRun)
{
    tamrok_test::saved_globals settings(Eflag, RWONLYflag, mmapflag, async_flag, silent);
    const std::string first_line =
        "                                                            random  random    bkwd   record   stride"
        "                                   \n";
    const std::string all_titles =
        "              KB  reclen   write rewrite    read    reread    read   write    read  rewrite     read"
        "   fwrite frewrite   fread  freread\n";
    struct header_case {
        const char* name;
        signed char e, rw_only, mapped, is_silent;
        std::string expected;
    };
    const header_case cases[] = {
        {"default", 0, 0, 0, 0, first_line + all_titles},
        {"-E", 1, 0, 0, 0, first_line + all_titles},
        {"-A: write and read only", 0, 1, 0, 0,
         "                                                          \n"
         "              KB  reclen   write rewrite    read    reread\n"},
        {"-B: no stream-library titles", 0, 0, 1, 0,
         first_line +
             "              KB  reclen   write rewrite    read    reread    read   write    read  rewrite     read"
             "                                   \n"},
        {"-+s", 0, 0, 0, 1, ""},
    };
    for (const auto& c : cases) {
        Eflag = c.e;
        RWONLYflag = c.rw_only;
        mmapflag = c.mapped;
        async_flag = 0;
        silent = c.is_silent;
        EXPECT_EQ(output_of(print_header), c.expected) << c.name;
    }
}

}  // namespace
