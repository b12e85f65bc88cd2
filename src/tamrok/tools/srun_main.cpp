// tamrok-srun: a remote shell for cluster mode inside a Slurm allocation. Called as the master
// calls its remote shell (HOST -n 'COMMAND', or HOST COMMAND...), it runs the command as a job
// step of one task on that node, without input, and returns as ssh would: with the command's
// status when it ends, or with 0 as soon as a tamrok client has started (the client stays in
// the foreground of its step; this program's second process keeps the step and drains it).
//
// An interrupt (SIGINT, SIGTERM, SIGHUP), or the end of its caller, ends the step cleanly: the
// task gets SIGTERM through scancel, so a client removes its file; only a step that has not ended
// 10 seconds later is killed through srun.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cluster/cluster.h"
#include "run/run.h"

extern char** environ;

namespace {

// Exit statuses of its own (also in tamrok-srun(1)); any other is the remote command's.
constexpr int SRUN_OWN_FAILURE = 255;  // bad arguments, no allocation, srun cannot run
constexpr int SRUN_SIGNAL_BASE = 128;  // interrupted before the command ended or started

constexpr double STOP_GRACE = 10;      // seconds from the clean stop to killing the step
constexpr double KILL_GRACE = 5;       // and from that to killing srun itself
constexpr double STEP_LINE_WAIT = 5;   // seconds a stop waits for the task to name its step

// The task's first line names its step, for scancel; then the command runs with the client
// told to stay in the foreground.
const char step_script[] =
    "printf 'tamrok-srun step %s.%s\\n' \"$SLURM_JOB_ID\" \"$SLURM_STEP_ID\"; "
    "TAMROK_CLIENT_FOREGROUND=1; export TAMROK_CLIENT_FOREGROUND; exec sh -c \"$1\"";
const char step_prefix[] = "tamrok-srun step ";

const char usage_text[] =
    "usage: tamrok-srun HOST [-n] COMMAND...\n"
    "       tamrok-srun --help | --version\n"
    "Runs COMMAND (its words joined with blanks) on node HOST of the current Slurm allocation\n"
    "as a job step of one task without input, as a remote shell for tamrok's cluster mode\n"
    "(RSH=tamrok-srun); returns with its status, or with 0 once a tamrok client has started.\n";

int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t stop_signal = 0;

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fail(const char* format, ...)
{
    fputs("tamrok-srun: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    exit(SRUN_OWN_FAILURE);
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;  // a reader that has gone loses the rest, as with ssh
        data += done;
        size -= static_cast<size_t>(done);
    }
}

int status_of(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    return SRUN_SIGNAL_BASE + WTERMSIG(wait_status);
}

void on_stop_signal(int sig)
{
    if (stop_signal == 0)
        stop_signal = sig;
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(signal_pipe[1], &byte, 1);
    errno = saved;
}

void catch_stop_signals(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

// Runs argv with stdin from /dev/null and the given stdout and stderr (-1: inherited).
pid_t spawn(const char* const argv[], int out, int err, const int close_fds[], int close_count)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, 2);
    for (int i = 0; i < close_count; i++)
        if (close_fds[i] > 2)
            posix_spawn_file_actions_addclose(&actions, close_fds[i]);
    // The default dispositions, not this program's handlers' ignore-or-catch state.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, const_cast<char**>(argv),
                              environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    return pid;
}

// ---- The keeper: runs srun, reads its output, stops the step on request ----

struct keeper_state {
    pid_t srun = -1;
    int out = -1, err = -1;     // srun's stdout and stderr
    int report = -1;            // to the first process, until it has been told
    std::string step;           // "JOB.STEP", once the task has named it
    bool first_line = true;
    std::string host;           // the node
    std::string line;           // the stdout line being read
    std::string error_line;     // the stderr line being read
    bool started = false;
    double stop_requested = 0;  // when a stop was asked for; 0 before
    double stop_at = 0;         // when the clean stop was sent; 0 before
    int kills = 0;              // escalations after the clean stop
};

void tell_first_process(keeper_state& k, const char* message)
{
    if (k.report < 0)
        return;
    write_all(k.report, message, strlen(message));
    close(k.report);
    k.report = -1;
}

void client_started(keeper_state& k)
{
    k.started = true;
    tell_first_process(k, "started\n");
    // The caller's streams are let go, as ssh lets go of them once a client has detached.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2)
            close(null);
    }
}

void stdout_line(keeper_state& k, const std::string& text)
{
    if (k.first_line) {
        k.first_line = false;
        if (text.compare(0, sizeof step_prefix - 1, step_prefix) == 0 && text.back() == '\n') {
            std::string step = text.substr(sizeof step_prefix - 1, text.size() - sizeof step_prefix);
            if (!step.empty() && step.find_first_not_of("0123456789.+") == std::string::npos)
                k.step = step;
            return;
        }
    }
    if (!k.started && text == CLIENT_STARTED_LINE) {
        client_started(k);
        return;
    }
    write_all(1, text.data(), text.size());
}

