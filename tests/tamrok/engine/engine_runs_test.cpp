// The io_uring engine through the real binary: every pass it moves, at depths 1 and 8, against
// the same pass without it (the bytes written, the order of the offsets, the figures), its
// failures beside the call path's, an interrupt with requests in flight, the results file's
// keys, and the refusals (options it cannot run with, a sandbox without io_uring).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <regex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "run/exit_status.h"
#include "support/test_support.h"

namespace {

using tamrok_test::file_exists;
using tamrok_test::read_file;
using tamrok_test::run_result;
using tamrok_test::run_tamrok;
using tamrok_test::scoped_temp_dir;
using tamrok_test::split_lines;

// Runs the tamrok binary in fresh temporary directories and judges it from outside, by exit
// status, output streams and the files it leaves. The comparing tests run one argument list as it
// is and again with the options from engine_at appended, then hold the two runs against each
// other, so the expected bytes and offsets come from the plain run. Tests that need a working ring
// begin with SKIP_WITHOUT_ENGINE; the option refusals and the no-effect notices are checked in a
// build without it too. Argument order matters, because with appends and a refusal case counts on
// a later -s or -r replacing an earlier one.
bool engine_built()
{
#ifdef TAMROK_HAVE_IO_URING
    return true;
#else
    return false;
#endif
}

// GTEST_SKIP returns from the function it stands in, so this is a macro for use in the test body
// itself; in a helper function it would end the helper and the test would go on.
#define SKIP_WITHOUT_ENGINE()                                  \
    do {                                                       \
        if (!engine_built())                                   \
            GTEST_SKIP() << "built without liburing";          \
    } while (0)

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> engine_at(int depth)
{
    return {"--engine", "io_uring", "--iodepth", std::to_string(depth)};
}

nlohmann::json results(const std::string& path)
{
    return nlohmann::json::parse(read_file(path), nullptr, false);
}

// The first column (offset in KB) of a -Q log's record lines.
std::vector<long long> logged_offsets(const std::string& path)
{
    std::vector<long long> offsets;
    for (const std::string& line : split_lines(read_file(path))) {
        std::istringstream fields(line);
        long long offset;
        double latency;
        long long bytes;
        // All three fields must parse as numbers, so a heading or blank line adds no offset.
        if (fields >> offset >> latency >> bytes)
            offsets.push_back(offset);
    }
    return offsets;
}

// Replaces the hexadecimal address behind a block number, which can differ between two processes:
// "Error reading block 128 7f3a10" becomes "Error reading block 128 ADDR". The worker's form
// "Error reading block 128, fd=" has a comma after the number and passes through unchanged.
std::string masked_addresses(const std::string& text)
{
    return std::regex_replace(text, std::regex("(Error reading block [0-9]+) [0-9a-f]+"), "$1 ADDR");
}

struct pass_case {
    // Becomes part of the generated test's name, so it must be unique within its list and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> kept;  // files the run leaves (-w) whose bytes must be the same
    const char* log;                // a -Q log of one pass, or null
};

void PrintTo(const pass_case& c, std::ostream* out)
{
    *out << c.name;
}

class EngineRuns : public testing::TestWithParam<pass_case> {};

// The run without the engine is the baseline for both depths. Every run gets a directory of its
// own, so that files, logs and r.json do not overwrite one another.
TEST_P(EngineRuns, MoveTheSameBytesInTheSameOrderWithTheSameFigures)
{
    SKIP_WITHOUT_ENGINE();
    const pass_case& c = GetParam();
    scoped_temp_dir calls_dir;
    run_result calls = run_tamrok(calls_dir.path(), with(c.args, {"--results", "r.json"}));
    ASSERT_EQ(calls.exit_status, 0) << c.name << calls.out << calls.err;
    nlohmann::json calls_doc = results(calls_dir.file("r.json"));
    for (int depth : {1, 8}) {
        scoped_temp_dir dir;
        run_result run = run_tamrok(dir.path(), with(with(c.args, engine_at(depth)), {"--results", "r.json"}));
        ASSERT_EQ(run.exit_status, 0) << c.name << " depth " << depth << run.out << run.err;
        // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both files whole on
        // a difference, 512 KB a side for t.tmp.
        for (const std::string& name : c.kept)
            EXPECT_TRUE(read_file(dir.file(name)) == read_file(calls_dir.file(name)))
                << c.name << " depth " << depth << ": the bytes of " << name << " differ";
        nlohmann::json doc = results(dir.file("r.json"));
        ASSERT_EQ(doc["figures"].size(), calls_doc["figures"].size()) << c.name;
        for (size_t k = 0; k < doc["figures"].size(); k++) {
            const nlohmann::json& f = doc["figures"][k];
            EXPECT_EQ(f["test"], calls_doc["figures"][k]["test"]) << c.name;
            // A pass that the engine does not move reports depth 1 whatever was asked for, whereas
            // the settings checked below keep the requested depth.
            EXPECT_EQ(f["iodepth"], f["engine"] == "io_uring" ? depth : 1) << c.name;
            EXPECT_FALSE(calls_doc["figures"][k].contains("engine")) << c.name;
        }
        EXPECT_EQ(doc["settings"]["iodepth"], depth);
        if (c.log != nullptr) {
            std::vector<long long> expected = logged_offsets(calls_dir.file(c.log));
            std::vector<long long> seen = logged_offsets(dir.file(c.log));
            // Two empty logs would compare as equal and prove nothing.
            ASSERT_FALSE(expected.empty()) << c.name;
            // One request in flight completes in the order submitted; more may complete in any
            // order, each record once.
            if (depth > 1) {
                // Sorting drops the order but keeps repeats, so an offset logged twice or lost
                // still makes the lists differ.
                std::sort(expected.begin(), expected.end());
                std::sort(seen.begin(), seen.end());
            }
            EXPECT_EQ(seen, expected) << c.name << " depth " << depth;
        }
    }
}

const std::vector<std::string> single_file = {"-s", "512", "-r", "4", "-w", "-f", "t.tmp"};
const std::vector<std::string> two_workers = {"-t", "2", "-s", "256", "-r", "4", "-w", "-F", "a", "b"};

// Each case starts with -i 0, which writes the files that its later passes work on. A named log is
// that of one pass, and with workers that of one child.
INSTANTIATE_TEST_SUITE_P(
    Passes, EngineRuns,
    testing::Values(
        pass_case{"write_read_random_verified", with({"-i", "0", "-i", "1", "-i", "2", "-V", "165"}, single_file),
                  {"t.tmp"}, nullptr},
        pass_case{"write_read_logged", with({"-i", "0", "-i", "1", "-Q"}, single_file), {"t.tmp"}, "rol.dat"},
        pass_case{"random_logged", with({"-i", "0", "-i", "2", "-Q"}, single_file), {"t.tmp"}, nullptr},
        pass_case{"sqpoll_fixed_files", with({"-i", "0", "-i", "1", "-i", "2", "-Q", "--sqpoll", "--fixed-files"},
                                             single_file),
                  {"t.tmp"}, "rwol.dat"},
        pass_case{"diagnostic_pattern", with({"-i", "0", "-i", "1", "-i", "2", "-+d"}, single_file), {"t.tmp"},
                  nullptr},
        pass_case{"dedup_data", with({"-i", "0", "-i", "2", "-+w", "50"}, single_file), {"t.tmp"}, nullptr},
        // Each throughput phase ends with a sync and a pause of 2 s: few phases per case (-+n).
        pass_case{"workers_read_backward", with({"-i", "0", "-i", "1", "-i", "3", "-+n", "-x", "-Q"}, two_workers),
                  {"a", "b"}, "Child_1_revol.dat"},
        pass_case{"worker_threads_stride_random", with({"-T", "-i", "0", "-i", "5", "-i", "2", "-+n", "-x", "-V", "90",
                                                        "-Q"},
                                                       two_workers),
                  {"a", "b"}, "Child_0_strol.dat"},
        pass_case{"worker_mixed", with({"-i", "0", "-i", "8", "-+n", "-x", "-Q"}, two_workers), {"a", "b"},
                  "Child_0_randrol.dat"}),
    [](const testing::TestParamInfo<pass_case>& info) { return std::string(info.param.name); });

// What a run's failure says and how it ends, calls and engine side by side.
struct failure_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;  // on standard output
};

