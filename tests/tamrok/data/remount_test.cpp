// The remount of -U: its retries and what it says when they are used up or an interrupt ends
// them, and, with stand-in umount and mount commands on PATH that log their arguments and where
// they were run from, the real binary given a mount point that starts with '-', started inside
// the mount point, interrupted during the remount, and given a directory that is no mount point.
// The stand-ins mount nothing, so those runs get a tmpfs on the mount point in a private mount
// namespace of their own (root only).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

using tamrok_test::run_result;
using tamrok_test::scoped_temp_dir;

// ---- The retries, with a scripted runner, no real wait and a scripted mount table ----
int umount_failures, mount_failures;
bool mount_works_but_mounts_nothing;
bool mounted_now;
int interrupt_at_pause;  // the pause (1, 2, ...) that an interrupt cuts short; 0: none
std::vector<std::string> attempts;
std::vector<unsigned int> pauses;

bool scripted_run(const char* command)
{
    attempts.push_back(command);
    bool umount = strcmp(command, "umount") == 0;
    int& failures = umount ? umount_failures : mount_failures;
    if (failures > 0) {
        failures--;
        return false;
    }
    if (umount || !mount_works_but_mounts_nothing)
        mounted_now = !umount;
    return true;
}

int scripted_wait(unsigned int seconds)
{
    pauses.push_back(seconds);
    return static_cast<int>(pauses.size()) == interrupt_at_pause ? SIGINT : 0;
}

bool scripted_mount_table(const char*)
{
    return mounted_now;
}

std::vector<unsigned int> one_to(unsigned int last)
{
    std::vector<unsigned int> waits;
    for (unsigned int k = 1; k <= last; k++)
        waits.push_back(k);
    return waits;
}

// The file system was not mounted (9 + 9 attempts, 90 s a test, and the run measured the
// directory underneath with status 0); Ctrl-C waited for all the retries.
TEST(Remount, UsedUpRetriesAreSaidOrStopTheRunAndAnInterruptEndsTheWaits)
{
    const std::string not_dropped =
        "tamrok: cannot unmount /mnt/cold (9 attempts); its cache is not dropped\n";
    const std::string stops = "; the run stops rather than measure the directory underneath\n";
    std::vector<unsigned int> twice = one_to(9);
    twice.insert(twice.end(), twice.begin(), twice.end());
    struct case_t {
        const char* name;
        bool mounted;  // at the start
        int umount_failures, mount_failures;
        bool mount_mounts_nothing;
        int interrupt_at_pause;
        int status;  // how the child ends: 0 goes on, 100 + signal hands back that signal
        std::string err;
        std::vector<unsigned int> pauses;
        size_t attempts;
    } cases[] = {
        {"both work at once", true, 0, 0, false, 0, 0, "", {}, 2},
        {"umount works at its third attempt", true, 2, 0, false, 0, 0, "", {1, 2}, 4},
        {"umount never works, still mounted: one line, nothing to mount", true, 1000, 1000, false,
         0, 0, not_dropped, one_to(9), 9},
        {"not mounted: umount never works, mount does", false, 1000, 0, false, 0, 0, not_dropped,
         one_to(9), 10},
        {"not mounted, and it cannot be mounted: the run stops", false, 1000, 1000, false, 0,
         EXIT_REMOUNT_FAILED,
         not_dropped + "tamrok: cannot mount /mnt/cold again (9 attempts)" + stops, twice, 18},
        {"mount never works after the umount: the run stops", true, 0, 1000, false, 0,
         EXIT_REMOUNT_FAILED, "tamrok: cannot mount /mnt/cold again (9 attempts)" + stops,
         one_to(9), 10},
        {"mount says it worked, nothing is mounted: the run stops",
         true,
         0,
         0,
         true,
         0,
         EXIT_REMOUNT_FAILED,
         "tamrok: /mnt/cold is not mounted after the remount" + stops,
         {},
         2},
        {"an interrupt during the umount retries ends them",
         true,
         1000,
         1000,
         false,
         2,
         100 + SIGINT,
         "",
         {1, 2},
         2},
        {"an interrupt during the mount retries ends them",
         true,
         0,
         1000,
         false,
         1,
         100 + SIGINT,
         "tamrok: /mnt/cold is not mounted again\n",
         {1},
         2},
    };
    for (const auto& c : cases) {
        run_result outcome = tamrok_test::run_in_child([&] {
            snprintf(mountname, NAME_BYTES, "/mnt/cold");
            mounted_now = c.mounted;
            umount_failures = c.umount_failures;
            mount_failures = c.mount_failures;
            mount_works_but_mounts_nothing = c.mount_mounts_nothing;
            interrupt_at_pause = c.interrupt_at_pause;
            attempts.clear();
            pauses.clear();
            atexit([] {
                // What the retries did, also when the run is stopped.
                std::string seen = "|" + std::to_string(attempts.size());
                for (unsigned int p : pauses)
                    seen += " " + std::to_string(p);
                fprintf(stdout, "%s", seen.c_str());
            });
            int sig = remount_mount_point(scripted_run, scripted_wait, scripted_mount_table);
            exit(sig == 0 ? 0 : 100 + sig);
        });
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, c.status) << c.name;
        std::string seen = "|" + std::to_string(c.attempts);
        for (unsigned int p : c.pauses)
            seen += " " + std::to_string(p);
        EXPECT_EQ(outcome.out, seen) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
    }
}

