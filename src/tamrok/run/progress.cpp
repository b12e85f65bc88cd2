// Progress on standard error while a sweep cell or a throughput phase runs: on a terminal, or
// always with --progress; never on standard output. It is drawn once per cell or phase, before
// it starts, and stays until the next one or the end of the run; never inside a timed pass.
//
// Where it stands: with standard error alone on the terminal (standard output in a file) the
// line is rewritten in place. When standard output shares the terminal, a sweep row is printed
// a few columns at a time while its cell runs, so the progress line stands on the line below
// the cursor: the writers of both streams take it away before every write and draw it again
// after, so no row or message ever runs into it or keeps a piece of it. Elsewhere (--progress
// into a file) each update is a line of its own. The remaining time is the caller's estimate (from
// the data the cells or phases move, not from their count); under --repeat the repetitions still
// to come are added, each taking what a finished one took.
#include "run/run.h"

#include "run/settings.h"

#include "harness/intervals.h"
#include "harness/progress.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

enum class place { undecided, off, lines, in_place, below };
place where = place::undecided;
// The line stands on the terminal. Cleared by whichever thread prints while it stands.
std::atomic<bool> line_open{false};
double started = -1;  // the first update of this process (of this repetition)
int columns = 80;
char line[512];  // the text of the line, for the redraw after a write
size_t line_length = 0;
size_t base_length = 0;  // the line without the last interval's rate

// Progress keeps its own clock: time_so_far may be a remote time server's (-+H).
double since_first_update()
{
    if (started < 0)
        started = progress_seconds();
    return progress_seconds() - started;
}

bool same_file(int a, int b)
{
    struct stat sa{}, sb{};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool showing()
{
    if (where == place::undecided) {
        bool terminal = isatty(STDERR_FILENO) != 0;
        if (terminal) {
            winsize size{};
            if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10)
                columns = size.ws_col;
            where = same_file(STDOUT_FILENO, STDERR_FILENO) ? place::below : place::in_place;
        } else {
            where = place::lines;
        }
        if (!progress_flag && (!terminal || silent))
            where = place::off;
        since_first_update();
    }
    return where != place::off && getpid() == myid;
}

// Straight to the descriptor: the progress line never passes through the stream writers that
// take it away.
void put(const char* text, size_t length)
{
    while (length > 0) {
        ssize_t done = write(STDERR_FILENO, text, length);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        text += done;
        length -= static_cast<size_t>(done);
    }
}

void put(const char* text)
{
    put(text, strlen(text));
}

// In place: back to the start of the line, cleared, written. Below: down a line (scrolling at
// the bottom, keeping the column), the cursor saved there, the line written, back to the saved
// place and up to where the output goes on. One write, so a terminal never shows half of it.
void draw()
{
    char text[sizeof line + 16];
    size_t at = 0;
    const char* before = where == place::in_place ? "\r\033[K" : "\033D\0337\r\033[K";
    memcpy(text, before, strlen(before));
    at += strlen(before);
    memcpy(text + at, line, line_length);
    at += line_length;
    if (where == place::below) {
        memcpy(text + at, "\0338\033M", 4);
        at += 4;
    }
    put(text, at);
}

void erase()
{
    if (where == place::in_place)
        put("\r\033[K");
    else
        put("\0337\033D\r\033[K\0338");
}

void append_list(size_t& at, const char* format, va_list args)
{
    int written = vsnprintf(line + at, sizeof line - at, format, args);
    if (written > 0)
        at += static_cast<size_t>(written);
    if (at >= sizeof line)
        at = sizeof line - 1;  // cut: the NUL stands at the end
}

void append(size_t& at, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(size_t& at, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    append_list(at, format, args);
    va_end(args);
}

}  // namespace

void progress_show(long long done, long long total, double seconds_left, const char* format, ...)
{
    if (!showing())
        return;
    double elapsed = since_first_update();
    repetition_progress(elapsed, seconds_left);
    size_t at = 0;
    append(at, "tamrok: %s", repetition_progress_label().c_str());
    va_list args;
    va_start(args, format);
    append_list(at, format, args);
    va_end(args);
    append(at, " (%lld of %lld), elapsed ", done + 1, total);
    append(at, "%s", duration_text(elapsed).c_str());
    if (seconds_left > 0) {
        append(at, ", about ");
        append(at, "%s", duration_text(seconds_left).c_str());
        append(at, " left");
    }
    line_length = base_length = at;
    if (where == place::lines) {
        put(line, line_length);
        put("\n");
        return;
    }
    // A line longer than the terminal would wrap onto the line of the output.
    if (line_length > static_cast<size_t>(columns - 1))
        line_length = static_cast<size_t>(columns - 1);
    draw();
    line_open = true;
}

bool progress_in_terminal()
{
    return showing() && where != place::lines;
}

void progress_show_rate(double bytes_per_s)
{
    if (!progress_in_terminal() || !line_open.load())
        return;
    size_t at = base_length;
    append(at, ", last %gs at %.1f MB/s", static_cast<double>(interval_ns) * 1e-9,
           bytes_per_s / 1048576);
    line_length = at;
    if (line_length > static_cast<size_t>(columns - 1))
        line_length = static_cast<size_t>(columns - 1);
    draw();
}

double progress_left_by_work(double work_done, double work_total)
{
    if (work_done <= 0 || work_total <= work_done)
        return -1;
    return since_first_update() / work_done * (work_total - work_done);
}

void progress_clear()
{
    if (line_open.exchange(false) && getpid() == myid)
        erase();
}

bool progress_hide_for_write(int fd)
{
    // Standard output in a file leaves the line alone; so does a worker process (it never draws).
    if (where != place::below && !(where == place::in_place && fd == STDERR_FILENO))
        return false;
    if (getpid() != myid || !line_open.exchange(false))
        return false;
    erase();
    return true;
}

void progress_redraw_after_write()
{
    if (getpid() != myid || line_open.exchange(true))
        return;
    draw();
}
