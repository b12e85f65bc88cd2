// Worker processes whose driver is gone (killed with SIGKILL, by the OOM killer, or ended by a
// signal it does not handle): nothing would release them from the start line, wait for them
// or remove their files any more. Such a worker removes its file and ends. It learns of it by
// the parent-death signal (SIGTERM, asked for right after its fork; it interrupts a phase at
// any record without a check in the record loop) or, at the start line, by seeing a parent
// other than its driver.
#include "throughput/throughput.h"

#include <csignal>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "run/exit_status.h"
#include "run/run.h"

namespace {

// The worker's file, noted at its start: the handler of the parent-death signal removes it.
char own_worker_file[NAME_BYTES];
// Set in a worker process by watch_driver; no other process (the driver, a command it runs)
// ever takes itself for an orphaned worker.
bool worker_process = false;

}  // namespace

bool driver_gone()
{
    return worker_process && getppid() != myid;
}

void watch_driver(long long slot)
{
    worker_file_name(slot, own_worker_file);
    worker_process = true;
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    // The driver may have died before the request was made.
    if (driver_gone())
        end_orphaned_worker();
}

void end_orphaned_worker()
{
    if (!no_unlink && worker_files_written() && check_filename(own_worker_file))
        unlink(own_worker_file);
    // Nobody waits for it any more; it ends as the parent-death signal would end it.
    _exit(EXIT_SIGNAL_BASE + SIGTERM);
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
