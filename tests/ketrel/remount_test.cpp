// The remount layer without a real file system: the retry rule of the unmount, and that the
// commands get the mount point as one argument with no shell in between.
#include "ketrel.h"
#include "test_support.h"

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

bool fake_run(const char *command, const char *mount_point) {
    commands_run.push_back(std::string(command) + " " + mount_point);
    if (failures_left == 0)
        return true;
    failures_left--;
    return false;
}

void fake_pause(unsigned seconds) {
    pauses.push_back(seconds);
}

} // namespace

TEST(remount, unmount_retries_wait_k_seconds_after_the_kth_failure_up_to_nine_attempts) {
    struct {
        const char *name;
        int failures;
        int attempts;
        std::vector<unsigned> pauses;
    } cases[] = {{"first attempt succeeds", 0, 1, {}},
                 {"two failures", 2, 3, {1, 2}},
                 {"eight failures", 8, 9, {1, 2, 3, 4, 5, 6, 7, 8}},
                 {"never succeeds", 1000, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    for (const auto &c : cases) {
        failures_left = c.failures;
        commands_run.clear();
        pauses.clear();
        EXPECT_EQ(unmount_with_retries("/mnt/a b", fake_run, fake_pause), c.attempts) << c.name;
        EXPECT_EQ(pauses, c.pauses) << c.name;
        EXPECT_EQ(commands_run, std::vector<std::string>(c.attempts, "umount /mnt/a b")) << c.name;
    }
}

TEST(remount, command_gets_shell_text_as_one_plain_argument) {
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

TEST(remount, command_status_decides_success) {
    struct {
        const char *name;
        const char *command;
        bool ok;
    } cases[] = {
        {"exit 0", "true", true}, {"exit 1", "false", false}, {"not found", "ketrel-no-such-command", false}};
    for (const auto &c : cases)
        EXPECT_EQ(run_mount_command(c.command, "/"), c.ok) << c.name;
}
