// ketrel's series of intervals (--interval): each kind's calls per interval of the run's clock
// (harness/intervals.h), started over with each force factor and kept with its figures.
#include "ketrel.h"

#include "harness/intervals.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

interval_set kind_intervals;

}  // namespace

void record_interval(const op_stat& s)
{
    if (&s < stats || &s >= stats + kind_count)
        return;
    const interval_series& series = kind_intervals.of[&s - stats];
    if (latency_flag)
        interval_add_timed(series, 1, latency_ns(s.last_time));
    else
        interval_add(series, 1);
}

void begin_kind_intervals()
{
    if (interval_ns == 0)
        return;
    if (kind_intervals.series == 0) {
        intervals_start();
        if (!intervals_prepare(kind_intervals, kind_count, latency_flag != 0)) {
            fprintf(stderr, "ketrel: no memory for the series of --interval: %s\n",
                    strerror(errno));
            interval_ns = 0;
            return;
        }
        intervals_on = true;
    }
    intervals_begin(kind_intervals);
}

nlohmann::ordered_json kind_intervals_document(int kind)
{
    const interval_series& s = kind_intervals.of[kind];
    unsigned from = 0, used = 0;
    interval_used_span(s, interval_span(s, interval_now()), from, used);
    return interval_document(s, from, used, "calls");
}
