// The platform layer: ending the run on a failed call, and the remount of the mount point
// before each pass. The unmount and mount commands are run directly (fork and exec, found on
// PATH) with the mount point as their one argument, so no shell ever sees the name.
#include "ketrel.h"

#include "harness/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int unmount_attempts = 9;

// Only readdir fails without an error code: at the end of a directory that has no entry.
const char* error_text(int err)
{
    return err != 0 ? strerror(err) : "no entry returned";
}

// The second line of a failed call: the object's full path (the pass stands in the directory
// that holds it) and why the call failed.
void print_failure_line(const char* reason, const char* action, const char* name, const char* note)
{
    std::string path;
    if (char* cwd = getcwd(nullptr, 0)) {
        path = cwd;
        free(cwd);
        if (strcmp(name, ".") != 0)
            path += "/" + std::string(name);
    } else {
        path = name;
    }
    std::string message =
        "ketrel: cannot " + std::string(action) + " '" + path + "': " + reason + note;
    fprintf(stderr, "%s\n", message.c_str());
    results_note_message(message.c_str());
}

[[noreturn]] void end_failed_run()
{
    remove_run_tree();
    exit(status_failed);
}

}  // namespace

void fail_call(const char* message, const char* action, const char* name)
{
    int err = errno;
    hold_signals();  // the clean-up below is the only one
    progress_clear();
    printf("%s\n", message);
    print_failure_line(error_text(err), action, name, "");
    end_failed_run();
}

void fail_call_with_error(const char* message, const char* action, const char* name)
{
    int err = errno;
    hold_signals();
    progress_clear();
    printf("%s\n", message);
    fflush(stdout);  // keeps the message ahead of the error text on a shared terminal
    errno = err;
    perror("what");
    print_failure_line(error_text(err), action, name, "");
    end_failed_run();
}

void fail_mkdir(const char* name, int l1)
{
    int err = errno;
    hold_signals();
    progress_clear();
    bool earlier_run = err == EEXIST && l1 >= built_l1;
    printf("Mkdir failed\n");
    print_failure_line(error_text(err), "create directory", name,
                       earlier_run ? " (a tree left by an earlier run: remove it to run again)"
                                   : "");
    end_failed_run();
}

void fail_write(const char* name, int fd, ssize_t written)
{
    int err = written < 0 ? errno : 0;
    hold_signals();
    progress_clear();
    if (written >= 0) {
        // A short write says nothing of its cause; writing the rest (the file goes anyway) does.
        if (write(fd, mbuffer + written, static_cast<size_t>(sz - written)) < 0)
            err = errno;
    }
    printf("Write failed\n");
    char reason[64];
    snprintf(reason, sizeof reason, "only %lld of %d bytes written",
             static_cast<long long>(written), sz);
    print_failure_line(err != 0 ? strerror(err) : reason, "write", name, "");
    end_failed_run();
}

bool run_mount_command(const char* command, const char* mount_point)
{
    char* const args[] = {const_cast<char*>(command), const_cast<char*>(mount_point), nullptr};
    return run_and_wait(args, prepare_child_signals);
}

int unmount_with_retries(const char* mount_point, bool (*run)(const char*, const char*),
                         int (*pause)(unsigned))
{
    if (run == nullptr)
        run = run_mount_command;
    if (pause == nullptr)
        pause = sleep_unless_signalled;
    for (int attempt = 1; attempt <= unmount_attempts; attempt++) {
        if (run("umount", mount_point))
            return attempt;
        if (int sig = pause(static_cast<unsigned>(attempt)))
            return -sig;
    }
    progress_clear();
    fprintf(stderr,
            "ketrel: cannot unmount '%s' after %d attempts; the pass runs without a remount\n",
            mount_point, unmount_attempts);
    return 0;
}

bool is_mount_point(const char* path)
{
    struct stat here, parent;
    std::string up = std::string(path) + "/..";
    if (stat(path, &here) != 0 || stat(up.c_str(), &parent) != 0)
        return false;
    // The root directory is its own parent.
    return here.st_dev != parent.st_dev || here.st_ino == parent.st_ino;
}

void purge_buffer_cache()
{
    if (mountname == nullptr)
        return;
    // No clean-up may run while the file system is away: it would find the directory under the
    // mount point instead of the tree.
    hold_signals();
    // Without the way back the passes would run in "/", so an unreadable directory ends the run.
    char* saved = getcwd(nullptr, 0);
    if (saved == nullptr) {
        progress_clear();
        fprintf(stderr, "ketrel: cannot read the current directory: %s\n", strerror(errno));
        end_failed_run();
    }
    if (chdir("/") != 0) {
        progress_clear();
        fprintf(stderr, "ketrel: cannot change to '/': %s\n", strerror(errno));
        free(saved);
        end_failed_run();
    }
    int unmounted = unmount_with_retries(mountname);
    if (unmounted == 0) {
        std::string note =
            std::string("the unmount of ") + mountname + " failed: a pass ran with a warm cache";
        results_record_note("remount_failed", note.c_str());
    }
    if (unmounted < 0) {
        // The last unmount failed, so the tree is still there to be removed.
        release_signals();
        raise(-unmounted);
    }
    // The mount command fails too when the unmount did and the file system is still mounted.
    if (!run_mount_command("mount", mountname) && !is_mount_point(mountname)) {
        progress_clear();
        std::string message =
            std::string("ketrel: cannot mount '") + mountname + "' again: the run stops";
        fprintf(stderr, "%s\n", message.c_str());
        results_note_message(message.c_str());
        exit(status_not_remounted);
    }
    if (chdir(saved) != 0) {
        progress_clear();
        fprintf(stderr, "ketrel: cannot return to '%s' after remounting: %s\n", saved,
                strerror(errno));
        free(saved);
        end_failed_run();
    }
    free(saved);
    release_signals();
}
