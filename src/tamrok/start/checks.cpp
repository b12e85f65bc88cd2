// The checks of the option combination made after all options are read. The start-up
// sequence calls them at fixed points; the first check that fails ends the run with its
// message and status.
#include "start/start.h"

#include "harness/intervals.h"

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "run/time_limit.h"

namespace {

bool telemetry_in_use()
{
    return w_traj_flag || r_traj_flag;
}

}  // namespace

void check_cluster_clients()
{
    if (distributed && master_tamrok && clients_found < maxt)
        fatal(EXIT_TOO_FEW_CLIENTS,
              "You can not specify more threads/processes than you have in the client file list");
    if (distributed && master_tamrok)
        check_cluster_fields();
}

void check_cluster_worker_count()
{
    // Without a worker count the run would be an ordinary local one, the client file unused.
    if (distributed && master_tamrok && !trflag)
        fatal_own(EXIT_CLUSTER_WITHOUT_WORKERS,
                  "invalid options: cluster mode (-+m) needs a worker count: -t, -l or -u\n");
}

void check_record_bounds()
{
    if (min_rec_size > max_rec_size)
        fatal(EXIT_REC_ABOVE_MAX,
              "Error: minimum record size %lld KB is greater than maximum record size %lld KB\n ",
              min_rec_size / 1024, max_rec_size / 1024);
}

void check_combinations()
{
    if (sverify == 0 && telemetry_in_use())
        fatal(EXIT_BAD_COMBINATION, "\n\tFull verification not supported in telemetry mode.\n");
    if (disrupt_flag && telemetry_in_use())
        fatal(EXIT_BAD_COMBINATION, "\n\tDisrupt not supported in telemetry mode.\n");
    if (aflag && telemetry_in_use())
        fatal(EXIT_BAD_COMBINATION, "\n\tAuto mode not supported in telemetry mode.\tTry:   -i 0 -i 1 \n");
    if (sflag && w_traj_flag)
        fatal(EXIT_BAD_COMBINATION, "\n\tSize of file is determined by telemetry file.\n");
    if (rflag && w_traj_flag)
        fatal(EXIT_BAD_COMBINATION, "\n\tRecord size of file is determined by telemetry file.\n");
    if (stride_flag && telemetry_in_use())
        fatal(EXIT_BAD_COMBINATION, "\n\tStride size is determined by telemetry file.\n");
    if (trflag && MS_flag)
        fatal(EXIT_BAD_COMBINATION, "\n\tMicrosecond mode not supported in throughput mode.\n");
    if (trflag && (auto_mode || aflag || yflag || qflag || nflag || gflag))
        fatal(EXIT_BAD_COMBINATION, "\n\tCan not mix throughput mode and auto-mode flags.\n");
    if (fflag && trflag)
        fatal(EXIT_BAD_COMBINATION, "\n\tYou must use -F when using multiple threads or processes.\n");
    if (aflag && mfflag)
        fatal(EXIT_BAD_COMBINATION, "\n\tYou must use -f when using auto mode.\n");
    if (async_flag) {
        if (mmapflag)
            fatal(EXIT_ASYNC_WITH_MMAP, "\n\tSorry ... Only mmap or async but not both\n");
        fatal(EXIT_NO_ASYNC, "\n\tSorry ... This version does not support async I/O\n");
    }
    if (no_write && !include_tflag)
        fatal(EXIT_NO_ASYNC, "You must specify which tests ( -i # ) when using -+E");
}

void compute_include_mask()
{
    include_mask = 0;
    for (int test = 0; test <= 8; test++)
        if (include_test[test])
            include_mask |= 1ULL << test;
}

void check_read_only()
{
    if (!no_write)
        return;
    static const int writing_tests[] = {0, 4, 6, 8, 9, 11};
    for (int test : writing_tests)
        if (include_test[test])
            fatal(EXIT_READ_ONLY_MISUSE, "You must disable any test that writes when using -+E");
    if (!fflag && !mfflag)
        fatal(EXIT_READ_ONLY_MISUSE, "You must use -f or -F when using -+E");
}

void check_dedup_diag()
{
    if ((dedup || dedup_interior) && diag_v)
        fatal(EXIT_READ_ONLY_MISUSE, "\n\tCan not do both -+d and -+w");
}

void check_record_length()
{
    if (reclen > MAX_BUFFER_BYTES)
        fatal(EXIT_REC_TOO_LONG, "Error: Maximum record length is %lld bytes\n", MAX_BUFFER_BYTES);
    if (reclen < MIN_RECORD_BYTES)
        fatal(EXIT_REC_TOO_SHORT, "Error: Minimum record length is %lld bytes\n", MIN_RECORD_BYTES);
}

void check_record_fits_file()
{
    // The sweep skips the pairs whose record does not fit (and checks its smallest file
    // itself); with a telemetry file the trace gives every transfer its size.
    if (aflag || w_traj_flag || r_traj_flag)
        return;
    if (kilobytes64 * 1024 < reclen)
        fatal(EXIT_REC_ABOVE_MAX, "Error: record length %lld is greater than filesize %lld KB\n ",
              reclen, kilobytes64);
}

void check_mount_point()
{
    // Not mounted (or a mere directory), every remount would fail and each test measure the
    // directory underneath after a minute and a half of retries.
    if (Uflag && !is_mount_point(mountname))
        fatal_own(EXIT_REMOUNT_FAILED,
                  "tamrok: -U %s is not a mount point (is it mounted?); the remounts would measure "
                  "the directory underneath\n",
                  mountname);
}

void check_time_limit()
{
    if (time_limit_set() && (w_traj_flag || r_traj_flag))
        fatal_own(EXIT_TIME_LIMIT,
                  "tamrok: --time-limit cannot be used with telemetry files (-X, -Y): they fix "
                  "every record of a pass\n");
}
