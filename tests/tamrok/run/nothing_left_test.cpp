// Runs of the real binary that fail, lose their output or are interrupted: each ends with its
// exact status and its message, and leaves nothing it made in its directory (-w: the test file).
// Full file systems are small tmpfs mounts in a mount namespace of this test process alone
// (root only); signals reach tamrok at a chosen system call through strace's signal injection,
// never after a guessed delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run/exit_status.h"
#include "support/test_support.h"

using tamrok_test::run_result;
using tamrok_test::scoped_temp_dir;

namespace {

using entries = std::vector<std::string>;

const std::string EXITING = "exiting tamrok\n\n";
const std::string INTERRUPTED = "\ntamrok: interrupted\n\n" + EXITING;

bool has(const std::string& out, const std::string& text)
{
    return out.find(text) != std::string::npos;
}

// Runs tamrok in dir through sh, so a case can give it PATH, a stand-in or a redirection:
// prelude is shell text run before `exec tamrok ARGS`.
run_result run_with(const std::string& dir, const std::string& prelude,
                    const std::vector<std::string>& args)
{
    std::vector<std::string> sh_args = {"-c", prelude + "\nexec \"$@\"", "sh", tamrok_test::tamrok_bin()};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    return tamrok_test::run_program(dir, "/bin/sh", sh_args);
}

// ---- Test failures that end with their own status ----

// These exits left tamrok.tmp behind, and said nothing of the cause the run can tell.
TEST(TestFailure, EachDirectExitRemovesTheTestFileAndSaysTheCause)
{
    scoped_temp_dir helpers;
    // A stand-in umount for -U that shortens the test file: someone else's truncation, at the
    // remount before the read test's first pass.
    tamrok_test::write_file(helpers.file("umount"),
                            "#!/bin/sh\n[ -f \"$VICTIM\" ] && truncate -s 4096 \"$VICTIM\"\nexit 0\n");
    tamrok_test::write_file(helpers.file("mount"), "#!/bin/sh\nexit 0\n");
    chmod(helpers.file("umount").c_str(), 0755);
    chmod(helpers.file("mount").c_str(), 0755);
    mkdir(helpers.file("mnt").c_str(), 0755);
    tamrok_test::write_file(helpers.file("short.tel"), "0 512\n");
    const std::string not_written = "tamrok: tamrok.tmp was not written by this run: the read tests "
                                    "need the write test (-i 0) before them\n";
    struct failure_case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;  // the test's own, as prescribed
        std::string cause;    // the line of tamrok's own after it, on standard error
        entries left;
        // -U needs a mount point: the run gets a tmpfs on helpers/mnt in a private mount
        // namespace (root only; the row is skipped otherwise).
        bool on_mount_point = false;
    };
    const failure_case cases[] = {
        // A record longer than the file is refused at start-up, before any file is made.
        {"-s 2: a file smaller than its record",
         {"-s", "2"},
         EXIT_REC_ABOVE_MAX,
         "Error: record length 4096 is greater than filesize 2 KB\n ",
         "",
         {}},
        {"-i 2 alone",
         {"-i", "2", "-s", "64"},
         EXIT_RANDOM_READ,
         "\nError reading block at ",
         not_written,
         {}},
        {"-i 2 alone, -w keeps the file",
         {"-i", "2", "-s", "64", "-w"},
         EXIT_RANDOM_READ,
         "\nError reading block at ",
         not_written,
         {"tamrok.tmp"}},
        {"a read telemetry file under 1 KB",
         {"-Y", helpers.file("short.tel")},
         EXIT_FIRST_PAGE_READ,
         "\nError reading block 0 ",
         "tamrok: the telemetry file reaches 512 bytes, under 1 KB: the test file is 0 KB long\n",
         {}},
        {"a file shortened during the run",
         {"-i", "0", "-i", "1", "-s", "64", "-U", helpers.file("mnt")},
         EXIT_RECORD_READ,
         "\nError reading block 1 ",
         "tamrok: tamrok.tmp is 4096 bytes, shorter than the 65536 bytes the tests wrote: it was "
         "shortened during the run\n",
         {},
         true},
    };
    bool namespaces = geteuid() == 0 &&
                      tamrok_test::run_program("/", "/bin/sh",
                                               {"-c", "exec unshare -m --propagation private true"})
                              .exit_status == 0;
    for (const failure_case& c : cases) {
        if (c.on_mount_point && !namespaces) {
            std::cout << "skipped " << c.name << ": needs root and a private mount namespace\n";
            continue;
        }
        scoped_temp_dir dir;
        std::string prelude =
            "export PATH=\"" + helpers.path() + ":$PATH\" VICTIM=\"$PWD/tamrok.tmp\"";
        if (c.on_mount_point)
            prelude += "\nset -- unshare -m --propagation private /bin/sh -c '/bin/mount -t tmpfs "
                       "tmpfs \"$0\" && "
                       "exec \"$@\"' \"" +
                       helpers.file("mnt") + "\" \"$@\"";
        run_result r = run_with(dir.path(), prelude, c.args);
        EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.out;
        size_t message = r.out.find(c.message);
        ASSERT_NE(message, std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(tamrok_test::without_notes(r.err), c.cause) << c.name << "\n" << r.out;
        EXPECT_FALSE(has(r.out, "tamrok test complete.")) << c.name;
        EXPECT_EQ(dir.entries(), c.left) << c.name;
    }
}

// ---- The user's files ----

// A file the user named with -f or -F, or one an earlier run kept with -w, was removed when a
// read test failed on it (or the run was interrupted): the end of a failed run removes only
// the files this run created or wrote.
TEST(UsersFiles, AFileTheRunOnlyReadSurvivesEachFailure)
{
    struct survivor_case {
        const char* name;
        std::vector<std::string> files;  // made before the run, each with its own bytes
        bool written_by_tamrok;          // the files come from an earlier run with -w
        std::vector<std::string> args;
        int status;
        bool interrupt = false;  // SIGTERM while the run reads
    };
    const survivor_case cases[] = {
        {"-f, the read test", {"mydata"}, false, {"-f", "mydata", "-s", "64", "-r", "4", "-i", "1"}, EXIT_FIRST_PAGE_READ},
        {"-f, the read test with -E", {"mydata"}, false, {"-E", "-f", "mydata", "-s", "64", "-r", "4", "-i", "1"},
         EXIT_FIRST_PAGE_READ},
        {"-f, the random test", {"mydata"}, false, {"-f", "mydata", "-s", "64", "-r", "4", "-i", "2"}, EXIT_RANDOM_READ},
        {"-f, the backward read", {"mydata"}, false, {"-f", "mydata", "-s", "64", "-r", "4", "-i", "3"},
         EXIT_BACKWARD_SEEK},
        {"-f, the stream read", {"mydata"}, false, {"-f", "mydata", "-s", "64", "-r", "4", "-i", "7"}, EXIT_FREAD_READ},
        {"-F, worker processes read", {"a", "b"}, false, {"-t", "2", "-F", "a", "b", "-i", "1"},
         EXIT_WORKER_READ},
        {"-F, worker threads read", {"a", "b"}, false, {"-t", "2", "-T", "-F", "a", "b", "-i", "1"},
         EXIT_WORKER_READ},
        {"the default file an earlier run kept, read with a larger size", {"tamrok.tmp"}, true,
         {"-s", "128", "-r", "4", "-i", "1"}, EXIT_RECORD_READ},
        {"-f, interrupted while the read test reads", {"mydata"}, true,
         {"-f", "mydata", "-s", "64", "-r", "4", "-i", "1", "-J", "100"}, EXIT_SIGNAL_BASE + SIGTERM, true},
    };
    for (const survivor_case& c : cases) {
        scoped_temp_dir dir;
        std::vector<std::string> contents;
        for (const std::string& name : c.files) {
            if (c.written_by_tamrok) {
                run_result kept = tamrok_test::run_tamrok(dir.path(), {"-i", "0", "-w", "-s", "64", "-r", "4", "-f", name});
                ASSERT_EQ(kept.exit_status, EXIT_OK) << c.name;
            } else {
                tamrok_test::write_file(dir.file(name), "the user's " + name + std::string(1000, '.'));
            }
            contents.push_back(tamrok_test::read_file(dir.file(name)));
        }
        run_result r;
        if (c.interrupt) {
            tamrok_test::tamrok_run run(dir.path(), c.args);
            // The read passes take 1.6 s each; the header is out long before.
            for (int i = 0; i < 500 && !has(run.output(), "reclen"); i++)
                usleep(10000);
            usleep(200000);
            kill(run.pid(), SIGTERM);
            r = run.wait(30);
        } else {
            r = tamrok_test::run_tamrok(dir.path(), c.args);
        }
        EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.out;
        for (size_t f = 0; f < c.files.size(); f++)
            EXPECT_TRUE(tamrok_test::read_file(dir.file(c.files[f])) == contents[f] && !contents[f].empty())
                << c.name << ": " << c.files[f] << " is gone or changed";
        EXPECT_EQ(dir.entries(), c.files) << c.name;
    }
}

// ---- Bad input ----

// Each used to end with 0; a missing operand even ran the whole default test after getopt's
// message.
TEST(BadInput, EndsWithItsOwnStatusAndLeavesNothing)
{
    scoped_temp_dir inputs;
    tamrok_test::write_file(inputs.file("tab.tel"), "0\t4096\n");
    struct input_case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;  // "" where getopt's message on standard error is the only one
    };
    const input_case cases[] = {
        {"an unsupported plus option", {"-s", "64", "-+z"}, EXIT_UNSUPPORTED_PLUS,
         "Unsupported Plus option -> z <-\n"},
        {"a missing operand", {"-i", "0", "-s"}, EXIT_MISSING_OPERAND, ""},
        {"a plus option letter missing", {"-i", "0", "-+"}, EXIT_MISSING_OPERAND, ""},
        // The message ends without a newline; "exiting tamrok" was glued to it ("Line 1exiting").
        {"a telemetry line that does not parse", {"-Y", inputs.file("tab.tel")}, EXIT_TELEMETRY_LINE,
         "\n\tInvalid read telemetry file entry. Line 1\n" + EXITING},
    };
    for (const input_case& c : cases) {
        scoped_temp_dir dir;
        run_result r = tamrok_test::run_tamrok(dir.path(), c.args);
        EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.out;
        EXPECT_TRUE(has(r.out, c.message)) << c.name << "\n" << r.out;
        EXPECT_FALSE(has(r.out, "interrupted")) << c.name;
        EXPECT_FALSE(has(r.out, "reclen")) << c.name << ": a test ran\n" << r.out;
        EXPECT_EQ(dir.entries(), entries{}) << c.name;
    }
}

