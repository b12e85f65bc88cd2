// The compute delay, which busy-waits the way application computation would use the processor,
// and the short sleep of the start barriers.
#include "timing/timing.h"

#include <sys/select.h>

float do_compute(float seconds)
{
    if (seconds == 0.0f)
        return 0.0f;
    double start = time_so_far();
    double spent = 0;
    do {
        spent = time_so_far() - start;
    } while (spent < seconds);
    return static_cast<float>(spent);
}

void Poll(long long n)
{
    if (n < 0)
        n = 0;
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(n / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(n % 1000000);
    select(0, nullptr, nullptr, nullptr, &timeout);
}
