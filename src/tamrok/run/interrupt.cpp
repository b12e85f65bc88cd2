// The way out of a run on SIGINT, SIGTERM and SIGHUP (status 128 + the signal), also taken by
// the tests after a fatal I/O error or a bad telemetry line (a status of our own, and no
// "interrupted" line: nothing was interrupted): remove the test files this process knows,
// write the reports asked for, stop the workers. Forked workers share the handler but leave
// the clean-up to the process started from the command line, unless it is gone.
#include "run/run.h"

#include "cluster/cluster.h"
#include "report/report.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "throughput/throughput.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

std::timed_mutex test_file_creation;

void remove_if_test_file(const char* path)
{
    if (check_filename(path))
        unlink(path);
}

void close_telemetry_streams()
{
    if (r_traj_flag && r_traj_fd != nullptr) {
        fclose(r_traj_fd);
        r_traj_fd = nullptr;
    }
    if (w_traj_flag && w_traj_fd != nullptr) {
        fclose(w_traj_fd);
        w_traj_fd = nullptr;
    }
}

void stop_worker_processes()
{
    long long workers = num_child < MAXSTREAMS ? num_child : MAXSTREAMS;
    pid_t self = getpid();
    for (long long slot = 0; slot < workers; slot++) {
        // A slot not started yet holds 0, and kill(0) or kill(-1) would signal our whole
        // process group or every process we may signal: only real worker ids are signalled.
        pid_t worker = static_cast<pid_t>(childids[slot]);
        if (worker > 0 && worker != self)
            kill(worker, SIGTERM);
    }
}

void clean_up_run(bool interrupted)
{
    progress_clear();
    if (interrupted && !silent)
        printf("\ntamrok: interrupted\n\n");
    remove_test_files();
    test_files_in_use = 0;
    if (Rflag) {
        if (trflag)
            dump_throughput();
        else
            dump_excel();
    }
    if (!silent) {
        // Some messages end without their newline ("... entry. Line 1"): this one starts a
        // line of its own.
        start_message_line("exiting tamrok");
        printf("exiting tamrok\n\n");
    }
    if (res_prob)
        report_poor_resolution();
    // Cluster clients are told by R_DEATH; childids then holds client numbers, not processes.
    if (trflag && !use_thread && !distributed)
        stop_worker_processes();
    close_telemetry_streams();
}

[[noreturn]] void end_through_handler(int status, bool interrupted)
{
    // A worker process whose driver died (the parent-death signal is SIGTERM) cleans up after
    // itself: nobody else will.
    if (driver_gone())
        end_orphaned_worker();
    if (distributed && master_tamrok)
        cleanup_children();
    if (getpid() == myid)
        clean_up_run(interrupted);
    if (sp_msfd)
        close(sp_msfd);
    if (sp_mrfd)
        close(sp_mrfd);
    end_process(status);
}

}  // namespace

int test_files_in_use = 0;

void lock_test_file_creation()
{
    test_file_creation.lock();
}

void unlock_test_file_creation()
{
    test_file_creation.unlock();
}

void remove_test_files()
{
    if (no_unlink)
        return;
    // Held until the process ends: the run is over, no worker thread creates a file now.
    static bool held = test_file_creation.try_lock_for(std::chrono::seconds(2));
    (void)held;
    // A file this run only read (the user's, or one an earlier run kept) is not the run's.
    if (test_file_written())
        remove_if_test_file(filename);
    if (!worker_files_written())
        return;
    // -w keeps every worker's file too, not only the first.
    long long slots = num_child < MAXSTREAMS ? num_child : MAXSTREAMS;
    for (long long slot = 1; slot < slots; slot++)
        remove_if_test_file(dummyfile[slot]);
    if (dummyfile_ours)
        remove_if_test_file(dummyfile[0]);
}

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void signal_handler(int sig)
{
    results_note_signal(sig);
    end_through_handler(EXIT_SIGNAL_BASE + sig, true);
}

void end_failed_run(int status)
{
    results_note_signal(0);
    end_through_handler(status, false);
}
