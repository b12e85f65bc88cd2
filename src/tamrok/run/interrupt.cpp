// The way out of a run on SIGINT, SIGTERM and SIGHUP (status 128 + the signal), also taken by
// the tests after a fatal I/O error or a bad telemetry line (a status of our own, and no
// "interrupted" line: nothing was interrupted): the clean-up steps the start registered, in
// their order (the test files this process knows removed, the reports asked for written, the
// workers stopped), then end_process. Forked workers share the handler but leave the clean-up
// to the process started from the command line, unless it is gone.
#include "run/run.h"

#include "run/exit_status.h"
#include "run/settings.h"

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

[[noreturn]] void end_through_handler(int status, int sig, bool interrupted)
{
    take_cleanup_steps({status, sig, interrupted});
    end_process(status);
}

}  // namespace

int test_files_in_use = 0;

void say_interrupted()
{
    if (!silent)
        printf("\ntamrok: interrupted\n\n");
}

void say_exiting()
{
    if (silent)
        return;
    // Some messages end without their newline ("... entry. Line 1"): this one starts a line of
    // its own.
    start_message_line("exiting tamrok");
    printf("exiting tamrok\n\n");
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


void signal_handler(int sig)
{
    end_through_handler(EXIT_SIGNAL_BASE + sig, sig, true);
}

void end_failed_run(int status)
{
    end_through_handler(status, 0, false);
}
