// The small vocabulary every subsystem uses to report a failed call and to end the run.
#include "run/run.h"

#include "report/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void report_error(const char* call)
{
    int saved = errno;
    printf("%s: %s\n", call, strerror(saved));
    char text[300];
    snprintf(text, sizeof text, "%s: %s", call, strerror(saved));
    results_note_message(text);
    errno = saved;
}

void fatal(int status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char text[600];
    va_list copy;
    va_copy(copy, args);
    vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    results_note_message(text);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
    exit(status);
}
