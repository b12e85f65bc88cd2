// The small vocabulary every subsystem uses to report a failed call and to end the run.
//
// A message never continues a line of other text: a result row still open, or a message that
// ended without its newline. Standard output is watched for its last byte, so a message that
// would be glued to such text starts on a line of its own.
#include "run/run.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The last byte written to standard output; a newline while nothing has been written.
std::atomic<char> last_output_byte{'\n'};
bool output_watched = false;

#if defined(__GLIBC__)
ssize_t write_watched(void*, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t written = write(STDOUT_FILENO, data + done, size - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<size_t>(written);
    }
    if (done > 0)
        last_output_byte.store(data[done - 1], std::memory_order_relaxed);
    return done > 0 || size == 0 ? static_cast<ssize_t>(done) : -1;
}
#endif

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
    errno = saved;
}

void fatal(int status, const char* format, ...)
{
    start_message_line(format);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
    exit(status);
}
