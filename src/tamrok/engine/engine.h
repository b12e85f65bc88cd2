// The I/O engines: how a pass moves its records. The default engine is the passes' own loop of
// read and write calls, one at a time (nothing here runs then). --engine io_uring hands the
// records of the write, rewrite, read, reread and random passes (single-stream and throughput
// workers) to an io_uring ring that keeps up to iodepth requests in flight: the same offsets,
// submitted in the same order, the same fills, checks, counts, rate rules and failures.
//
// A pass meets the engine at one seam: when engine_in_use(), it calls the engine's record loop
// for its kind instead of its own, handing over what only it knows (its file, its -Q log, its
// failure reports); everything before and after the record loop stays the pass's own.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include <nlohmann/json_fwd.hpp>

struct mt64_state;

// ---- Settings (long options, read before the letter options) ----
constexpr int ENGINE_CALLS = 0;     // the passes' own read and write calls
constexpr int ENGINE_IO_URING = 1;  // --engine io_uring
constexpr int MAX_IODEPTH = 1024;
// Bytes of request buffers one ring may hold: iodepth x the largest record, or the largest file
// when that is smaller (no pass has more records in flight than its file holds).
constexpr long long MAX_ENGINE_BUFFER_BYTES = 1LL << 30;
extern int engine_kind;               // ENGINE_CALLS unless --engine io_uring
extern int iodepth;                   // --iodepth: requests in flight (1..1024; 1 when not given)
extern signed char iodepth_given;     // --iodepth was on the command line
extern signed char sqpoll_flag;       // --sqpoll: a kernel thread polls the submission queue
extern signed char fixed_files_flag;  // --fixed-files: the test file is registered with the ring
extern signed char direct_option;     // -I was given (it takes effect with the engine only)

inline bool engine_in_use()
{
    return engine_kind == ENGINE_IO_URING;
}
// The direct I/O of -I: with the engine the test file's requests bypass the page cache
// (O_DIRECT); without it -I keeps having no effect.
bool engine_direct();

// ---- Options, checks and the results file (engine_options.cpp) ----
// --engine NAME and --iodepth N; a bad operand ends the run with EXIT_LONG_OPTION.
void engine_operand(const char* name);
void iodepth_operand(const char* text);
// After the long options: a note for each engine option that has no effect without the engine.
void settle_engine_options();
// Before any test: refuses what the engine cannot run (EXIT_ENGINE_COMBINATION), a build
// without the engine (EXIT_ENGINE_NOT_BUILT) and a kernel or sandbox that forbids io_uring or
// the asked-for ring options (EXIT_ENGINE_REFUSED), each with one line on standard error.
void check_engine();
// The keys the results file gives a figure of a run with the engine: "engine", "iodepth" and
// "engine_options" (null for a figure the engine did not move); nothing without the engine.
void engine_figure_keys(nlohmann::ordered_json& figure, bool moved_by_engine);
void engine_settings_keys(nlohmann::ordered_json& settings);
// Which figures the engine moves: single-stream tests by their report column, throughput
// phases by name.
bool engine_moves_column(int column);
bool engine_moves_phase(const char* phase);

// ---- The engine itself (uring_*.cpp; no_uring.cpp in a build without liburing) ----
// Sets up a ring as the run asks for (depth, --sqpoll, --fixed-files) and takes it down again.
// Returns 0, or the negative error of the call that failed, naming it in *call.
int engine_probe(const char** call);

// What a single-stream record loop leaves: the timed span's start, the compute delays to leave
// out of it, and what it moved.
struct engine_done {
    double start = 0;
    double compute_total = 0;
    long long ops = 0;
    long long bytes = 0;
};
// The failure reports of a pass, called with the failed record's position in the pass (its
// index, or for the random passes its offset), its buffer, and what its transfer returned (-1
// with errno set for a failed one): the call path's own messages and statuses. Never return.
using write_failure = void (*)(long long block, int fd, ssize_t result);
using read_failure = void (*)(long long block, const char* buf, ssize_t result);
using random_failure = void (*)(long long offset, ssize_t result);

