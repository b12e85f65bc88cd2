// Starting and waiting for the workers of a phase (processes or threads) and their ids, the thin
// thread layer, and the ends of worker threads.
//
// Rule kept here: the driver never waits for ever on a worker that has gone. While it waits at
// the start line it checks for ended workers on every poll; while the phase runs it waits for
// each worker's end and looks at how it ended. A worker that failed ends the whole run, with the
// worker's own status and the reports of the phases already measured. Only a worker that ended
// before its own release ended early: with a start delay, the slots released first may finish
// while the driver still releases the others.
#include "throughput/throughput.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "report/report.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "single/single.h"
#include "timing/timing.h"

long long childids[MAXSTREAMS + 1];
pthread_t p_childids[MAXSTREAMS];
char* barray[MAXSTREAMS];

namespace {

constexpr int THREAD_RUNNING = -1;
// Exit status a worker thread ended with, THREAD_RUNNING until then.
std::atomic<int> thread_end_status[MAXSTREAMS];
// Threads of the phase that have ended; the driver sleeps on it while the phase runs.
std::atomic<int> threads_ended{0};
worker_routine thread_routines[MAXSTREAMS];
thread_local long long this_thread_slot = -1;
// With deduplicable data, each worker thread's copy of buffer1: building a record rewrites part
// of its source, so threads sharing one would race. A copy holds the same bytes, so the records
// do not change.
char* dedup_sources[MAXSTREAMS];
// Worker processes of the phase already waited for.
bool process_reaped[MAXSTREAMS];

void mark_thread_ended(int status)
{
    thread_end_status[this_thread_slot].store(status, std::memory_order_release);
    threads_ended.fetch_add(1, std::memory_order_acq_rel);
    threads_ended.notify_all();
}

void* worker_thread_main(void* argument)
{
    long long slot = static_cast<long long>(reinterpret_cast<intptr_t>(argument));
    this_thread_slot = slot;
    if (dedup_sources[slot] != nullptr)
        dedup_ibuf = dedup_sources[slot];
    thread_routines[slot](slot);
    thread_exit();
}

bool local_processes()
{
    return !use_thread && !distributed;
}

long long slot_of_process(pid_t pid)
{
    for (long long slot = 0; slot < num_child; slot++)
        if (childids[slot] == pid)
            return slot;
    return -1;
}

// Reaps what is left of the other worker processes after they were told to end: a worker
// busy in a system call gets a few seconds, then SIGKILL.
void stop_other_processes()
{
    for (long long slot = 0; slot < num_child; slot++)
        if (!process_reaped[slot] && childids[slot] > 0)
            kill(static_cast<pid_t>(childids[slot]), SIGTERM);
    double deadline = time_so_far() + 5.0;
    for (;;) {
        bool left = false;
        for (long long slot = 0; slot < num_child; slot++) {
            if (process_reaped[slot] || childids[slot] <= 0)
                continue;
            pid_t pid = static_cast<pid_t>(childids[slot]);
            int status;
            pid_t got = waitpid(pid, &status, WNOHANG);
            if (got == pid || (got < 0 && errno == ECHILD))
                process_reaped[slot] = true;
            else
                left = true;
        }
        if (!left)
            return;
        if (time_so_far() > deadline) {
            for (long long slot = 0; slot < num_child; slot++)
                if (!process_reaped[slot] && childids[slot] > 0) {
                    kill(static_cast<pid_t>(childids[slot]), SIGKILL);
                    waitpid(static_cast<pid_t>(childids[slot]), nullptr, 0);
                    process_reaped[slot] = true;
                }
            return;
        }
        Poll(10000);
    }
}

void remove_worker_files()
{
    if (no_unlink || !worker_files_written())
        return;
    // A worker thread still starting could create its file after the removal; the lock is kept
    // until the process ends, so none can.
    if (use_thread)
        lock_test_file_creation();
    for (long long slot = 0; slot < num_child; slot++) {
        char name[NAME_BYTES];
        worker_file_name(slot, name);
        if (check_filename(name))
            unlink(name);
    }
}

// how: "exit status 130", "killed by signal 9 (Killed)", ...; status: the worker's own exit
// status, or EXIT_WORKER_ENDED when it had none (a signal, or no result left).
[[noreturn]] void end_run_for_ended_worker(long long slot, const char* when, const char* how,
                                           int status)
{
    char line[300];
    if (use_thread)
        snprintf(line, sizeof line, "Worker %lld (thread) ended %s: %s", slot, when, how);
    else
        snprintf(line, sizeof line, "Worker %lld (process %lld) ended %s: %s", slot, childids[slot], when, how);
    print_own_line("%s\n", line);
    results_worker_ended(slot, line);
    set_stop_byte(1);
    if (!use_thread)
        stop_other_processes();
    remove_worker_files();
    print_own_line("tamrok: throughput test stopped\n");
    if (Rflag) {
        // The phase under way has no figure: only the columns of completed phases are reported.
        if (toutputindex > max_x - 1)
            toutputindex = static_cast<int>(max_x - 1);
        dump_throughput();
    }
    fflush(stdout);
    fflush(stderr);
    // Worker threads may still be running: leave without running the destructors under them,
    // but not without the results file.
    status = results_write_now(status);
    _exit(status);
}

int own_status_of_process(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : EXIT_WORKER_ENDED;
}

int own_status_of_thread(int status)
{
    return status != 0 ? status : EXIT_WORKER_ENDED;
}

void describe_wait_status(int status, char* how, size_t size)
{
    if (WIFSIGNALED(status))
        snprintf(how, size, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        snprintf(how, size, "exit status %d", WEXITSTATUS(status));
    else
        snprintf(how, size, "without leaving its result");
}

// A worker thread's end status: what it passed to worker_exit, or 0.
void describe_thread_end(int status, char* how, size_t size)
{
    if (status != 0)
        snprintf(how, size, "exit status %d", status);
    else
        snprintf(how, size, "without leaving its result");
}

// Every worker clears its state as its last act; an end with status 0 but a state still set
// means it was cut short (for instance by SIGTERM, whose handler exits with 0).
bool ended_normally(long long slot, int exit_status)
{
    return exit_status == 0 && read_state(status_record(slot)) == CHILD_IDLE;
}

void wait_for_processes()
{
    long long waited = 0;
    for (long long slot = 0; slot < num_child; slot++)
        if (process_reaped[slot])
            waited++;
    while (waited < num_child) {
        int status;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            return;  // no children left
        }
        long long slot = slot_of_process(pid);
        if (slot < 0)
            continue;
        process_reaped[slot] = true;
        waited++;
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (!ended_normally(slot, code)) {
            char how[128];
            describe_wait_status(status, how, sizeof how);
            end_run_for_ended_worker(slot, "during the phase", how, own_status_of_process(status));
        }
        // The id may be reused by any process once reaped: the interruption cleanup must not
        // signal it.
        childids[slot] = 0;
    }
}

void wait_for_threads()
{
    for (;;) {
        int ended = threads_ended.load(std::memory_order_acquire);
        for (long long slot = 0; slot < num_child; slot++) {
            int status = thread_end_status[slot].load(std::memory_order_acquire);
            if (status == THREAD_RUNNING || ended_normally(slot, status))
                continue;
            char how[128];
            describe_thread_end(status, how, sizeof how);
            end_run_for_ended_worker(slot, "during the phase", how, own_status_of_thread(status));
        }
        if (ended >= num_child)
            break;
        threads_ended.wait(ended, std::memory_order_acquire);
    }
    for (long long slot = 0; slot < num_child; slot++) {
        int unused;
        thread_join(childids[slot], &unused);
    }
    merge_worker_resolution_notes();
}

}  // namespace

