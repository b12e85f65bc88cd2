// Cache helpers: warming the processor cache with a record, evicting it through its alias in
// the purge area, touching a worker's buffer, and dropping the file-system cache by unmounting
// and mounting the test file system. The cache helpers touch one byte per cache line.
#include "data/buffers.h"

#include <cerrno>
#include <cstdint>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "report/report.h"
#include "run/settings.h"

namespace {

constexpr int touched_bytes = 64;

// The bytes read are stored through a volatile so the reads cannot be optimised away.
void read_lines(const char* from, long long lines)
{
    volatile char kept[touched_bytes];
    for (long long i = 0; i < lines; i++)
        kept[i % touched_bytes] = from[i * cache_line_size];
    (void)kept[0];
}

// Runs the command with the mount point as its single argument, never through a shell, so a
// mount point's characters cannot change what runs. Only the exit status counts.
bool run_mount_command(const char* command)
{
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        char* argv[] = {const_cast<char*>(command), mountname, nullptr};
        execvp(command, argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void retry_mount_command(const char* command)
{
    for (unsigned int attempt = 1; attempt <= 9; attempt++) {
        if (run_mount_command(command))
            return;
        sleep(attempt);
    }
    results_note(NOTE_REMOUNT_FAILED, "remount_failed",
                 "'%s %s' failed 9 times: the cache was not purged, figures may come from memory",
                 command, mountname);
}

}  // namespace

void fetchit(char* buf, long long length)
{
    read_lines(buf, length / cache_line_size);
}

void purgeit(char* buf, long long reclen)
{
    if (pbuffer == nullptr)
        return;
    long long lines = l_min(reclen / cache_line_size, cache_size / cache_line_size);
    uintptr_t alias = reinterpret_cast<uintptr_t>(buf) & (cache_size - 1);
    read_lines(pbuffer + alias, lines);
}

void prepage(char* buf, long long reclen)
{
    char value = get_pattern();
    long long lines = reclen / cache_line_size;
    for (long long i = 0; i < lines; i++)
        buf[i * cache_line_size] = value;
}

void purge_buffer_cache()
{
    retry_mount_command("umount");
    retry_mount_command("mount");
}
