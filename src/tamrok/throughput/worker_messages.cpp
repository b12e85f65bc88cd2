// The failure messages of the throughput workers for the results file: a worker (process or
// thread) keeps the last message it printed in its slot, in memory shared with the worker
// processes, which the driver's end of the run reads once the worker has ended; and the end the
// driver made for a worker. The harness asks through the table registered here.
#include "throughput/throughput.h"

#include "harness/writer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>

namespace {

// head: the message is the first line of a failure whose call's error text may follow.
constexpr size_t WORKER_MESSAGE_BYTES = 1000;
struct worker_message {
    char text[WORKER_MESSAGE_BYTES];
    int head;
};

long long ended_worker = -1;  // the slot of the worker the driver ended the run for
std::string ended_worker_line;
worker_message* worker_messages = nullptr;  // MAXSTREAMS slots, shared with worker processes

std::string worker_message_of(long long slot)
{
    if (worker_messages == nullptr || slot < 0 || slot >= MAXSTREAMS)
        return "";
    const worker_message& m = worker_messages[slot];
    return std::string(m.text, strnlen(m.text, sizeof m.text));
}

bool worker_ended_run(std::string& reason, std::string& message)
{
    if (ended_worker < 0)
        return false;
    reason = "a throughput worker ended the run: " + ended_worker_line;
    std::string own = worker_message_of(ended_worker);
    message = own.empty() ? ended_worker_line : own;
    return true;
}

bool keep_worker_message(const char* text, bool head, bool call_error)
{
    long long slot = running_worker_slot();
    if (slot < 0 || slot >= MAXSTREAMS || worker_messages == nullptr)
        return false;
    worker_message& m = worker_messages[slot];
    std::string kept(m.text, strnlen(m.text, sizeof m.text));
    bool kept_is_head = m.head != 0;
    results_keep_message(kept, kept_is_head, text, head, call_error);
    snprintf(m.text, sizeof m.text, "%s", kept.c_str());
    m.head = kept_is_head;
    return true;
}

std::string running_worker_message()
{
    long long slot = running_worker_slot();
    return ended_worker < 0 && slot >= 0 ? worker_message_of(slot) : "";
}

void share_messages()
{
    // Shared with the worker processes forked after this; threads see it anyway.
    void* region = worker_messages
                       ? MAP_FAILED
                       : mmap(nullptr, MAXSTREAMS * sizeof(worker_message), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (region != MAP_FAILED)
        worker_messages = static_cast<worker_message*>(region);
}

void forget_messages(bool repetition_child)
{
    ended_worker = -1;
    ended_worker_line.clear();
    if (worker_messages != nullptr)
        memset(worker_messages, 0, MAXSTREAMS * sizeof(worker_message));
    // The workers' messages of a repetition go to a region of its own, never into one that the
    // parent and the earlier repetitions share.
    if (repetition_child && worker_messages != nullptr) {
        munmap(worker_messages, MAXSTREAMS * sizeof(worker_message));
        worker_messages = nullptr;
    }
}

const results_workers throughput_workers = {
    .ended_run = worker_ended_run,
    .keep_message = keep_worker_message,
    .running_message = running_worker_message,
    .armed = share_messages,
    .start_over = forget_messages,
};
// In force from the start of the process.
[[maybe_unused]] const bool registered = (results_register_workers(throughput_workers), true);

}  // namespace

void results_worker_ended(long long slot, const char* how)
{
    if (!results_owner())
        return;
    ended_worker = slot;
    ended_worker_line = trimmed_message(how);
}
