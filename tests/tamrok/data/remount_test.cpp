// The remount of -U: its retries and what it says when they are used up, and, with stand-in
// umount and mount commands on PATH that log their arguments and where they were run from,
// the real binary given a mount point that starts with '-' and started inside the mount point.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

using tamrok_test::run_result;
using tamrok_test::scoped_temp_dir;

// ---- The retries, with a scripted runner and no real sleep ----
int umount_failures, mount_failures;
std::vector<std::string> attempts;
std::vector<unsigned int> pauses;

bool scripted_run(const char* command)
{
    attempts.push_back(command);
    int& failures = strcmp(command, "umount") == 0 ? umount_failures : mount_failures;
    if (failures == 0)
        return true;
    failures--;
    return false;
}

void no_sleep(unsigned int seconds)
{
    pauses.push_back(seconds);
}

std::vector<unsigned int> one_to_nine()
{
    return {1, 2, 3, 4, 5, 6, 7, 8, 9};
}

TEST(Remount, UsedUpRetriesAreSaidOrStopTheRun)
{
    struct case_t {
        const char* name;
        int umount_failures, mount_failures;
        int status;  // how the child ends: 0 goes on
        std::string out;  // tamrok's own line, on standard error
        std::vector<unsigned int> pauses;
        size_t attempts;
    } cases[] = {
        {"both work at once", 0, 0, 0, "", {}, 2},
        {"umount works at its third attempt", 2, 0, 0, "", {1, 2}, 4},
        {"umount never works: one line, the mount is still tried", 1000, 1000, 0,
         "tamrok: cannot unmount /mnt/cold (9 attempts); its cache is not dropped\n", {}, 18},
        {"mount never works after the umount: the run stops", 0, 1000, EXIT_REMOUNT_FAILED,
         "tamrok: cannot mount /mnt/cold again (9 attempts); the run stops rather than measure "
         "the directory underneath\n",
         one_to_nine(), 10},
    };
    cases[2].pauses = one_to_nine();
    cases[2].pauses.insert(cases[2].pauses.end(), cases[2].pauses.begin(), cases[2].pauses.end());
    for (const auto& c : cases) {
        run_result outcome = tamrok_test::run_in_child([&] {
            snprintf(mountname, NAME_BYTES, "/mnt/cold");
            umount_failures = c.umount_failures;
            mount_failures = c.mount_failures;
            attempts.clear();
            pauses.clear();
            atexit([] {
                // What the retries did, also when the run is stopped.
                std::string seen = "|" + std::to_string(attempts.size());
                for (unsigned int p : pauses)
                    seen += " " + std::to_string(p);
                fprintf(stdout, "%s", seen.c_str());
            });
            remount_mount_point(scripted_run, no_sleep);
            exit(0);
        });
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, c.status) << c.name;
        std::string seen = "|" + std::to_string(c.attempts);
        for (unsigned int p : c.pauses)
            seen += " " + std::to_string(p);
        EXPECT_EQ(outcome.out, seen) << c.name;
        EXPECT_EQ(outcome.err, c.out) << c.name;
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
    scoped_temp_dir dir;
    std::string here = real_path(dir.path());
    stand_in_mount_commands commands(here + "/-a");
    run_result outcome = tamrok_test::run_tamrok(dir.path(), {"-U", "-a", "-i", "0", "-s", "64", "-r", "4"}, 60);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_OK) << outcome.out;
    EXPECT_NE(outcome.out.find("\ntamrok test complete.\n"), std::string::npos);
    EXPECT_EQ(commands.calls(), two_remounts(here + "/-a")) << "never umount -a, never mount -a";
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Remount, RunStartedInsideTheMountPointLeavesItForTheRemountAndComesBack)
{
    scoped_temp_dir dir;
    std::string mount_point = real_path(dir.path()) + "/mnt";
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    stand_in_mount_commands commands(mount_point);
    // -w keeps the test file, which shows where the passes after the remount wrote.
    run_result outcome = tamrok_test::run_tamrok(mount_point, {"-U", mount_point, "-w", "-i", "0", "-s", "64", "-r", "4"}, 60);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, EXIT_OK) << outcome.out;
    EXPECT_EQ(outcome.out.find("cannot unmount"), std::string::npos) << outcome.out;
    EXPECT_EQ(commands.calls(), two_remounts(mount_point));
    EXPECT_EQ(tamrok_test::dir_entries(mount_point), (std::vector<std::string>{"tamrok.tmp"}));
    EXPECT_EQ(tamrok_test::file_size(mount_point + "/tamrok.tmp"), 65536);
}

// An interrupt that arrives while the run stands in "/" for the remount used to remove the
// test file by its relative name there; it now waits until the run is back.
TEST(Remount, InterruptDuringTheRemountTakesEffectBackInTheWorkingDirectory)
{
    scoped_temp_dir dir;
    std::string here = real_path(dir.path());
    // The read test's first remount is the third: the write test's passes made the test file.
    stand_in_mount_commands commands(here + "/mnt", 3);
    tamrok_test::tamrok_run run(dir.path(), {"-U", "mnt", "-i", "0", "-i", "1", "-s", "64", "-r", "4"});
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
    EXPECT_TRUE(dir.entries().empty()) << "the test file is removed where it is";
    std::vector<std::string> calls = commands.calls();
    ASSERT_EQ(calls.size(), 6u) << "the interrupted remount was finished first";
    EXPECT_EQ(calls[5], "mount|/|--|" + here + "/mnt|");
}

}  // namespace
