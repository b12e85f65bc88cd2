// The clock of the interval series and the series' memory: the timer thread, the shared word it
// advances, and the sets of series the timed loops add to.
#include "harness/intervals.h"

#include "harness/process.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// Divides a run into equal intervals and gives workers slots to count in. intervals_start fixes
// the origin, puts the interval number in shared memory and starts the thread that advances it; it
// has to come before the fork, because a worker reaches that word through the pointer it inherits.
// intervals_prepare then maps the series, intervals_begin restarts them for a pass, and the span,
// merge and rate functions read the slots back. A slot's index is the run's interval number less
// the series' first.
long long interval_ns = 0;

namespace {

std::atomic<unsigned> before_start{0};
// Written before the timer thread is started and only read after that, so the thread needs no lock
// for it.
timespec origin{};
bool started = false;

long long ns_of(const timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

timespec timespec_of(long long ns)
{
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Sleeps to the next interval's absolute start; after a late wake (a stopped process, a busy
// machine) the number is the interval the clock is in, not one more than before.
void* run_timer(void*)
{
    leave_file_table(0);
    long long start = ns_of(origin);
    for (unsigned long long next = 1;; next++) {
        // Deadlines are counted from the origin, not from the last wake, so small delays do not
        // add up over a run.
        timespec deadline = timespec_of(start + static_cast<long long>(next) * interval_ns);
        // clock_nanosleep returns its error instead of setting errno; as the deadline is absolute,
        // an interrupted sleep is simply repeated.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long in = static_cast<unsigned long long>((ns_of(now) - start) / interval_ns);
        // With 1 s intervals, a wake at 5.3 s for deadline 2 gives in = 5: the number jumps to 5
        // and the next deadline is 6 s.
        if (in > next) next = in;
        interval_clock->store(static_cast<unsigned>(next), std::memory_order_relaxed);
    }
    return nullptr;
}

unsigned long series_bytes(bool with_latency)
{
    unsigned long bytes = INTERVAL_CAPACITY * sizeof(interval_counts);
    if (with_latency) bytes += INTERVAL_LATENCY_CAPACITY * sizeof(latency_histogram);
    return bytes;
}

// Zeroes the slots a series may have written since its last start.
void clear_used(interval_series& s, unsigned now)
{
    // Measured from the old first, so this must run before first is moved. Clearing only this span
    // leaves the pages of unused slots untouched.
    unsigned used = interval_span(s, now);
    memset(s.counts, 0, used * sizeof(interval_counts));
    // The histogram array is the shorter one: 5000 used slots mean 5000 counts but 4096 histograms
    // to clear.
    if (s.latency != nullptr)
        memset(s.latency, 0, std::min(used, INTERVAL_LATENCY_CAPACITY) * sizeof(latency_histogram));
}

// Nothing ended in the interval: no record counted, no operation timed (a worker's records
// behind the stone wall are timed, not counted).
bool idle(const interval_series& s, unsigned k)
{
    if (s.counts[k].records != 0) return false;
    return s.latency == nullptr || k >= INTERVAL_LATENCY_CAPACITY || s.latency[k].total == 0;
}

}  // namespace

// Points at a word that stays 0, so interval_now works before intervals_start and also when its
// mapping fails.
std::atomic<unsigned>* interval_clock = &before_start;

bool interval_operand(const char* text, long long& ns)
{
    // strtod by itself would also take leading blanks, a sign, "inf" and "nan".
    if (!((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return false;
    char* end = nullptr;
    double value = strtod(text, &end);
    if (end == text || !std::isfinite(value)) return false;
    double scale = 1e9;
    if (strcmp(end, "ms") == 0)
        scale = 1e6;
    else if (strcmp(end, "s") != 0 && *end != '\0')
        return false;
    double wanted = value * scale;
    // Half a nanosecond of slack keeps a value at a bound from being refused for a floating-point
    // error; llround then brings it back to the bound.
    if (wanted < static_cast<double>(INTERVAL_MIN_NS) - 0.5 ||
        wanted > static_cast<double>(INTERVAL_MAX_NS) + 0.5)
        return false;
    ns = std::llround(wanted);
    return true;
}

void intervals_start()
{
    if (started || interval_ns <= 0) return;
    void* word = mmap(nullptr, sizeof(std::atomic<unsigned>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // started is still false here, so a later call tries again.
    if (word == MAP_FAILED) return;
    interval_clock = new (word) std::atomic<unsigned>(0);
    // The origin must be set before the thread starts, as run_timer reads it first to work out its
    // deadlines.
    clock_gettime(CLOCK_MONOTONIC, &origin);
    started = true;
    pthread_t timer;
    if (start_helper_thread(timer, run_timer)) pthread_detach(timer);
}

double intervals_origin()
{
    return static_cast<double>(ns_of(origin)) * 1e-9;
}

double intervals_clock_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(ns_of(now)) * 1e-9;
}

bool intervals_prepare(interval_set& set, int series, bool with_latency)
{
    unsigned long header = static_cast<unsigned long>(series) * sizeof(interval_series);
    // Rounds up to a whole 4096-byte page (96 becomes 4096, 4104 becomes 8192), so the slot arrays
    // after the header start on a page of their own.
    header = (header + 4095) & ~4095UL;
    unsigned long bytes = header + static_cast<unsigned long>(series) * series_bytes(with_latency);
    // Reserved, not committed: a series touches only the pages of the intervals it counts in.
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) return false;
    set.series = series;
    set.with_latency = with_latency;
    set.region = region;
    set.region_bytes = bytes;
    set.of = static_cast<interval_series*>(region);
    char* next = static_cast<char*>(region) + header;
    for (int k = 0; k < series; k++) {
        // Only the small descriptor is constructed; the counts and histograms rely on anonymous
        // memory starting as zeros.
        interval_series& s = *new (&set.of[k]) interval_series;
        s.counts = reinterpret_cast<interval_counts*>(next);
        next += INTERVAL_CAPACITY * sizeof(interval_counts);
        if (with_latency) {
            s.latency = reinterpret_cast<latency_histogram*>(next);
            next += INTERVAL_LATENCY_CAPACITY * sizeof(latency_histogram);
        }
        s.first = interval_now();
    }
    return true;
}

void intervals_release(interval_set& set)
{
    if (set.region != nullptr) munmap(set.region, set.region_bytes);
    // The descriptors lay in the unmapped region too; the reset drops the pointers to them and
    // makes a second release harmless.
    set = interval_set{};
}

void intervals_begin(interval_set& set)
{
    // One reading serves the whole set, so its series share the same first even if the clock moves
    // on during the loop.
    unsigned now = interval_now();
    for (int k = 0; k < set.series; k++) {
        clear_used(set.of[k], now);
        set.of[k].first = now;
    }
}

unsigned interval_span(const interval_series& s, unsigned last)
{
    // Both ends count: first 5 and last 7 give 3 slots.
    unsigned count = last - s.first + 1;
    return count < INTERVAL_CAPACITY ? count : INTERVAL_CAPACITY;
}

void interval_used_span(const interval_series& s, unsigned count, unsigned& from, unsigned& used)
{
    // Trims idle slots at both ends and keeps those in between: records in slots 2 and 4 of 6 give
    // from 2 and used 3. If the whole span is idle, the result is slot 0 with used 1.
    from = 0;
    while (from < count && idle(s, from)) from++;
    unsigned end = count;
    while (end > from && idle(s, end - 1)) end--;
    used = end > from ? end - from : (count > 0 ? 1 : 0);
    if (end == from) from = 0;
}

void intervals_merge(interval_series& into, const interval_series& from, unsigned count)
{
    for (unsigned k = 0; k < count && k < INTERVAL_CAPACITY; k++) {
        into.counts[k].amount += from.counts[k].amount;
        into.counts[k].records += from.counts[k].records;
        if (into.latency != nullptr && from.latency != nullptr && k < INTERVAL_LATENCY_CAPACITY)
            latency_merge(into.latency[k], from.latency[k]);
    }
}

double intervals_last_rate(const interval_set& set)
{
    if (set.series == 0) return -1;
    unsigned now = interval_now();
    const interval_series& s0 = set.of[0];
    if (now == s0.first) return -1;
    // The slot before the current one, which is still filling: first 5 and now 7 give slot 1,
    // interval 6. Series 0 sets the slot for the whole set, which needs them to share a first.
    unsigned slot = now - 1 - s0.first;
    if (slot >= INTERVAL_CAPACITY) return -1;
    unsigned long long amount = 0;
    // Workers may be adding at this moment; the atomic load pairs with the relaxed stores of
    // interval_count.
    for (int k = 0; k < set.series; k++)
        amount += std::atomic_ref<unsigned long long>(set.of[k].counts[slot].amount)
                      .load(std::memory_order_relaxed);
    return static_cast<double>(amount) / (static_cast<double>(interval_ns) * 1e-9);
}
