// Runs of the real binary that are interrupted, run out of space or inodes, or lose their output:
// each ends with its own status and message, leaves nothing in the starting directory, and the
// same command then runs again and succeeds. Signals reach ketrel at a chosen system call
// (strace's signal injection) or from a stand-in umount, never after a guessed delay.
#include "ketrel.h"
#include "test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ketrel_test;
namespace fs = std::filesystem;

namespace {

bool strace_works()
{
    child_result r = run_in_child([] {
        execlp("strace", "strace", "-qq", "-o", "/dev/null", "true", static_cast<char*>(nullptr));
        _exit(127);
    });
    return r.status == 0;
}

std::string sanitizer_options_for_ptrace()
{
    // LeakSanitizer cannot run under ptrace; without this a sanitizer build fails for that alone.
    const char* old = getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (old && *old ? std::string(old) + ":" : "") +
           "detect_leaks=0";
}

// Runs ketrel under strace, which sends sig on the when-th call of syscall and traces nothing else.
child_result run_ketrel_signalled_at(const std::vector<std::string>& args, const std::string& dir,
                                     const char* syscall, int when, const char* sig)
{
    std::vector<std::string> strace_args = {"-qq",
                                            "-o",
                                            "/dev/null",
                                            "-e",
                                            std::string("trace=") + syscall,
                                            "-e",
                                            std::string("inject=") + syscall + ":signal=" + sig +
                                                ":when=" + std::to_string(when),
                                            ketrel_binary()};
    strace_args.insert(strace_args.end(), args.begin(), args.end());
    return run_program("strace", strace_args, {dir, {sanitizer_options_for_ptrace()}, {}});
}

// Checks the output of a run of -l 1 -u 3 -b that stopped after its first done iterations: the
// working-in line, the header and the rows of those iterations are there, each whole.
void expect_rows_of(int done, const std::string& out, const char* name)
{
    std::string first = working_line(".", 1) + header;
    ASSERT_EQ(out.substr(0, first.size()), first) << name;
    std::vector<std::string> rows = split_lines(out.substr(first.size()));
    ASSERT_EQ(rows.size(), 2u * done) << name << "\n" << out;
    for (size_t n = 0; n < rows.size(); n++) {
        std::string want = row_pattern(n % 2 == 0 ? 'A' : 'B', static_cast<int>(n / 2) + 1);
        EXPECT_TRUE(std::regex_match(rows[n], std::regex(want))) << name << ": " << rows[n];
    }
}

void expect_full_run(const child_result& r, const std::string& dir, int rows, const char* name)
{
    EXPECT_EQ(r.status, status_ok) << name << " (run again)\n" << r.out << r.err;
    EXPECT_EQ(split_lines(r.out).size(), 3u + rows) << name << " (run again)\n" << r.out;
    EXPECT_TRUE(tree_of(dir).empty()) << name << " (run again)";
}

}  // namespace

// ketrel handled no signal: an interrupted run left its tree, and the next run of the same
// command failed at its first mkdir. The rows printed before the signal must survive it too.
TEST(interrupted, signal_removes_the_tree_ends_with_128_plus_the_signal_and_the_command_runs_again)
{
    if (!strace_works())
        GTEST_SKIP()
            << "strace is missing or may not trace here; it delivers the signals at a chosen call";
    const std::vector<std::string> args = {"-l", "1", "-u", "3", "-b"};
    // Iterations 1 and 2 make 5 and 20 mkdir calls (both trees) and 1 and 8 fsync calls, so mkdir
    // 30 is in the directory tree of X = 3 and fsync 14 in its file tree.
    struct {
        const char* name;
        const char* syscall;
        int when;
        const char* sig;
        int status;
        int done;  // iterations whose rows were printed
    } cases[] = {
        {"SIGINT building the directory tree", "mkdir", 30, "SIGINT", 128 + SIGINT, 2},
        {"SIGTERM building the directory tree", "mkdir", 30, "SIGTERM", 128 + SIGTERM, 2},
        {"SIGHUP building the directory tree", "mkdir", 30, "SIGHUP", 128 + SIGHUP, 2},
        {"SIGINT writing the file tree", "fsync", 14, "SIGINT", 128 + SIGINT, 2},
        {"SIGTERM writing the file tree", "fsync", 14, "SIGTERM", 128 + SIGTERM, 2},
        {"SIGHUP writing the file tree", "fsync", 14, "SIGHUP", 128 + SIGHUP, 2},
        {"SIGTERM before the first row: the header is out", "mkdir", 2, "SIGTERM", 128 + SIGTERM,
         0},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        child_result r = run_ketrel_signalled_at(args, dir.path(), c.syscall, c.when, c.sig);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        expect_rows_of(c.done, r.out, c.name);
        EXPECT_TRUE(tree_of(dir.path()).empty()) << c.name;
        expect_full_run(run_ketrel(args, {dir.path(), {}, {}}), dir.path(), 6, c.name);
    }
}

