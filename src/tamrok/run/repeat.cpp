// The loop of a repeated run (--repeat N): the process started from the command line becomes a
// small parent that runs the measurement N times, one child made with fork at a time (never two
// at once), each going on as a run without --repeat would, with the same arguments and fresh
// test files, but with its results in a JSON file of the parent's private directory. The parent
// prints a line before each repetition and the summary after the last, and writes the results
// file asked for from the repetitions' documents. A repetition that fails ends the run with its
// status; an interrupt reaches the running child, or in a pause ends the parent as an interrupt
// ends a run.
#include "run/run.h"

#include "report/report.h"
#include "run/exit_status.h"
#include "run/settings.h"

#include "results/document.h"
#include "results/repetitions.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

std::string private_directory;  // made with mkdtemp; removed at every end of the parent
pid_t parent_pid = 0;
sigset_t mask_before;                  // the mask the run started with: the children's again
struct sigaction child_action_before;  // SIGCHLD's disposition as the run started with it

double monotonic_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A child inherits the parent's exit handlers: only the parent removes the directory.
void remove_private_directory(int, void*)
{
    if (getpid() != parent_pid || private_directory.empty())
        return;
    if (DIR* dir = opendir(private_directory.c_str())) {
        // A repetition killed while it wrote may have left its temporary file beside its document.
        while (dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlinkat(dirfd(dir), entry->d_name, 0);
        closedir(dir);
    }
    rmdir(private_directory.c_str());
    private_directory.clear();
}

[[noreturn]] void cannot_repeat(const char* what)
{
    fatal_own(EXIT_REPEAT_START, "tamrok: --repeat: %s: %s\n", what, strerror(errno));
}

void make_private_directory()
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tamrok-repeat.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Room for the documents' names under it, within a file-name buffer.
    if (name.size() + 32 > static_cast<size_t>(NAME_BYTES)) {
        errno = ENAMETOOLONG;
        cannot_repeat("no private directory for the repetitions' results");
    }
    if (mkdtemp(name.data()) == nullptr)
        cannot_repeat("no private directory for the repetitions' results");
    private_directory = name.data();
    on_exit(remove_private_directory, nullptr);
}

// The child's end as the run's status: its exit status, or 128 + the signal that killed it.
int status_of(int wait_status)
{
    if (WIFSIGNALED(wait_status))
        return EXIT_SIGNAL_BASE + WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

// Waits for the child. A SIGINT, SIGTERM or SIGHUP sent to the parent is passed on to it (the
// terminal's SIGINT reaches it anyway); *interrupt keeps the last one.
int wait_for(pid_t child, const sigset_t& held, int* interrupt, int* wait_status)
{
    for (;;) {
        pid_t got = waitpid(child, wait_status, WNOHANG);
        if (got == child)
            return status_of(*wait_status);
        if (got < 0 && errno != EINTR)
            cannot_repeat("waiting for a repetition");
        // SIGCHLD is held with the interrupts, so its arrival ends the wait; the tick is a
        // safety net only.
        timespec tick{1, 0};
        int sig = sigtimedwait(&held, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            kill(child, sig);
            *interrupt = sig;
        }
    }
}

// 0 after the whole pause, or the interrupt that cut it short.
int pause_between(double seconds)
{
    sigset_t interrupts = ending_signals();
    double deadline = monotonic_now() + seconds;
    for (;;) {
        double left = deadline - monotonic_now();
        if (left < 0)
            left = 0;
        timespec wait{static_cast<time_t>(left),
                      static_cast<long>((left - std::floor(left)) * 1e9)};
        int sig = sigtimedwait(&interrupts, nullptr, &wait);
        if (sig > 0)
            return sig;
        if (errno != EINTR && left == 0)
            return 0;
    }
}

// An interrupt already waiting (the interrupts are held throughout), or 0.
int pending_interrupt()
{
    sigset_t interrupts = ending_signals();
    timespec none{0, 0};
    int sig = sigtimedwait(&interrupts, nullptr, &none);
    return sig > 0 ? sig : 0;
}

// The parent's end in a pause: what an interrupt of a run prints, the results file, 128 + sig.
[[noreturn]] void end_in_pause(int sig, int next, bool quiet)
{
    repetitions_cut_before(next);
    silent = quiet;
    signal_handler(sig);
}

}  // namespace

void run_repetitions(int argc, char** argv)
{
    int count = repeat_count;
    bool quiet = scan_options(argc, argv).silence;
    parent_pid = getpid();
    repetitions_begin(count, repeat_pause);
    results_write_instead(repetitions_document);

    // The interrupts and the children's ends are taken by sigtimedwait, never by a handler;
    // held from before the private directory is made, so no interrupt can leave it behind.
    sigset_t held = ending_signals();
    sigaddset(&held, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held, &mask_before);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGCHLD, &default_action, &child_action_before);
    make_private_directory();
    share_repetition_files();

    int last_interrupt = 0;
    double run_started = monotonic_now(), repetitions_seconds = 0;
    for (int number = 1; number <= count; number++) {
        if (!quiet)
            printf("==== tamrok repetition %d of %d ====\n", number, count);
        fflush(stdout);
        std::string path = private_directory + "/" + std::to_string(number) + ".json";
        double started = unix_now(), started_monotonic = monotonic_now();
        clear_repetition_files();
        pid_t child = fork();
        if (child < 0)
            cannot_repeat("no process for a repetition");
        if (child == 0) {
            sigaction(SIGCHLD, &child_action_before, nullptr);
            sigprocmask(SIG_SETMASK, &mask_before, nullptr);
#ifdef __linux__
            // A parent killed outright takes its repetition with it, as an interrupt would.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent_pid)
                _exit(EXIT_SIGNAL_BASE + SIGTERM);
#endif
            myid = getpid();
            results_notes_said_before(repetitions_note_keys());
            progress_in_repetition(number, count, run_started,
                                   number > 1 ? repetitions_seconds / (number - 1) : 0, repeat_pause);
            results_repetition_child(path.c_str());
            results_start(argcsave, argvsave);
            return;
        }
        int interrupt = 0, wait_status = 0;
        int status = wait_for(child, held, &interrupt, &wait_status);
        repetitions_seconds += monotonic_now() - started_monotonic;
        std::string killed;
        if (WIFSIGNALED(wait_status)) {
            int sig = WTERMSIG(wait_status);
            char line[200];
            snprintf(line, sizeof line,
                     "tamrok: repetition %d of %d (process %d) was killed by signal %d (%s)",
                     number, count, static_cast<int>(child), sig, strsignal(sig));
            print_own_line("%s\n", line);
            killed = line;
            remove_killed_repetition_files();
        }
        repetition_ended(number, status, started, unix_now(), path.c_str(),
                         killed.empty() ? nullptr : killed.c_str());
        unlink(path.c_str());
        if (status != EXIT_OK)
            end_process(status);
        if (number == count) {
            last_interrupt = interrupt;
            break;
        }
        // An interrupt that came while the repetition ended: the run stops before the next one.
        if (interrupt != 0)
            end_in_pause(interrupt, number + 1, quiet);
        int sig = pause_between(repeat_pause);
        if (sig != 0)
            end_in_pause(sig, number + 1, quiet);
    }
    results_run_complete();
    if (!quiet)
        print_repetitions_summary();
    // An interrupt while the last repetition ended or the summary was printed: the run ends as
    // an interrupted one does.
    int sig = last_interrupt != 0 ? last_interrupt : pending_interrupt();
    if (sig != 0)
        end_in_pause(sig, count + 1, quiet);
    end_process(EXIT_OK);
}