// ---- The real binary with stand-in commands ----
// umount and mount log "name|working directory|arguments..." one call a line; umount fails as
// a real one would ("target is busy") while its working directory is inside $MP.
struct stand_in_mount_commands {
    scoped_temp_dir bin;
    std::string log = bin.file("calls");
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";

    // slow_umount: the umount of that call (1, 2, ...) announces itself in the file "slow" of
    // the log's directory and takes 2 s.
    explicit stand_in_mount_commands(const std::string& mount_point, int slow_umount = 0)
    {
        write_script("umount", "case \"$(pwd -P)/\" in \"$MP\"/*) echo 'umount: target is busy' >&2; exit 32;; esac\n"
                               "if [ \"$(grep -c '^umount' \"$CALLS\")\" = " + std::to_string(slow_umount) +
                                   " ]; then : > \"$CALLS.slow\"; sleep 2; fi\n");
        write_script("mount", "");
        setenv("MP", mount_point.c_str(), 1);
        setenv("CALLS", log.c_str(), 1);
        setenv("PATH", (bin.path() + ":" + saved_path).c_str(), 1);
    }
    ~stand_in_mount_commands()
    {
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("MP");
        unsetenv("CALLS");
    }
    void write_script(const std::string& name, const std::string& rest)
    {
        std::string file = bin.file(name);
        std::ofstream(file) << "#!/bin/sh\n{ printf '%s|' " << name
                            << " \"$(pwd -P)\" \"$@\"; echo; } >> \"$CALLS\"\n"
                            << rest;
        chmod(file.c_str(), 0755);
    }
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::string text = tamrok_test::read_file(log), line;
        for (char ch : text) {
            if (ch == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += ch;
            }
        }
        return lines;
    }
};

bool mount_namespaces_work()
{
    if (geteuid() != 0)
        return false;
    run_result r = tamrok_test::run_program("/", "/bin/sh",
                                            {"-c", "exec unshare -m --propagation private true"});
    return r.exit_status == 0;
}

// tamrok with dir as its working directory, in a private mount namespace with a fresh tmpfs on
// mount_point; after, shell text, runs there once tamrok has ended (its status in $status).
// Without after, tamrok is the process started (its pid can be signalled).
std::vector<std::string> on_mount_point(const std::string& mount_point,
                                        const std::vector<std::string>& args,
                                        const std::string& after = "")
{
    std::string script =
        "/bin/mount -t tmpfs tmpfs \"$1\" || exit 125\nshift\ncd \"$PWD\" || exit 125\n";
    script += after.empty() ? "exec \"$@\"\n" : "\"$@\"\nstatus=$?\n" + after + "\nexit $status\n";
    std::vector<std::string> command = {
        "-m",        "--propagation",          "private", "/bin/sh", "-c", script, "sh",
        mount_point, tamrok_test::tamrok_bin()};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

const char* const unshare = "/usr/bin/unshare";

std::string real_path(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    std::string result = resolved ? resolved : path;
    free(resolved);
    return result;
}

// The write test remounts before each of its two passes.
std::vector<std::string> two_remounts(const std::string& mount_point)
{
    std::string umount = "umount|/|--|" + mount_point + "|";
    std::string mount = "mount|/|--|" + mount_point + "|";
    return {umount, mount, umount, mount};
}

TEST(Remount, MountPointStartingWithADashReachesTheCommandsAsAPathAfterDashes)
{
    if (!mount_namespaces_work())
        GTEST_SKIP() << "needs root and a private mount namespace for a tmpfs on the mount point";
    scoped_temp_dir dir;
    std::string here = real_path(dir.path());
    ASSERT_EQ(mkdir((here + "/-a").c_str(), 0755), 0);
    stand_in_mount_commands commands(here + "/-a");
    run_result outcome = tamrok_test::run_program(
        dir.path(), unshare,
        on_mount_point(here + "/-a", {"-U", "-a", "-i", "0", "-s", "64", "-r", "4"}), 60);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_OK) << outcome.out;
    EXPECT_NE(outcome.out.find("\ntamrok test complete.\n"), std::string::npos);
    EXPECT_EQ(commands.calls(), two_remounts(here + "/-a")) << "never umount -a, never mount -a";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"-a"});
}

TEST(Remount, RunStartedInsideTheMountPointLeavesItForTheRemountAndComesBack)
{
    if (!mount_namespaces_work())
        GTEST_SKIP() << "needs root and a private mount namespace for a tmpfs on the mount point";
    scoped_temp_dir dir;
    std::string mount_point = real_path(dir.path()) + "/mnt";
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    stand_in_mount_commands commands(mount_point);
    // -w keeps the test file, which shows where the passes after the remount wrote: listed
    // while the tmpfs is still there.
    std::string listing = dir.file("listing");
    run_result outcome = tamrok_test::run_program(
        mount_point, unshare,
        on_mount_point(mount_point, {"-U", mount_point, "-w", "-i", "0", "-s", "64", "-r", "4"},
                       "ls -l \"$PWD\" | awk 'NR > 1 { print $5, $9 }' > \"" + listing + "\""),
        60);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_OK) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.err.find("cannot unmount"), std::string::npos) << outcome.err;
    EXPECT_EQ(commands.calls(), two_remounts(mount_point));
    EXPECT_EQ(tamrok_test::read_file(listing), "65536 tamrok.tmp\n");
}