void PrintTo(const failure_case& c, std::ostream* out)
{
    *out << c.name;
}

class EngineFailures : public testing::TestWithParam<failure_case> {};

// Runs a case with the calls and then at depth 8, and expects the same text from the message to
// the end of standard output. At depth 8 requests beyond record 128 may be in flight when that one
// comes up short, yet the failure must still name block 128, as the calls do.
TEST_P(EngineFailures, EndWithTheCallPathsStatusAndMessage)
{
    SKIP_WITHOUT_ENGINE();
    const failure_case& c = GetParam();
    std::string messages[2];
    for (int engine = 0; engine < 2; engine++) {
        scoped_temp_dir dir;
        // A file of 128 records where the test reads 256: a short read at record 128.
        tamrok_test::write_file(dir.file("short"), std::string(128 * 4096, '\0'));
        std::vector<std::string> args = engine ? with(c.args, engine_at(8)) : c.args;
        run_result run = run_tamrok(dir.path(), args);
        EXPECT_EQ(run.exit_status, c.status) << c.name << " engine " << engine << run.out << run.err;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.name << run.out;
        messages[engine] = masked_addresses(run.out.substr(run.out.find(c.message)));
        EXPECT_FALSE(file_exists(dir.file("tamrok.tmp"))) << c.name;
    }
    EXPECT_EQ(messages[1], messages[0]) << c.name;
}

