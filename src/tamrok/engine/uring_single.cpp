// The single-stream record loops of the io_uring engine: the write and rewrite passes, the read
// and reread passes, and the random read and write passes. Each does per record what the
// pass's own loop does (fill, compute delay, purge, the pattern check, the -Q line, the
// latency histogram), with up to iodepth records in flight, and ends a failed pass through
// the pass's own failure report.
#include "engine/engine.h"

#include <cstdlib>
#include <cstring>

#include "data/buffers.h"
#include "engine/uring_ring.h"
#include "run/run.h"
#include "run/settings.h"
#include "run/time_limit.h"
#include "single/single.h"
#include "timing/timing.h"

namespace {

// Every request buffer starts as the pass's one buffer (what it holds beyond the pattern
// words included), so the engine writes the very bytes the calls would.
void copy_pass_buffer(const uring_session& s, long long record_bytes)
{
    // Covers just the slots uring_for_pass set for this pass, so it has to run after that call and
    // before anything is queued. mainbuffer must hold at least record_bytes.
    for (unsigned slot = 0; slot < s.slots; slot++)
        memcpy(uring_buffer(s, slot), mainbuffer, static_cast<size_t>(record_bytes));
}

// The fill the pass gives its buffer when its clock has started.
void fill_request_buffers(const uring_session& s, long long record_bytes)
{
    if (!(verify || dedup || dedup_interior))
        return;
    // Each slot gets the fill of record 0; passes that need a different fill per record redo it as
    // they prepare each request.
    for (unsigned slot = 0; slot < s.slots; slot++)
        fill_buffer(uring_buffer(s, slot), record_bytes, pattern, sverify, 0);
}

// A completed request of a single-stream pass, counted: its latency and -Q line, its amount.
inline void count_request(engine_done& done, FILE* log, const uring_request& r)
{
    // Callers have already checked that the result equals r.length, so the length stands for the
    // bytes really moved.
    latency_end(r.submitted, r.length);
    // r.before dates from the first submission, so the time logged includes any retries.
    if (log != nullptr)
        latency_log_record(log, r.offset, r.before, time_so_far(), r.length);
    done.ops++;
    done.bytes += r.length;
}

}  // namespace

// Sets up the ring and buffers, then starts the clock and lets uring_loop call the three lambdas:
// prepare a record, take its completion, report the first failure. The loop returns only when
// nothing is in flight, so the totals include every request it submitted.
engine_done engine_write_records(int fd, long long records, long long record_bytes, FILE* log,
                                 write_failure failed)
{
    uring_session& s = uring_for_pass(fd, record_bytes, records);
    copy_pass_buffer(s, record_bytes);
    // Without a fill per record, the copied contents serve every request, since a write leaves its
    // buffer unchanged.
    const bool fill_per_record = diag_v || dedup;
    const bool computing = compute_flag != 0;
    const bool purging = purge != 0;
    // A null q_log switches off all the -Q steps of the pass, even if the caller handed over a
    // log.
    FILE* const q_log = Q_flag ? log : nullptr;
    latency_ticks ticks{};
    engine_done done;
    // Its free list is built from s.slots, so it must come after uring_for_pass.
    uring_loop loop(s, true);

    done.start = time_so_far();
    if (q_log != nullptr)
        latency_log_start(ticks);
    loop.run(
        records,
        [&](long long i, uring_request& r, char* buf) {
            // Stops new submissions only; requests already in flight still complete and are
            // counted.
            if (pass_time_up())
                return false;
            r.record = i;
            r.offset = i * record_bytes;
            r.length = record_bytes;
            // The slot was taken from the free list, so no request in flight is using this buffer.
            if (fill_per_record)
                fill_buffer(buf, record_bytes, pattern, sverify, i);
            // The batch's previous request has been submitted by now, so the delay does not hold
            // it back.
            if (computing)
                done.compute_total += do_compute(compute_time);
            if (purging)
                purgeit(buf, record_bytes);
            return true;
        },
        [&](const uring_request& r, char*, int result) {
            // Catches errors and short transfers alike, such as 1024 bytes of 4096. The loop has
            // already retried -EAGAIN and -EINTR up to its limit.
            if (result != r.length)
                return uring_outcome::failed;
            count_request(done, q_log, r);
            return uring_outcome::counted;
        },
        [&](const uring_request& r, char*, int result) {
            // The registration goes first because failed does not come back, and because
            // call_result then sets errno last: a result of -28 becomes -1 with errno 28.
            uring_end_pass(s);
            failed(r.index, fd, call_result(result));
        });
    uring_end_pass(s);
    // Counts completed records, which may be fewer than the pass holds when time ran out.
    w_traj_ops_completed = done.ops;
    w_traj_bytes_completed = done.bytes;
    if (q_log != nullptr)
        latency_log_summary(q_log, ticks, done.start);
    return done;
}