// An interrupt that arrives while the run stands in "/" for the remount used to remove the
// test file by its relative name there; it now waits until the run is back.
TEST(Remount, InterruptDuringTheRemountTakesEffectBackInTheWorkingDirectory)
{
    if (!mount_namespaces_work())
        GTEST_SKIP() << "needs root and a private mount namespace for a tmpfs on the mount point";
    scoped_temp_dir dir;
    std::string here = real_path(dir.path());
    ASSERT_EQ(mkdir((here + "/mnt").c_str(), 0755), 0);
    // The read test's first remount is the third: the write test's passes made the test file.
    stand_in_mount_commands commands(here + "/mnt", 3);
    tamrok_test::program_run run(
        dir.path(), unshare,
        on_mount_point(here + "/mnt", {"-U", "mnt", "-i", "0", "-i", "1", "-s", "64", "-r", "4"}));
    ASSERT_GT(run.pid(), 0);
    for (int i = 0; i < 3000 && !tamrok_test::file_exists(commands.log + ".slow"); i++)
        usleep(10000);
    ASSERT_TRUE(tamrok_test::file_exists(commands.log + ".slow")) << run.output();
    ASSERT_TRUE(tamrok_test::file_exists(dir.file("tamrok.tmp")));
    kill(run.pid(), SIGTERM);
    run_result outcome = run.wait(60);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_SIGNAL_BASE + SIGTERM);
    EXPECT_NE(outcome.out.find("\ntamrok: interrupted\n"), std::string::npos) << outcome.out;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"mnt"})
        << "the test file is removed where it is";
    std::vector<std::string> calls = commands.calls();
    ASSERT_EQ(calls.size(), 6u) << "the interrupted remount was finished first";
    EXPECT_EQ(calls[5], "mount|/|--|" + here + "/mnt|");
}

// Ctrl-C while umount failed again and again took up to 45 s of waits (and as long again for
// mount) to act.
TEST(Remount, InterruptDuringTheRetriesEndsTheWaits)
{
    if (!mount_namespaces_work())
        GTEST_SKIP() << "needs root and a private mount namespace for a tmpfs on the mount point";
    scoped_temp_dir dir;
    std::string here = real_path(dir.path());
    ASSERT_EQ(mkdir((here + "/mnt").c_str(), 0755), 0);
    stand_in_mount_commands commands(here + "/mnt");
    commands.write_script("umount", "echo 'umount: target is busy' >&2; exit 32\n");
    tamrok_test::program_run run(
        dir.path(), unshare,
        on_mount_point(here + "/mnt", {"-U", "mnt", "-i", "0", "-s", "64", "-r", "4"}));
    ASSERT_GT(run.pid(), 0);
    // The first umount has failed and the run waits before the second.
    for (int i = 0; i < 3000 && commands.calls().empty(); i++)
        usleep(10000);
    ASSERT_EQ(commands.calls().size(), 1u) << run.output();
    kill(run.pid(), SIGINT);
    // Bounded well below the 45 s of waits the retries would take.
    run_result outcome = run.wait(20);
    ASSERT_FALSE(outcome.timed_out) << "the interrupt waited for the retries";
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_SIGNAL_BASE + SIGINT);
    EXPECT_NE(outcome.out.find("\ntamrok: interrupted\n"), std::string::npos) << outcome.out;
    EXPECT_LE(commands.calls().size(), 2u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"mnt"})
        << "nothing is left where the run stood";
}

// A directory that is not mounted was remounted before every test: 9 failed umounts, 9 failed
// mounts, "its cache is not dropped", and the figures of the directory underneath with 0.
TEST(Remount, AMountPointThatIsNotMountedIsRefusedBeforeAnyTest)
{
    scoped_temp_dir dir;
    std::string here = real_path(dir.path());
    ASSERT_EQ(mkdir((here + "/mnt").c_str(), 0755), 0);
    stand_in_mount_commands commands(here + "/mnt");
    run_result outcome =
        tamrok_test::run_tamrok(dir.path(), {"-U", "mnt", "-i", "0", "-s", "64", "-r", "4"}, 60);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_REMOUNT_FAILED);
    EXPECT_EQ(tamrok_test::without_notes(outcome.err),
              "tamrok: -U " + here +
                  "/mnt is not a mount point (is it mounted?); the remounts would measure "
                  "the directory underneath\n");
    EXPECT_EQ(outcome.out.find("reclen"), std::string::npos) << "a test ran\n" << outcome.out;
    EXPECT_TRUE(commands.calls().empty());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"mnt"});
}

}  // namespace