// ---- Lost output ----


// With standard output on a full device every row was lost and the status was 0.
TEST(OutputLost, StandardOutputOnAFullDeviceEndsWithItsOwnStatus)
{
    scoped_temp_dir errors;
    struct output_case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const output_case cases[] = {
        {"a single run", {"-i", "0", "-s", "64"}, EXIT_OUTPUT_LOST},
        {"the help text", {"-h"}, EXIT_OUTPUT_LOST},
        {"a failure keeps its own status", {"-s", "64", "-+z"}, EXIT_UNSUPPORTED_PLUS},
    };
    for (const output_case& c : cases) {
        scoped_temp_dir dir;
        run_result r = run_with(dir.path(), "exec >/dev/full 2>\"" + errors.file("err") + "\"", c.args);
        EXPECT_EQ(r.exit_status, c.status) << c.name;
        EXPECT_EQ(tamrok_test::without_notes(tamrok_test::read_file(errors.file("err"))),
                  "tamrok: the results could not be written to standard output\n")
            << c.name;
        EXPECT_EQ(dir.entries(), entries{}) << c.name;
    }
}

// ---- Interrupts ----

bool strace_works()
{
    run_result r = tamrok_test::run_program("/", "/bin/sh", {"-c", "exec strace -qq -o /dev/null true"});
    return r.exit_status == 0;
}

