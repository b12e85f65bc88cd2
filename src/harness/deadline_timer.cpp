// The deadline thread: it waits on a condition variable until the deadline, so disarming it
// early wakes it at once instead of after its sleep.
#include "harness/deadline_timer.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

std::mutex deadline_lock;
std::condition_variable deadline_wakeup;
bool deadline_cancelled = false;
bool deadline_fired = false;
std::thread deadline_thread;

void sleep_until_deadline(std::chrono::steady_clock::time_point deadline, void (*on_deadline)())
{
    std::unique_lock<std::mutex> held(deadline_lock);
    if (deadline_wakeup.wait_until(held, deadline, [] { return deadline_cancelled; })) return;
    deadline_fired = true;
    held.unlock();
    on_deadline();
}

}  // namespace

void deadline_arm(double seconds, void (*on_deadline)())
{
    deadline_disarm();
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
    deadline_cancelled = false;
    deadline_fired = false;
    deadline_thread = std::thread(sleep_until_deadline, deadline, on_deadline);
}

bool deadline_disarm()
{
    if (!deadline_thread.joinable()) return false;
    {
        std::lock_guard<std::mutex> held(deadline_lock);
        deadline_cancelled = true;
    }
    deadline_wakeup.notify_all();
    deadline_thread.join();
    std::lock_guard<std::mutex> held(deadline_lock);
    return deadline_fired;
}

bool seconds_operand(const char* text, double highest, double* seconds)
{
    bool digit = false, point = false;
    for (const char* c = text; *c != '\0'; c++) {
        if (*c >= '0' && *c <= '9')
            digit = true;
        else if (*c == '.' && !point)
            point = true;
        else
            return false;
    }
    if (!digit) return false;
    double value = strtod(text, nullptr);
    if (!(value > 0) || value > highest) return false;
    *seconds = value;
    return true;
}
