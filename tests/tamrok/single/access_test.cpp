// File access helpers: advisory locks as another process sees them, the mapping of a test file
// (and the extension that comes first for the writing tests), the open flags of the writing
// tests and the unbuffered layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/settings.h"
#include "single/single.h"
#include "single_test_support.h"

namespace {

struct seen_lock {
    short type;
    long long start;
    long long length;
    pid_t pid;
};

// What a second process learns with F_GETLK when it asks for a write lock over the whole file.
seen_lock lock_seen_by_other_process(const std::string& path)
{
    int report[2];
    if (pipe(report) != 0) return {-1, 0, 0, 0};
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        seen_lock seen{-1, 0, 0, 0};
        int fd = open(path.c_str(), O_RDWR);
        struct flock query{};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        if (fd >= 0 && fcntl(fd, F_GETLK, &query) == 0)
            seen = {query.l_type, static_cast<long long>(query.l_start),
                    static_cast<long long>(query.l_len), query.l_pid};
        if (write(report[1], &seen, sizeof seen) != sizeof seen) _exit(1);
        _exit(0);
    }
    close(report[1]);
    seen_lock seen{-1, 0, 0, 0};
    if (read(report[0], &seen, sizeof seen) != sizeof seen) seen.type = -1;
    close(report[0]);
    waitpid(child, nullptr, 0);
    return seen;
}

class AccessTest : public ::testing::Test {
protected:
    AccessTest() : path_(dir_.file("testfile")) { tamrok_test::write_file(path_, std::string(65536, 'x')); }
    tamrok_test::scoped_temp_dir dir_;
    std::string path_;
};

TEST_F(AccessTest, LocksAreSeenByAnotherProcess)
{
    struct lock_case {
        const char* name;
        int (*take)(int fd);
        short type;
        long long start;
        long long length;
    };
    const lock_case cases[] = {
        {"whole-file write lock", [](int fd) { return mylockf(fd, 1, 0); }, F_WRLCK, 0, 0},
        {"whole-file read lock", [](int fd) { return mylockf(fd, 1, 1); }, F_RDLCK, 0, 0},
        {"record write lock", [](int fd) { return mylockr(fd, 1, 0, 8192, 4096); }, F_WRLCK, 8192, 4096},
        {"record read lock", [](int fd) { return mylockr(fd, 1, 1, 4096, 12288); }, F_RDLCK, 4096, 12288},
    };
    for (const auto& c : cases) {
        int fd = open(path_.c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << c.name;
        EXPECT_EQ(c.take(fd), 0) << c.name;
        seen_lock seen = lock_seen_by_other_process(path_);
        EXPECT_EQ(seen.type, c.type) << c.name;
        EXPECT_EQ(seen.start, c.start) << c.name;
        EXPECT_EQ(seen.length, c.length) << c.name;
        EXPECT_EQ(seen.pid, getpid()) << c.name;

        // Release as the tests do: the whole file with op 0, a record over its own range.
        if (c.start == 0 && c.length == 0)
            EXPECT_EQ(mylockf(fd, 0, 0), 0) << c.name;
        else
            EXPECT_EQ(mylockr(fd, 0, 1, c.start, c.length), 0) << c.name;
        EXPECT_EQ(lock_seen_by_other_process(path_).type, F_UNLCK) << c.name << " released";
        close(fd);
    }
}

TEST_F(AccessTest, InitfileExtendsAnEmptyFileToExactlyFilebytes)
{
    tamrok_test::saved_globals settings(reclen);
    reclen = 4096;
    tamrok_test::write_file(path_, "");
    int fd = open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);

    char* map = initfile(fd, 65536, 1, PROT_READ | PROT_WRITE);
    EXPECT_EQ(tamrok_test::file_size(path_), 65536);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "the descriptor is back at the start";
    // The mapping is shared: what is copied into it reaches the file.
    fill_area("record", map + 40000, 6);
    mmap_end(map, 65536);
    close(fd);
    EXPECT_EQ(tamrok_test::read_file(path_).substr(40000, 6), "record");
}

TEST_F(AccessTest, ReadOnlyMappingLeavesTheFileAlone)
{
    int fd = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char* map = initfile(fd, 65536, 0, PROT_READ);
    EXPECT_EQ(map[65535], 'x');
    mmap_end(map, 65536);
    close(fd);
    EXPECT_EQ(tamrok_test::file_size(path_), 65536);
}

TEST_F(AccessTest, DisruptReturnsToTheNotedOffset)
{
    int fd = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    lseek(fd, 20480, SEEK_SET);
    disrupt(fd);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 20480);
    close(fd);
}

TEST(WriteOpenFlags, SyncOptionsAddTheirBits)
{
    tamrok_test::saved_globals settings(oflag, odsync);
    struct flags_case {
        const char* name;
        signed char o;
        signed char dsync;
        int expected;
    };
    const flags_case cases[] = {
        {"plain", 0, 0, O_RDWR},
        {"-o", 1, 0, O_RDWR | O_SYNC},
        {"-+D", 0, 1, O_RDWR | O_DSYNC},
        {"-o -+D", 1, 1, O_RDWR | O_SYNC | O_DSYNC},
    };
    for (const auto& c : cases) {
        oflag = c.o;
        odsync = c.dsync;
        EXPECT_EQ(write_open_flags(), c.expected) << c.name;
    }
}

TEST(UnbufferedOpen, KeepsTheDispositionsAndIsDirect)
{
    tamrok_test::scoped_temp_dir dir;
    std::string path = dir.file("unbuffered");
    EXPECT_EQ(unbuffered_open(path.c_str(), 0), -1) << "the existing-file disposition does not create";
    EXPECT_EQ(errno, ENOENT);

    int fd = unbuffered_open(path.c_str(), 1);
    if (fd == -1) {
        // The file system refuses direct access; the error is the system's, not hidden.
        EXPECT_EQ(errno, EINVAL);
        GTEST_SKIP() << "direct I/O not supported under " << dir.path();
    }
    int flags = fcntl(fd, F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_NE(flags & O_DIRECT, 0);
    EXPECT_EQ(flags & O_SYNC, O_SYNC);
    close(fd);

    struct stat status{};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777 & ~0640, 0u) << "created with at most 0640";

    // Open-or-create keeps an existing file's content.
    tamrok_test::write_file(path, "kept");
    fd = unbuffered_open(path.c_str(), 1);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(tamrok_test::read_file(path), "kept");
}

TEST(AsyncEntryPoints, EachEndsWithTheNoticeAndItsStatus)
{
    struct async_case {
        const char* name;
        void (*entry)();
        int status;
    };
    const async_case cases[] = {
        {"async_read", async_read, 169},
        {"async_write_no_copy", async_write_no_copy, 170},
        {"async_write", async_write, 171},
        {"async_init", async_init, 172},
        {"async_read_no_copy", async_read_no_copy, 172},
        {"async_release", async_release, 173},
    };
    for (const auto& c : cases) {
        tamrok_test::run_result run = tamrok_test::run_in_child(c.entry);
        EXPECT_EQ(run.exit_status, c.status) << c.name;
        EXPECT_EQ(run.out, "Your system does not support async I/O") << c.name;
    }
}

}  // namespace
