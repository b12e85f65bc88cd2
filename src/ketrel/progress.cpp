// ketrel's progress on standard error while the passes run: the force factor and pass about to
// run, how far, the elapsed time and an estimate of what remains, weighed by the calls each pass
// makes (a factor's passes make about X^3 calls each, so the last factors of a sweep are most of
// it). Never on standard output. On a terminal the line is rewritten in place, also when standard
// output shares the terminal: its rows and blocks are whole lines, printed only after the line
// has been taken away.
#include "ketrel.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

int progress_flag = 0;

namespace {
int progress_state = -1;  // -1 undecided, 0 off, 1 on
bool progress_terminal = false;
volatile sig_atomic_t progress_line = 0;
double progress_started = 0;

struct repetition_context {
    int number = 0;
    int count = 0;  // 0: not a repetition
    double run_started = 0;
    double repetition_seconds = 0;
    double pause_seconds = 0;
} repetition;

void print_seconds(double seconds)
{
    long long s = static_cast<long long>(seconds + 0.5);
    if (s >= 3600)
        fprintf(stderr, "%lldh%02lldm", s / 3600, s / 60 % 60);
    else if (s >= 60)
        fprintf(stderr, "%lldm%02llds", s / 60, s % 60);
    else
        fprintf(stderr, "%llds", s);
}
}  // namespace

void progress_show(long long done, long long total, double work_done, double work_total, int factor,
                   const char* pass)
{
    if (progress_state < 0) {
        progress_terminal = isatty(STDERR_FILENO) != 0;
        progress_state = progress_flag || progress_terminal;
        progress_started = time_now();
    }
    if (progress_state != 1)
        return;
    double elapsed = time_now() - progress_started;
    double left = work_done > 0 && work_total > work_done
                      ? elapsed / work_done * (work_total - work_done)
                      : -1;
    if (repetition.count > 0) {
        // Later repetitions know what a whole one takes before they have measured anything.
        if (left < 0 && repetition.repetition_seconds > 0)
            left = repetition.repetition_seconds > elapsed ? repetition.repetition_seconds - elapsed
                                                           : 0;
        if (left >= 0) {
            double each =
                repetition.repetition_seconds > 0 ? repetition.repetition_seconds : elapsed + left;
            left += (repetition.count - repetition.number) * (each + repetition.pause_seconds);
        }
        elapsed = time_now() - repetition.run_started;
    }
    fprintf(stderr, "%sketrel: ", progress_terminal ? "\r\033[K" : "");
    if (repetition.count > 0)
        fprintf(stderr, "repetition %d of %d, ", repetition.number, repetition.count);
    fprintf(stderr, "force factor %d, %s (%lld of %lld), elapsed ", factor, pass, done + 1, total);
    print_seconds(elapsed);
    if (left > 0) {
        fprintf(stderr, ", about ");
        print_seconds(left);
        fprintf(stderr, " left");
    }
    fprintf(stderr, progress_terminal ? "" : "\n");
    progress_line = progress_terminal ? 1 : 0;
}

void progress_in_repetition(int number, int count, double run_started, double repetition_seconds,
                            double pause_seconds)
{
    repetition = {number, count, run_started, repetition_seconds, pause_seconds};
}

// write, not stdio: the termination-signal handler calls it too.
void progress_clear()
{
    if (progress_line && write(STDERR_FILENO, "\r\033[K", 4) < 0) {
    }
    progress_line = 0;
}
