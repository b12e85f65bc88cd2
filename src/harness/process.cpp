// The ending signals and a command run to its end.
#include "harness/process.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// Runs commands in forked children and starts helper threads, keeping signal masks and descriptor
// tables from leaking between them and the program.
sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

bool run_and_wait(char* const argv[], void (*prepare_child)())
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (prepare_child != nullptr)
            prepare_child();
        // A blocked mask survives exec, so a caller holding these signals back would pass that on
        // to the command.
        sigset_t ending = ending_signals();
        sigprocmask(SIG_UNBLOCK, &ending, nullptr);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool start_helper_thread(pthread_t& thread, void* (*body)(void*))
{
    sigset_t all, previous;
    sigfillset(&all);
    // The new thread inherits this mask; blocking only inside body would leave a gap.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = pthread_create(&thread, nullptr, body, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

void leave_file_table(unsigned first_closed)
{
    // Closing depends on the unshare: on a shared table it would close the whole process's
    // descriptors.
    if (unshare(CLONE_FILES) == 0)
        close_range(first_closed, ~0U, 0);
}
