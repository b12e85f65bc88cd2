// The throughput reports on filled result stores: the text byte for byte, the unit and worker
// words, the CPU table and its line titles, and the worksheet cells.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.h"
#include "report_state.h"
#include "report_test_support.h"
#include "run/settings.h"
#include "single/single.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

using report_test::label;
using report_test::number;
using report_test::read_worksheet;
using report_test::report_state_guard;
using tamrok_test::scoped_temp_dir;

namespace {

// Runs dump_throughput and returns its standard output, which is expected to be empty when silent
// is set.
std::string captured_dump_throughput()
{
    return tamrok_test::capture_stdout(dump_throughput);
}

// The phases that ran, in column order, and one value per worker count for each.
void fill_phases(const std::vector<const char*>& names, int runs)
{
    // Here the first index is the phase and the second the run, with no size columns in front as
    // in the sweep's store.
    for (size_t i = 0; i < names.size(); i++) {
        snprintf(toutput[i], sizeof toutput[i], "%s", names[i]);
        for (int y = 0; y < runs; y++) {
            // Phase 1, run 2 gives 2000.50 here and a CPU figure of 11.00 below. Steps of 0.25 and
            // 0.5 are exact in binary, so the two printed decimals involve no rounding.
            report_darray[i][y] = 1000.0 * (i + 1) + 0.25 * y;
            runtimes[i][y].cpuutil = 10.0f * i + 0.5f * y;
        }
    }
    // toutputindex and max_y are last indexes, while max_x is a count: two phases with three runs
    // give 1, 2 and 2.
    toutputindex = static_cast<int>(names.size()) - 1;
    max_x = static_cast<long long>(names.size());
    max_y = runs - 1;
}

// Each phase title is right-aligned in 15 characters plus a blank, and each line is followed by an
// empty one. The record size is set in bytes and printed in KB, 65536 becoming 64.
TEST(ThroughputReport, PhasesDownWorkerCountsAcross)
{
    report_state_guard state;
    reclen = 65536;
    fill_phases({"Initial write", "Rewrite", "Read", "Re-read"}, 2);
    EXPECT_EQ(captured_dump_throughput(),
              "\n\"Throughput report Y-axis is type of test X-axis is number of processes\"\n"
              "\"Record size = 64 Kbytes \"\n"
              "\"Output is in Kbytes/sec\"\n\n"
              "\"  Initial write \"    1000.00     1000.25 \n\n"
              "\"        Rewrite \"    2000.00     2000.25 \n\n"
              "\"           Read \"    3000.00     3000.25 \n\n"
              "\"        Re-read \"    4000.00     4000.25 \n\n");
}

TEST(ThroughputReport, UnitAndWorkerWords)
{
    // The flags of one combination and the words they must produce. worker_line matches only the
    // end of the title line, whereas unit_line covers its whole line, quotes included.
    struct words_case {
        const char* name;
        signed char threads, ops, ms;
        const char* worker_line;
        const char* unit_line;
    };
    const words_case cases[] = {
        {"processes, KB", 0, 0, 0, "number of processes\"\n", "\"Output is in Kbytes/sec\"\n"},
        {"threads, ops", 1, 1, 0, "number of threads\"\n", "\"Output is in ops/sec\"\n"},
        {"microseconds per op", 0, 0, 1, "number of processes\"\n",
         "\"Output is in microseconds/op\"\n"},
        {"ops wins over microseconds", 1, 1, 1, "number of threads\"\n",
         "\"Output is in ops/sec\"\n"},
    };
    // The guard lives inside the loop, so each case starts from cleared stores and its flags are
    // put back before the next one.
    for (const words_case& c : cases) {
        report_state_guard state;
        reclen = 4096;
        use_thread = c.threads;
        OPS_flag = c.ops;
        MS_flag = c.ms;
        fill_phases({"Initial write"}, 1);
        std::string out = captured_dump_throughput();
        EXPECT_NE(out.find(c.worker_line), std::string::npos) << c.name << "\n" << out;
        EXPECT_NE(out.find(c.unit_line), std::string::npos) << c.name << "\n" << out;
        EXPECT_NE(out.find("\"Record size = 4 Kbytes \"\n"), std::string::npos) << c.name;
    }
}

// The CPU table repeats the layout of the throughput table, with its own title and unit, after one
// extra empty line. Its figures come from runtimes at the same phase and run indexes.
TEST(ThroughputReport, CpuTableFollows)
{
    report_state_guard state;
    reclen = 4096;
    use_thread = 1;
    cpuutilflag = 1;
    fill_phases({"Initial write", "Rewrite"}, 3);
    EXPECT_EQ(captured_dump_throughput(),
              "\n\"Throughput report Y-axis is type of test X-axis is number of threads\"\n"
              "\"Record size = 4 Kbytes \"\n"
              "\"Output is in Kbytes/sec\"\n\n"
              "\"  Initial write \"    1000.00     1000.25     1000.50 \n\n"
              "\"        Rewrite \"    2000.00     2000.25     2000.50 \n\n"
              "\n\"CPU utilization report Y-axis is type of test X-axis is number of threads\"\n"
              "\"Record size = 4 Kbytes \"\n"
              "\"Output is in CPU%\"\n\n"
              "\"  Initial write \"       0.00        0.50        1.00 \n\n"
              "\"        Rewrite \"      10.00       10.50       11.00 \n\n");
}

// Regression: the CPU table titled its lines from the fixed list of phase names, so after a
// phase left out by -i every later line carried the name of another phase.
TEST(ThroughputReport, CpuTableNamesTheColumnsByThePhasesThatRan)
{
    // phases goes into toutput as it stands, and lines holds the titles expected for the same
    // positions.
    struct naming_case {
        const char* name;
        std::vector<const char*> phases;  // toutput as the driver leaves it
        std::vector<const char*> lines;   // CPU table line titles, as "%15s "
    };
    // In the first case the third line must say "Reverse Read", the phase stored at index 2. In
    // the second, index 1 has an empty name, and its line is still printed, under the title
    // "Rewrite".
    const naming_case cases[] = {
        {"-i 0 -i 3", {"Initial write", "Rewrite", "Reverse Read"},
         {"  Initial write ", "        Rewrite ", "   Reverse Read "}},
        {"-i 1 (the initial write stores two zeros)", {"Initial write", "", "Read", "Re-read"},
         {"  Initial write ", "        Rewrite ", "           Read ", "        Re-read "}},
    };
    for (const naming_case& c : cases) {
        report_state_guard state;
        cpuutilflag = 1;
        fill_phases(c.phases, 1);
        std::string out = captured_dump_throughput();
        // The throughput table above has lines with the same titles, so the check starts just past
        // the CPU unit line, which occurs in the CPU table alone.
        size_t at = out.find("\"Output is in CPU%\"\n\n");
        ASSERT_NE(at, std::string::npos) << c.name;
        at += strlen("\"Output is in CPU%\"\n\n");
        for (const char* line : c.lines) {
            std::string start = std::string("\"") + line + "\"";
            // Comparing at an exact position, not searching, ties each title to its line: a right
            // title in the wrong place fails.
            EXPECT_EQ(out.compare(at, start.size(), start), 0)
                << c.name << ": expected " << start << " at\n" << out.substr(at);
            // An empty line ends every table line, so the next title starts two characters after
            // it. The check that follows is fatal because adding 2 to npos would wrap round to the
            // start of the text.
            at = out.find("\n\n", at);
            ASSERT_NE(at, std::string::npos) << c.name;
            at += 2;
        }
        // Having stepped over one line per phase, the position must be the end of the output; a
        // line for a phase that did not run would leave text behind.
        EXPECT_EQ(at, out.size()) << c.name;
    }
}

// The same two tables as worksheet cells, with silent set so that nothing may reach standard
// output.
TEST(ThroughputReport, WorksheetCellForCell)
{
    report_state_guard state;
    scoped_temp_dir dir;
    const std::string path = dir.file("throughput.xls");
    snprintf(bif_filename, sizeof bif_filename, "%s", path.c_str());
    snprintf(command_line, sizeof command_line, "tamrok -t 1 -t 2 -i 0 -+u -b x ");
    bif_flag = 1;
    silent = 1;
    cpuutilflag = 1;
    reclen = 8192;
    fill_phases({"Initial write", "Rewrite"}, 2);

    EXPECT_EQ(captured_dump_throughput(), "");

    // Figures start in column 2 and column 1 stays empty. Titles keep their padding to 15
    // characters and the trailing blank. The CPU part begins at row 6, directly below the last
    // phase, with no empty row between; phase 1, run 1 is 2000.25 in cell (5,3) and 10.5 in cell
    // (10,3).
    const std::vector<report_test::cell> expected = {
        label(0, 0, "tamrok -t 1 -t 2 -i 0 -+u -b x "),
        label(1, 0, "Throughput report Y-axis is type of test X-axis is number of processes"),
        label(2, 0, "Record size = 8 Kbytes"),
        label(3, 0, "Output is in Kbytes/sec"),
        label(4, 0, "  Initial write "), number(4, 2, 1000.0), number(4, 3, 1000.25),
        label(5, 0, "        Rewrite "), number(5, 2, 2000.0), number(5, 3, 2000.25),
        label(6, 0, "CPU utilization report Y-axis is type of test X-axis is number of processes"),
        label(7, 0, "Record size = 8 Kbytes"),
        label(8, 0, "Output is in CPU%"),
        label(9, 0, "  Initial write "), number(9, 2, 0.0), number(9, 3, 0.5),
        label(10, 0, "        Rewrite "), number(10, 2, 10.0), number(10, 3, 10.5),
    };
    report_test::worksheet sheet = read_worksheet(path);
    EXPECT_TRUE(sheet.well_formed);
    // The sizes must agree before the loop, which uses the expected length to index the cells
    // read.
    ASSERT_EQ(sheet.cells.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(sheet.cells[i], expected[i]) << "cell " << i;
}

}  // namespace
