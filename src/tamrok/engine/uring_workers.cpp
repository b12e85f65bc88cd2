// The throughput workers' record loops of the io_uring engine: the reader family (sequential,
// backward, stride), the random reader, and the writers (initial, rewrite, random). They keep
// the workers' stone-wall rules with records in flight: a reader stops submitting when the stop
// byte goes up and does not count what completes after it; the initial and random writers
// freeze their counts at the first sight of it (once the records in flight are in) and write on
// to the end of the file; the rewriter stops.
#include "engine/engine.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "data/buffers.h"
#include "engine/uring_ring.h"
#include "run/settings.h"
#include "single/single.h"
#include "throughput/throughput.h"
#include "throughput/phase_limit.h"
#include "timing/timing.h"

namespace {

// A reader's completed record: its latency, the check, the count (taken off again when the
// stop byte is up), the -Q line. A short read after the stop only ends the loop.
template <typename Mismatch>
inline uring_outcome reader_completed(const uring_request& r, char* buf, int result, long long slot,
                                      FILE* log, engine_counts& counts, Mismatch&& mismatch)
{
    worker_latency_end(slot, r.submitted, r.length);
    if (result != r.length)
        return stop_raised() ? uring_outcome::stop : uring_outcome::failed;
    if (verify && verify_buffer(buf, r.length, r.record, r.length, pattern, sverify))
        mismatch();
    counts.completed++;
    counts.kilos += r.length / 1024;
    if (stop_raised())
        counts.kilos -= r.length / 1024;
    if (log != nullptr)
        log_latency(log, r.offset, r.before, r.length);
    return uring_outcome::counted;
}

// The rest of a record written short after the stop byte went up, written with one call: the
// file must still be whole, the later phases read all of it.
long long write_rest(int fd, const char* buf, long long offset, long long length, long long done)
{
    long long moved = done > 0 ? done : 0;
    ssize_t again;
    do {
        again = pwrite(fd, buf + moved, static_cast<size_t>(length - moved), offset + moved);
    } while (again == -1 && errno == EINTR);
    return again == length - moved ? length : again;
}

}  // namespace

engine_counts engine_reader_records(const engine_reader& r, float compute_delay)
{
    uring_session& s = uring_current();
    const long long length = shared_reclen();
    const long long records = shared_numrecs64();
    FILE* const log = Q_flag ? r.latency_log : nullptr;
    engine_counts counts;
    long long offset = r.first_offset;
    long long wraps = 0;
    uring_loop loop(s, false);
    auto mismatch = [&] { (*r.mismatch)(); };
    loop.run(
        records,
        [&](long long i, uring_request& q, char* buf) {
            if (disrupt_flag && i % 100 == 0) {
                if (r.unbuffered_disrupt)
                    disruptw(r.fd);
                else
                    disrupt(r.fd);
            }
            if (compute_flag)
                counts.compute_total += do_compute(compute_delay);
            if (stop_raised())
                return false;
            if (purge)
                purgeit(buf, length);
            if (r.order == engine_order::sequential)
                offset = i * length;
            q.offset = offset;
            q.record = r.verify_by_index ? i : offset / length;
            q.length = length;
            if (r.order == engine_order::backward)
                offset -= length;
            else if (r.order == engine_order::stride)
                offset = stride_next_record(offset / length, wraps, records, stride) * length;
            return true;
        },
        [&](const uring_request& q, char* buf, int result) {
            return reader_completed(q, buf, result, r.slot, log, counts, mismatch);
        },
        [&](const uring_request& q, char*, int result) {
            uring_end_pass(s);
            call_result(result);
            (*r.short_read)(q.index);
        });
    uring_end_pass(s);
    return counts;
}

engine_counts engine_random_reader_records(long long slot, const long long* order,
                                           mt64_state& generator, FILE* latency_log,
                                           engine_step<void(long long)>& short_read,
                                           engine_step<void()>& mismatch, float compute_delay)
{
    uring_session& s = uring_current();
    const long long length = reclen;
    const long long records = numrecs64;
    FILE* const log = Q_flag ? latency_log : nullptr;
    engine_counts counts;
    uring_loop loop(s, false);
    auto check_failed = [&] { mismatch(); };
    loop.run(
        records,
        [&](long long i, uring_request& q, char* buf) {
            if (compute_flag)
                counts.compute_total += do_compute(compute_delay);
            if (stop_raised())
                return false;
            if (purge)
                purgeit(buf, length);
            long long record =
                order != nullptr ? order[i] : random_fallback_read_record(generator, records);
            q.record = record;
            q.offset = record * length;
            q.length = length;
            return true;
        },
        [&](const uring_request& q, char* buf, int result) {
            return reader_completed(q, buf, result, slot, log, counts, check_failed);
        },
        [&](const uring_request& q, char*, int result) {
            uring_end_pass(s);
            call_result(result);
            short_read(q.offset);
        });
    uring_end_pass(s);
    return counts;
}

engine_counts engine_writer_records(const engine_writer& w, float compute_delay)
{
    uring_session& s = uring_current();
    const long long length = w.random ? reclen : shared_reclen();
    const long long records = w.random ? numrecs64 : shared_numrecs64();
    FILE* const log = Q_flag ? w.latency_log : nullptr;
    int fd = w.fd;
    engine_counts counts;
    uring_loop loop(s, true);
    // Every request buffer starts as the worker's own buffer, so the bytes written are its.
    for (unsigned slot = 0; slot < s.slots; slot++)
        memcpy(uring_buffer(s, slot), w.buffer, static_cast<size_t>(length));

    auto freeze = [&](bool reopen) {
        int now = (*w.freeze)(counts.completed, counts.kilos, reopen);
        counts.frozen = true;
        if (now != fd) {
            fd = now;
            uring_replace_file(s, fd);
        }
    };
    auto complete = [&](const uring_request& q, char* buf, int result) {
        worker_latency_end(w.slot, q.submitted, q.length);
        if (result != q.length) {
            if (w.rewrite)
                return stop_raised() ? uring_outcome::stop : uring_outcome::failed;
            if (!(stop_raised() && !counts.frozen))
                return uring_outcome::failed;
            freeze(false);
            long long again = write_rest(fd, buf, q.offset, q.length, result);
            if (again != q.length)
                (*w.write_error)(q.index, again);
        }
        if (log != nullptr)
            log_latency(log, q.offset, q.before, q.length);
        counts.completed++;
        counts.kilos += q.length / 1024;
        if (stop_raised())
            counts.kilos -= q.length / 1024;
        return uring_outcome::counted;
    };
    loop.run(
        records,
        [&](long long i, uring_request& q, char* buf) {
            long long record = i;
            if (w.random)
                record = w.order != nullptr ? w.order[i]
                                            : random_fallback_write_record(thread_rand, records);
            if (w.fills)
                fill_buffer(buf, length, pattern, sverify, record);
            if (compute_flag)
                counts.compute_total += do_compute(compute_delay);
            if (w.rewrite) {
                if (stop_raised())
                    return false;
            } else if (stop_raised()) {
                if (!counts.frozen) {
                    // The counts of what is written so far: the records in flight come in first.
                    loop.drain(complete);
                    freeze(true);
                }
                if (phase_time_up())
                    return false;
            }
            if (purge)
                purgeit(buf, length);
            q.record = record;
            q.offset = record * length;
            q.length = length;
            return true;
        },
        complete,
        [&](const uring_request& q, char*, int result) {
            uring_end_pass(s);
            (*w.write_error)(q.index, call_result(result));
        });
    uring_end_pass(s);
    return counts;
}
