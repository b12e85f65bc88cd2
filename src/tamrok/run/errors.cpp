// The small vocabulary every subsystem uses to report a failed call and to end the run.
#include "run/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void report_error(const char* call)
{
    int saved = errno;
    printf("%s: %s\n", call, strerror(saved));
    errno = saved;
}

void fatal(int status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
    exit(status);
}