// SIGINT, SIGTERM and SIGHUP ended with 0, which told a script that the figures were good.
TEST(Interrupted, EndsWith128PlusTheSignalAndLeavesNothing)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing or may not trace here; it delivers the signals at a chosen call";
    struct signal_case {
        const char* name;
        std::vector<std::string> args;
        const char* call;  // the signal comes on this call of the process started (not its workers)
        int when;
        int sig;
        entries left;
    };
    // A sweep's write test ends each pass with fsync: the third is in the second row, with the
    // file there. A throughput run syncs first after its initial-write phase, the files written.
    const std::vector<std::string> sweep = {"-a", "-i", "0", "-n", "64", "-g", "256"};
    const std::vector<std::string> throughput = {"-t", "2", "-i", "0", "-s", "64", "-F", "w0", "w1"};
    std::vector<std::string> sweep_kept = sweep;
    sweep_kept.push_back("-w");
    const signal_case cases[] = {
        {"SIGINT to a sweep", sweep, "fsync", 3, SIGINT, {}},
        {"SIGTERM to a sweep", sweep, "fsync", 3, SIGTERM, {}},
        {"SIGHUP to a sweep", sweep, "fsync", 3, SIGHUP, {}},
        {"SIGTERM to a sweep with -w", sweep_kept, "fsync", 3, SIGTERM, {"tamrok.tmp"}},
        {"SIGINT to a throughput run", throughput, "sync", 1, SIGINT, {}},
        {"SIGTERM to a throughput run", throughput, "sync", 1, SIGTERM, {}},
        {"SIGHUP to a throughput run", throughput, "sync", 1, SIGHUP, {}},
    };
    for (const signal_case& c : cases) {
        scoped_temp_dir dir;
        std::vector<std::string> args = {"-qq", "-o", "/dev/null", "-e", std::string("trace=") + c.call,
                                         "-e",
                                         std::string("inject=") + c.call + ":signal=" + std::to_string(c.sig) +
                                             ":when=" + std::to_string(c.when),
                                         tamrok_test::tamrok_bin()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // LeakSanitizer cannot run under ptrace.
        run_result r = tamrok_test::run_program(
            dir.path(), "/bin/sh", [&] {
                std::vector<std::string> sh = {"-c", "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                                                     "exec strace \"$@\"", "sh"};
                sh.insert(sh.end(), args.begin(), args.end());
                return sh;
            }());
        EXPECT_EQ(r.exit_status, 128 + c.sig) << c.name << "\n" << r.out;
        EXPECT_TRUE(has(r.out, INTERRUPTED)) << c.name << "\n" << r.out;
        EXPECT_FALSE(has(r.out, "tamrok test complete.")) << c.name;
        EXPECT_EQ(dir.entries(), c.left) << c.name;
    }
}

