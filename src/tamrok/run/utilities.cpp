// Small utilities of the run used across the program: the test-file check made before every
// removal, the date text of the worker logs, the saved command line and the timer warning.
#include "run/run.h"

#include "run/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int check_filename(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    struct stat status;
    if (stat(path, &status) != 0)
        return 0;
    // S_ISREG, not a test of the single 0100000 bit: a socket's mode has that bit as well,
    // and a socket at the test-file path is not ours to remove.
    return S_ISREG(status.st_mode) ? 1 : 0;
}

FILE* open_regular_input(const char* path, bool* not_regular)
{
    *not_regular = false;
    struct stat status;
    if (stat(path, &status) != 0)
        return nullptr;
    if (!S_ISREG(status.st_mode)) {
        *not_regular = true;  // not even opened: opening some devices has effects of its own
        return nullptr;
    }
    // O_NONBLOCK: the name may have become a FIFO since the stat.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        *not_regular = true;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* stream = fdopen(fd, "r");
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

void get_date(char* buf)
{
    time_t now = time(nullptr);
    if (ctime_r(&now, buf) == nullptr)
        buf[0] = '\0';
}

void record_command_line(int argc, char** argv)
{
    constexpr size_t capacity = COMMAND_LINE_BYTES - 1;
    size_t used = 0;
    command_line[0] = '\0';
    if (!silent)
        printf("\tCommand line used:");
    for (int i = 0; i < argc; i++) {
        if (!silent)
            printf(" %s", argv[i]);
        size_t length = strlen(argv[i]);
        if (used + length + 1 > capacity) {
            printf("Command line too long to save completely.\n");
            break;
        }
        memcpy(command_line + used, argv[i], length);
        used += length;
        command_line[used++] = ' ';
        command_line[used] = '\0';
    }
    if (!silent)
        printf("\n");
}

void report_poor_resolution()
{
    printf("Timer resolution is poor. Some small transfers may have \n");
    printf("reported inaccurate results. Sizes %ld Kbytes and below.\n", static_cast<long>(rec_prob / 1024));
}