// srun's own report of the task's status is left out: the status itself is what ssh gives.
void stderr_line(keeper_state& k, const std::string& text)
{
    const std::string report = "srun: error: " + k.host + ": task 0: ";
    if (text.compare(0, report.size(), report) == 0 &&
        (text.find("Exited with exit code") != std::string::npos ||
         text.find("Killed") != std::string::npos || text.find("Terminated") != std::string::npos))
        return;
    write_all(2, text.data(), text.size());
}

// Reads what is there; false at the end of the stream.
bool drain(keeper_state& k, int& fd, bool is_stdout)
{
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (got <= 0) {
        if (is_stdout && !k.line.empty())
            stdout_line(k, k.line);
        if (!is_stdout && !k.error_line.empty())
            stderr_line(k, k.error_line);
        (is_stdout ? k.line : k.error_line).clear();
        close(fd);
        fd = -1;
        return false;
    }
    std::string& line = is_stdout ? k.line : k.error_line;
    for (ssize_t i = 0; i < got; i++) {
        line += buffer[i];
        if (buffer[i] == '\n' || line.size() >= 4096) {
            if (is_stdout)
                stdout_line(k, line);
            else
                stderr_line(k, line);
            line.clear();
        }
    }
    return true;
}

// Asks for the clean stop; stop_step sends it once the step is known.
void request_stop(keeper_state& k)
{
    if (k.stop_requested == 0)
        k.stop_requested = now();
}

