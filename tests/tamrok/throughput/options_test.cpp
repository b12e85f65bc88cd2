// Options that change what the workers do or print, one short initial-write run each (the
// files are kept with -w, so no cleanup phase): operations mode, a shared file, mapped files,
// whole-file and record locks, CPU accounting and the per-worker logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "throughput_test_support.h"

using namespace tamrok_test;

namespace {

struct option_case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> printed;            // texts the output must hold
    std::vector<std::string> files;              // every entry left in the directory
    std::vector<std::pair<std::string, std::string>> file_starts;  // file, its first bytes
};

void PrintTo(const option_case& c, std::ostream* os)
{
    *os << c.name;
}

const std::string write_log_header =
    "Offset in Kbytes   Latency in microseconds Transfer size in bytes\n";

const option_case option_cases[] = {
    {"operations_mode",
     {"-O", "-x", "-C"},
     {"\tChildren see throughput for  2 initial writers \t= ", " ops/sec\n",
      "\tMin xfer \t\t\t\t\t=      16.00 ops\n", "\tChild[0] xfer count =      16.00 ops, Throughput = ",
      "\tChild[1] xfer count =      16.00 ops, Throughput = "},
     {"tamrok.DUMMY.0", "tamrok.DUMMY.1"},
     {}},
    {"shared_file",
     {"-+V"},
     {"\tChildren see throughput for  2 initial writers \t= "},
     {"tamrok.DUMMY.0"},
     {}},
    {"shared_file_with_record_locks",
     {"-+L"},
     {"\tChildren see throughput for  2 initial writers \t= "},
     {"tamrok.DUMMY.0"},
     {}},
    {"mapped_files_and_file_locks",
     {"-B", "-W", "-i", "1"},
     {"\tChildren see throughput for  2 initial writers \t= ",
      "\tChildren see throughput for  2 readers \t\t= "},
     {"tamrok.DUMMY.0", "tamrok.DUMMY.1"},
     {}},
    {"cpu_accounting",
     {"-+u", "-C"},
     {"\tCPU Utilization: Wall time ", "\tChild[0] xfer count = ", ", wall=", ", cpu=", ", %="},
     {"tamrok.DUMMY.0", "tamrok.DUMMY.1"},
     {}},
    {"latency_and_event_logs",
     {"-Q", "-+T"},
     {"\tChildren see throughput for  2 initial writers \t= "},
     {"Child_0.log", "Child_0_wol.dat", "Child_1.log", "Child_1_wol.dat", "tamrok.DUMMY.0",
      "tamrok.DUMMY.1"},
     {{"Child_0_wol.dat", write_log_header + "         0 "},
      {"Child_1_wol.dat", write_log_header + "         0 "},
      {"Child_0.log", "Write test start:         "},
      {"Child_1.log", "Write test start:         "}}},
};

class WorkerOption : public ::testing::TestWithParam<option_case> {};

