// The platform layer: ending the run on a failed call, and the remount of the mount point
// before each pass. The unmount and mount commands are run directly (fork and exec, found on
// PATH) with the mount point as their one argument, so no shell ever sees the name.
#include "ketrel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int unmount_attempts = 9;

bool last_command_ok = false;  // the latest unmount attempt of purge_buffer_cache succeeded
bool run_and_keep_result(const char *command, const char *mount_point) {
    last_command_ok = run_mount_command(command, mount_point);
    return last_command_ok;
}

void sleep_seconds(unsigned seconds) {
    timespec left{static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

void fail(const char *message) {
    printf("%s\n", message);
    exit(status_failed);
}

void fail_with_error(const char *message) {
    int saved = errno;
    printf("%s\n", message);
    fflush(stdout); // keeps the message ahead of the error text on a shared terminal
    errno = saved;
    perror("what");
    exit(status_failed);
}

bool run_mount_command(const char *command, const char *mount_point) {
    fflush(stdout); // the child's output must not overtake what is still buffered here
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        char *const args[] = {const_cast<char *>(command), const_cast<char *>(mount_point), nullptr};
        execvp(command, args);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int unmount_with_retries(const char *mount_point, bool (*run)(const char *, const char *),
                         void (*pause)(unsigned)) {
    if (run == nullptr)
        run = run_mount_command;
    if (pause == nullptr)
        pause = sleep_seconds;
    int attempt = 1;
    for (;; attempt++) {
        if (run("umount", mount_point))
            break;
        pause(static_cast<unsigned>(attempt));
        if (attempt == unmount_attempts)
            break;
    }
    return attempt;
}

void purge_buffer_cache() {
    if (mountname == nullptr)
        return;
    // Without the way back the passes would run in "/", so an unreadable directory ends the run.
    char *saved = getcwd(nullptr, 0);
    if (saved == nullptr) {
        printf("ketrel: cannot read the current directory: %s\n", strerror(errno));
        exit(status_failed);
    }
    if (chdir("/") != 0) {
        printf("ketrel: cannot change to '/': %s\n", strerror(errno));
        free(saved);
        exit(status_failed);
    }
    unmount_with_retries(mountname, run_and_keep_result);
    bool unmounted = last_command_ok;
    if (!run_mount_command("mount", mountname) || !unmounted) {
        char note[600];
        snprintf(note, sizeof note, "the remount of %s failed: passes may have run with a warm cache", mountname);
        results_note("remount_failed", note);
    }
    if (chdir(saved) != 0) {
        printf("ketrel: cannot return to '%s' after remounting: %s\n", saved, strerror(errno));
        free(saved);
        exit(status_failed);
    }
    free(saved);
}
