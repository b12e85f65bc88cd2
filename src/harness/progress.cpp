// The repetition context of the progress line and the text of its durations.
#include "harness/progress.h"

#include <cstdio>
#include <time.h>

namespace {

// Widens one repetition's elapsed time and estimate to the whole repeated run, and formats
// durations. The context stored here stays at count 0 until it is set, which leaves times
// unchanged and the label empty.
repetition_progress_context repetition;

}  // namespace

double progress_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void progress_in_repetition(const repetition_progress_context& context)
{
    repetition = context;
}

void repetition_progress(double& elapsed, double& seconds_left)
{
    if (repetition.count == 0)
        return;
    // Later repetitions know what a whole one takes before they have measured anything.
    if (seconds_left < 0 && repetition.repetition_seconds > 0)
        seconds_left =
            repetition.repetition_seconds > elapsed ? repetition.repetition_seconds - elapsed : 0;
    if (seconds_left >= 0) {
        double each = repetition.repetition_seconds > 0 ? repetition.repetition_seconds
                                                        : elapsed + seconds_left;
        // In repetition 2 of 5 with 4 s left, 10 s each and 1 s pauses, this gives 4 + 3 * 11 = 37
        // s.
        seconds_left += (repetition.count - repetition.number) * (each + repetition.pause_seconds);
    }
    // Overwritten last, because the estimate above needs this repetition's own elapsed time.
    elapsed = progress_seconds() - repetition.run_started;
}

std::string repetition_progress_label()
{
    if (repetition.count == 0)
        return "";
    return "repetition " + std::to_string(repetition.number) + " of " +
           std::to_string(repetition.count) + ", ";
}

std::string duration_text(double seconds)
{
    // Rounding before the split lets it carry: 59.6 becomes 60 and prints as 1m00s, not 60s.
    long long s = static_cast<long long>(seconds + 0.5);
    char text[40];
    if (s >= 3600)
        snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s / 60 % 60);
    else if (s >= 60)
        snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
    else
        snprintf(text, sizeof text, "%llds", s);
    return text;
}
