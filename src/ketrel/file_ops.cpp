// The file passes over the tree ketrel_L1_i / ketrel_L1_i_L2_j / ketrel_file_i_j_k: create and
// write each file with its pattern byte, then stat, open and read back (verifying the data),
// access, chmod, read one entry of each level-2 directory, and unlink. Moves between
// directories are relative and untimed, and their results are not checked.
#include "ketrel.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enters every level-2 directory (l1, l2) of the extent in increasing order and calls
// in_l2(l1, l2) there; after stepping back out of it calls left_l2(l1, l2), and after leaving
// level-1 directory l1 calls left_l1(l1). Ends in the starting directory. A pass cut at its
// deadline (on the readings of record) enters no more directories.
template <typename InL2, typename LeftL2, typename LeftL1>
void walk_l2_dirs(int factor, const tree_extent& extent, const op_stat& record, InL2 in_l2,
                  LeftL2 left_l2, LeftL1 left_l1)
{
    char name[tree_name_size];
    int64_t l1_seen = 0, l2_seen = 0;
    for (int l1 = 0; l1 < factor && take_entry(l1_seen, extent.l1, record); l1++) {
        snprintf(name, sizeof name, "ketrel_L1_%d", l1);
        move_to(name);
        for (int l2 = 0; l2 < factor && take_entry(l2_seen, extent.l2, record); l2++) {
            snprintf(name, sizeof name, "ketrel_L1_%d_L2_%d", l1, l2);
            move_to(name);
            in_l2(l1, l2);
            move_to("..");
            left_l2(l1, l2);
        }
        move_to("..");
        left_l1(l1);
    }
}

// The number in creation order of the first file of level-2 directory (l1, l2).
int64_t first_file(int factor, int l1, int l2)
{
    return (static_cast<int64_t>(l1) * factor + l2) * factor;
}

// Calls each_file(name, l1, l2, file) inside level-2 directory (l1, l2) for every file of the
// reading passes' extent, in increasing order, then returns to the starting directory.
template <typename F>
void for_each_file(int factor, const op_stat& record, F each_file)
{
    walk_l2_dirs(
        factor, read_files, record,
        [factor, &record, &each_file](int l1, int l2) {
            char name[tree_name_size];
            int64_t seen = first_file(factor, l1, l2);
            for (int file = 0; file < factor && take_entry(seen, read_files.files, record);
                 file++) {
                snprintf(name, sizeof name, "ketrel_file_%d_%d_%d", l1, l2, file);
                add_suffix(name, sizeof name, read_suffix);
                each_file(name, l1, l2, file);
            }
        },
        [](int, int) {}, [](int) {});
}

}  // namespace

char own_suffix[tree_suffix_size] = "";
char read_suffix[tree_suffix_size] = "";
int tree_shared = 0;

unsigned char pattern_byte(int l1, int l2, int file)
{
    return static_cast<unsigned char>((l1 ^ l2 ^ file) & 0xff);
}

int validate(const char* buffer, int size, int value)
{
    for (int n = 0; n < size; n++) {
        if (static_cast<unsigned char>(buffer[n]) != static_cast<unsigned char>(value))
            return 1;
    }
    return 0;
}

void file_create(int factor)
{
    op_stat& create = stats[kind_create];
    op_stat& wrote = stats[kind_write];
    op_stat& closed = stats[kind_close];
    start_record(create);
    start_record(wrote);
    start_record(closed);
    char name[tree_name_size];
    made_files = {0, 0, 0};
    for (int l1 = 0; l1 < factor && take_entry(made_files.l1, INT64_MAX, closed); l1++) {
        snprintf(name, sizeof name, "ketrel_L1_%d", l1);
        hold_signals();  // until it is known whether this level-1 directory is the run's own
        if (mkdir(name, 0777) != 0 && !(tree_shared && errno == EEXIST))
            fail_mkdir(name, l1);
        own_level1(l1, factor);
        release_signals();
        move_to(name);
        for (int l2 = 0; l2 < factor && take_entry(made_files.l2, INT64_MAX, closed); l2++) {
            snprintf(name, sizeof name, "ketrel_L1_%d_L2_%d", l1, l2);
            if (mkdir(name, 0777) != 0 && !(tree_shared && errno == EEXIST))
                fail_mkdir(name, -1);
            move_to(name);
            for (int file = 0; file < factor && take_entry(made_files.files, INT64_MAX, closed);
                 file++) {
                snprintf(name, sizeof name, "ketrel_file_%d_%d_%d", l1, l2, file);
                add_suffix(name, sizeof name, own_suffix);
                memset(mbuffer, pattern_byte(l1, l2, file), static_cast<size_t>(sz));
                create.start_time = time_now();
                int fd = creat(name, 0602);
                if (fd < 0)
                    fail_call("Create failed", "create", name);
                create.end_time = time_now();
                record_call(create);
                // A short write would only show later as a mis-compare, and the rates would look
                // sound: it ends the run like any other failed call.
                wrote.start_time = time_now();
                ssize_t written = write(fd, mbuffer, static_cast<size_t>(sz));
                if (written != static_cast<ssize_t>(sz))
                    fail_write(name, fd, written);
                wrote.end_time = time_now();
                record_call(wrote);
                fsync(fd);
                closed.start_time = time_now();
                close(fd);
                closed.end_time = time_now();
                record_call(closed);
            }
            move_to("..");
        }
        move_to("..");
    }
}

