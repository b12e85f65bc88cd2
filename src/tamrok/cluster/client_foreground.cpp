// A cluster client that must not detach: under a launcher that ends every process of a
// command when the command's first process exits (a Slurm job step, as tamrok-srun starts
// it), the client's first process stays and waits for all the client's processes instead.
#include "cluster/cluster.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "run/exit_status.h"

namespace {

volatile sig_atomic_t client_pid = 0;

// An interrupt that reaches only the first process (kill by its id) still reaches the client,
// which removes its file on its own way out.
void pass_on(int sig)
{
    if (client_pid > 0)
        kill(static_cast<pid_t>(client_pid), sig);
}

}  // namespace

bool client_stays_in_foreground()
{
    const char* value = getenv(CLIENT_FOREGROUND_VARIABLE);
    return value != nullptr && strcmp(value, "1") == 0;
}

void adopt_client_processes()
{
    // The async listener outlives the worker process: as its subreaper, the first process
    // waits for it too.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void wait_for_client(pid_t client)
{
    client_pid = client;
    struct sigaction pass {};
    pass.sa_handler = pass_on;
    sigemptyset(&pass.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &pass, nullptr);
    // The line the launcher waits for before it returns, as a remote shell returns once a
    // detaching client has let go.
    static const char started[] = CLIENT_STARTED_LINE;
    ssize_t written;
    do
        written = write(1, started, sizeof started - 1);
    while (written < 0 && errno == EINTR);

    int client_status = 0;
    for (;;) {
        int status;
        pid_t done = wait(&status);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            break;  // no process of the client is left
        }
        if (done == client)
            client_status = WIFEXITED(status) ? WEXITSTATUS(status)
                                              : EXIT_SIGNAL_BASE + WTERMSIG(status);
    }
    _exit(client_status);
}
