// ketrel's progress on standard error while the passes run: the force factor and pass about to
// run, how far, the elapsed time and an estimate of what remains. Never on standard output.
#include "ketrel.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

int progress_flag = 0;

namespace {
int progress_state = -1; // -1 undecided, 0 off, 1 on
bool progress_terminal = false;
bool progress_line = false;
double progress_started = 0;
} // namespace

void progress_show(long long done, long long total, int factor, const char *pass) {
    if (progress_state < 0) {
        // A terminal that standard output shares shows the rows as they come: no progress
        // line there unless asked for, since it would run into the rows.
        progress_terminal = isatty(STDERR_FILENO) != 0;
        struct stat out{}, err{};
        bool shared = progress_terminal && fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
                      out.st_dev == err.st_dev && out.st_ino == err.st_ino;
        progress_state = progress_flag || (progress_terminal && !shared);
        progress_started = time_now();
    }
    if (progress_state != 1)
        return;
    double elapsed = time_now() - progress_started;
    fprintf(stderr, "%sketrel: force factor %d, %s (%lld of %lld), elapsed %.0fs", progress_terminal ? "\r\033[K" : "",
            factor, pass, done + 1, total, elapsed);
    if (done > 0 && total > done)
        fprintf(stderr, ", about %.0fs left", elapsed / static_cast<double>(done) * static_cast<double>(total - done));
    fprintf(stderr, progress_terminal ? "" : "\n");
    progress_line = progress_terminal;
}

void progress_clear() {
    if (progress_line)
        fprintf(stderr, "\r\033[K");
    progress_line = false;
}