// The mismatch case asks for 512 KB, exactly what the file holds, so its reads are complete and
// the zero bytes fail the -V check at the very first position. The other cases ask for 1 MB and
// run past the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Failures, EngineFailures,
    testing::Values(
        failure_case{"short_read", {"-i", "1", "-+E", "-f", "short", "-s", "1m", "-r", "4"}, EXIT_RECORD_READ,
                     "Error reading block 128"},
        failure_case{"short_random_read", {"-i", "2", "-+E", "-f", "short", "-s", "1m", "-r", "4"},
                     EXIT_RANDOM_READ, "Error reading block at"},
        failure_case{"mismatch", {"-i", "1", "-+E", "-V", "1", "-f", "short", "-s", "512", "-r", "4"},
                     EXIT_MISMATCH, "Error in file: Position 0 0 0"},
        failure_case{"worker_short_read", {"-t", "1", "-i", "1", "-+E", "-F", "short", "-s", "1m", "-r", "4"},
                     EXIT_WORKER_READ, "Error reading block 128, fd="}),
    [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

// Covers a run without workers and one with two, over 16 MB in 4 KB records, that is 4096 records.
// At a millisecond a record this lasts about four seconds, so a signal half a second after the
// first file appears lands inside a pass.
TEST(EngineInterrupt, RequestsInFlightLeaveNothingBehind)
{
    SKIP_WITHOUT_ENGINE();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-i", "0", "-i", "1", "-s", "16m", "-r", "4", "-J", "1"},
          std::vector<std::string>{"-t", "2", "-i", "0", "-i", "1", "-s", "16m", "-r", "4", "-J", "1"}}) {
        scoped_temp_dir dir;
        tamrok_test::tamrok_run run(dir.path(), with(args, engine_at(16)));
        // Once its first file exists a pass is under way (a millisecond per record: seconds).
        for (int k = 0; k < 2000 && tamrok_test::dir_entries(dir.path()).empty(); k++)
            usleep(5000);
        // The polling above gives up after 2000 waits of 5 ms, ten seconds. This further half
        // second lets the pass get going, so that the signal finds requests outstanding.
        usleep(500000);
        kill(run.pid(), SIGINT);
        run_result end = run.wait(60);
        EXPECT_EQ(end.exit_status, 128 + SIGINT) << end.out << end.err;
        EXPECT_NE(end.out.find("tamrok: interrupted"), std::string::npos) << end.out;
        std::vector<std::string> left = tamrok_test::dir_entries(dir.path());
        EXPECT_TRUE(left.empty()) << left.size() << " left, first " << (left.empty() ? "" : left[0]);
    }
}

