// The long-lived I/O buffers: plain or shared allocation, alignment to the cache size, and the
// start-up allocation of the record buffer and the deduplicable source buffer. Nothing here is
// ever freed: every block lives as long as the process.
#include "data/buffers.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"

char* buffer = nullptr;
char* mainbuffer = nullptr;
char* buffer1 = nullptr;
thread_local char* dedup_ibuf = nullptr;
char* dedup_temp = nullptr;
char* pbuffer = nullptr;

namespace {

// The record buffers hold the largest record plus room to move their start to a cache-size
// boundary.
long long main_buffer_bytes(long long alignment)
{
    return 2 * alignment + MAX_BUFFER_BYTES;
}

bool write_zeros(int fd, long long length)
{
    static const char zeros[65536] = {};
    while (length > 0) {
        size_t chunk = length < static_cast<long long>(sizeof zeros) ? static_cast<size_t>(length)
                                                                      : sizeof zeros;
        ssize_t written = write(fd, zeros, chunk);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        length -= written;
    }
    return true;
}

// Forked worker processes see the same pages: a file-backed shared mapping of a temporary file
// that is unlinked at once, so nothing is left behind however the run ends.
char* alloc_shared(long long size)
{
    char name[] = "mmap_tmp_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        fatal(EXIT_NO_TMP_FILE, "Unable to create tmp file");
    long long length = ((size + page_size) / page_size) * page_size;
    // A file shorter than the mapping would turn the first touch of the missing pages into a
    // bus error far from here, so a failed fill is a failed segment.
    bool filled = write_zeros(fd, length);
    void* block = filled ? mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE,
                                MAP_SHARED, fd, 0)
                         : MAP_FAILED;
    int saved = errno;
    unlink(name);
    if (block == MAP_FAILED) {
        printf("\nUnable to get memory segment");
        fatal(EXIT_NO_SEGMENT, "Error %d\n", saved);
    }
    return static_cast<char*>(block);
}

}  // namespace

long long l_max(long long a, long long b)
{
    return a > b ? a : b;
}

long long l_min(long long a, long long b)
{
    return a < b ? a : b;
}

char* align_up(char* p, long long alignment)
{
    if (alignment <= 0)
        return p;
    uintptr_t address = reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(alignment);
    address -= address % static_cast<uintptr_t>(alignment);
    return reinterpret_cast<char*>(address);
}

char* alloc_mem(long long size, int shared)
{
    size = l_max(size, page_size);
    bool use_shared = shared != 0 && (distributed || (trflag && !use_thread));
    if (!use_shared)
        return static_cast<char*>(malloc(static_cast<size_t>(size)));
    return alloc_shared(size);
}

void alloc_pbuf()
{
    char* block = alloc_mem(3 * static_cast<long long>(cache_size), 0);
    if (block == nullptr) {
        report_error("Memory allocation failed");
        end_process(EXIT_NO_PURGE_BUFFER);
    }
    pbuffer = align_up(block, cache_size);
}

void alloc_main_buffers()
{
    // Both are sized and aligned with the start-up cache size; a later -S does not move them.
    long long alignment = cache_size;
    auto allocate_aligned = [alignment]() {
        char* block = alloc_mem(main_buffer_bytes(alignment), 0);
        if (block == nullptr) {
            report_error("Memory allocation failed");
            end_process(EXIT_NO_MEMORY);
        }
        return align_up(block, alignment);
    };
    buffer = allocate_aligned();
    mainbuffer = buffer;
    dedup_temp = mainbuffer;
    buffer1 = allocate_aligned();
    dedup_ibuf = buffer1;
    touch_dedup(buffer1, static_cast<int>(MAX_BUFFER_BYTES));
}
