// The remount layer without a real file system: the retry rule of the unmount and its word when
// the retries are used up, that the commands get the mount point as one argument with no shell
// in between, and how a mount point is told from a plain directory.
#include "ketrel.h"
#include "test_support.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace ketrel_test;

namespace {

int failures_left;
std::vector<std::string> commands_run;
std::vector<unsigned> pauses;
unsigned signal_at_pause;  // the wait of this many seconds is cut short by SIGTERM; 0: none

bool fake_run(const char* command, const char* mount_point)
{
    commands_run.push_back(std::string(command) + " " + mount_point);
    if (failures_left == 0)
        return true;
    failures_left--;
    return false;
}

int fake_pause(unsigned seconds)
{
    pauses.push_back(seconds);
    return seconds == signal_at_pause ? SIGTERM : 0;
}

}  // namespace

// A mount point that never unmounts used to cost 45 s per pass without a word.
TEST(remount, unmount_retries_wait_k_seconds_after_the_kth_failure_up_to_nine_attempts)
{
    const std::string used_up =
        "ketrel: cannot unmount '/mnt/a b' after 9 attempts; the pass runs without a remount\n";
    struct {
        const char* name;
        int failures;
        unsigned signal_at_pause;
        int result;
        int attempts;
        std::vector<unsigned> pauses;
        std::string err;
    } cases[] = {
        {"first attempt succeeds", 0, 0, 1, 1, {}, ""},
        {"two failures", 2, 0, 3, 3, {1, 2}, ""},
        {"eight failures", 8, 0, 9, 9, {1, 2, 3, 4, 5, 6, 7, 8}, ""},
        {"never succeeds", 1000, 0, 0, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, used_up},
        {"a signal during the third wait stops the retries", 1000, 3, -SIGTERM, 3, {1, 2, 3}, ""}};
    for (const auto& c : cases) {
        failures_left = c.failures;
        signal_at_pause = c.signal_at_pause;
        commands_run.clear();
        pauses.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(unmount_with_retries("/mnt/a b", fake_run, fake_pause), c.result) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
        EXPECT_EQ(pauses, c.pauses) << c.name;
        EXPECT_EQ(commands_run, std::vector<std::string>(c.attempts, "umount /mnt/a b")) << c.name;
    }
}

// With the termination signals held, as during a remount, a signal ends the wait at once.
TEST(remount, held_termination_signal_ends_the_wait_and_is_taken)
{
    child_result r = run_in_child([] {
        hold_signals();
        kill(getpid(), SIGHUP);
        if (sleep_unless_signalled(300) != SIGHUP)
            _exit(10);
        sigset_t pending;
        sigpending(&pending);
        _exit(sigismember(&pending, SIGHUP) ? 11 : 0);
    });
    EXPECT_EQ(r.status, 0);
}

TEST(remount, mount_point_is_a_directory_on_another_device_than_its_parent)
{
    scratch_dir dir;
    struct {
        const char* name;
        std::string path;
        bool mounted;
    } cases[] = {{"root", "/", true},
                 {"proc", "/proc", true},
                 {"plain directory", dir.path(), false},
                 {"missing", dir / "absent", false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_mount_point(c.path.c_str()), c.mounted) << c.name;
}

TEST(remount, command_gets_shell_text_as_one_plain_argument)
{
    scratch_dir dir;
    std::string script = dir / "show-args";
    write_file(script, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"\n");
    chmod(script.c_str(), 0755);
    std::string hostile = "x y; touch " + (dir / "pwned") + " $(touch " + (dir / "pwned2") + ")";
    EXPECT_TRUE(run_mount_command(script.c_str(), hostile.c_str()));
    EXPECT_EQ(read_file(dir / "args"), "1|" + hostile + "|");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned2"));
}

TEST(remount, command_status_decides_success)
{
    struct {
        const char* name;
        const char* command;
        bool ok;
    } cases[] = {{"exit 0", "true", true},
                 {"exit 1", "false", false},
                 {"not found", "ketrel-no-such-command", false}};
    for (const auto& c : cases)
        EXPECT_EQ(run_mount_command(c.command, "/"), c.ok) << c.name;
}
