// Every way the run ends, in one place: the clean-up an interrupt or a failed run takes and the
// final steps of every end of the process, each room's part in the order it is taken. The ground
// (errors.cpp, interrupt.cpp) takes them as registered here; it calls into no room itself.
#include "start/start.h"

#include "cluster/cluster.h"
#include "report/report.h"
#include "run/settings.h"
#include "single/single.h"
#include "throughput/throughput.h"

#include <cstdio>
#include <unistd.h>

namespace {

void keep_message_in_results(const char* text, bool call_error)
{
    if (call_error)
        results_note_call_error(text);
    else
        results_note_message(text);
}

// The whole run's own clean-up; worker processes and threads leave it to the whole run.
void clean_up_whole_run(const run_ending& how)
{
    if (!in_whole_run())
        return;
    progress_clear();
    if (how.interrupted)
        say_interrupted();
    remove_test_files();
    test_files_in_use = 0;
    if (Rflag) {
        if (trflag)
            dump_throughput();
        else
            dump_excel();
    }
    say_exiting();
    if (res_prob)
        report_poor_resolution();
    // Cluster clients are told by R_DEATH; childids then holds client numbers, not processes.
    if (trflag && !use_thread && !distributed)
        stop_worker_processes();
    close_telemetry_streams();
}

}  // namespace

void register_end_steps()
{
    forget_end_steps();
    keep_messages_with(keep_message_in_results);

    // An interrupt, or a failure that ends the run as one does.
    add_cleanup_step([](const run_ending& how) { results_note_signal(how.signal); });
    // A worker process whose driver died (the parent-death signal is SIGTERM) cleans up after
    // itself: nobody else will.
    add_cleanup_step([](const run_ending&) {
        if (driver_gone())
            end_orphaned_worker();
    });
    add_cleanup_step([](const run_ending&) {
        if (distributed && master_tamrok)
            cleanup_children();
    });
    add_cleanup_step(clean_up_whole_run);
    add_cleanup_step([](const run_ending&) {
        if (sp_msfd)
            close(sp_msfd);
        if (sp_mrfd)
            close(sp_mrfd);
    });

    // Every end of the process. Once the mode is entered, a failed test's cause is said and
    // the test files this run made go (unless -w).
    add_final_step([](int status) {
        if (in_whole_run() && test_files_in_use) {
            explain_test_failure(status);
            remove_test_files();
        }
        return status;
    });
    add_final_step([](int status) {
        if (in_whole_run() && close_latency_logs() != 0)
            note_output_lost();
        return status;
    });
    add_final_step([](int status) {
        return in_whole_run() ? status_after_output_checks(status) : status;
    });
    // exit() would write the results file; a worker thread's end (_exit) writes it here.
    add_final_step([](int status) {
        if (gettid() == getpid())
            return status;
        fflush(nullptr);
        return results_write_now(status);
    });
}
