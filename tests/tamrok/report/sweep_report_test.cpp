// The sweep reports on filled result stores: the text byte for byte, the test selection, the
// placeholder rows of the crossover, the CPU tables, and where every cell of the worksheet goes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.h"
#include "report_state.h"
#include "report_test_support.h"
#include "run/settings.h"
#include "single/single.h"
#include "timing/timing.h"

using report_test::label;
using report_test::number;
using report_test::read_worksheet;
using report_test::report_state_guard;
using tamrok_test::scoped_temp_dir;

namespace {

// Runs dump_excel and returns what it sent to standard output. Worksheet cells go to the file
// named by bif_filename, so they don't show up here and are read back separately.
std::string captured_dump_excel()
{
    return tamrok_test::capture_stdout(dump_excel);
}

// One row of report_array: file size, record size and the values of columns 2 onward.
void fill_row(int y, long long file_kb, long long record_kb, const std::vector<long long>& values)
{
    // The first index of report_array is the column and the second is the row; sizes are kept in
    // KB, whereas the orig_*_rec_size settings of the tests are in bytes.
    report_array[0][y] = file_kb;
    report_array[1][y] = record_kb;
    // The i-th value lands in column 2 + i, so {500, 600} sets the writer column 2 and the
    // re-writer column 3.
    for (size_t i = 0; i < values.size(); i++)
        report_array[2 + i][y] = values[i];
    // max_x is a count of columns while max_y is the index of the last row: thirteen values in row
    // 0 give max_x 15 and max_y 0. Taking the maximum keeps a later, shorter row from shrinking
    // either, and it relies on the guard having zeroed both.
    max_x = std::max<long long>(max_x, 2 + values.size());
    max_y = std::max<long long>(max_y, y);
}

// One row holds only the 4 KB result, yet the title line must list 4, 8, 16 and 32, because the
// titles come from the record size range and not from the rows that were filled.
TEST(SweepReport, SingleRunPrintsEveryTableWithTheWholeRecordSizeTitleLine)
{
    report_state_guard state;
    orig_min_rec_size = 4096;
    orig_max_rec_size = 32768;
    fill_row(0, 1024, 4, {102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114});
    const std::string sizes = "        \"4\"  \"8\"  \"16\"  \"32\"\n";
    std::string expected = "Excel output is below:\n";
    const char* titles[] = {"Writer report",        "Re-writer report",    "Reader report",
                            "Re-Reader report",     "Random read report",  "Random write report",
                            "Backward read report", "Record rewrite report", "Stride read report",
                            "Fwrite report",        "Re-Fwrite report",    "Fread report",
                            "Re-Fread report"};
    // Table i prints column 2 + i, which holds 102 + i; the random read table (i = 4) must show
    // 106. Distinct values make a swapped column visible.
    for (int i = 0; i < 13; i++)
        expected += std::string("\n\"") + titles[i] + "\"\n" + sizes + "\"1024\"   " +
                    std::to_string(102 + i) + " \n";
    EXPECT_EQ(captured_dump_excel(), expected);
}

// Covers two things at once: a selection that leaves only two tables, and a second file size whose
// small records were skipped but still take up their places in the row.
TEST(SweepReport, SelectedTestsAndCrossoverPlaceholders)
{
    report_state_guard state;
    orig_min_rec_size = 4096;
    orig_max_rec_size = 131072;
    include_tflag = 1;
    include_mask = 1ULL << 1;  // -i 1: only the reader tables
    // 64 KB with 4..64 KB records, then 128 KB whose first four rows are crossover
    // placeholders (zeros) before its 64 and 128 KB records.
    long long kb[] = {4, 8, 16, 32, 64, 4, 8, 16, 32, 64, 128};
    // Rows 0 to 4 belong to the 64 KB file and rows 5 to 10 to the 128 KB file. Values 2 and 3 are
    // the reader and re-reader columns, so row 9 prints 1009 and 2009. The 7s fill the unselected
    // columns and would appear if a wrong one were printed.
    for (int y = 0; y < 11; y++) {
        bool placeholder = y >= 5 && y <= 8;
        fill_row(y, y < 5 ? 64 : 128, kb[y],
                 {7, 7, placeholder ? 0 : 1000 + y, placeholder ? 0 : 2000 + y, 7, 7, 7, 7, 7});
    }
    // The sweep left its record-size list starting at the crossover size.
    del_record_sizes();
    init_record_sizes(65536, 131072);

    EXPECT_EQ(captured_dump_excel(),
              "Excel output is below:\n"
              "\n\"Reader report\"\n"
              "        \"4\"  \"8\"  \"16\"  \"32\"  \"64\"  \"128\"\n"
              "\"64\"   1000  1001  1002  1003  1004 \n"
              "\"128\"   0  0  0  0  1009  1010 \n"
              "\n\"Re-Reader report\"\n"
              "        \"4\"  \"8\"  \"16\"  \"32\"  \"64\"  \"128\"\n"
              "\"64\"   2000  2001  2002  2003  2004 \n"
              "\"128\"   0  0  0  0  2009  2010 \n");
    // The size following 0 is the first of the list. It would still be 65536 if the report had
    // kept the list set up above.
    EXPECT_EQ(get_next_record_size(0), 4096) << "the record-size list is rebuilt";
}

// With explicit sizes the range must not supply the titles: doubling from 4096 to 16777216 would
// give thirteen of them, but only 4 and 64 are expected.
TEST(SweepReport, ExplicitRecordSizesAreTheTitles)
{
    report_state_guard state;
    r_count = 2;  // -r 4 -r 64
    r_range[0] = 4096;
    r_range[1] = 65536;
    orig_min_rec_size = 4096;
    orig_max_rec_size = 16777216;
    include_tflag = 1;
    // Bit 3 selects backward read, which is column 8 and so the seventh value of each filled row.
    include_mask = 1ULL << 3;
    fill_row(0, 64, 4, {0, 0, 0, 0, 0, 0, 11});
    fill_row(1, 64, 64, {0, 0, 0, 0, 0, 0, 12});
    EXPECT_EQ(captured_dump_excel(), "Excel output is below:\n"
                                     "\n\"Backward read report\"\n"
                                     "        \"4\"  \"64\"\n"
                                     "\"64\"   11  12 \n");
}

// Both result tables must come before both CPU tables, rather than each test being followed by its
// own CPU table.
TEST(SweepReport, CpuTablesFollowTheResultTables)
{
    report_state_guard state;
    orig_min_rec_size = 4096;
    orig_max_rec_size = 8192;
    include_tflag = 1;
    include_mask = 1ULL << 0;
    cpuutilflag = 1;
    fill_row(0, 64, 4, {500, 600});
    fill_row(1, 64, 8, {501, 601});
    // runtimes shares its indexes with report_array: column first, then row, so [2] is the writer
    // and [3] the re-writer. The expected text pads each figure to six characters, which 100.00
    // fills completely.
    runtimes[2][0].cpuutil = 12.5f;
    runtimes[2][1].cpuutil = 100.0f;
    runtimes[3][0].cpuutil = 3.25f;
    runtimes[3][1].cpuutil = 0.0f;
    EXPECT_EQ(captured_dump_excel(),
              "Excel output is below:\n"
              "\n\"Writer report\"\n"
              "        \"4\"  \"8\"\n"
              "\"64\"   500  501 \n"
              "\n\"Re-writer report\"\n"
              "        \"4\"  \"8\"\n"
              "\"64\"   600  601 \n"
              "\n\"Writer CPU utilization report (Zero values should be ignored)\"\n"
              "        \"4\"  \"8\"\n"
              "\"64\"    12.50 100.00\n"
              "\n\"Re-writer CPU utilization report (Zero values should be ignored)\"\n"
              "        \"4\"  \"8\"\n"
              "\"64\"     3.25   0.00\n");
}

// Only the titles and their order matter here. The row carries no values, so every CPU figure is
// the 0.00 left by the cleared stores.
TEST(SweepReport, CpuTableTitlesOfEveryTest)
{
    report_state_guard state;
    orig_min_rec_size = 4096;
    orig_max_rec_size = 4096;
    cpuutilflag = 1;
    fill_row(0, 64, 4, {});
    std::string out = captured_dump_excel();
    const char* titles[] = {"Writer", "Re-writer", "Reader", "Re-Reader", "Random read",
                            "Random write", "Backward read", "Record rewrite", "Stride read",
                            "Fwrite", "Re-Fwrite", "Fread", "Re-Fread"};
    // Searching starts at the last result table. The closing quote right after "report" keeps this
    // from matching the CPU title of the same test.
    size_t at = out.find("\"Re-Fread report\"");
    ASSERT_NE(at, std::string::npos);
    for (const char* title : titles) {
        std::string line = std::string("\n\"") + title +
                           " CPU utilization report (Zero values should be ignored)\"\n"
                           "        \"4\"\n\"64\"     0.00\n";
        // Each search begins where the previous table ended, so a table out of order is not found.
        // The quote at the start of the line also keeps "Reader" from matching inside "Re-Reader".
        size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << title;
        if (found != std::string::npos)
            at = found + line.size();
    }
    EXPECT_EQ(at, out.size()) << "nothing after the last CPU table";
}

// The row, column, value and record order of the worksheet are all checked, since the cells are
// compared by their position in the file.
TEST(SweepReport, SilentRunWritesOnlyTheWorksheetCellForCell)
{
    report_state_guard state;
    scoped_temp_dir dir;
    const std::string path = dir.file("sweep.xls");
    snprintf(bif_filename, sizeof bif_filename, "%s", path.c_str());
    snprintf(command_line, sizeof command_line, "tamrok -a -i 1 -+u -+s -b x ");
    bif_flag = 1;
    silent = 1;
    cpuutilflag = 1;
    include_tflag = 1;
    include_mask = 1ULL << 1;
    orig_min_rec_size = 4096;
    orig_max_rec_size = 8192;
    const long long file_kb[] = {64, 64, 128, 128};
    // Rows alternate between 4 and 8 KB records (4 << 0, 4 << 1). Row 2 is therefore 128 KB with 4
    // KB records: its reader value 13 belongs in cell (6,1) and its CPU figure 1.5 * 3 = 4.5 in
    // cell (15,1).
    for (int y = 0; y < 4; y++) {
        fill_row(y, file_kb[y], 4 << (y % 2), {0, 0, 11 + y, 21 + y});
        runtimes[4][y].cpuutil = 1.5f * (y + 1);
        runtimes[5][y].cpuutil = 0.25f * (y + 1);
    }
    // The old content must be replaced entirely: text left at the front would fail the reader's
    // check for a leading BOF, and text left at the end its check that EOF closes the file.
    tamrok_test::write_file(path, "an older file of the same name");

    EXPECT_EQ(captured_dump_excel(), "");

    const std::string cpu_note = " CPU utilization report (Zero values should be ignored)";
    // The tables follow each other without a gap except for row 11, which stays empty between the
    // last result table and the first CPU table.
    const std::vector<report_test::cell> expected = {
        label(0, 0, "tamrok -a -i 1 -+u -+s -b x "),
        label(1, 0, " "),
        label(2, 0, "The top row is records sizes, the left column is file sizes"),
        label(3, 0, "Reader Report"),
        number(4, 1, 4), number(4, 2, 8),
        number(5, 0, 64), number(5, 1, 11), number(5, 2, 12),
        number(6, 0, 128), number(6, 1, 13), number(6, 2, 14),
        label(7, 0, "Re-reader Report"),
        number(8, 1, 4), number(8, 2, 8),
        number(9, 0, 64), number(9, 1, 21), number(9, 2, 22),
        number(10, 0, 128), number(10, 1, 23), number(10, 2, 24),
        label(12, 0, "Reader" + cpu_note),
        number(13, 1, 4), number(13, 2, 8),
        number(14, 0, 64), number(14, 1, 1.5), number(14, 2, 3.0),
        number(15, 0, 128), number(15, 1, 4.5), number(15, 2, 6.0),
        label(16, 0, "Re-reader" + cpu_note),
        number(17, 1, 4), number(17, 2, 8),
        number(18, 0, 64), number(18, 1, 0.25), number(18, 2, 0.5),
        number(19, 0, 128), number(19, 1, 0.75), number(19, 2, 1.0),
    };
    report_test::worksheet sheet = read_worksheet(path);
    EXPECT_TRUE(sheet.well_formed);
    // A fatal check, because the loop below indexes sheet.cells by the length of the expected
    // list.
    ASSERT_EQ(sheet.cells.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(sheet.cells[i], expected[i]) << "cell " << i;
}

// No row is filled, so max_y stays 0 and row 0 is still printed, with the zeros the guard put
// there as both file size and result.
TEST(SweepReport, InterruptedBeforeAnyResultPrintsZeros)
{
    report_state_guard state;
    orig_min_rec_size = 4096;
    orig_max_rec_size = 4096;
    include_tflag = 1;
    include_mask = 1ULL << 4;
    EXPECT_EQ(captured_dump_excel(), "Excel output is below:\n"
                                     "\n\"Record rewrite report\"\n"
                                     "        \"4\"\n"
                                     "\"0\"   0 \n");
}

}  // namespace
