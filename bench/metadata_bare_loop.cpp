// The bare form of ketrel's file create pass, for bench/ketrel_hosts_bench.sh: the same tree
// (X level-1 directories of X level-2 directories of X files of one byte: mkdir untimed, then
// creat, write, fsync, close per file) in the current directory, started when a release pipe
// opens, without per-call clock readings. Prints "FILES START END" (CLOCK_REALTIME seconds,
// which every namespace host of the machine shares), then removes its tree. The tree is built
// and removed once before the loop says it is ready, as ketrel's directory passes come before
// its file create pass: both then meet the file system's caches warm.
//   metadata_bare_loop FACTOR READY_FILE RELEASE_FIFO
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

static double now()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The files made, or -1.
static long build(int x)
{
    char name[100];
    char byte = 'a';
    long files = 0;
    for (int i = 0; i < x; i++) {
        snprintf(name, sizeof name, "bare_L1_%d", i);
        if (mkdir(name, 0777) != 0 || chdir(name) != 0)
            return -1;
        for (int j = 0; j < x; j++) {
            snprintf(name, sizeof name, "bare_L1_%d_L2_%d", i, j);
            if (mkdir(name, 0777) != 0 || chdir(name) != 0)
                return -1;
            for (int k = 0; k < x; k++) {
                snprintf(name, sizeof name, "bare_file_%d_%d_%d", i, j, k);
                int fd = creat(name, 0602);
                if (fd < 0 || write(fd, &byte, 1) != 1)
                    return -1;
                fsync(fd);
                close(fd);
                files++;
            }
            if (chdir("..") != 0)
                return -1;
        }
        if (chdir("..") != 0)
            return -1;
    }
    return files;
}

static void remove_tree(int x)
{
    char name[160];
    for (int i = 0; i < x; i++) {
        for (int j = 0; j < x; j++) {
            for (int k = 0; k < x; k++) {
                snprintf(name, sizeof name, "bare_L1_%d/bare_L1_%d_L2_%d/bare_file_%d_%d_%d", i, i,
                         j, i, j, k);
                unlink(name);
            }
            snprintf(name, sizeof name, "bare_L1_%d/bare_L1_%d_L2_%d", i, i, j);
            rmdir(name);
        }
        snprintf(name, sizeof name, "bare_L1_%d", i);
        rmdir(name);
    }
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: metadata_bare_loop FACTOR READY_FILE RELEASE_FIFO\n");
        return 2;
    }
    int x = atoi(argv[1]);
    if (build(x) < 0)
        return 1;
    remove_tree(x);
    int ready = open(argv[2], O_CREAT | O_WRONLY, 0644);
    if (ready >= 0)
        close(ready);
    // The release is a named pipe: every loop's open for reading returns when the bench opens it
    // for writing, all at once.
    int release = open(argv[3], O_RDONLY);
    if (release >= 0)
        close(release);
    double start = now();
    long files = build(x);
    double end = now();
    if (files < 0)
        return 1;
    printf("%ld %.6f %.6f\n", files, start, end);
    remove_tree(x);
    return 0;
}
