// The small vocabulary every subsystem uses to report a failed call and to end the run.
// Messages that precede a call's report keep errno, so the report names the failure met.
#include "run/run.h"

#include "run/exit_status.h"
#include "run/settings.h"
#include "single/single.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Set by any thread that lost output the user asked for; read once, at the end.
std::atomic<bool> output_lost{false};

void print_failure(const char* call, const char* format, va_list args)
{
    int saved = errno;
    vprintf(format, args);
    errno = saved;
    if (call != nullptr)
        report_error(call);
}

}  // namespace

void report_error(const char* call)
{
    int saved = errno;
    printf("%s: %s\n", call, strerror(saved));
    errno = saved;
}

void print_keeping_errno(const char* format, ...)
{
    int saved = errno;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    errno = saved;
}

void fatal(int status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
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

// exit() on a worker thread would run the exit-time destructors and handlers while the other
// threads still use what they tear down; there the streams are flushed and the process ends
// with the same status at once. A worker process is its own main thread and exits as usual.
void end_process(int status)
{
    bool whole_run = getpid() == static_cast<pid_t>(myid);
    if (whole_run && test_files_in_use) {
        explain_test_failure(status);
        remove_test_files();
    }
    if (whole_run)
        status = status_after_output_checks(status);
    if (gettid() != getpid()) {
        fflush(nullptr);
        _exit(status);
    }
    fflush(stdout);
    exit(status);
}

int status_after_output_checks(int status)
{
    if (close_latency_logs() != 0)
        note_output_lost();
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
