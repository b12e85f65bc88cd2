// The io_uring engine's ring and its request loop (only the engine's own files include this).
//
// One ring per process or worker thread, made on first use and kept: its request buffers (one
// area, registered once as buffer 0, a page-aligned slot per request in flight) grow when a pass
// needs more and are never freed while the ring lives. A pass's file is registered (with
// --fixed-files) and set to O_DIRECT (with -I) before its clock starts, and its registration is
// dropped when its loop ends, so the ring never keeps a closed test file open.
//
// The loop prepares requests in the pass's order (k = 0, 1, ...), up to iodepth at a time,
// submits each as the next is readied (the last with the wait) and reaps what has completed;
// nothing in it allocates or formats.
// A request that completes with -EAGAIN or -EINTR is submitted again, as the call path retries
// an interrupted call. A failed or short transfer stops the submissions; once the requests in
// flight are in, the failure of the lowest position is reported, as the call path would have
// met it first.
#pragma once

#include <liburing.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "engine/engine.h"
#include "timing/timing.h"

// One request in flight.
struct uring_request {
    long long index = 0;   // position in the pass
    long long record = 0;  // record number (what a read is checked as)
    long long offset = 0;  // bytes
    long long length = 0;  // bytes
    double submitted = 0;  // latency clock at submission (--latency)
    double before = 0;     // time_so_far at submission (-Q)
    int retries = 0;
};

struct uring_session {
    io_uring ring{};
    bool ready = false;
    pid_t owner = 0;       // the process that made it: a forked child makes its own
    unsigned depth = 0;
    char* area = nullptr;  // registered as buffer 0
    size_t area_bytes = 0;
    bool files_registered = false;
    int fd = -1;           // the pass's file; with --fixed-files its slot 0
    long long slot_bytes = 0;
    unsigned slots = 0;    // requests in flight at most in this pass
    uring_request* requests = nullptr;
    unsigned* free_slots = nullptr;
    void release();
    ~uring_session() { release(); }
};

// The calling thread's ring, ready for a pass of records of record_bytes on fd (at most records
// of them in flight). Ends the run when the ring, its buffers or the file cannot be had.
uring_session& uring_for_pass(int fd, long long record_bytes, long long records);
// The ring a worker readied before its start line (engine_prepare_worker).
uring_session& uring_current();
// The pass is over: the file's registration goes (the descriptor stays the pass's).
void uring_end_pass(uring_session& s);
// The descriptor a freeze under -c reopened takes the old one's place.
void uring_replace_file(uring_session& s, int fd);

inline char* uring_buffer(const uring_session& s, unsigned slot)
{
    return s.area + static_cast<size_t>(slot) * static_cast<size_t>(s.slot_bytes);
}

enum class uring_outcome { counted, stop, failed };

// Runs the pass: prepare(k, request, buffer) readies request k (its offset, record and length,
// the buffer's fill) and returns false to stop before it; complete(request, buffer, result)
// takes a completion; fail(request, buffer, result) reports the first failure and never returns.
// A prepare may first let every request in flight complete (drain), as a writer's freeze does.
class uring_loop {
public:
    uring_loop(uring_session& s, bool write) : s_(s), write_(write)
    {
        free_count_ = s.slots;
        for (unsigned k = 0; k < s.slots; k++)
            s.free_slots[k] = s.slots - 1 - k;  // slot 0 first
    }

    template <typename Prepare, typename Complete, typename Fail>
    void run(long long total, Prepare&& prepare, Complete&& complete, Fail&& fail)
    {
        long long next = 0;
        while (true) {
            bool queued = false;
            while (!stopped_ && next < total && free_count_ > 0) {
                // Each request goes to the device as soon as the next is being readied (the
                // batch's last goes with the wait): a device fed one request at a time keeps
                // its queue full, where a batch would drain it and refill it all at once.
                if (queued)
                    submit_now();
                unsigned slot = free_slots()[--free_count_];
                uring_request& r = s_.requests[slot];
                r = uring_request{};
                r.index = next;
                if (!prepare(next, r, uring_buffer(s_, slot))) {
                    free_count_++;
                    stopped_ = true;
                    break;
                }
                queue(slot);
                queued = true;
                next++;
            }
            if (in_flight_ == 0)
                break;
            wait_and_reap(complete);
        }
        if (failed_slot_ >= 0) {
            uring_request& r = s_.requests[failed_slot_];
            fail(r, uring_buffer(s_, static_cast<unsigned>(failed_slot_)), failed_result_);
        }
    }

    // Lets every request in flight complete (their completions taken as usual).
    template <typename Complete>
    void drain(Complete&& complete)
    {
        while (in_flight_ > 0)
            wait_and_reap(complete);
    }

private:
    unsigned* free_slots() { return s_.free_slots; }
    void queue(unsigned slot);
    void submit_now();
    int wait();

    template <typename Complete>
    void wait_and_reap(Complete& complete)
    {
        int error = wait();
        if (error != 0) {
            errno = -error;
            end_run_after_ring("io_uring_enter");
        }
        unsigned head;
        unsigned seen = 0;
        io_uring_cqe* cqe;
        io_uring_for_each_cqe(&s_.ring, head, cqe)
        {
            seen++;
            unsigned slot = static_cast<unsigned>(cqe->user_data);
            int result = cqe->res;
            uring_request& r = s_.requests[slot];
            if (engine_completion_filter != nullptr)
                result = engine_completion_filter(r.index, result);
            if ((result == -EAGAIN || result == -EINTR) && r.retries < MAX_RETRIES) {
                r.retries++;
                in_flight_--;
                queue(slot);
                continue;
            }
            in_flight_--;
            uring_outcome outcome =
                failed_slot_ >= 0 ? uring_outcome::stop
                                  : complete(r, uring_buffer(s_, slot), result);
            if (outcome == uring_outcome::failed || (failed_slot_ >= 0 && result != r.length))
                note_failure(slot, result);
            if (outcome != uring_outcome::counted)
                stopped_ = true;
            if (!(failed_slot_ >= 0 && static_cast<unsigned>(failed_slot_) == slot))
                free_slots()[free_count_++] = slot;
        }
        io_uring_cq_advance(&s_.ring, seen);
    }
    void note_failure(unsigned slot, int result)
    {
        if (failed_slot_ >= 0 && s_.requests[failed_slot_].index <= s_.requests[slot].index)
            return;
        if (failed_slot_ >= 0)
            free_slots()[free_count_++] = static_cast<unsigned>(failed_slot_);
        failed_slot_ = static_cast<int>(slot);
        failed_result_ = result;
    }
    [[noreturn]] static void end_run_after_ring(const char* call);

    static constexpr int MAX_RETRIES = 1000;
    uring_session& s_;
    bool write_;
    bool stopped_ = false;
    unsigned in_flight_ = 0;
    unsigned free_count_ = 0;
    int failed_slot_ = -1;
    int failed_result_ = 0;
};

// What a completion's result means for a call path that checks "transfer == length": -1 with
// errno set for a failed request, else the bytes moved.
inline ssize_t call_result(int result)
{
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}
