// File access helpers shared by the single-stream tests and the throughput workers: advisory
// locks, mapped files, read-ahead disturbance, the open flags of the writing tests, the
// unbuffered write-through layer of -+U and the asynchronous entry points this build refuses.
// Helpers called inside a timed pass (locks, fill_area, disrupt) never allocate.
#include "single/single.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "report/report.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"

int hand = -1;

namespace {

constexpr long long SCRATCH_PAGE = 4096;  // page_size is fixed at this value

int lock_range(int fd, int op, int read_lock, long long offset, long long size)
{
    struct flock lock{};
    lock.l_type = static_cast<short>(op == 0 ? F_UNLCK : (read_lock ? F_RDLCK : F_WRLCK));
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = size;
    lock.l_pid = getpid();
    int result;
    do {
        result = fcntl(fd, F_SETLKW, &lock);
    } while (result == -1 && errno == EINTR);
    return result;
}

// The area disruptw reads into: it must hold a whole record and be aligned for O_DIRECT. It is
// grown only by reserve_disrupt_area, before a timed pass or a worker's start line (under the
// lock, since worker threads reserve at the same time); disruptw inside the pass only loads it.
std::mutex disrupt_area_lock;
std::atomic<char*> disrupt_area{nullptr};
std::atomic<long long> disrupt_area_bytes{0};

// Reads at offset 0 and at page_size, then returns to where the caller was. Only the seeks
// matter to the read-ahead, so the results are not looked at.
void disturb_read_ahead(int fd, char* scratch, long long amount)
{
    off_t noted = lseek(fd, 0, SEEK_CUR);
    lseek(fd, 0, SEEK_SET);
    ssize_t ignored = read(fd, scratch, static_cast<size_t>(amount));
    lseek(fd, page_size, SEEK_SET);
    ignored = read(fd, scratch, static_cast<size_t>(amount));
    (void)ignored;
    lseek(fd, noted, SEEK_SET);
}

}  // namespace

int mylockf(int fd, int op, int read_lock)
{
    return lock_range(fd, op, read_lock, 0, 0);
}

int mylockr(int fd, int op, int read_lock, long long offset, long long size)
{
    return lock_range(fd, op, read_lock, offset, size);
}

char* initfile(int fd, long long filebytes, int flag, int prot)
{
    if (flag) {
        // A store into a page the file system cannot back raises SIGBUS, without a word: the
        // blocks are reserved first, so a full file system is told as such. Where nothing can
        // be reserved (a file system without the call, a file that is not a regular file),
        // the file stays sparse as it always was.
        int reserved = posix_fallocate(fd, 0, static_cast<off_t>(filebytes));
        if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL && reserved != ENOSYS &&
            reserved != ENODEV && reserved != ESPIPE) {
            // Both lines are tamrok's own (the established "Unable to write file" is the
            // extending write's), so the call's report goes with its explanation. The result
            // row the test has begun is still ended on standard output.
            char report[200];
            snprintf(report, sizeof report, "posix_fallocate: %s", strerror(reserved));
            start_message_line(report);
            print_own_line("Unable to reserve %lld bytes for the mapped file\n", filebytes);
            print_own_line("%s\n", report);
            results_note_call_error(report);
            end_process(EXIT_EXTEND_FAILED);
        }
        // One record written at the end gives the file its full length, so every page of the
        // mapping is backed by the file.
        std::vector<char> scratch(static_cast<size_t>(2 * reclen), 0);
        uintptr_t start = reinterpret_cast<uintptr_t>(scratch.data());
        uintptr_t misalignment = start % static_cast<uintptr_t>(reclen);
        char* record = scratch.data() + (misalignment ? reclen - misalignment : 0);
        lseek(fd, filebytes - reclen, SEEK_SET);
        ssize_t written;
        do {
            written = write(fd, record, static_cast<size_t>(reclen));
        } while (written == -1 && errno == EINTR);
        if (written <= 0) fatal(EXIT_EXTEND_FAILED, "Unable to write file");
        lseek(fd, 0, SEEK_SET);
    }
    int sharing = (prot & PROT_WRITE) ? MAP_SHARED : MAP_PRIVATE;
    void* area = mmap(nullptr, static_cast<size_t>(filebytes), prot, sharing, fd, 0);
    if (area == MAP_FAILED)
        fatal(EXIT_MAP_FAILED, "\nMapping failed, errno %d Flags = %x\n", errno, sharing);
    return static_cast<char*>(area);
}

void mmap_end(char* buf, long long size)
{
    if (munmap(buf, static_cast<size_t>(size)) != 0)
        printf("munmap buffer %lx, size %lld failed.\n", reinterpret_cast<unsigned long>(buf), size);
}

void fill_area(const char* src, char* dest, long long length)
{
    memcpy(dest, src, static_cast<size_t>(length));
}

void disrupt(int fd)
{
    // One per thread: worker threads of -K disturb their files at the same time.
    alignas(SCRATCH_PAGE) thread_local char scratch[2 * SCRATCH_PAGE];
    disturb_read_ahead(fd, scratch, direct_flag ? SCRATCH_PAGE : 1);
}

void reserve_disrupt_area(long long record_bytes)
{
    std::lock_guard<std::mutex> guard(disrupt_area_lock);
    if (record_bytes <= disrupt_area_bytes.load()) return;
    void* area = nullptr;
    if (posix_memalign(&area, SCRATCH_PAGE, static_cast<size_t>(record_bytes)) != 0) return;
    free(disrupt_area.exchange(static_cast<char*>(area)));
    disrupt_area_bytes.store(record_bytes);
}

void disruptw(int handle)
{
    char* scratch = disrupt_area.load(std::memory_order_acquire);
    if (scratch != nullptr && disrupt_area_bytes.load(std::memory_order_acquire) >= reclen)
        disturb_read_ahead(handle, scratch, reclen);
}

int write_open_flags()
{
    int flags = O_RDWR;
    if (oflag) flags |= O_SYNC;
    if (odsync) flags |= O_DSYNC;
    return flags;
}

int unbuffered_open(const char* name, int create)
{
    int flags = O_RDWR | O_DIRECT | O_SYNC;
    if (create) flags |= O_CREAT;
    int fd;
    do {
        fd = open_test_file(name, flags, 0640);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1 && errno == EINVAL) {
        int saved = errno;
        results_note("direct_io_refused",
                     "the file system of '%s' refused direct I/O (O_DIRECT): -+U cannot run here",
                     name);
        errno = saved;
    }
    return fd;
}

namespace {

[[noreturn]] void no_async(int status)
{
    fatal(status, "Your system does not support async I/O");
}

}  // namespace

void async_init() { no_async(EXIT_ASYNC_INIT); }
void async_read() { no_async(EXIT_ASYNC_READ); }
void async_write() { no_async(EXIT_ASYNC_WRITE); }
void async_read_no_copy() { no_async(EXIT_ASYNC_INIT); }
void async_write_no_copy() { no_async(EXIT_ASYNC_WRITE_NO_COPY); }
void async_release() { no_async(EXIT_ASYNC_RELEASE); }
