// The engine's settings, the operands of its long options (their rows are tamrok's table,
// run/long_options.cpp), start-up checks and results-file keys: everything about --engine that a
// build without liburing still has, so that there the options are read and refused with their
// own status.
#include "engine/engine.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"

#include "harness/long_options.h"

// Carries --engine and its companions from operand text to a checked configuration and then into
// the results file. The operand functions store what was typed in the globals below.
// settle_engine_options puts depth, polling and fixed files back to their defaults when the calls
// engine is chosen, and check_engine ends the run when io_uring is chosen but cannot serve it. The
// ring code reads the same globals, so they have to be final before a ring is made.
int engine_kind = ENGINE_CALLS;
int iodepth = 1;
// Lets settle_engine_options tell a typed --iodepth 1 from the default of 1.
signed char iodepth_given = 0;
signed char sqpoll_flag = 0;
signed char fixed_files_flag = 0;
signed char direct_option = 0;
// When set, uring_loop passes each completion's result through it before the retry and failure
// checks, so a substituted result is handled like one from the kernel.
int (*engine_completion_filter)(long long index, int result) = nullptr;
// Called when a request is first queued; a resubmission after -EAGAIN or -EINTR is not traced
// again.
void (*engine_submission_trace)(long long index, long long offset) = nullptr;

namespace {

long long largest_record_bytes()
{
    long long largest = reclen;
    if (aflag) {
        largest = max_rec_size;
        for (int k = 0; k < r_count; k++)
            if (r_range[k] > largest)
                largest = r_range[k];
    }
    return largest;
}

// Sizes are compared in kilobytes and capped before the multiplication, so the byte count never
// exceeds MAX_KILOBYTES * 1024.
long long largest_file_bytes()
{
    long long largest = kilobytes64;
    if (aflag) {
        largest = max_file_size;
        for (int k = 0; k < s_count; k++)
            if (s_range[k] > largest)
                largest = s_range[k];
    }
    return largest > MAX_KILOBYTES ? MAX_KILOBYTES * 1024 : largest * 1024;
}

[[noreturn]] void refuse_combination(const char* what)
{
    fatal_own(EXIT_ENGINE_COMBINATION, "tamrok: --engine io_uring cannot run with %s\n", what);
}

void refuse_what_it_cannot_run()
{
    // The first match ends the run, so with several unsupported options only the earliest in this
    // order is reported.
    if (mmapflag)
        refuse_combination("-B or -D: a mapped file is copied, it has no requests to queue");
    if (multi_buffer)
        refuse_combination("-m: every request in flight has a buffer of its own already");
    if (w_traj_flag || r_traj_flag)
        refuse_combination("-X or -Y: a telemetry file sets each record's length and place");
    if (rlocking)
        refuse_combination("-+l or -+L: a record lock is taken around one call at a time");
    if (distributed)
        refuse_combination("cluster mode (-+m): the engine's settings do not travel to the clients");
    // Each request in flight has its buffer; the buffers are pinned while the ring holds them.
    // No pass has more records in flight than its file holds.
    long long record_bytes = largest_record_bytes();
    // Rounds up to whole 4096-byte pages as uring_for_pass does for its slots: 1000 becomes 4096
    // and 4097 becomes 8192.
    long long slot_bytes = (record_bytes + 4095) / 4096 * 4096;
    long long records = largest_file_bytes() / record_bytes;
    // A 64 KB file of 16 KB records has 4 records, so --iodepth 32 is counted as 4 requests. A
    // file smaller than one record still counts as one.
    long long requests = records < iodepth ? (records > 0 ? records : 1) : iodepth;
    long long in_flight = slot_bytes * requests;
    if (in_flight > MAX_ENGINE_BUFFER_BYTES)
        fatal_own(EXIT_ENGINE_COMBINATION,
                  "tamrok: --iodepth %d with records of %lld KB needs %lld MB of request buffers; "
                  "at most %lld MB\n",
                  iodepth, largest_record_bytes() / 1024, in_flight >> 20,
                  MAX_ENGINE_BUFFER_BYTES >> 20);
}

}  // namespace

bool engine_direct()
{
    return engine_in_use() && direct_option;
}