// The CSV run pairs a pass that the engine moves with a backward read that stays on the calls, so
// one table shows both kinds of row: engine, depth and options in the first, calls, depth 1 and an
// empty options field in the second. The JSON run leaves out -I and must show direct as false.
TEST(EngineResults, NameTheEngineDepthAndOptionsOfEveryFigure)
{
    SKIP_WITHOUT_ENGINE();
    scoped_temp_dir dir;
    run_result run = run_tamrok(dir.path(), with({"-i", "0", "-i", "3", "-s", "64", "-r", "4", "-I",
                                                  "--fixed-files", "--results", "r.csv", "--latency"},
                                                 engine_at(4)));
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    std::string table = read_file(dir.file("r.csv"));
    std::vector<std::string> rows = split_lines(table);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_NE(rows[0].find(",detail,engine,iodepth,engine_options"), std::string::npos) << rows[0];
    EXPECT_NE(table.find(",write,,value,64,4,1,,,1,"), std::string::npos);
    EXPECT_NE(table.find(",io_uring,4,fixed_files direct\n"), std::string::npos) << table;
    EXPECT_NE(table.find(",calls,1,\n"), std::string::npos) << "the backward read keeps its calls";
    run = run_tamrok(dir.path(), with({"-i", "0", "-s", "64", "-r", "4", "--results", "r.json", "--latency"},
                                      engine_at(4)));
    nlohmann::json doc = results(dir.file("r.json"));
    const nlohmann::json& f = doc["figures"][0];
    EXPECT_EQ(f["engine"], "io_uring");
    EXPECT_EQ(f["engine_options"]["direct"], false);
    // 64 KB in 4 KB records are 16 requests; counting rounds of depth 4 instead would give 4.
    EXPECT_EQ(f["latency"]["count"], 16) << "one entry per request";
    EXPECT_EQ(doc["settings"]["engine"], "io_uring");
}

struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;  // on standard error
};

void PrintTo(const refusal_case& c, std::ostream* out)
{
    *out << c.name;
}

class EngineRefusals : public testing::TestWithParam<refusal_case> {};

// These refusals do not depend on the engine being built, so the test does not skip. The base
// arguments include -w, which keeps the test file; its absence afterwards therefore means that it
// was not created, not that it was cleaned up.
TEST_P(EngineRefusals, ComeBeforeAnyTest)
{
    const refusal_case& c = GetParam();
    scoped_temp_dir dir;
    run_result run = run_tamrok(dir.path(), with({"-i", "0", "-s", "64", "-r", "4", "-w"}, c.args));
    EXPECT_EQ(run.exit_status, c.status) << c.name << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << run.err;
    EXPECT_FALSE(file_exists(dir.file("tamrok.tmp"))) << c.name;
}

