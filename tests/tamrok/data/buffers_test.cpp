// Buffer allocation and alignment, the shared path seen across fork, the cache helpers and the
// remount of the file-system cache purge.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/buffers.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

using tamrok_test::scoped_setting;
using tamrok_test::scoped_temp_dir;

// Goes back to the working directory it was made in when it goes out of scope (alloc_mem puts
// its backing file in the current directory).
struct scoped_cwd {
    std::string previous;
    scoped_cwd()
    {
        char cwd[4096];
        previous = getcwd(cwd, sizeof cwd);
    }
    explicit scoped_cwd(const std::string& dir) : scoped_cwd() { EXPECT_EQ(chdir(dir.c_str()), 0); }
    ~scoped_cwd()
    {
        if (chdir(previous.c_str()) != 0)
            perror("chdir");
    }
    scoped_cwd(const scoped_cwd&) = delete;
    scoped_cwd& operator=(const scoped_cwd&) = delete;
};

TEST(AllocMem, SmallHeapBlocksAreRaisedToAPage)
{
    scoped_setting ps(page_size, 4096LL);
    scoped_setting tr(trflag, static_cast<signed char>(0));
    char* block = alloc_mem(100, 0);
    ASSERT_NE(block, nullptr);
    // The whole page must be usable (ASan reports an overflow otherwise).
    block[4095] = 1;
    EXPECT_EQ(block[4095], 1);
    free(block);
}

TEST(AllocMem, SharedBlockIsSeenByForkedProcessesAndLeavesNoFile)
{
    scoped_temp_dir dir;
    scoped_cwd in_dir(dir.path());
    scoped_setting ps(page_size, 4096LL);
    scoped_setting tr(trflag, static_cast<signed char>(1));
    scoped_setting th(use_thread, static_cast<signed char>(0));
    char* block = alloc_mem(4096, 1);
    ASSERT_NE(block, nullptr);
    // A page-multiple size gets one page more: the last byte of the second page is mapped.
    EXPECT_EQ(block[8191], 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        block[0] = 'w';
        block[8191] = 'z';
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(block[0], 'w');
    EXPECT_EQ(block[8191], 'z');
    EXPECT_TRUE(dir.entries().empty()) << "the backing file must be gone";
}

TEST(AllocMem, ThreadsAndPlainRunsGetHeapEvenWhenSharedIsAsked)
{
    scoped_temp_dir dir;
    scoped_cwd in_dir(dir.path());
    scoped_setting tr(trflag, static_cast<signed char>(1));
    scoped_setting th(use_thread, static_cast<signed char>(1));
    char* block = alloc_mem(4096, 1);
    ASSERT_NE(block, nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        block[0] = 'w';
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_NE(block[0], 'w');
    free(block);
}

TEST(AllocMemDeathTest, SharedPathWithoutATemporaryFileExits121)
{
    // A working directory that has been removed refuses new files, also to root.
    scoped_temp_dir dir;
    scoped_cwd back;
    std::string gone = dir.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    scoped_setting tr(trflag, static_cast<signed char>(1));
    scoped_setting th(use_thread, static_cast<signed char>(0));
    EXPECT_EXIT(alloc_mem(4096, 1), testing::ExitedWithCode(121), "");
}

TEST(AlignUp, MovesToTheNextMultipleAboveTheStart)
{
    struct case_t {
        const char* name;
        uintptr_t address;
        long long alignment;
        uintptr_t expected;
    } cases[] = {
        {"unaligned", 0x100010, 0x100000, 0x200000},
        {"aligned moves a whole step", 0x200000, 0x100000, 0x300000},
        {"not a power of two", 1000, 300, 1200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(align_up(reinterpret_cast<char*>(c.address), c.alignment)),
                  c.expected)
            << c.name;
}

TEST(AllocMainBuffers, BuffersAreAlignedAndTheDedupSourceIsPrepared)
{
    alloc_main_buffers();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % cache_size, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer1) % cache_size, 0u);
    EXPECT_EQ(mainbuffer, buffer);
    EXPECT_EQ(dedup_temp, mainbuffer);
    EXPECT_EQ(dedup_ibuf, buffer1);
    // Usable: cache_size + 16 MiB from the aligned start.
    buffer[cache_size + MAX_BUFFER_BYTES - 1] = 1;
    srand(40997730);
    for (int i = 0; i < 8; i++) {
        uint32_t word;
        memcpy(&word, buffer1 + 4 * i, 4);
        EXPECT_EQ(word, static_cast<uint32_t>(rand())) << "word " << i;
    }
}

TEST(CacheHelpers, PurgeReadsTheAliasAndPrepageTouchesEveryLine)
{
    scoped_setting line(cache_line_size, 32);
    // Like every buffer, the purge area stays allocated for the rest of the process.
    alloc_pbuf();
    ASSERT_NE(pbuffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pbuffer) % cache_size, 0u);
    std::vector<char> record(2 * cache_size);
    purgeit(record.data() + 17, static_cast<long long>(cache_size));  // ASan: stays inside pbuffer
    fetchit(record.data(), 4096);
    prepage(record.data(), 128);
    char expected = get_pattern();
    for (int i = 0; i < 128; i += 32)
        EXPECT_EQ(record[i], expected) << "line " << i / 32;
    EXPECT_EQ(record[1], 0);
}

// Fake umount and mount commands on PATH record their arguments; umount fails on its first call.
struct fake_mount_commands {
    scoped_temp_dir dir;
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    fake_mount_commands()
    {
        write_script("umount", "n=$(cat \"$D/umount.count\" 2>/dev/null || echo 0)\n"
                               "echo $((n+1)) > \"$D/umount.count\"\n"
                               "printf '%s|' \"$#\" \"$@\" >> \"$D/umount.log\"\n"
                               "[ \"$n\" -ge 1 ]\n");
        write_script("mount", "printf '%s|' \"$#\" \"$@\" >> \"$D/mount.log\"\n");
        setenv("D", dir.path().c_str(), 1);
        setenv("PATH", (dir.path() + ":" + saved_path).c_str(), 1);
    }
    ~fake_mount_commands()
    {
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("D");
    }
    void write_script(const std::string& name, const std::string& body)
    {
        std::string file = dir.file(name);
        std::ofstream(file) << "#!/bin/sh\n" << body;
        chmod(file.c_str(), 0755);
    }
    std::string read(const std::string& name) { return tamrok_test::read_file(dir.file(name)); }
};

TEST(PurgeBufferCache, RunsUmountThenMountWithTheMountPointAsOneArgumentAfterDashesNoShell)
{
    fake_mount_commands fake;
    // Characters a shell would act on must reach the commands untouched.
    const char* tricky = "/mnt/x y;touch \"$D/pwned\"";
    char saved[NAME_BYTES];
    memcpy(saved, mountname, NAME_BYTES);
    snprintf(mountname, NAME_BYTES, "%s", tricky);
    // The first umount fails: one retry after 1 second. The stand-ins mount nothing.
    remount_mount_point(
        run_mount_command, [](unsigned int seconds) { return static_cast<int>(sleep(seconds)); },
        [](const char*) { return true; });
    memcpy(mountname, saved, NAME_BYTES);
    std::string one_call = std::string("2|--|") + tricky + "|";
    EXPECT_EQ(fake.read("umount.log"), one_call + one_call);
    EXPECT_EQ(fake.read("mount.log"), one_call);
    EXPECT_EQ(access(fake.dir.file("pwned").c_str(), F_OK), -1);
}

}  // namespace