void engine_operand(const char* name)
{
    // Names must match exactly; if the option is repeated, the last one read wins.
    if (strcmp(name, "io_uring") == 0)
        engine_kind = ENGINE_IO_URING;
    else if (strcmp(name, "calls") == 0)
        engine_kind = ENGINE_CALLS;
    else
        fatal_own(EXIT_LONG_OPTION, "tamrok: --engine takes io_uring or calls, not '%s'\n", name);
}

void iodepth_operand(const char* text)
{
    long depth = 0;
    if (!count_operand(text, MAX_IODEPTH, &depth))
        fatal_own(EXIT_LONG_OPTION, "tamrok: --iodepth takes a count from 1 to %d, not '%s'\n",
                  MAX_IODEPTH, text);
    iodepth = static_cast<int>(depth);
    iodepth_given = 1;
}

void settle_engine_options()
{
    if (engine_in_use())
        return;
    if (iodepth_given)
        fprintf(stderr, "tamrok: --iodepth has no effect without --engine io_uring\n");
    if (sqpoll_flag)
        fprintf(stderr, "tamrok: --sqpoll has no effect without --engine io_uring\n");
    if (fixed_files_flag)
        fprintf(stderr, "tamrok: --fixed-files has no effect without --engine io_uring\n");
    // direct_option is left as it is, because engine_direct ignores it unless the engine is in
    // use.
    iodepth = 1;
    sqpoll_flag = 0;
    fixed_files_flag = 0;
}

void check_engine()
{
    if (!engine_in_use())
        return;
    // Runs before the probe, so an unsupported combination gets its own exit status even where the
    // kernel or the build would refuse too.
    refuse_what_it_cannot_run();
    const char* call = "io_uring_queue_init";
    int error = engine_probe(&call);
    // Both tests are needed: the liburing probe always leaves call naming a step, so an -ENOTSUP
    // from the kernel falls through to the refusal below.
    if (error == -ENOTSUP && call == nullptr)
        fatal_own(EXIT_ENGINE_NOT_BUILT,
                  "tamrok: --engine io_uring: this tamrok was built without liburing, so it has "
                  "no io_uring engine\n");
    // The probe returns a negative errno, hence the sign change for strerror. The flags are named
    // because they change what it tries.
    if (error != 0) {
        const char* options = sqpoll_flag && fixed_files_flag ? " --sqpoll --fixed-files"
                              : sqpoll_flag                   ? " --sqpoll"
                              : fixed_files_flag              ? " --fixed-files"
                                                              : "";
        fatal_own(EXIT_ENGINE_REFUSED,
                  "tamrok: --engine io_uring%s: the kernel refused it (%s: %s); no test ran\n",
                  options, call, strerror(-error));
    }
}

void engine_figure_keys(nlohmann::ordered_json& figure, bool moved_by_engine)
{
    if (!engine_in_use())
        return;
    // With --engine io_uring a figure may still come from plain calls; it is then labelled calls
    // with depth 1, whatever --iodepth says.
    figure["engine"] = moved_by_engine ? "io_uring" : "calls";
    figure["iodepth"] = moved_by_engine ? iodepth : 1;
    if (!moved_by_engine) {
        // An explicit null keeps the key present in every figure of an engine run.
        figure["engine_options"] = nullptr;
        return;
    }
    nlohmann::ordered_json options;
    options["sqpoll"] = sqpoll_flag != 0;
    options["fixed_files"] = fixed_files_flag != 0;
    options["direct"] = engine_direct();
    figure["engine_options"] = options;
}

void engine_settings_keys(nlohmann::ordered_json& settings)
{
    if (!engine_in_use())
        return;
    settings["engine"] = "io_uring";
    // This is the depth asked for; a pass with fewer records than that keeps fewer in flight.
    settings["iodepth"] = iodepth;
    settings["sqpoll"] = sqpoll_flag != 0;
    settings["fixed_files"] = fixed_files_flag != 0;
    settings["direct"] = engine_direct();
}

bool engine_moves_column(int column)
{
    // write, rewrite, read, re-read, random read, random write
    return engine_in_use() && column >= 2 && column <= 7;
}

// Every phase name other than these two counts as moved by the engine, so a new phase done by
// plain calls must be added here. The name must not be null.
bool engine_moves_phase(const char* phase)
{
    return engine_in_use() && strcmp(phase, "Pwrite") != 0 && strcmp(phase, "Pread") != 0;
}