// Works like the write pass, but the buffers need no starting contents, because each is checked
// only after a full record has been read into it.
engine_done engine_read_records(int fd, long long records, long long record_bytes, FILE* log,
                                read_failure failed, int mismatch_status)
{
    uring_session& s = uring_for_pass(fd, record_bytes, records);
    const bool disrupting = disrupt_flag != 0;
    const bool computing = compute_flag != 0;
    const bool purging = purge != 0;
    const char level = sverify;
    const unsigned long long pattern_word = pattern;
    FILE* const q_log = Q_flag ? log : nullptr;
    latency_ticks ticks{};
    engine_done done;
    uring_loop loop(s, false);

    done.start = time_so_far();
    if (q_log != nullptr)
        latency_log_start(ticks);
    loop.run(
        records,
        [&](long long i, uring_request& r, char* buf) {
            if (pass_time_up())
                return false;
            // Acts before records 0, 100, 200 and so on, inside the timed part of the pass.
            if (disrupting && i % 100 == 0) {
                if (unbuffered)
                    disruptw(fd);
                else
                    disrupt(fd);
            }
            if (computing)
                done.compute_total += do_compute(compute_time);
            // Done before the request is queued, while the kernel is not yet filling this buffer.
            if (purging)
                purgeit(buf, record_bytes);
            r.record = i;
            r.offset = i * record_bytes;
            r.length = record_bytes;
            return true;
        },
        [&](const uring_request& r, char* buf, int result) {
            if (result != r.length)
                return uring_outcome::failed;
            // Checked against the record number kept in the request, since completions can arrive
            // in a different order from submissions.
            if (verify_buffer(buf, r.length, r.record, r.length, pattern_word, level) != 0) {
                // Flushed first so that buffered output is written before the process ends.
                fflush(stdout);
                end_process(mismatch_status);
            }
            count_request(done, q_log, r);
            return uring_outcome::counted;
        },
        [&](const uring_request& r, char* buf, int result) {
            uring_end_pass(s);
            // The loop keeps a failed request's slot off the free list, so buf still holds what
            // that read left there.
            failed(r.index, buf, call_result(result));
        });
    uring_end_pass(s);
    r_traj_ops_completed = done.ops;
    r_traj_bytes_completed = done.bytes;
    if (q_log != nullptr)
        latency_log_summary(q_log, ticks, done.start);
    return done;
}

// Takes its records from order, or draws them when order is null. Its failure report gets a byte
// offset where the sequential passes give a record index.
engine_done engine_random_records(bool write, int fd, const long long* order, long long records,
                                  long long record_bytes, random_failure failed,
                                  int mismatch_status)
{
    uring_session& s = uring_for_pass(fd, record_bytes, records);
    if (write)
        copy_pass_buffer(s, record_bytes);
    const bool refill_per_record = write && (diag_v || dedup);
    engine_done done;
    uring_loop loop(s, write);

    done.start = time_so_far();
    // The random write pass times the fill of its buffers together with its writes.
    if (write)
        fill_request_buffers(s, record_bytes);
    loop.run(
        records,
        [&](long long k, uring_request& r, char* buf) {
            if (pass_time_up())
                return false;
            if (compute_flag)
                done.compute_total += do_compute(compute_time);
            long long record;
            // order needs an entry for every k below records. Records are chosen at preparation,
            // so completion order does not affect the sequence.
            if (order != nullptr)
                record = order[k];
            else if (!write)
                record = random_fallback_read_record(process_mt64, records);
            else
                record = random_fallback_write_record(rand, records);
            offset64 = record * record_bytes;
            if (purge)
                purgeit(buf, record_bytes);
            // Filled by record number, not by k, so the contents follow the place in the file.
            if (refill_per_record)
                fill_buffer(buf, record_bytes, pattern, sverify, record);
            r.record = record;
            r.offset = offset64;
            r.length = record_bytes;
            return true;
        },
        [&](const uring_request& r, char* buf, int result) {
            if (result != r.length)
                return uring_outcome::failed;
            // Taken before the pattern check, so checking time stays out of this request's
            // latency.
            latency_end(r.submitted, r.length);
            if (!write &&
                verify_buffer(buf, r.length, r.record, r.length, pattern, sverify) != 0)
                end_process(mismatch_status);
            done.ops++;
            done.bytes += r.length;
            return uring_outcome::counted;
        },
        [&](const uring_request& r, char*, int result) {
            uring_end_pass(s);
            // Later preparations may have moved offset64 on, so it is set back to the failed
            // request's offset before the report.
            offset64 = r.offset;
            failed(r.offset, call_result(result));
        });
    uring_end_pass(s);
    return done;
}
