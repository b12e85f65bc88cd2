// The deadline thread: it waits on a condition variable until the deadline, so disarming it
// early wakes it at once instead of after its sleep. Everything here is plain data without
// destructors: a process may exit (a failure inside a pass) while the thread sleeps, and a
// process forked while one sleeps starts without it.
#include "harness/deadline_timer.h"

#include "harness/process.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

pthread_mutex_t deadline_lock;
pthread_cond_t deadline_wakeup;
pthread_t deadline_thread;
bool deadline_active = false;  // a thread to join
pid_t deadline_owner = 0;      // the process that started it
bool deadline_cancelled = false;
bool deadline_fired = false;
timespec deadline_at{};
void (*deadline_call)() = nullptr;

void* sleep_until_deadline(void*)
{
    leave_file_table(0);  // what it calls only raises a flag
    pthread_mutex_lock(&deadline_lock);
    int waited = 0;
    while (!deadline_cancelled && waited != ETIMEDOUT)
        waited = pthread_cond_timedwait(&deadline_wakeup, &deadline_lock, &deadline_at);
    bool fire = !deadline_cancelled;
    if (fire) deadline_fired = true;
    pthread_mutex_unlock(&deadline_lock);
    if (fire) deadline_call();
    return nullptr;
}

// Fresh synchronisation objects for this process, waiting on the monotonic clock.
void make_deadline_objects()
{
    pthread_mutex_init(&deadline_lock, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&deadline_wakeup, &attributes);
    pthread_condattr_destroy(&attributes);
}

}  // namespace

void deadline_arm(double seconds, void (*on_deadline)())
{
    deadline_disarm();
    make_deadline_objects();
    clock_gettime(CLOCK_MONOTONIC, &deadline_at);
    long long nanoseconds = static_cast<long long>(seconds * 1e9);
    deadline_at.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    deadline_at.tv_nsec += static_cast<long>(nanoseconds % 1000000000);
    if (deadline_at.tv_nsec >= 1000000000) {
        deadline_at.tv_sec++;
        deadline_at.tv_nsec -= 1000000000;
    }
    deadline_cancelled = false;
    deadline_fired = false;
    deadline_call = on_deadline;
    deadline_owner = getpid();
    deadline_active = start_helper_thread(deadline_thread, sleep_until_deadline);
}

bool deadline_disarm()
{
    if (!deadline_active) return false;
    deadline_active = false;
    // Forked while it slept: the thread is the parent's alone.
    if (deadline_owner != getpid()) return false;
    pthread_mutex_lock(&deadline_lock);
    deadline_cancelled = true;
    pthread_cond_broadcast(&deadline_wakeup);
    pthread_mutex_unlock(&deadline_lock);
    pthread_join(deadline_thread, nullptr);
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
