// What the progress lines of both programs share: under --repeat the line names the repetition,
// its elapsed time is the whole run's and its estimate covers the repetitions still to come,
// each taking what a finished one took (or what this one takes, before one has ended); and the
// way a duration is written. The progress keeps CLOCK_MONOTONIC seconds (progress_seconds).
#pragma once

#include <string>

double progress_seconds();

// A repetition as its child's progress sees it; count 0: not a repetition.
struct repetition_progress_context {
    int number = 0;
    int count = 0;
    double run_started = 0;         // progress_seconds when the parent began the first repetition
    double repetition_seconds = 0;  // what a finished repetition took on average; 0 before one
    double pause_seconds = 0;       // between two repetitions
};
// Set by the loop of repeated runs in each child, before the run goes on.
void progress_in_repetition(const repetition_progress_context& context);
// elapsed: this repetition's so far, made the whole run's; seconds_left: the estimate of what
// remains of it (< 0 for none), made the run's. Nothing changes outside a repetition.
void repetition_progress(double& elapsed, double& seconds_left);
// "repetition 2 of 5, " in a repetition, else "".
std::string repetition_progress_label();

// "1h02m", "3m05s", "12s": seconds rounded to the second.
std::string duration_text(double seconds);

// ---- The last interval's rate beside the line (--interval) ----
// While a pass or phase runs, a thread of its own calls draw(rate) once at the end of every
// interval, rate being the last whole interval's amount per second across set (read from its
// shared slots only). The caller leaves the progress line alone from start until stop, which
// joins the thread; draw runs outside every timed loop. Nothing happens without a series.
struct interval_set;
void progress_ticker_start(const interval_set& set, void (*draw)(double rate));
void progress_ticker_stop();