// ---- Full file systems ----

// A small tmpfs, filled to its last block, in a mount namespace of this test process alone, so
// nothing outlives the test. Each case starts from a new mount.
class FullFileSystem : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a small tmpfs";
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make a private mount namespace here: " << strerror(errno);
        ASSERT_EQ(mkdir(mp_.c_str(), 0755), 0) << strerror(errno);
    }
    void TearDown() override
    {
        if (mounted_)
            umount2(mp_.c_str(), MNT_DETACH);
    }
    void mount_full()
    {
        if (mounted_)
            umount2(mp_.c_str(), MNT_DETACH);
        ASSERT_EQ(mount("tmpfs", mp_.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
        mounted_ = true;
        int fd = open((mp_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0) << strerror(errno);
        char block[4096] = {};
        while (write(fd, block, sizeof block) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    }
    scoped_temp_dir base_;
    std::string mp_ = base_.file("fs");
    bool mounted_ = false;
};

// A full disk ended the write tests with "interrupted" and status 0, the mapped modes with
// SIGBUS and their sparse file, and -b, -Q and -+T lost their files with status 0. Later the
// mapped modes' "posix_fallocate: ..." went to standard output, apart from its explanation.
TEST_F(FullFileSystem, EachRunEndsWithItsStatusAndMessageAndLeavesNothing)
{
    scoped_temp_dir elsewhere;  // where the test files go when the output is the case
    const std::string no_space = ": No space left on device\n";
    const std::string other = elsewhere.file("f");
    const std::string other_w0 = elsewhere.file("w0");
    const std::string other_w1 = elsewhere.file("w1");
    struct full_case {
        const char* name;
        std::vector<std::string> args;
        int status;
        // Each must be there, in this order; "2>" marks a line of tamrok's own on standard error.
        std::vector<std::string> messages;
        entries left;                       // besides the filler
    };
    const full_case cases[] = {
        {"write test", {"-i", "0", "-s", "1024"}, EXIT_IO_FAILED,
         {"\nError writing block 0, fd= ", "write" + no_space + EXITING}, {}},
        {"write test, -w keeps the file", {"-i", "0", "-s", "1024", "-w"}, EXIT_IO_FAILED,
         {"\nError writing block 0, fd= ", "write" + no_space + EXITING}, {"tamrok.tmp"}},
        {"fwrite test", {"-i", "6", "-s", "1024"}, EXIT_IO_FAILED,
         {"\nError fwriting block 0, fd= ", "fwrite" + no_space + EXITING}, {}},
        {"mapped, -B", {"-i", "0", "-s", "1024", "-B"}, EXIT_EXTEND_FAILED,
         {"2>Unable to reserve 1048576 bytes for the mapped file\n", "2>posix_fallocate" + no_space},
         {}},
        {"mapped, -D", {"-i", "0", "-s", "1024", "-D"}, EXIT_EXTEND_FAILED,
         {"2>posix_fallocate" + no_space}, {}},
        {"mapped sweep, -a -B", {"-a", "-B", "-i", "0", "-n", "1024", "-g", "1024"}, EXIT_EXTEND_FAILED,
         {"2>posix_fallocate" + no_space}, {}},
        {"mapped throughput threads, -T -B", {"-t", "2", "-T", "-B", "-i", "0", "-s", "1024", "-F", "w0", "w1"},
         EXIT_EXTEND_FAILED, {"2>posix_fallocate" + no_space}, {}},
        // Run from elsewhere: the processes' shared region is a file in the working directory.
        // The driver ends the run with the worker's own status, as with threads.
        {"mapped throughput processes, -B", {"-t", "2", "-B", "-i", "0", "-s", "1024", "-F", "@FS/w0", "@FS/w1"},
         EXIT_EXTEND_FAILED, {"2>posix_fallocate" + no_space, "2>exit status 181"}, {}},
        {"-b: the spreadsheet file", {"-i", "0", "-s", "64", "-f", other, "-R", "-b", "x.xls"}, EXIT_OUTPUT_LOST,
         {"2>cannot write spreadsheet file 'x.xls'" + no_space,
          "2>tamrok: the spreadsheet file 'x.xls' is incomplete and removed\n"},
         {}},
        {"-Q: the offset/latency logs", {"-i", "0", "-s", "1024", "-Q", "-f", other}, EXIT_OUTPUT_LOST,
         {"2>tamrok: the log wol.dat could not be written: No space left on device; it is removed\n",
          "2>tamrok: the log rwol.dat could not be written: No space left on device; it is removed\n"},
         {}},
        {"-Q, worker threads: their logs", {"-t", "2", "-T", "-i", "0", "-s", "1024", "-Q", "-F", other_w0, other_w1},
         EXIT_OUTPUT_LOST,
         {"2>tamrok: the log Child_0_wol.dat could not be written: No space left on device; it is removed\n"},
         {}},
        {"-+T, a worker thread: its event log", {"-t", "1", "-T", "-i", "0", "-s", "64", "-+T", "-F", other_w0},
         EXIT_OUTPUT_LOST,
         {"2>tamrok: the log Child_0.log could not be written: No space left on device; it is removed\n"},
         {}},
    };
    for (const full_case& c : cases) {
        mount_full();
        // @FS/name: a file on the full file system, the run starting elsewhere.
        std::vector<std::string> args = c.args;
        bool from_elsewhere = false;
        for (std::string& arg : args)
            if (arg.rfind("@FS/", 0) == 0) {
                arg = mp_ + arg.substr(3);
                from_elsewhere = true;
            }
        run_result r = tamrok_test::run_tamrok(from_elsewhere ? elsewhere.path() : mp_, args);
        EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.out;
        size_t at_out = 0, at_err = 0;
        for (const std::string& wanted : c.messages) {
            bool own = wanted.rfind("2>", 0) == 0;
            std::string message = own ? wanted.substr(2) : wanted;
            const std::string& stream = own ? r.err : r.out;
            size_t& at = own ? at_err : at_out;
            size_t found = stream.find(message, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": no \"" << message << "\"\n" << stream;
            if (found != std::string::npos)
                at = found + message.size();
        }
        EXPECT_FALSE(has(r.out, "interrupted")) << c.name;
        EXPECT_FALSE(has(r.out, "posix_fallocate"))
            << c.name << ": a line of tamrok's own on standard output";
        entries left = c.left;
        left.insert(left.begin(), "filler");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(tamrok_test::dir_entries(mp_), left) << c.name;
        EXPECT_EQ(elsewhere.entries(), entries{}) << c.name;
    }
}

}  // namespace