long long mythread_create(worker_routine routine, long long slot)
{
    thread_routines[slot] = routine;
    thread_end_status[slot].store(THREAD_RUNNING, std::memory_order_relaxed);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int result = pthread_create(&p_childids[slot], &attributes, worker_thread_main,
                                reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        printf("Thread create failed. Returned %d Errno = %d\n", result, errno);
        return -1;
    }
    return slot;
}

int thread_join(long long id, int* /*status*/)
{
    int result = pthread_join(p_childids[id], nullptr);
    if (result != 0)
        printf("Thread join returned error %d\n", result);
    return 0;
}

long long running_worker_slot()
{
    if (this_thread_slot >= 0)
        return this_thread_slot;
    if (getpid() != static_cast<pid_t>(myid) && !master_tamrok && !in_cluster_client())
        return chid;
    return -1;
}

void thread_exit()
{
    if (this_thread_slot >= 0)
        mark_thread_ended(0);
    pthread_exit(nullptr);
}

void worker_exit(int status)
{
    if (use_thread && this_thread_slot >= 0) {
        mark_thread_ended(status);
        pthread_exit(nullptr);
    }
    fflush(stdout);
    _exit(status);
}

void worker_file_name(long long slot, char* name)
{
    long long number = share_file ? 0 : slot;
    int length;
    if (mfflag)
        length = snprintf(name, NAME_BYTES, "%s", filearray[number]);
    else
        length = snprintf(name, NAME_BYTES, "%s.DUMMY.%lld", filearray[number], number);
    if (length < 0 || length >= NAME_BYTES)
        fatal_own(EXIT_WORKER_NAME_TOO_LONG,
                  "tamrok: the file name of worker %lld is longer than %d bytes\n", slot,
                  NAME_BYTES - 1);
}

