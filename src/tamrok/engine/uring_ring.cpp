// The io_uring engine's ring: made once per process or worker thread as the run asks for it
// (depth, --sqpoll, --fixed-files), its registered request buffers, the pass's file, and the
// two calls of the request loop (queue one request, submit and wait). Also the start-up probe.
#include "engine/uring_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"
#include "timing/timing.h"

namespace {

thread_local uring_session this_ring;

// The ring the run asks for. Without --sqpoll the completions are taken only when the loop
// waits for them (the calling task runs the kernel's completion work then), the cheapest form
// on kernels that have it; older kernels get the plainer forms.
int init_ring(io_uring& ring, unsigned depth)
{
    io_uring_params params{};
    if (sqpoll_flag) {
        params.flags = IORING_SETUP_SQPOLL;
        params.sq_thread_idle = 1000;  // ms the poller spins before it sleeps
        return io_uring_queue_init_params(depth, &ring, &params);
    }
    static const unsigned forms[] = {IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
                                     IORING_SETUP_COOP_TASKRUN, 0};
    int result = -EINVAL;
    for (unsigned flags : forms) {
        params = io_uring_params{};
        params.flags = flags;
        result = io_uring_queue_init_params(depth, &ring, &params);
        if (result != -EINVAL)
            break;
    }
    return result;
}

[[noreturn]] void ring_refused(const char* call, int error)
{
    fatal_own(EXIT_ENGINE_REFUSED, "tamrok: --engine io_uring: %s: %s\n", call, strerror(-error));
}

void make_ring(uring_session& s)
{
    s.depth = static_cast<unsigned>(iodepth);
    int result = init_ring(s.ring, s.depth);
    if (result < 0)
        ring_refused("io_uring_queue_init", result);
    s.ready = true;
    s.owner = getpid();
    io_uring_register_ring_fd(&s.ring);  // saves a descriptor lookup per call where it works
    s.requests = new uring_request[s.depth];
    s.free_slots = new unsigned[s.depth];
}

// An area of at least bytes, page-aligned, registered as buffer 0.
void reserve_buffers(uring_session& s, size_t bytes)
{
    if (bytes <= s.area_bytes)
        return;
    if (s.area != nullptr) {
        io_uring_unregister_buffers(&s.ring);
        munmap(s.area, s.area_bytes);
        s.area = nullptr;
        s.area_bytes = 0;
    }
    void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (area == MAP_FAILED)
        ring_refused("mmap", -errno);
    iovec whole{area, bytes};
    int result = io_uring_register_buffers(&s.ring, &whole, 1);
    if (result < 0) {
        munmap(area, bytes);
        ring_refused("io_uring_register_buffers", result);
    }
    s.area = static_cast<char*>(area);
    s.area_bytes = bytes;
}

void take_file(uring_session& s, int fd)
{
    s.fd = fd;
    if (engine_direct()) {
        int flags = fcntl(fd, F_GETFL);
        if (flags == -1 || fcntl(fd, F_SETFL, flags | O_DIRECT) == -1)
            fatal_own(EXIT_ENGINE_REFUSED,
                      "tamrok: -I with --engine io_uring: the file system of the test file refused "
                      "direct I/O (O_DIRECT): %s\n",
                      strerror(errno));
    }
    if (!fixed_files_flag)
        return;
    int result = s.files_registered ? io_uring_register_files_update(&s.ring, 0, &fd, 1)
                                    : io_uring_register_files(&s.ring, &fd, 1);
    if (result < 0)
        ring_refused(s.files_registered ? "io_uring_register_files_update"
                                        : "io_uring_register_files",
                     result);
    s.files_registered = true;
}

}  // namespace

void uring_session::release()
{
    if (ready)
        io_uring_queue_exit(&ring);
    if (area != nullptr)
        munmap(area, area_bytes);
    delete[] requests;
    delete[] free_slots;
    ring = io_uring{};
    ready = false;
    owner = 0;
    depth = 0;
    area = nullptr;
    area_bytes = 0;
    files_registered = false;
    fd = -1;
    slot_bytes = 0;
    slots = 0;
    requests = nullptr;
    free_slots = nullptr;
}

