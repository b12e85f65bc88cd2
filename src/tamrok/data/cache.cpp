// Cache helpers: warming the processor cache with a record, evicting it through its alias in
// the purge area, touching a worker's buffer, and dropping the file-system cache by unmounting
// and mounting the test file system. The cache helpers touch one byte per cache line.
//
// The remount runs from "/": a run started inside the mount point would otherwise keep it busy
// and every umount would fail. A mount point that is not mounted after the remount stops the
// run, which would otherwise go on measuring the directory underneath. The waits between
// attempts end at an interrupt: nobody waits a minute and a half for Ctrl-C to act.
#include "data/buffers.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "report/report.h"
#include "run/exit_status.h"
#include "run/run.h"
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

constexpr unsigned int mount_attempts = 9;

// The wait between attempts, with the ending signals blocked (while the run stands in "/" they
// wait: the handler removes the test files by their names, which there would name files under
// "/"): 0 after the full time, or the signal that arrived (taken from the pending set; the
// caller raises it again).
int wait_unless_ending(unsigned int seconds)
{
    sigset_t ending = ending_signals();
    timespec now, deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(seconds);
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec--;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0)
            return 0;
        int sig = sigtimedwait(&ending, nullptr, &left);
        if (sig > 0)
            return sig;
        if (errno != EINTR)
            return 0;
    }
}

struct attempts {
    bool done = false;  // one attempt succeeded
    int signal = 0;     // the ending signal that cut the waits short
};

// Runs one attempt after another; after failed attempt k it waits k seconds, unless an ending
// signal ends the waits.
attempts retry_mount_command(const char* command, mount_command_runner run, mount_wait pause)
{
    attempts result;
    for (unsigned int attempt = 1; attempt <= mount_attempts; attempt++) {
        if (run(command)) {
            result.done = true;
            return result;
        }
        result.signal = pause(attempt);
        if (result.signal != 0)
            return result;
    }
    return result;
}

// The octal escapes of the mount table (\040 for a blank) undone.
std::string unescaped_mount_field(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool in_mount_table(const char* path)
{
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr)
        return false;
    std::string wanted = resolved;
    free(resolved);
    FILE* table = fopen("/proc/self/mountinfo", "re");
    if (table == nullptr)
        return false;
    bool found = false;
    char line[8192];
    while (!found && fgets(line, sizeof line, table) != nullptr) {
        // id, parent id, device, root, mount point, ...
        char* field = line;
        for (int skipped = 0; skipped < 4 && field != nullptr; skipped++) {
            field = strchr(field, ' ');
            if (field != nullptr)
                field++;
        }
        if (field == nullptr)
            continue;
        found = unescaped_mount_field(std::string(field, strcspn(field, " "))) == wanted;
    }
    fclose(table);
    return found;
}

// Where the run comes back to after the remount. Outside the mounted file system a descriptor
// of the working directory is the exact way back; inside it a descriptor would keep the file
// system busy and lead back into the old mount, so the path is entered again on the new one.
struct way_back {
    int fd = -1;
    std::string path;
    ~way_back()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool inside_mount_point()
{
    struct stat here, mounted;
    return stat(".", &here) == 0 && stat(mountname, &mounted) == 0 && here.st_dev == mounted.st_dev;
}

[[noreturn]] void cannot_return(const char* where)
{
    fatal_own(EXIT_REMOUNT_FAILED, "tamrok: cannot return to %s after remounting %s: %s\n", where,
              mountname, strerror(errno));
}

void leave_for_root(way_back& back)
{
    if (!inside_mount_point())
        back.fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back.fd < 0) {
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr)
            fatal_own(EXIT_REMOUNT_FAILED,
                      "tamrok: cannot read the working directory to remount %s: %s\n", mountname,
                      strerror(errno));
        back.path = cwd;
        free(cwd);
    }
    if (chdir("/") != 0)
        fatal_own(EXIT_REMOUNT_FAILED, "tamrok: cannot change to '/' to remount %s: %s\n",
                  mountname, strerror(errno));
}

void come_back(const way_back& back)
{
    if (back.fd >= 0) {
        if (fchdir(back.fd) != 0)
            cannot_return("the working directory");
    } else if (chdir(back.path.c_str()) != 0) {
        cannot_return(("'" + back.path + "'").c_str());
    }
}

}  // namespace

bool run_mount_command(const char* command)
{
    char* argv[] = {const_cast<char*>(command), const_cast<char*>("--"), mountname, nullptr};
    return run_and_wait(argv);
}

bool is_mount_point(const char* path)
{
    struct stat here, parent;
    std::string up = std::string(path) + "/..";
    if (stat(path, &here) != 0 || stat(up.c_str(), &parent) != 0)
        return false;
    // The root directory is its own parent.
    if (here.st_dev != parent.st_dev || here.st_ino == parent.st_ino)
        return true;
    return in_mount_table(path);
}

int remount_mount_point(mount_command_runner run, mount_wait pause, bool (*mounted)(const char*))
{
    attempts umount = retry_mount_command("umount", run, pause);
    if (umount.signal != 0)
        return umount.signal;  // nothing was unmounted
    if (!umount.done) {
        print_own_line("tamrok: cannot unmount %s (%u attempts); its cache is not dropped\n",
                       mountname, mount_attempts);
        results_record_note(
            "remount_failed",
            "the unmount of the -U mount point failed: a test ran with a warm cache");
        // Still mounted: every mount would fail for that alone.
        if (mounted(mountname))
            return 0;
    }
    attempts mount = retry_mount_command("mount", run, pause);
    if (mounted(mountname))
        return mount.signal;
    if (mount.signal != 0) {
        print_own_line("tamrok: %s is not mounted again\n", mountname);
        return mount.signal;
    }
    if (!mount.done)
        fatal_own(
            EXIT_REMOUNT_FAILED,
            "tamrok: cannot mount %s again (%u attempts); the run stops rather than measure the "
            "directory underneath\n",
            mountname, mount_attempts);
    fatal_own(EXIT_REMOUNT_FAILED,
              "tamrok: %s is not mounted after the remount; the run stops rather than measure the "
              "directory underneath\n",
              mountname);
}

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
    sigset_t ending = ending_signals(), before;
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    int interrupted = 0;
    {
        way_back back;
        leave_for_root(back);
        interrupted = remount_mount_point(run_mount_command, wait_unless_ending);
        come_back(back);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The wait took the signal: it is given again now that the run is back.
    if (interrupted != 0)
        raise(interrupted);
}