void stop_step(keeper_state& k)
{
    if (k.stop_at > 0 || k.stop_requested == 0)
        return;
    if (k.step.empty()) {
        // The task's first line may still be on its way through srun.
        if (now() - k.stop_requested < STEP_LINE_WAIT)
            return;
        // No task has run: srun gives up the launch on one SIGINT (--quit-on-interrupt).
        k.stop_at = now();
        kill(k.srun, SIGINT);
        return;
    }
    k.stop_at = now();
    // A signal through srun would SIGKILL the task; scancel sends only the signal.
    const char* argv[] = {"scancel", "--quiet", "--signal=TERM", k.step.c_str(), nullptr};
    const int close_fds[] = {k.out, k.err, k.report, signal_pipe[0], signal_pipe[1]};
    pid_t pid = spawn(argv, -1, -1, close_fds, 5);
    if (pid < 0) {
        kill(k.srun, SIGTERM);
        return;
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Starts the job step's srun with its output into the keeper's pipes; ends the keeper when
// srun cannot be run.
void start_step(keeper_state& k, const std::string& host, const std::string& command)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        fail("cannot make a pipe: %s", strerror(errno));
    std::string nodelist = "--nodelist=" + host;
    const char* home = getenv("HOME");
    std::string chdir_option = std::string("--chdir=") + (home != nullptr && home[0] == '/' ? home : "/");
    const char* argv[] = {"srun", "--nodes=1", "--ntasks=1", nodelist.c_str(), "--overlap",
                          "--input=none", "--quiet", "--quit-on-interrupt",
                          "--job-name=tamrok-srun", chdir_option.c_str(), "sh", "-c", step_script,
                          "tamrok-srun", command.c_str(), nullptr};
    const int close_fds[] = {out[0], err[0], k.report, signal_pipe[0], signal_pipe[1]};
    k.srun = spawn(argv, out[1], err[1], close_fds, 5);
    if (k.srun < 0) {
        char message[256];
        snprintf(message, sizeof message, "failed %d\n", SRUN_OWN_FAILURE);
        fprintf(stderr, "tamrok-srun: cannot run srun: %s\n", strerror(errno));
        tell_first_process(k, message);
        _exit(SRUN_OWN_FAILURE);
    }
    close(out[1]);
    close(err[1]);
    k.out = out[0];
    k.err = err[0];
}

// A stop asked for: TERM to srun after the grace, KILL after the next.
void press_stop(keeper_state& k)
{
    double waited = now() - k.stop_at;
    if (k.kills == 0 && waited > STOP_GRACE) {
        kill(k.srun, SIGTERM);
        k.kills = 1;
    } else if (k.kills == 1 && waited > STOP_GRACE + KILL_GRACE) {
        kill(k.srun, SIGKILL);
        k.kills = 2;
    }
}

// Waits a little for srun's output, a signal or the first process's end, and takes them.
void take_what_came(keeper_state& k, bool srun_ended)
{
    pollfd p[4] = {{k.out, POLLIN, 0}, {k.err, POLLIN, 0}, {signal_pipe[0], POLLIN, 0},
                   {k.report, 0, 0}};
    int ready = poll(p, 4, srun_ended ? 20 : 100);
    if (ready <= 0)
        return;
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        drain(k, k.out, true);
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        drain(k, k.err, false);
    if ((p[2].revents & POLLIN) != 0) {
        char bytes[16];
        [[maybe_unused]] ssize_t ignored = read(signal_pipe[0], bytes, sizeof bytes);
    }
    // The first process is gone before the start (its caller gave up on it): nobody waits for
    // this step any more.
    if ((p[3].revents & (POLLERR | POLLHUP)) != 0) {
        close(k.report);
        k.report = -1;
        request_stop(k);
    }
}

[[noreturn]] void run_keeper(const std::string& host, const std::string& command, int report)
{
    // A group of its own: an interrupt of the caller's terminal reaches the first process,
    // which passes it on while a client starts; once it has started, its master ends it.
    setpgid(0, 0);
    keeper_state k;
    k.report = report;
    k.host = host;
    start_step(k, host, command);
    int srun_status = -1;
    for (;;) {
        if (stop_signal != 0)
            request_stop(k);
        if (srun_status < 0)
            stop_step(k);
        if (k.stop_at > 0 && srun_status < 0)
            press_stop(k);
        if (srun_status < 0) {
            int status;
            pid_t done = waitpid(k.srun, &status, WNOHANG);
            if (done == k.srun)
                srun_status = status_of(status);
        }
        if (srun_status >= 0 && k.out < 0 && k.err < 0)
            break;
        take_what_came(k, srun_status >= 0);
    }
    int status = stop_signal != 0 && !k.started ? SRUN_SIGNAL_BASE + stop_signal : srun_status;
    char message[32];
    snprintf(message, sizeof message, "ended %d\n", status);
    tell_first_process(k, message);
    _exit(status);
}

// ---- The first process: returns when the keeper says so ----

pid_t keeper_pid = 0;

void pass_to_keeper(int sig)
{
    if (keeper_pid > 0)
        kill(keeper_pid, sig);
}

[[noreturn]] void wait_for_keeper(int report)
{
    catch_stop_signals(pass_to_keeper);
    std::string message;
    char buffer[64];
    for (;;) {
        ssize_t got = read(report, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        message.append(buffer, static_cast<size_t>(got));
    }
    if (message == "started\n")
        exit(0);
    int status = SRUN_OWN_FAILURE;
    if (sscanf(message.c_str(), "ended %d", &status) == 1 ||
        sscanf(message.c_str(), "failed %d", &status) == 1)
        exit(status);
    // The keeper ended without a word (killed): its own status tells.
    int wait_status;
    while (waitpid(keeper_pid, &wait_status, 0) < 0) {
        if (errno != EINTR)
            exit(SRUN_OWN_FAILURE);
    }
    exit(status_of(wait_status));
}

bool usable_host(const char* host)
{
    // One node, named as Slurm names it: not an option, not a list or a range.
    return host[0] != '\0' && host[0] != '-' && strpbrk(host, ",[] \t\n") == nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(usage_text, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("       'Tamrok' Filesystem Benchmark Program: tamrok-srun\n \n%s\n", version_text);
        printf("Build revision: %s\n", build_revision());
        return 0;
    }
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "-n") == 0)
        arg++;
    if (arg >= argc)
        fail("usage: tamrok-srun HOST [-n] COMMAND...");
    const char* host = argv[arg++];
    if (arg < argc && strcmp(argv[arg], "-n") == 0)
        arg++;
    if (arg >= argc)
        fail("usage: tamrok-srun HOST [-n] COMMAND... (no command given)");
    if (!usable_host(host))
        fail("'%s' is not the name of one node", host);
    // As ssh does, the words of the command are joined with blanks into one command text.
    std::string command = argv[arg++];
    for (; arg < argc; arg++)
        command += std::string(" ") + argv[arg];
    const char* job = getenv("SLURM_JOB_ID");
    if (job == nullptr || job[0] == '\0')
        fail("not inside a Slurm allocation (SLURM_JOB_ID is not set)");

    fflush(stdout);
    fflush(stderr);
    int report[2];
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(report, O_CLOEXEC) != 0)
        fail("cannot make a pipe: %s", strerror(errno));
    // Until the keeper's handlers are in place, an interrupt is held.
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &previous);
    // A caller that goes away while the command runs (a master that ends the shell it started
    // this from) stops the step as an interrupt does: nobody would wait for it any more.
    pid_t caller = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != caller)
        raise(SIGTERM);
    keeper_pid = fork();
    if (keeper_pid < 0)
        fail("cannot fork: %s", strerror(errno));
    if (keeper_pid == 0) {
        close(report[0]);
        signal(SIGPIPE, SIG_IGN);
        catch_stop_signals(on_stop_signal);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        run_keeper(host, command, report[1]);
    }
    close(report[1]);
    catch_stop_signals(pass_to_keeper);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    wait_for_keeper(report[0]);
}
