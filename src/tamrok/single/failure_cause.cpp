// The line that says why a single-stream test could not read its file, added after the test's
// own message when the cause can be told from the settings and the file as it stands now.
#include "single/single.h"

#include <cstdio>
#include <sys/stat.h>

#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"

namespace {

// The statuses of a test that found the file missing, short, or not what it wrote.
bool file_failure(int status)
{
    switch (status) {
    case EXIT_FREAD_OPEN: case EXIT_FREAD_READ: case EXIT_FREAD_MISMATCH:
    case EXIT_READ_OPEN: case EXIT_FIRST_PAGE_READ: case EXIT_RECORD_READ: case EXIT_MISMATCH:
    case EXIT_RANDOM_OPEN: case EXIT_RANDOM_SEEK: case EXIT_RANDOM_READ: case EXIT_RANDOM_MISMATCH:
    case EXIT_BACKWARD_OPEN: case EXIT_BACKWARD_SEEK: case EXIT_BACKWARD_READ:
    case EXIT_BACKWARD_MISMATCH: case EXIT_REWRITE_RECORD_OPEN:
    case EXIT_STRIDE_OPEN: case EXIT_STRIDE_READ: case EXIT_STRIDE_MISMATCH:
    case EXIT_STRIDE_WRAP_SEEK: case EXIT_STRIDE_STEP_SEEK: case EXIT_MAP_FAILED:
        return true;
    default:
        return false;
    }
}

}  // namespace

void explain_test_failure(int status)
{
    if (trflag || !file_failure(status))
        return;
    bool telemetry = w_traj_flag || r_traj_flag;
    if (telemetry && kilobytes64 == 0) {
        long long reach = r_traj_flag ? r_traj_fsize : w_traj_fsize;
        print_own_line(
            "tamrok: the telemetry file reaches %lld bytes, under 1 KB: the test file is "
            "0 KB long\n",
            reach);
        return;
    }
    if (numrecs64 <= 0 && !telemetry) {
        print_own_line(
            "tamrok: a file of %lld KB is smaller than its record of %lld bytes: it holds "
            "no whole record\n",
            kilobytes64, reclen);
        return;
    }
    long long expected = numrecs64 * reclen;
    struct stat file;
    bool present = stat(filename, &file) == 0;
    if (present && !S_ISREG(file.st_mode))
        return;  // a device or a pipe: its size tells nothing
    long long size = present ? static_cast<long long>(file.st_size) : 0;
    if (present && size >= expected)
        return;
    bool written_here = !(include_tflag && !include_test[0]) && !no_write;
    if (!written_here && !no_write)
        print_own_line("tamrok: %s was not written by this run: the read tests need the write test "
                       "(-i 0) before them\n",
                       filename);
    else if (!present)
        print_own_line("tamrok: %s is gone: it was removed during the run\n", filename);
    else
        print_own_line("tamrok: %s is %lld bytes, shorter than the %lld bytes the tests %s\n",
                       filename, size, expected,
                       written_here ? "wrote: it was shortened during the run" : "read");
}
