// The small vocabulary every subsystem uses to report a failed call and to end the run.
// Messages that precede a call's report keep errno, so the report names the failure met.
#include "run/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// exit() on a worker thread would run the exit-time destructors and handlers while the other
// threads still use what they tear down; there the streams are flushed and the process ends
// with the same status at once. A worker process is its own main thread and exits as usual.
[[noreturn]] void end_process(int status)
{
    if (gettid() != getpid()) {
        fflush(nullptr);
        _exit(status);
    }
    fflush(stdout);
    exit(status);
}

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

void fail_call_interrupted(const char* call, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_failure(call, format, args);
    va_end(args);
    signal_handler(0);
}

void end_run_after(const char* call)
{
    report_error(call);
    signal_handler(0);
}
