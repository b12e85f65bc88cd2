// The checks of the option combination: which settings each one refuses, with its exact
// message and status, and that a sound combination passes. Each case sets its settings in a
// forked child, so nothing leaks between cases.
#include <gtest/gtest.h>

#include "start/start.h"

#include "run/exit_status.h"
#include "run/settings.h"
#include "support/test_support.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using tamrok_test::run_result;

// One row of a check table. The setup runs first and assigns the settings, then the check reads
// them, and the last three fields say what the child must leave behind. A row that gives no err
// demands an empty error stream, so a message sent to the wrong stream fails its row.
struct check_case {
    const char* name;
    std::function<void()> setup;
    // The checks take nothing and return nothing: a refusal shows only as the end of the process
    // with a status and a message, which is why a row needs a process of its own.
    void (*check)();
    int status;  // 0: the check passes and prints nothing
    const char* out;
    const char* err = "";  // the lines of tamrok's own
};

// Compares the exit status and both output streams of each row exactly, down to a trailing space
// or a missing newline. The row's name goes into every failure message, since all the rows share
// the same few assertions.
void expect_checks(const std::vector<check_case>& cases)
{
    for (const auto& c : cases) {
        // Both calls belong inside the child. The settings are globals, so assigning them in the
        // test program would carry over to the next row, and a check that refuses would end the
        // test program itself.
        run_result outcome = tamrok_test::run_in_child([&] {
            c.setup();
            c.check();
        });
        // Without a normal exit there is no status to compare, so this leaves the function and
        // skips the remaining rows. The comparisons below only record a failure, and the next row
        // still runs.
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, c.status) << c.name;
        EXPECT_EQ(outcome.out, c.out) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
    }
}

// Covers four separate checks, each with rows on both sides of its condition: 3 workers against 2
// clients is refused, 3 against 3 passes. The client rows would be refused on a master, so they
// show that the role decides.
TEST(Checks, ClusterClientsAndRecordBounds)
{
    // Record sizes are set in bytes but reported in KB: 65536 / 1024 gives the 64 in the message
    // and 4096 / 1024 the 4. Equal bounds pass, so only a minimum strictly above the maximum is
    // refused.
    expect_checks({
        {"more workers than clients",
         [] { distributed = 1, master_tamrok = 1, clients_found = 2, maxt = 3; }, check_cluster_clients,
         EXIT_TOO_FEW_CLIENTS, "You can not specify more threads/processes than you have in the client file list"},
        {"as many workers as clients", [] { distributed = 1, master_tamrok = 1, clients_found = 3, maxt = 3; },
         check_cluster_clients, 0, ""},
        {"a cluster client is not checked", [] { distributed = 1, client_tamrok = 1, clients_found = 0, maxt = 3; },
         check_cluster_clients, 0, ""},
        // Before: the client file was read and an ordinary local run followed, with status 0.
        {"cluster master without a worker count", [] { distributed = 1, master_tamrok = 1, trflag = 0; },
         check_cluster_worker_count, EXIT_CLUSTER_WITHOUT_WORKERS, "",
         "invalid options: cluster mode (-+m) needs a worker count: -t, -l or -u\n"},
        {"cluster master with a worker count", [] { distributed = 1, master_tamrok = 1, trflag = 1; },
         check_cluster_worker_count, 0, ""},
        {"a cluster client has its count from its master", [] { distributed = 1, client_tamrok = 1; },
         check_cluster_worker_count, 0, ""},
        {"minimum above maximum", [] { min_rec_size = 65536, max_rec_size = 4096; }, check_record_bounds,
         EXIT_REC_ABOVE_MAX, "Error: minimum record size 64 KB is greater than maximum record size 4 KB\n "},
        {"equal bounds", [] { min_rec_size = max_rec_size = 4096; }, check_record_bounds, 0, ""},
    });
}

