// ketrel's progress on standard error while the passes run: the force factor and pass about to
// run, how far, the elapsed time and an estimate of what remains, weighed by the calls each pass
// makes (a factor's passes make about X^3 calls each, so the last factors of a sweep are most of
// it). Never on standard output. On a terminal the line is rewritten in place, also when standard
// output shares the terminal: its rows and blocks are whole lines, printed only after the line
// has been taken away.
#include "ketrel.h"

#include "harness/progress.h"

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
    repetition_progress(elapsed, left);
    fprintf(stderr, "%sketrel: %s", progress_terminal ? "\r\033[K" : "",
            repetition_progress_label().c_str());
    fprintf(stderr, "force factor %d, %s (%lld of %lld), elapsed ", factor, pass, done + 1, total);
    fputs(duration_text(elapsed).c_str(), stderr);
    if (left > 0) {
        fprintf(stderr, ", about ");
        fputs(duration_text(left).c_str(), stderr);
        fprintf(stderr, " left");
    }
    fprintf(stderr, progress_terminal ? "" : "\n");
    progress_line = progress_terminal ? 1 : 0;
}

// write, not stdio: the termination-signal handler calls it too.
void progress_clear()
{
    if (progress_line && write(STDERR_FILENO, "\r\033[K", 4) < 0) {
    }
    progress_line = 0;
}