namespace {

void start_worker_process(const phase_start& phase, long long slot)
{
    chid = slot;
    long long id = start_child_proc(phase.code, numrecs64, reclen);
    if (id == 0) {
        watch_driver(slot);
        phase.routine(slot);
        fflush(stdout);
        _exit(0);
    }
    if (id == -1) {
        printf("\nFork failed");
        for (long long started = 0; started < slot; started++) {
            if (phase.plain_kill_processes)
                kill(static_cast<pid_t>(childids[started]), SIGTERM);
            else
                Kill(childids[started], SIGTERM);
        }
        fflush(stdout);
        end_process(phase.fork_status);
    }
    childids[slot] = id;
    // The interruption cleanup removes the files it finds here: the names workers use.
    if (!distributed) {
        worker_file_name(slot, dummyfile[slot]);
        dummyfile_ours = true;
    }
}

// A worker thread's own buffers, made once for its slot: its record buffer and, with
// deduplicable data, its copy of the source area.
void give_thread_buffers(const phase_start& phase, long long slot)
{
    if (phase.thread_buffers && barray[slot] == nullptr) {
        // Room for the alignment and for a writer's per-slot offset (up to cache_size)
        // in front of the largest record, as the main buffer has.
        char* block = alloc_mem(2 * static_cast<long long>(cache_size) + MAX_BUFFER_BYTES, 0);
        if (block == nullptr) {
            report_error("Memory allocation failed");
            fflush(stdout);
            end_process(EXIT_THREAD_BUFFER);
        }
        barray[slot] = align_up(block, cache_size);
    }
    if (dedup && dedup_sources[slot] == nullptr) {
        char* source = alloc_mem(MAX_BUFFER_BYTES, 0);
        if (source == nullptr) {
            report_error("Memory allocation failed");
            fflush(stdout);
            end_process(EXIT_THREAD_BUFFER);
        }
        memcpy(source, buffer1, static_cast<size_t>(MAX_BUFFER_BYTES));
        dedup_sources[slot] = source;
    }
}

void start_worker_thread(const phase_start& phase, long long slot)
{
    worker_file_name(slot, dummyfile[slot]);
    dummyfile_ours = true;
    give_thread_buffers(phase, slot);
    childids[slot] = mythread_create(phase.routine, slot);
    if (childids[slot] != -1)
        return;
    printf("%s", phase.thread_message);
    // The run then ends by the SIGTERM it sends itself (143): the document says it was this
    // worker's start, not a signal from outside.
    char how[200];
    snprintf(how, sizeof how, "Worker %lld (thread) could not be started: %s", slot,
             phase.thread_message);
    results_worker_ended(slot, how);
    for (long long created = 0; created < slot; created++) {
        if (phase.plain_kill_threads)
            kill(getpid(), SIGTERM);
        else
            Kill(getpid(), SIGTERM);
    }
    fflush(stdout);
    end_process(phase.thread_status);
}

}  // namespace

void start_workers(const phase_start& phase)
{
    // From the first phase that writes on, the worker files are this run's to remove.
    if (phase.code == WORKER_WRITE || phase.code == WORKER_REWRITE ||
        phase.code == WORKER_RANDOM_WRITE || phase.code == WORKER_MIXED) {
        note_worker_files_written();
        for (long long slot = 0; slot < num_child && !distributed; slot++) {
            char name[NAME_BYTES];
            worker_file_name(slot, name);
            note_worker_file_name(slot, name);
        }
    }
    threads_ended.store(0, std::memory_order_relaxed);
    for (long long slot = 0; slot < num_child; slot++) {
        process_reaped[slot] = false;
        thread_end_status[slot].store(THREAD_RUNNING, std::memory_order_relaxed);
    }
    for (long long slot = 0; slot < num_child; slot++) {
        if (use_thread)
            start_worker_thread(phase, slot);
        else
            start_worker_process(phase, slot);
    }
}

void notice_ended_workers(long long released)
{
    if (local_processes()) {
        for (;;) {
            int status;
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid <= 0)
                return;
            long long slot = slot_of_process(pid);
            if (slot < 0)
                continue;
            process_reaped[slot] = true;
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (slot < released && ended_normally(slot, code)) {
                childids[slot] = 0;
                continue;
            }
            char how[128];
            describe_wait_status(status, how, sizeof how);
            end_run_for_ended_worker(slot, slot < released ? "during the phase" : "before the release",
                                     how, own_status_of_process(status));
        }
    }
    if (use_thread) {
        for (long long slot = 0; slot < num_child; slot++) {
            int status = thread_end_status[slot].load(std::memory_order_acquire);
            if (status == THREAD_RUNNING || (slot < released && ended_normally(slot, status)))
                continue;
            char how[128];
            describe_thread_end(status, how, sizeof how);
            end_run_for_ended_worker(slot, slot < released ? "during the phase" : "before the release",
                                     how, own_status_of_thread(status));
        }
    }
}

void wait_until_all_ready()
{
    for (long long slot = 0; slot < num_child; slot++) {
        child_stat = status_record(slot);
        while (read_state(child_stat) == CHILD_IDLE) {
            notice_ended_workers(0);
            Poll(1);
        }
    }
}

void wait_for_phase_end()
{
    if (use_thread)
        wait_for_threads();
    else
        wait_for_processes();
}