// All rows go through the one function check_combinations, so the message tells which of its
// conditions fired; most refusals share EXIT_BAD_COMBINATION, and the status alone would not
// separate them.
TEST(Checks, CombinationsInTheirOrder)
{
    // Shared by two rows: the plain auto-mode case and the one that breaks several rules at once.
    // Using the same text proves that the second ends at the same condition as the first.
    const char* const auto_with_telemetry = "\n\tAuto mode not supported in telemetry mode.\tTry:   -i 0 -i 1 \n";
    // A row must break just the rule it names, or an earlier condition answers for it. The disrupt
    // row therefore sets sverify to 2, not the 0 that the first row is refused for. The row on the
    // earlier check does the opposite: telemetry with auto mode, microseconds with throughput and
    // async are all set, and the telemetry message must come out. A change in the order of the
    // conditions breaks that row.
    expect_checks({
        {"full verification with telemetry", [] { r_traj_flag = 1, sverify = 0; }, check_combinations,
         EXIT_BAD_COMBINATION, "\n\tFull verification not supported in telemetry mode.\n"},
        {"disrupt with telemetry", [] { w_traj_flag = 1, sverify = 2, disrupt_flag = 1; }, check_combinations,
         EXIT_BAD_COMBINATION, "\n\tDisrupt not supported in telemetry mode.\n"},
        {"auto mode with telemetry", [] { r_traj_flag = 1, aflag = 1; }, check_combinations, EXIT_BAD_COMBINATION,
         auto_with_telemetry},
        {"file size with write telemetry", [] { w_traj_flag = 1, sflag = 1; }, check_combinations,
         EXIT_BAD_COMBINATION, "\n\tSize of file is determined by telemetry file.\n"},
        {"file size with read telemetry only", [] { r_traj_flag = 1, sflag = 1; }, check_combinations, 0, ""},
        {"record size with write telemetry", [] { w_traj_flag = 1, rflag = 1; }, check_combinations,
         EXIT_BAD_COMBINATION, "\n\tRecord size of file is determined by telemetry file.\n"},
        {"stride with telemetry", [] { r_traj_flag = 1, stride_flag = 1; }, check_combinations, EXIT_BAD_COMBINATION,
         "\n\tStride size is determined by telemetry file.\n"},
        {"microseconds in throughput mode", [] { trflag = 1, MS_flag = 1; }, check_combinations,
         EXIT_BAD_COMBINATION, "\n\tMicrosecond mode not supported in throughput mode.\n"},
        {"throughput with -g", [] { trflag = 1, gflag = 1; }, check_combinations, EXIT_BAD_COMBINATION,
         "\n\tCan not mix throughput mode and auto-mode flags.\n"},
        {"throughput with the sweep forced by two -s", [] { trflag = 1, aflag = 1; }, check_combinations,
         EXIT_BAD_COMBINATION, "\n\tCan not mix throughput mode and auto-mode flags.\n"},
        {"-f in throughput mode", [] { trflag = 1, fflag = 1; }, check_combinations, EXIT_BAD_COMBINATION,
         "\n\tYou must use -F when using multiple threads or processes.\n"},
        {"-F in auto mode", [] { aflag = 1, mfflag = 1; }, check_combinations, EXIT_BAD_COMBINATION,
         "\n\tYou must use -f when using auto mode.\n"},
        {"async with mmap", [] { async_flag = 1, mmapflag = 1; }, check_combinations, EXIT_ASYNC_WITH_MMAP,
         "\n\tSorry ... Only mmap or async but not both\n"},
        {"async", [] { async_flag = 1; }, check_combinations, EXIT_NO_ASYNC,
         "\n\tSorry ... This version does not support async I/O\n"},
        {"-+E without -i", [] { no_write = 1; }, check_combinations, EXIT_NO_ASYNC,
         "You must specify which tests ( -i # ) when using -+E"},
        {"the earlier check wins", [] { r_traj_flag = 1, aflag = 1, trflag = 1, MS_flag = 1, async_flag = 1; },
         check_combinations, EXIT_BAD_COMBINATION, auto_with_telemetry},
        {"a plain run passes", [] { include_tflag = 1, fflag = 1; }, check_combinations, 0, ""},
    });
}

