// The small vocabulary every subsystem uses to report a failed call and to end the run.
// Messages that precede a call's report keep errno, so the report names the failure met.
//
// A message never continues a line of other text: a result row still open, or a message that
// ended without its newline. Standard output is watched for its last byte, so a message that
// would be glued to such text starts on a line of its own.
//
// The established messages go to standard output; the lines of tamrok's own go to standard
// error (print_own_line, fatal_own).
#include "run/run.h"

#include "run/exit_status.h"
#include "run/settings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Set by any thread that lost output the user asked for; read once, at the end.
std::atomic<bool> output_lost{false};

// The last byte written to standard output; a newline while nothing has been written.
std::atomic<char> last_output_byte{'\n'};
bool output_watched = false;

// Own lines waiting for standard output's open line to end (print_own_line_after_output_line).
// One writer (the run's main thread); whoever writes the newline takes them.
char held_lines[2048];
std::atomic<size_t> held_length{0};

void write_held_lines();

#if defined(__GLIBC__)
// All of data to fd, around the progress line. A short count tells the C library the stream
// failed, as a failed write would.
ssize_t write_around_progress(int fd, const char* data, size_t size)
{
    int saved = errno;
    bool hidden = progress_hide_for_write(fd);
    size_t done = 0;
    while (done < size) {
        ssize_t written = write(fd, data + done, size - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<size_t>(written);
    }
    if (hidden)
        progress_redraw_after_write();
    if (done == size)
        errno = saved;
    return done > 0 || size == 0 ? static_cast<ssize_t>(done) : -1;
}

ssize_t write_watched(void*, const char* data, size_t size)
{
    ssize_t done = write_around_progress(STDOUT_FILENO, data, size);
    if (done > 0) {
        last_output_byte.store(data[done - 1], std::memory_order_relaxed);
        if (data[done - 1] == '\n')
            write_held_lines();
    }
    return done;
}

ssize_t write_error_stream(void*, const char* data, size_t size)
{
    return write_around_progress(STDERR_FILENO, data, size);
}
#endif

// Registered before any signal handler is installed and never changed while one may run.
std::vector<cleanup_step> cleanup_steps;
std::vector<final_step> final_steps;
message_keeper keep_message = nullptr;

// The message as printed, for its keeper (the results file); errno is the caller's to keep.
void note_printed_message(const char* format, va_list args)
{
    if (keep_message == nullptr)
        return;
    char text[600];
    va_list copy;
    va_copy(copy, args);
    vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    keep_message(text, false);
}

// Straight to the descriptor: this may run inside standard output's own write.
void write_held_lines()
{
    size_t length = held_length.exchange(0);
    if (length > 0)
        write_around_progress(STDERR_FILENO, held_lines, length);
}

bool output_shares_error_stream()
{
    struct stat out, err;
    return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
           out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void print_own(const char* format, va_list args)
{
    int saved = errno;
    if (output_shares_error_stream())
        start_message_line(format);
    vfprintf(stderr, format, args);
    errno = saved;
}

void print_failure(const char* call, const char* format, va_list args)
{
    int saved = errno;
    start_message_line(format);
    note_printed_message(format, args);
    vprintf(format, args);
    errno = saved;
    if (call != nullptr)
        report_error(call);
}

}  // namespace

void watch_standard_output()
{
#if defined(__GLIBC__)
    cookie_io_functions_t io = {nullptr, write_watched, nullptr, nullptr};
    FILE* watched = fopencookie(nullptr, "w", io);
    if (watched == nullptr)
        return;
    setvbuf(watched, nullptr, _IONBF, 0);
    stdout = watched;
    output_watched = true;
    cookie_io_functions_t error_io = {nullptr, write_error_stream, nullptr, nullptr};
    FILE* errors = fopencookie(nullptr, "w", error_io);
    if (errors == nullptr)
        return;
    setvbuf(errors, nullptr, _IONBF, 0);
    stderr = errors;
#endif
}

void start_message_line(const char* text)
{
    if (output_watched && text[0] != '\n' &&
        last_output_byte.load(std::memory_order_relaxed) != '\n')
        putchar('\n');
}

void report_error(const char* call)
{
    int saved = errno;
    start_message_line(call);
    printf("%s: %s\n", call, strerror(saved));
    if (keep_message != nullptr) {
        char text[300];
        snprintf(text, sizeof text, "%s: %s", call, strerror(saved));
        keep_message(text, true);
    }
    errno = saved;
}

void print_keeping_errno(const char* format, ...)
{
    int saved = errno;
    start_message_line(format);
    va_list args;
    va_start(args, format);
    note_printed_message(format, args);
    vprintf(format, args);
    va_end(args);
    errno = saved;
}

void fatal(int status, const char* format, ...)
{
    start_message_line(format);
    va_list args;
    va_start(args, format);
    note_printed_message(format, args);
    vprintf(format, args);
    va_end(args);
    end_process(status);
}

void fail_call(int status, const char* call, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_failure(call, format, args);
    va_end(args);
    end_process(status);
}

void fail_run(int status, const char* call, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_failure(call, format, args);
    va_end(args);
    end_failed_run(status);
}

void fail_call_interrupted(const char* call, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_failure(call, format, args);
    va_end(args);
    end_failed_run(EXIT_IO_FAILED);
}

void end_run_after(const char* call)
{
    report_error(call);
    end_failed_run(EXIT_IO_FAILED);
}

void note_output_lost()
{
    output_lost.store(true, std::memory_order_relaxed);
}

void add_cleanup_step(cleanup_step step)
{
    cleanup_steps.push_back(step);
}

void add_final_step(final_step step)
{
    final_steps.push_back(step);
}

void take_cleanup_steps(const run_ending& how)
{
    for (cleanup_step step : cleanup_steps)
        step(how);
}

void keep_messages_with(message_keeper keeper)
{
    keep_message = keeper;
}

void forget_end_steps()
{
    cleanup_steps.clear();
    final_steps.clear();
    keep_message = nullptr;
}

bool in_whole_run()
{
    return getpid() == static_cast<pid_t>(myid);
}

int take_final_steps(int status)
{
    for (final_step step : final_steps)
        status = step(status);
    return status;
}

// exit() on a worker thread would run the exit-time destructors and handlers while the other
// threads still use what they tear down; there the streams are flushed and the process ends
// with the same status at once. A worker process is its own main thread and exits as usual.
void end_process(int status)
{
    if (held_length.load() > 0) {
        start_message_line("");
        write_held_lines();
    }
    status = take_final_steps(status);
    if (gettid() != getpid()) {
        fflush(nullptr);
        _exit(status);
    }
    fflush(stdout);
    exit(status);
}

int status_after_output_checks(int status)
{
    // Output is unbuffered, so an error seen by any printf of the run is already recorded.
    fflush(stdout);
    if (ferror(stdout)) {
        fprintf(stderr, "tamrok: the results could not be written to standard output\n");
        clearerr(stdout);
        note_output_lost();
    }
    if (status == EXIT_OK && output_lost.load(std::memory_order_relaxed))
        return EXIT_OUTPUT_LOST;
    return status;
}

void print_own_line_after_output_line(const char* text)
{
    size_t length = strlen(text);
    size_t held = held_length.load();
    bool line_open = output_watched && last_output_byte.load(std::memory_order_relaxed) != '\n';
    if (!line_open || !output_shares_error_stream() || held + length > sizeof held_lines) {
        fputs(text, stderr);
        return;
    }
    memcpy(held_lines + held, text, length);
    held_length.store(held + length);
}

void print_own_line(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_own(format, args);
    va_end(args);
}

void fatal_own(int status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    note_printed_message(format, args);
    print_own(format, args);
    va_end(args);
    end_process(status);
}
