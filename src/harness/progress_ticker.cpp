// The last interval's rate beside a progress line (--interval): a thread of its own wakes just
// after each interval's end, reads the series' shared slots and redraws the line through the
// program's drawing function. It takes a table of open files of its own (as the interval timer
// does), so the timed loops of the process keep the kernel's single-thread shortcuts.
#include "harness/progress.h"

#include "harness/intervals.h"
#include "harness/process.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex lock;
std::condition_variable wake;
bool stopping = false;
bool running = false;
pthread_t ticker;
const interval_set* watched = nullptr;
void (*drawing)(double) = nullptr;

void* run_ticker(void*)
{
    leave_file_table(3);  // it draws on standard error
    unsigned shown = interval_now();
    std::unique_lock<std::mutex> held(lock);
    while (!stopping) {
        // Just past the next interval's end on the series' clock.
        double next = intervals_origin() + static_cast<double>(interval_now() + 1) *
                                               static_cast<double>(interval_ns) * 1e-9;
        double wait_s = next - intervals_clock_now() + 0.005;
        if (wait_s < 0.005) wait_s = 0.005;
        wake.wait_for(held, std::chrono::duration<double>(wait_s), [] { return stopping; });
        if (stopping) break;
        unsigned now = interval_now();
        if (now == shown) continue;
        shown = now;
        double rate = intervals_last_rate(*watched);
        if (rate >= 0) drawing(rate);
    }
    return nullptr;
}

}  // namespace

void progress_ticker_start(const interval_set& set, void (*draw)(double rate))
{
    if (running || interval_ns == 0 || set.series == 0) return;
    watched = &set;
    drawing = draw;
    stopping = false;
    running = start_helper_thread(ticker, run_ticker);
}

void progress_ticker_stop()
{
    if (!running) return;
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    wake.notify_all();
    pthread_join(ticker, nullptr);
    running = false;
}