// EXIT_READ_ONLY_MISUSE is expected from both check_read_only and check_dedup_diag, so here too
// the text identifies the refusal.
TEST(Checks, ReadOnlyDedupAndRecordLength)
{
    // The limits are tested at the edge: 127 bytes is refused and 128 passes, 16777217 is refused
    // and 16777216 passes. For the file size, 4 KB is 4096 bytes and cannot hold a record of 8192,
    // 512 KB is 524288 and cannot hold 1048576, while 8 KB equals 8192 and passes. The sweep and
    // telemetry rows have a record larger than the file and still pass, because aflag or
    // r_traj_flag exempts them.
    expect_checks({
        {"-+E with a writing test", [] { no_write = 1, fflag = 1, include_test[4] = 1; }, check_read_only,
         EXIT_READ_ONLY_MISUSE, "You must disable any test that writes when using -+E"},
        {"-+E without -f or -F", [] { no_write = 1, include_test[1] = 1; }, check_read_only, EXIT_READ_ONLY_MISUSE,
         "You must use -f or -F when using -+E"},
        {"-+E reading an existing file", [] { no_write = 1, mfflag = 1, include_test[1] = include_test[3] = 1; },
         check_read_only, 0, ""},
        {"without -+E nothing is checked", [] { include_test[0] = 1; }, check_read_only, 0, ""},
        {"diagnostic pattern with dedup", [] { diag_v = 1, dedup = 10; }, check_dedup_diag, EXIT_READ_ONLY_MISUSE,
         "\n\tCan not do both -+d and -+w"},
        {"diagnostic pattern with interior dedup", [] { diag_v = 1, dedup_interior = 10; }, check_dedup_diag,
         EXIT_READ_ONLY_MISUSE, "\n\tCan not do both -+d and -+w"},
        {"dedup alone", [] { dedup = 10; }, check_dedup_diag, 0, ""},
        {"record above 16 MB", [] { reclen = MAX_BUFFER_BYTES + 1; }, check_record_length, EXIT_REC_TOO_LONG,
         "Error: Maximum record length is 16777216 bytes\n"},
        {"record below 128 bytes", [] { reclen = 127; }, check_record_length, EXIT_REC_TOO_SHORT,
         "Error: Minimum record length is 128 bytes\n"},
        {"record of 16 MB", [] { reclen = MAX_BUFFER_BYTES; }, check_record_length, 0, ""},
        {"record of 128 bytes", [] { reclen = 128; }, check_record_length, 0, ""},
        // Before: a row of zeros, then the backward read died on its seek and left the file.
        {"record longer than the file", [] { kilobytes64 = 4, reclen = 8192; }, check_record_fits_file,
         EXIT_REC_ABOVE_MAX, "Error: record length 8192 is greater than filesize 4 KB\n "},
        {"record longer than each worker's file", [] { trflag = 1, kilobytes64 = 512, reclen = 1048576; },
         check_record_fits_file, EXIT_REC_ABOVE_MAX,
         "Error: record length 1048576 is greater than filesize 512 KB\n "},
        {"record as long as the file", [] { kilobytes64 = 8, reclen = 8192; }, check_record_fits_file, 0, ""},
        {"the sweep skips such pairs itself", [] { aflag = 1, kilobytes64 = 4, reclen = 8192; },
         check_record_fits_file, 0, ""},
        {"telemetry sizes every transfer", [] { r_traj_flag = 1, kilobytes64 = 2, reclen = 4096; },
         check_record_fits_file, 0, ""},
    });
}

// A nonzero counter at index n must become bit n of the mask. Indexes 0, 5 and 8 give 1 + 32 + 256
// = 289, which is 121 in hexadecimal.
TEST(Checks, IncludeMaskFromTheCounters)
{
    run_result outcome = tamrok_test::run_in_child([] {
        // A count of 2 must still set bit 0 alone; adding the counter itself would give 2 and
        // spoil the result.
        include_test[0] = 2;
        include_test[5] = 1;
        include_test[8] = 1;
        include_test[9] = 1;  // not a test of the table: no bit
        // An earlier value in the mask must not survive: the bit 20 set next has to be gone from
        // the printed result, so the function starts afresh instead of adding to what is there.
        include_mask = 1ULL << 20;
        compute_include_mask();
        // The mask is computed in the child's memory, which the parent cannot see, so it travels
        // back as text on the captured output.
        printf("%llx", include_mask);
    });
    EXPECT_EQ(outcome.out, "121");
}

}  // namespace