TEST_P(WorkerOption, ChangesWhatTheWorkersDoOrPrint)
{
    const option_case& c = GetParam();
    scoped_temp_dir dir;
    std::vector<std::string> args = {"-t", "2", "-s", "64k", "-r", "4k", "-i", "0", "-+n", "-w"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    run_result r = run_tamrok(dir.path(), args, 60);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_status, 0) << c.name << "\n" << r.out;
    for (const std::string& text : c.printed)
        EXPECT_NE(r.out.find(text), std::string::npos) << c.name << ": '" << text << "'\n" << r.out;
    EXPECT_EQ(r.out.find("failed"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(dir_entries(dir.path()), c.files) << c.name;
    for (const std::string& file : c.files) {
        if (file.rfind("tamrok.DUMMY.", 0) == 0) {
            EXPECT_EQ(file_size(dir.file(file)), 65536) << c.name << " " << file;
        }
    }
    for (const auto& [file, start] : c.file_starts)
        EXPECT_EQ(read_file(dir.file(file)).substr(0, start.size()), start) << c.name << " " << file;
    // Every event log ends with the writer's finish line.
    for (const std::string& file : c.files) {
        if (file.size() > 4 && file.substr(file.size() - 4) == ".log") {
            EXPECT_NE(read_file(dir.file(file)).find("\nWrite test finished:      "),
                      std::string::npos)
                << c.name << " " << file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Options, WorkerOption, ::testing::ValuesIn(option_cases),
                         [](const ::testing::TestParamInfo<option_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// Before: a thread's buffer had room for the largest record only after an alignment that can
// take up to a whole cache size, so with a large -S the second slot's offset ran past it.
TEST(ThreadBuffers, HoldTheLargestRecordAfterTheSlotOffsetWithALargeCacheSize)
{
    scoped_temp_dir dir;
    run_result r = run_tamrok(dir.path(), {"-t", "2", "-T", "-S", "32768", "-s", "32m", "-r",
                                           "16m", "-i", "0", "-+n", "-w"},
                              60);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(file_size(dir.file("tamrok.DUMMY.1")), 32LL << 20);
}

}  // namespace

namespace {

// Before: worker threads all filled their records with the driver's slot number, so the
// per-worker part of deduplicable data was the same in every thread's file while worker
// processes wrote distinct files.
TEST(ThreadWorkers, WriteTheSameFilesAsWorkerProcesses)
{
    const std::vector<std::string> dedup_per_worker = {"-t", "2", "-s", "64k", "-r", "4k", "-i", "0",
                                                       "-+n", "-w", "-+w", "100", "-+y", "100",
                                                       "-+C", "100"};
    scoped_temp_dir processes_dir, threads_dir;
    run_result processes = run_tamrok(processes_dir.path(), dedup_per_worker, 60);
    std::vector<std::string> with_threads = dedup_per_worker;
    with_threads.push_back("-T");
    run_result threads = run_tamrok(threads_dir.path(), with_threads, 60);
    ASSERT_EQ(processes.exit_status, 0) << processes.out;
    ASSERT_EQ(threads.exit_status, 0) << threads.out;

    for (const char* name : {"tamrok.DUMMY.0", "tamrok.DUMMY.1"}) {
        std::string from_process = read_file(processes_dir.file(name));
        EXPECT_EQ(from_process.size(), 65536u) << name;
        EXPECT_EQ(read_file(threads_dir.file(name)), from_process) << name;
    }
    EXPECT_NE(read_file(processes_dir.file("tamrok.DUMMY.0")),
              read_file(processes_dir.file("tamrok.DUMMY.1")));
}

}  // namespace

namespace {

// A read trace sizes the workers' files as it sizes the file of a single-stream run. Before,
// each worker wrote 512 KB whatever the trace said, and the first read past it ended the run
// with "Error reading block 128".
class ReadTelemetry : public ::testing::TestWithParam<kind_case> {};

TEST_P(ReadTelemetry, SizesTheWorkerFilesFromTheTrace)
{
    const kind_case& c = GetParam();
    scoped_temp_dir dir;
    // Its last read ends at 16 MB.
    write_file(dir.file("trace"), "0 4096\n8388608 4096\n16773120 4096\n");
    std::vector<std::string> args = {"-t", "2", "-Y", "trace", "-+n", "-w"};
    if (c.threads)
        args.push_back("-T");
    run_result r = run_tamrok(dir.path(), args, 60);
    ASSERT_FALSE(r.timed_out) << c.name << "\n" << r.out;
    EXPECT_EQ(r.exit_status, 0) << c.name << "\n" << r.out;
    std::string worker = c.threads ? "thread" : "process";
    EXPECT_NE(r.out.find("\tEach " + worker + " writes a 16384 Kbyte file in 4 Kbyte records\n"),
              std::string::npos)
        << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("\tChildren see throughput for  2 readers \t\t= "), std::string::npos)
        << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("Error reading"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(dir_entries(dir.path()),
              (std::vector<std::string>{"tamrok.DUMMY.0", "tamrok.DUMMY.1", "trace"}))
        << c.name;
    for (const char* name : {"tamrok.DUMMY.0", "tamrok.DUMMY.1"})
        EXPECT_EQ(file_size(dir.file(name)), 16LL << 20) << c.name << " " << name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadTelemetry, ::testing::ValuesIn(kinds), kind_name);

}  // namespace