// Options that cannot go together, a bad value and a missing operand have a status each. In the
// buffers case 2 GB in 16 MB records are 128 records, so buffers are counted for 128 requests and
// not for 1024: 128 times 16 MB is the 2048 MB of the message. depth_word names no engine, so the
// depth is checked even when the engine is not chosen.
INSTANTIATE_TEST_SUITE_P(
    Refusals, EngineRefusals,
    testing::Values(
        refusal_case{"mapped", {"--engine", "io_uring", "-B"}, EXIT_ENGINE_COMBINATION, "cannot run with -B or -D"},
        refusal_case{"multi_buffer", {"--engine", "io_uring", "-m"}, EXIT_ENGINE_COMBINATION, "cannot run with -m"},
        refusal_case{"record_locks", {"--engine", "io_uring", "-+l"}, EXIT_ENGINE_COMBINATION, "-+l or -+L"},
        refusal_case{"buffers", {"--engine", "io_uring", "--iodepth", "1024", "-r", "16m", "-s", "2g"},
                     EXIT_ENGINE_COMBINATION, "needs 2048 MB of request buffers; at most 1024 MB"},
        refusal_case{"depth_zero", {"--engine", "io_uring", "--iodepth", "0"}, EXIT_LONG_OPTION,
                     "--iodepth takes a count from 1 to 1024, not '0'"},
        refusal_case{"depth_word", {"--iodepth=many"}, EXIT_LONG_OPTION, "not 'many'"},
        refusal_case{"engine_name", {"--engine", "aio"}, EXIT_LONG_OPTION, "--engine takes io_uring or calls"},
        refusal_case{"engine_operand", {"--engine"}, EXIT_MISSING_OPERAND, "'--engine' needs an operand"}),
    [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

// The notices go to standard error, so standard output can be required to match the plain run
// exactly. Naming --engine calls counts as running without the engine.
TEST(EngineOptions, HaveNoEffectWithoutTheEngineAndSaySo)
{
    scoped_temp_dir dir;
    run_result plain = run_tamrok(dir.path(), {"-i", "0", "-s", "64", "-r", "4", "-+s"});
    run_result noted = run_tamrok(dir.path(), {"-i", "0", "-s", "64", "-r", "4", "-+s", "--engine", "calls",
                                               "--iodepth", "8", "--sqpoll", "--fixed-files"});
    EXPECT_EQ(noted.exit_status, 0);
    EXPECT_EQ(noted.out, plain.out);
    for (const char* option : {"--iodepth", "--sqpoll", "--fixed-files"})
        EXPECT_NE(noted.err.find(std::string("tamrok: ") + option + " has no effect without --engine io_uring"),
                  std::string::npos)
            << noted.err;
}

// A sandbox that forbids io_uring (as container runtimes' seccomp profiles do): the setup call
// fails with EPERM. The run is refused before any test, never measured with the calls.
TEST(EngineRefusals, SandboxWithoutIoUringIsRefusedWithItsOwnStatus)
{
    SKIP_WITHOUT_ENGINE();
    scoped_temp_dir dir;
    // A seccomp filter cannot be removed once installed and survives exec, so it goes into a
    // forked child and the test process keeps its own system calls. The child leaves through
    // _exit, which skips the exit handlers and buffered output inherited from gtest; 100, 101 and
    // 102 tell a failed chdir, filter or exec apart.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(100);
        int out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        // Loads the system call number and compares it with io_uring_setup. On a match the jump
        // offset 0 falls through to the return that carries EPERM; otherwise offset 1 skips that
        // line and reaches the allow.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // An unprivileged process may install a filter only after setting no_new_privs, so the
        // order of the two calls matters.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(101);
        const char* bin = tamrok_test::tamrok_bin();
        execl(bin, bin, "-i", "0", "-s", "64", "-r", "4", "--engine", "io_uring", "--sqpoll", static_cast<char*>(nullptr));
        _exit(102);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EXIT_ENGINE_REFUSED);
    EXPECT_NE(read_file(dir.file("err")).find("tamrok: --engine io_uring --sqpoll: the kernel refused it "
                                              "(io_uring_queue_init: Operation not permitted); no test ran"),
              std::string::npos)
        << read_file(dir.file("err"));
    EXPECT_FALSE(file_exists(dir.file("tamrok.tmp")));
}

}  // namespace