// The records of the single-stream write and rewrite passes, sequential from offset 0; log is
// the pass's -Q log (null without -Q). The clock starts inside, once the ring is ready.
engine_done engine_write_records(int fd, long long records, long long record_bytes, FILE* log,
                                 write_failure failed);
// The read and reread passes: each record checked against the pattern as it completes (a
// mismatch ends the run with mismatch_status); -K disturbs the read-ahead every 100 records.
engine_done engine_read_records(int fd, long long records, long long record_bytes, FILE* log,
                                read_failure failed, int mismatch_status);
// The random read (write false) and write passes over order (null: the fallback draws). The
// clock starts inside; what the pass leaves out of it (compute delays) is returned.
engine_done engine_random_records(bool write, int fd, const long long* order, long long records,
                                  long long record_bytes, random_failure failed,
                                  int mismatch_status);

// ---- Throughput workers ----
// A worker readies its ring before the start line (its file descriptor, its record length);
// the ring stays with the worker's process or thread until it ends.
void engine_prepare_worker(int fd, long long record_bytes);

// A worker's counts as the record loop leaves them (frozen: a writer's result was stored at
// the first sight of the stop byte).
struct engine_counts {
    long long kilos = 0;
    long long completed = 0;
    double compute_total = 0;
    bool frozen = false;
};
// A callable taken by reference without allocating: the pass's own steps the engine calls.
template <typename Signature>
class engine_step;
template <typename R, typename... A>
class engine_step<R(A...)> {
public:
    template <typename F>
    explicit engine_step(F& f)
        : object_(&f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(a...); })
    {
    }
    R operator()(A... a) const { return call_(object_, a...); }

private:
    void* object_;
    R (*call_)(void*, A...);
};

// The orders of the reader family.
enum class engine_order { sequential, backward, stride };
// A reader's record loop: records in order, each checked as it completes (a mismatch ends the
// worker through mismatch), until all are read or the stop byte goes up. short_read reports a
// short read without the stop byte: called with the record's index and never returns.
struct engine_reader {
    int fd;
    long long slot;
    engine_order order;
    long long first_offset;  // backward: the last record's offset
    bool unbuffered_disrupt; // -K disturbs through the unbuffered descriptor (disruptw)
    FILE* latency_log;
    bool verify_by_index;    // check record i as record i (else as offset / record length)
    engine_step<void(long long)>* short_read;
    engine_step<void()>* mismatch;
};
engine_counts engine_reader_records(const engine_reader& r, float compute_delay);
// The random reader: order (null: the generator's fallback draws).
engine_counts engine_random_reader_records(long long slot, const long long* order,
                                           mt64_state& generator, FILE* latency_log,
                                           engine_step<void(long long)>& short_read,
                                           engine_step<void()>& mismatch, float compute_delay);
// The writers. The initial and random writers write every record and freeze their counts at
// the first sight of the stop byte (freeze(completed, kilos, reopen) stores the result and
// returns the file's descriptor, which a freeze under -c reopens when reopen is set); the
// rewriter stops at once. write_error reports a failed or short write (record index, result)
// and never returns.
struct engine_writer {
    int fd;
    long long slot;
    const long long* order;  // random writer: the visiting order (null: fallback draws)
    bool random;
    bool rewrite;            // stops at the stop byte instead of freezing
    bool fills;              // the buffer is filled per record (diagnostic or dedup data)
    const char* buffer;      // the worker's own buffer, as its loop would write it
    FILE* latency_log;
    engine_step<int(long long, long long, bool)>* freeze;
    engine_step<void(long long, long long)>* write_error;
};
engine_counts engine_writer_records(const engine_writer& w, float compute_delay);

// ---- Test seams (null in every run) ----
// Turns a request's completion result into another before the engine looks at it (index: the
// request's position in its pass); tests reach the -EAGAIN and short-completion paths through
// it.
extern int (*engine_completion_filter)(long long index, int result);
// Sees every request as it is submitted (not again when it is submitted once more): the order
// of the offsets.
extern void (*engine_submission_trace)(long long index, long long offset);