// During a remount the signals wait until the file system is back, so that the clean-up finds
// the tree rather than the directory under the mount point; a signal during a retry wait ends it.
TEST(interrupted, signal_during_a_remount_removes_the_tree_once_the_file_system_is_back)
{
    scratch_dir dir;
    fs::create_directory(dir / "bin");
    fs::create_directory(dir / "mnt");
    // The fifth unmount comes before the fifth pass, when the file tree stands.
    write_file(dir / "bin/umount",
               "#!/bin/sh\n"
               "n=$(($(cat \"$FAKE_DIR/count\") + 1)); echo $n > \"$FAKE_DIR/count\"\n"
               "[ $n -eq 5 ] && { kill -\"$FAKE_SIGNAL\" $PPID; exit \"$FAKE_STATUS\"; }\n"
               "exit 0\n");
    write_file(dir / "bin/mount", "#!/bin/sh\nexit 0\n");
    chmod((dir / "bin/umount").c_str(), 0755);
    chmod((dir / "bin/mount").c_str(), 0755);
    const std::string mp = dir / "mnt";
    const std::vector<std::string> args = {"-f", "2", "-e", "-U", mp, "-d", mp};
    struct {
        const char* name;
        const char* sig;
        const char* umount_status;  // of the unmount that sends the signal
        int status;
    } cases[] = {
        {"SIGTERM while the unmount succeeds", "TERM", "0", 128 + SIGTERM},
        {"SIGHUP while the unmount succeeds", "HUP", "0", 128 + SIGHUP},
        {"SIGINT during the wait after a failed unmount", "INT", "32", 128 + SIGINT},
    };
    for (const auto& c : cases) {
        write_file(dir / "count", "0");
        run_options options{dir.path(),
                            {"PATH=" + (dir / "bin") + ":" + getenv("PATH"),
                             "FAKE_DIR=" + dir.path(), std::string("FAKE_SIGNAL=") + c.sig,
                             std::string("FAKE_STATUS=") + c.umount_status},
                            {}};
        child_result r = run_ketrel(args, options);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, header) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_TRUE(tree_of(mp).empty()) << c.name;
        r = run_ketrel(args, options);  // the count is past 5: no signal this time
        EXPECT_EQ(r.status, status_ok) << c.name << " (run again)\n" << r.out << r.err;
        EXPECT_EQ(split_lines(r.out).size(), 2u) << c.name << " (run again)";
        EXPECT_TRUE(tree_of(mp).empty()) << c.name << " (run again)";
    }
}

// With standard output on a full device every row was lost and the status was 0.
TEST(output_lost, standard_output_on_a_full_device_ends_with_its_own_status)
{
    scratch_dir dir;
    child_result r = run_ketrel({"-f", "2", "-b"}, {dir.path(), {}, [] {
                                                        int full = open("/dev/full", O_WRONLY);
                                                        if (full < 0 || dup2(full, 1) < 0)
                                                            _exit(123);
                                                    }});
    ASSERT_NE(r.status, 123) << "cannot open /dev/full";
    EXPECT_EQ(r.status, status_output_lost);
    EXPECT_EQ(r.err, "ketrel: the results could not be written to standard output\n");
    EXPECT_TRUE(tree_of(dir.path()).empty());
}

namespace {

// A small tmpfs in a mount namespace of this test process alone, so nothing outlives the test.
class small_tmpfs : public testing::Test {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a small tmpfs";
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make a private mount namespace here: " << strerror(errno);
        fs::create_directory(mp_);
        ASSERT_EQ(mount("tmpfs", mp_.c_str(), "tmpfs", 0, "size=64m,nr_inodes=10000"), 0)
            << strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        if (mounted_)
            umount2(mp_.c_str(), MNT_DETACH);
    }
    void set_limits(const std::string& options)
    {
        ASSERT_EQ(mount("tmpfs", mp_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()), 0) << options;
    }
    scratch_dir dir_;
    std::string mp_ = dir_ / "fs";
    bool mounted_ = false;
};

}  // namespace

// A full file system used to end in "Error: Data Mis-compare" per short file with status 0, and
// a failed mkdir or creat kept the partly built tree, so the next run failed at once.
TEST_F(small_tmpfs, out_of_space_or_inodes_ends_with_the_message_and_leaves_nothing)
{
    struct {
        const char* name;
        std::string limits;
        std::vector<std::string> args;
        std::string message;  // the prescribed line
        const char* action;   // of the line naming the object
    } cases[] = {
        {"out of inodes", "nr_inodes=40", {"-f", "4"}, "Mkdir failed\n", "create directory"},
        {"out of space, nothing written", "size=16k", {"-f", "3"}, "Write failed\n", "write"},
        {"out of space, a short write",
         "size=12k",
         {"-s", "6k", "-f", "2"},
         "Write failed\n",
         "write"},
    };
    const std::string root = fs::canonical(mp_).string();
    for (const auto& c : cases) {
        set_limits(c.limits);
        child_result r = run_ketrel(c.args, {mp_, {}, {}});
        EXPECT_EQ(r.status, status_failed) << c.name << "\n" << r.out;
        std::string size = c.args[0] == "-s" ? "6144" : "1";
        EXPECT_EQ(r.out, working_line(".", std::stoi(size)) + header + c.message) << c.name;
        // ketrel's own line naming the object, on standard error.
        std::string start = "ketrel: cannot " + std::string(c.action) + " '" + root + "/ketrel_L1_";
        EXPECT_EQ(r.err.substr(0, start.size()), start) << c.name;
        const std::string end = "': No space left on device\n";
        ASSERT_GE(r.err.size(), end.size()) << c.name;
        EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << c.name;
        EXPECT_EQ(split_lines(r.err).size(), 1u) << c.name << "\n" << r.err;
        EXPECT_TRUE(tree_of(mp_).empty()) << c.name;
        set_limits("size=64m,nr_inodes=10000");
        r = run_ketrel(c.args, {mp_, {}, {}});
        EXPECT_EQ(r.status, status_ok) << c.name << " (run again)\n" << r.out;
        EXPECT_EQ(split_lines(r.out).size(), 4u) << c.name << " (run again)";
        EXPECT_TRUE(tree_of(mp_).empty()) << c.name << " (run again)";
    }
}
