// The parent of a repeated run: its private directory for the repetitions' documents, one child
// at a time, the interrupts and the children's ends taken by sigtimedwait (never by a handler),
// the pause between two repetitions; each child is given its progress context.
#include "harness/repeat.h"

#include "harness/document.h"
#include "harness/progress.h"
#include "harness/repetitions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

const repeat_program* program = nullptr;
std::string private_directory;  // made with mkdtemp; removed at every end of the parent
pid_t parent_pid = 0;
sigset_t mask_before;                  // the mask the run started with: the children's again
struct sigaction child_action_before;  // SIGCHLD's disposition as the run started with it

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
    std::string line = std::string(program->name) + ": --repeat: " + what + ": " + strerror(errno);
    program->lines.fail(program->start_failed_status, line.c_str());
    exit(program->start_failed_status);
}

void make_private_directory()
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" +
                          program->name + "-repeat.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Room for the documents' names under it, within a file name the program can keep.
    if (program->name_capacity > 0 && name.size() + 32 > program->name_capacity) {
        errno = ENAMETOOLONG;
        cannot_repeat("no private directory for the repetitions' results");
    }
    if (mkdtemp(name.data()) == nullptr)
        cannot_repeat("no private directory for the repetitions' results");
    private_directory = name.data();
    on_exit(remove_private_directory, nullptr);
}

// The interrupts and the children's ends are held from before the private directory is made, so
// no interrupt can leave it behind.
sigset_t hold_signals()
{
    sigset_t held = program->interrupts();
    sigaddset(&held, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held, &mask_before);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGCHLD, &default_action, &child_action_before);
    return held;
}

// The child's end as the run's status: its exit status, or 128 + the signal that killed it.
int status_of(int wait_status)
{
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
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
    sigset_t interrupts = program->interrupts();
    double deadline = progress_seconds() + seconds;
    for (;;) {
        double left = deadline - progress_seconds();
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
    sigset_t interrupts = program->interrupts();
    timespec none{0, 0};
    int sig = sigtimedwait(&interrupts, nullptr, &none);
    return sig > 0 ? sig : 0;
}

// The parent's end in a pause: what an interrupt of a run does, the results file, 128 + sig.
[[noreturn]] void end_in_pause(int sig, int next)
{
    repetitions_cut_before(next);
    program->ends.on_interrupt(sig);
    exit(128 + sig);
}

[[noreturn]] void end_with(int status)
{
    program->ends.with_status(status);
    exit(status);
}

// The child's start: the run's own signal state again, gone with the parent, the progress
// context, then the writer, for a document at path.
void become_repetition(const repetition_progress_context& context, const char* path, int argc,
                       char** argv)
{
    sigaction(SIGCHLD, &child_action_before, nullptr);
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
#ifdef __linux__
    // A parent killed outright takes its repetition with it, as an interrupt would.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent_pid)
        _exit(128 + SIGTERM);
#endif
    if (program->in_child != nullptr)
        program->in_child();
    program->writer.notes_said_before(repetitions_note_keys());
    progress_in_repetition(context);
    program->writer.repetition_child(path);
    program->writer.start(argc, argv);
}

// After a repetition that a signal ended: its line on standard error (kept as its message) and
// what it left removed.
std::string killed_line(int number, int count, pid_t child, int sig)
{
    char line[200];
    snprintf(line, sizeof line, "%s: repetition %d of %d (process %d) was killed by signal %d (%s)",
             program->name, number, count, static_cast<int>(child), sig, strsignal(sig));
    program->lines.say(line);
    if (program->leftovers.remove != nullptr)
        program->leftovers.remove();
    return line;
}

// How a repetition ended, as the parent saw it; in_child: this is the repetition's child, its
// writer started, to go on as a run.
struct outcome {
    bool in_child = false;
    int status = 0;
    int interrupt = 0;   // the last interrupt that came meanwhile; 0: none
    double seconds = 0;  // what it took
};

outcome run_one(int number, const repetition_progress_context& context, const sigset_t& held,
                int argc, char** argv)
{
    if (!program->quiet)
        printf("==== %s repetition %d of %d ====\n", program->name, number, context.count);
    fflush(stdout);
    std::string path = private_directory + "/" + std::to_string(number) + ".json";
    double started = unix_now(), started_here = progress_seconds();
    if (program->leftovers.clear != nullptr)
        program->leftovers.clear();
    pid_t child = fork();
    if (child < 0)
        cannot_repeat("no process for a repetition");
    outcome done;
    if (child == 0) {
        become_repetition(context, path.c_str(), argc, argv);
        done.in_child = true;
        return done;
    }
    int wait_status = 0;
    done.status = wait_for(child, held, &done.interrupt, &wait_status);
    done.seconds = progress_seconds() - started_here;
    std::string killed;
    if (WIFSIGNALED(wait_status))
        killed = killed_line(number, context.count, child, WTERMSIG(wait_status));
    repetition_ended(number, done.status, started, unix_now(), path.c_str(),
                     killed.empty() ? nullptr : killed.c_str());
    unlink(path.c_str());
    return done;
}

}  // namespace

void run_repetitions(const repeat_program& repeating, int count, double pause_seconds, int argc,
                     char** argv)
{
    program = &repeating;
    parent_pid = getpid();
    repetitions_begin(count, pause_seconds);
    program->writer.write_instead(repetitions_document);
    sigset_t held = hold_signals();
    make_private_directory();
    if (program->leftovers.share != nullptr)
        program->leftovers.share();

    int last_interrupt = 0;
    double run_started = progress_seconds(), repetitions_seconds = 0;
    for (int number = 1; number <= count; number++) {
        repetition_progress_context context = {number, count, run_started,
                                               number > 1 ? repetitions_seconds / (number - 1) : 0,
                                               pause_seconds};
        outcome done = run_one(number, context, held, argc, argv);
        if (done.in_child)
            return;
        repetitions_seconds += done.seconds;
        if (done.status != 0)
            end_with(done.status);
        if (number == count) {
            last_interrupt = done.interrupt;
            break;
        }
        // An interrupt that came while the repetition ended: the run stops before the next one.
        if (done.interrupt != 0)
            end_in_pause(done.interrupt, number + 1);
        int sig = pause_between(pause_seconds);
        if (sig != 0)
            end_in_pause(sig, number + 1);
    }
    program->writer.run_complete();
    if (!program->quiet)
        program->print_summary();
    // An interrupt while the last repetition ended or the summary was printed: the run ends as
    // an interrupted one does.
    int sig = last_interrupt != 0 ? last_interrupt : pending_interrupt();
    if (sig != 0)
        end_in_pause(sig, count + 1);
    end_with(0);
}
