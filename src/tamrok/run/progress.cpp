// Progress on standard error while a sweep cell or a throughput phase runs: shown when standard
// error is a terminal that standard output does not share (there the rows themselves show the
// progress, and a progress line would run into a half-printed row), or always with --progress;
// never on standard output. On a terminal the line is rewritten in place and cleared before the
// run prints again and at the end; elsewhere each update is a line of its own. Updates come
// between passes only, never inside a timed interval.
#include "run/run.h"

#include "run/settings.h"
#include "timing/timing.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int showing = -1;  // -1: not decided yet; 0: off; 1: on
bool terminal = false;
// Cleared by whichever thread prints a line of its own while the line stands.
std::atomic<bool> line_open{false};
double started = 0;

bool same_file(int a, int b)
{
    struct stat sa{}, sb{};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool decide()
{
    if (showing < 0) {
        terminal = isatty(STDERR_FILENO) != 0;
        bool shared = terminal && same_file(STDOUT_FILENO, STDERR_FILENO);
        showing = progress_flag || (terminal && !shared && !silent);
        started = time_so_far();
    }
    return showing == 1 && getpid() == myid;
}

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

void progress_show(long long done, long long total, const char* format, ...)
{
    if (!decide()) return;
    double elapsed = time_so_far() - started;
    fprintf(stderr, terminal ? "\r\033[Ktamrok: " : "tamrok: ");
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, " (%lld of %lld), elapsed ", done + 1, total);
    print_seconds(elapsed);
    if (done > 0 && total > done) {
        fprintf(stderr, ", about ");
        print_seconds(elapsed / static_cast<double>(done) * static_cast<double>(total - done));
        fprintf(stderr, " left");
    }
    fprintf(stderr, terminal ? "" : "\n");
    line_open = terminal;
}

void progress_clear()
{
    if (line_open.exchange(false) && getpid() == myid) fprintf(stderr, "\r\033[K");
}