void file_stat(int factor)
{
    op_stat& s = stats[kind_stat];
    start_record(s);
    for_each_file(factor, s, [&](const char* name, int, int, int) {
        struct stat st;
        s.start_time = time_now();
        if (stat(name, &st) != 0)
            fail_call("Stat failed", "stat", name);
        s.end_time = time_now();
        record_call(s);
    });
}

void file_read(int factor)
{
    op_stat& opened = stats[kind_open];
    op_stat& readback = stats[kind_read];
    start_record(opened);
    start_record(readback);
    for_each_file(factor, readback, [&](const char* name, int l1, int l2, int file) {
        opened.start_time = time_now();
        int fd = open(name, O_RDONLY);
        if (fd < 0)
            fail_call("Open failed", "open", name);
        opened.end_time = time_now();
        record_call(opened);
        readback.start_time = time_now();
        ssize_t got = read(fd, mbuffer, static_cast<size_t>(sz));
        if (got < 0)
            fail_call("Read failed", "read", name);
        // A short read is a mis-compare in itself: the rest of the buffer still holds the previous
        // file's bytes, which may well equal this file's pattern.
        bool mismatch =
            got != sz || validate(mbuffer, static_cast<int>(got), pattern_byte(l1, l2, file));
        readback.end_time = time_now();
        record_call(readback);
        if (mismatch)
            printf("Error: Data Mis-compare\n");
        close(fd);
    });
}

void file_access(int factor)
{
    op_stat& s = stats[kind_access];
    start_record(s);
    for_each_file(factor, s, [&](const char* name, int, int, int) {
        s.start_time = time_now();
        if (access(name, W_OK) != 0)
            fail_call_with_error("access failed", "access", name);
        s.end_time = time_now();
        record_call(s);
    });
}

void file_chmod(int factor)
{
    op_stat& s = stats[kind_chmod];
    start_record(s);
    for_each_file(factor, s, [&](const char* name, int, int, int) {
        s.start_time = time_now();
        if (chmod(name, 0666) != 0)
            fail_call_with_error("chmod failed", "chmod", name);
        s.end_time = time_now();
        record_call(s);
    });
}

void file_readdir(int factor)
{
    op_stat& s = stats[kind_readdir];
    start_record(s);
    walk_l2_dirs(
        factor, read_files, s,
        [&](int, int) {
            DIR* dir = opendir(".");
            if (dir == nullptr)
                fail_call("opendir failed", "open directory", ".");
            errno = 0;  // readdir reports the end of the directory by leaving errno alone
            s.start_time = time_now();
            dirent* entry = readdir(dir);
            if (entry == nullptr)
                fail_call("readdir failed", "read directory", ".");
            s.end_time = time_now();
            record_call(s);
            if (closedir(dir) != 0)
                fail_call("closedir failed", "close directory", ".");
        },
        [](int, int) {}, [](int) {});
}

void file_delete(int factor)
{
    op_stat& s = stats[kind_delete];
    start_record(s);
    char name[tree_name_size];
    // A directory is removed after its files; a pass cut before that leaves it standing.
    walk_l2_dirs(
        factor, made_files, s,
        [&](int l1, int l2) {
            char file_name[tree_name_size];
            int64_t seen = first_file(factor, l1, l2);
            for (int file = 0; file < factor && take_entry(seen, made_files.files, s); file++) {
                snprintf(file_name, sizeof file_name, "ketrel_file_%d_%d_%d", l1, l2, file);
                add_suffix(file_name, sizeof file_name, own_suffix);
                s.start_time = time_now();
                unlink(file_name);
                s.end_time = time_now();
                record_call(s);
            }
        },
        [&name](int l1, int l2) {
            if (pass_cut)
                return;
            snprintf(name, sizeof name, "ketrel_L1_%d_L2_%d", l1, l2);
            rmdir(name);
        },
        [&name](int l1) {
            if (pass_cut)
                return;
            snprintf(name, sizeof name, "ketrel_L1_%d", l1);
            rmdir(name);
        });
}