uring_session& uring_for_pass(int fd, long long record_bytes, long long records)
{
    uring_session& s = this_ring;
    // A ring is its maker's: a forked process (or a run with another depth) makes its own.
    if (s.ready && (s.owner != getpid() || s.depth != static_cast<unsigned>(iodepth)))
        s.release();
    if (!s.ready)
        make_ring(s);
    long long in_flight = records < iodepth ? (records > 0 ? records : 1) : iodepth;
    s.slots = static_cast<unsigned>(in_flight);
    s.slot_bytes = (record_bytes + 4095) / 4096 * 4096;
    reserve_buffers(s, static_cast<size_t>(s.slot_bytes) * s.slots);
    take_file(s, fd);
    return s;
}

uring_session& uring_current()
{
    return this_ring;
}

void uring_end_pass(uring_session& s)
{
    if (!s.files_registered)
        return;
    int none = -1;
    io_uring_register_files_update(&s.ring, 0, &none, 1);
}

void uring_replace_file(uring_session& s, int fd)
{
    take_file(s, fd);
}

void engine_prepare_worker(int fd, long long record_bytes)
{
    uring_for_pass(fd, record_bytes, numrecs64);
}

void uring_loop::queue(unsigned slot)
{
    io_uring_sqe* sqe = io_uring_get_sqe(&s_.ring);
    while (sqe == nullptr) {
        // Only with --sqpoll: the poller has not taken the earlier entries yet.
        io_uring_submit(&s_.ring);
        io_uring_sqring_wait(&s_.ring);
        sqe = io_uring_get_sqe(&s_.ring);
    }
    uring_request& r = s_.requests[slot];
    char* buf = uring_buffer(s_, slot);
    int target = s_.files_registered ? 0 : s_.fd;
    unsigned length = static_cast<unsigned>(r.length);
    auto offset = static_cast<__u64>(r.offset);
    if (write_)
        io_uring_prep_write_fixed(sqe, target, buf, length, offset, 0);
    else
        io_uring_prep_read_fixed(sqe, target, buf, length, offset, 0);
    if (s_.files_registered)
        sqe->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(sqe, slot);
    if (r.retries == 0) {
        if (engine_submission_trace != nullptr)
            engine_submission_trace(r.index, r.offset);
        if (latency_flag)
            r.submitted = latency_clock();
        if (Q_flag)
            r.before = time_so_far();
    }
    in_flight_++;
}

void uring_loop::submit_now()
{
    io_uring_submit(&s_.ring);
}

namespace {

inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// With --sqpoll the kernel thread takes the submissions and completes what the page cache
// serves within microseconds: the loop looks at the completion queue for a while before it
// sleeps in the kernel, whose wake-up would cost more than the request.
constexpr int SQPOLL_SPINS = 4096;

}  // namespace

int uring_loop::wait()
{
    if (sqpoll_flag) {
        io_uring_submit(&s_.ring);
        for (int spin = 0; spin < SQPOLL_SPINS; spin++) {
            if (io_uring_cq_ready(&s_.ring) > 0)
                return 0;
            spin_pause();
        }
    }
    int result;
    do {
        result = io_uring_submit_and_wait(&s_.ring, 1);
    } while (result == -EINTR);
    return result < 0 ? result : 0;
}

void uring_loop::end_run_after_ring(const char* call)
{
    end_run_after(call);
}

int engine_probe(const char** call)
{
    io_uring ring{};
    *call = "io_uring_queue_init";
    int result = init_ring(ring, static_cast<unsigned>(iodepth));
    if (result < 0)
        return result;
    // A page of buffer and, with --fixed-files, a file: what every pass registers.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) {
        iovec one{page, 4096};
        *call = "io_uring_register_buffers";
        result = io_uring_register_buffers(&ring, &one, 1);
        munmap(page, 4096);
    }
    if (result == 0 && fixed_files_flag) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        *call = "io_uring_register_files";
        result = fd < 0 ? -errno : io_uring_register_files(&ring, &fd, 1);
        if (fd >= 0)
            close(fd);
    }
    io_uring_queue_exit(&ring);
    return result;
}
