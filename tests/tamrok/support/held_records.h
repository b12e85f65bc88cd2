// Fixtures of the tests that hold a pass at a record of their choice: a record lock (-+l makes
// every record of a pass wait for its lock), so that whatever the test waits for (a time limit,
// another worker's end) happens while the pass waits there, on any machine.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace tamrok_test {

// Write-locks [start, start + length) of path (created when missing); the descriptor that holds
// it, or -1.
inline int hold_records(const std::string& path, off_t start, off_t length)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0640);
    if (fd < 0) return -1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits (at most 30 s) until path holds size bytes: the pass waits at the record after them.
inline bool grows_to(const std::string& path, long long size)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (file_size(path) != size) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The pass began before it reached the lock, so a limit's length from now has passed its
// deadline whatever the machine's speed; the margin lets the timer thread run on a loaded one.
inline void outlast_limit(double limit_seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(limit_seconds + 1.0));
}

}  // namespace tamrok_test
