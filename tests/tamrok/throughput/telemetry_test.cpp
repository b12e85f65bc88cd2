// Worker threads (and processes) replaying telemetry files: every worker sets the record length
// and count of the trace, which worker threads share; the run must end normally with every
// phase summarised and each worker's file as long as the trace reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "throughput_test_support.h"

namespace {

using tamrok_test::file_size;
using tamrok_test::kind_case;
using tamrok_test::kind_name;
using tamrok_test::kinds;
using tamrok_test::run_result;
using tamrok_test::run_tamrok;
using tamrok_test::scoped_temp_dir;
using tamrok_test::write_file;

class TelemetryWorkers : public ::testing::TestWithParam<kind_case> {};

TEST_P(TelemetryWorkers, ReplayTheTraceInEveryPhaseAndLeaveFilesAsLongAsIt)
{
    const kind_case& c = GetParam();
    scoped_temp_dir dir;
    // Sixteen 4 KB operations out of order, the last reaching 64 KB.
    std::string trace;
    for (int op = 15; op >= 0; op--)
        trace += std::to_string(op * 4096) + " 4096\n";
    write_file(dir.file("trace"), trace);
    std::vector<std::string> args = {"-t", "2", "-i", "0", "-i", "1", "-w",
                                     "-X", "trace", "-Y", "trace"};
    if (c.threads)
        args.push_back("-T");
    run_result r = run_tamrok(dir.path(), args, 60);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_status, 0) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("file in telemetry controlled records\n"), std::string::npos)
        << c.name << "\n" << r.out;
    for (const char* phase : {"initial writers", "rewriters", "readers", "re-readers"})
        EXPECT_NE(r.out.find(std::string(" 2 ") + phase + " \t"), std::string::npos)
            << c.name << ": " << phase << "\n" << r.out;
    for (const char* name : {"tamrok.DUMMY.0", "tamrok.DUMMY.1"})
        EXPECT_EQ(file_size(dir.file(name)), 65536) << c.name << ": " << name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TelemetryWorkers, ::testing::ValuesIn(kinds), kind_name);

}  // namespace
