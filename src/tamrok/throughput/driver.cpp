// The throughput driver, the top of the mode: the worker-count sweep, and one measurement for
// num_child workers, phase by phase (initial write, rewrite, read, re-read, reverse, stride,
// random read, mixed, random write, then the cleanup), each started together from the start
// line and summed from the status records.
//
// Nothing of the summing, printing or pausing lies inside a timed interval: the phase start is
// taken right after the last release and the end right after the last worker has ended.
#include "throughput/throughput.h"
#include "throughput/phase_limit.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cluster/cluster.h"
#include "harness/progress.h"
#include "data/buffers.h"
#include "report/report.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "single/single.h"
#include "timing/timing.h"

double total_kilos = 0;
double total_time = 0;
char toutput[TOUTPUT_ENTRIES][TOUTPUT_BYTES];
int toutputindex = 0;
long long filebytes64 = 0;

// The names of the phases as the reports print them; "Pwrite" and "Pread" belong to no phase.
const char* throughput_tests[16] = {
    "Initial write", "Rewrite", "Read",        "Re-read",      "Reverse Read", "Stride read",
    "Random read",   "Mixed workload", "Random write", "Pwrite", "Pread",
};

namespace {

struct phase_text {
    const char* children_line;
    const char* parent_line;
};

const phase_text initial_write_text = {
    "\tChildren see throughput for %2lld initial writers \t= %10.2f %s/sec\n",
    "\tParent sees throughput for %2lld initial writers \t= %10.2f %s/sec\n"};
const phase_text rewrite_text = {
    "\tChildren see throughput for %2lld rewriters \t= %10.2f %s/sec\n",
    "\tParent sees throughput for %2lld rewriters \t= %10.2f %s/sec\n"};
const phase_text read_text = {
    "\tChildren see throughput for %2lld readers \t\t= %10.2f %s/sec\n",
    "\tParent sees throughput for %2lld readers \t\t= %10.2f %s/sec\n"};
const phase_text reread_text = {
    "\tChildren see throughput for %lld re-readers \t= %10.2f %s/sec\n",
    "\tParent sees throughput for %lld re-readers \t= %10.2f %s/sec\n"};
const phase_text reverse_text = {
    "\tChildren see throughput for %lld reverse readers \t= %10.2f %s/sec\n",
    "\tParent sees throughput for %lld reverse readers \t= %10.2f %s/sec\n"};
const phase_text stride_text = {
    "\tChildren see throughput for %lld stride readers \t= %10.2f %s/sec\n",
    "\tParent sees throughput for %lld stride readers \t= %10.2f %s/sec\n"};
const phase_text random_read_text = {
    "\tChildren see throughput for %lld random readers \t= %10.2f %s/sec\n",
    "\tParent sees throughput for %lld random readers \t= %10.2f %s/sec\n"};
const phase_text mixed_text = {
    "\tChildren see throughput for %lld mixed workload \t= %10.2f %s/sec\n",
    "\tParent sees throughput for %lld mixed workload \t= %10.2f %s/sec\n"};
const phase_text random_write_text = {
    "\tChildren see throughput for %lld random writers \t= %10.2f %s/sec\n",
    "\tParent sees throughput for %lld random writers \t= %10.2f %s/sec\n"};

const char* const thread_failed = "\nThread create failed";

const phase_start initial_write_start = {WORKER_WRITE, thread_write_test, EXIT_FORK_WRITE,
                                         EXIT_THREAD_WRITE, "Thread create failed", true, true, true};
const phase_start rewrite_start = {WORKER_REWRITE, thread_rwrite_test, EXIT_FORK_REWRITE,
                                   EXIT_THREAD_REWRITE, thread_failed, false, false, true};
const phase_start read_start = {WORKER_READ, thread_read_test, EXIT_FORK_READ, EXIT_THREAD_READ,
                                thread_failed, false, true, true};
const phase_start reread_start = {WORKER_REREAD, thread_rread_test, EXIT_FORK_REREAD,
                                  EXIT_THREAD_REREAD, thread_failed, false, true, true};
const phase_start reverse_start = {WORKER_REVERSE_READ, thread_reverse_read_test,
                                   EXIT_FORK_REVERSE, EXIT_THREAD_REVERSE, thread_failed,
                                   false, true, true};
const phase_start stride_start = {WORKER_STRIDE_READ, thread_stride_read_test, EXIT_FORK_STRIDE,
                                  EXIT_THREAD_STRIDE, thread_failed, false, true, true};
const phase_start random_read_start = {WORKER_RANDOM_READ, thread_ranread_test, EXIT_FORK_RANDOM,
                                       EXIT_THREAD_RANDOM, thread_failed, false, true, true};
const phase_start mixed_start = {WORKER_MIXED, thread_mix_test, EXIT_FORK_RANDOM,
                                 EXIT_THREAD_RANDOM, thread_failed, false, true, true};
const phase_start random_write_start = {WORKER_RANDOM_WRITE, thread_ranwrite_test,
                                        EXIT_FORK_RANDOM, EXIT_THREAD_RANDOM, thread_failed,
                                        false, true, true};
const phase_start cleanup_start = {WORKER_CLEANUP, thread_cleanup_test, EXIT_FORK_REWRITE,
                                   EXIT_THREAD_REWRITE, thread_failed, false, false, false};
// Every row above: a cluster client finds its routine by the worker-kind code it was sent.
const phase_start* const phase_starts[] = {
    &initial_write_start, &rewrite_start,     &read_start,  &reread_start,       &reverse_start,
    &stride_start,        &random_read_start, &mixed_start, &random_write_start, &cleanup_start,
};

const char* unit_word = "KB";
const char* worker_word = "process";

// The progress over the whole run: the measured phases of every worker count, and the data they
// move (a phase moves the workers' files; with -+k the same total for every count).
long long phases_done = 0;
long long phases_total = 0;
double work_done = 0;
double work_total = 0;

double phase_work()
{
    return aggflag ? 1.0 : static_cast<double>(num_child);
}

bool cluster_master()
{
    return distributed && master_tamrok;
}

bool runs_monitors()
{
    return !distributed || master_tamrok;
}

void name_phase(const char* name)
{
    snprintf(toutput[toutputindex], TOUTPUT_BYTES, "%s", name);
}

void advance_phase(const char* name)
{
    toutputindex++;
    name_phase(name);
}

void pause_after_sync()
{
    sync();
    sleep(2);
}

// Step 2 of every phase: cluster workers are processes; a client copy becomes the client.
void enter_cluster_phase()
{
    if (!distributed)
        return;
    use_thread = 0;
    if (master_tamrok)
        master_listen_socket = start_master_listen();
    else
        become_client();
}

// Releases the slots in order and returns the phase start time.
double release_workers(bool delay_before_go)
{
    for (long long slot = 0; slot < num_child; slot++) {
        child_stat = status_record(slot);
        if (delay_before_go && delay_start != 0)
            Poll(delay_start);
        if (delay_start != 0 && !distributed)
            notice_ended_workers(slot);
        set_state(child_stat, CHILD_GO);
        if (!delay_before_go && delay_start != 0)
            Poll(delay_start);
        if (cluster_master())
            tell_children_begin(slot);
    }
    return time_so_far();
}

// Starts, releases and waits for the workers of one phase; returns its start time. A cluster
// master prints waiting_text while its clients run.
double run_workers(const phase_start& phase, bool initial_write, const char* waiting_text)
{
    bool measured = phase.code != WORKER_CLEANUP;
    if (measured)
        progress_show(phases_done, phases_total, progress_left_by_work(work_done, work_total),
                      "throughput: %lld %s, %s",
                      num_child,
                      num_child > 1 ? (use_thread ? "threads" : "processes") : worker_word,
                      toutput[toutputindex]);
    enter_cluster_phase();
    results_prepare_workers(num_child);
    start_workers(phase);
    if (initial_write)
        prepage(buffer, reclen);
    double start = 0;
    if (getpid() == myid) {
        if (cluster_master())
            start_master_listen_loop(num_child);
        wait_until_all_ready();
        start = release_workers(initial_write);
        // A cluster's clients each keep the limit from their own go.
        if (measured && !cluster_master())
            phase_limit_arm();
    }
    if (cluster_master()) {
        printf("%s", waiting_text);
        wait_dist_join();
    } else {
        // The driver only waits meanwhile: a thread of its own shows the last interval's rate.
        bool ticking = measured && progress_in_terminal();
        if (ticking)
            progress_ticker_start(worker_intervals, progress_show_rate);
        wait_for_phase_end();
        if (ticking)
            progress_ticker_stop();
    }
    phase_limit_disarm();
    if (measured) {
        phases_done++;
        work_done += phase_work();
    }
    return start;
}

// A cluster master's phase, from the master's clock: its time from the release to the last
// result record (without the listener's closing pause), its span from the first go for the
// results file, and a note when what the clients moved together, all bytes over that span,
// differs from the Children line (each client's own rate over its own interval, summed) by more
// than a tenth.
void cluster_phase_figures(double start, double moved)
{
    double first = 0, last = 0;
    cluster_phase_span(first, last);
    if (last - start > 0)
        total_time = last - start;
    results_phase_span(first, last);
    double span = last - first;
    if (span <= 0 || total_kilos <= 0)
        return;
    double together = moved / span;
    if (together > total_kilos * 1.1 || together < total_kilos * 0.9)
        results_note("concurrent_rate",
                     "%s: the clients moved %.2f %s/sec together (all they moved over the span "
                     "from the first go to the last result, on the master's clock), the Children "
                     "line sums each client's own rate to %.2f %s/sec",
                     toutput[toutputindex], together, unit_word, total_kilos, unit_word);
}

// The phase's sums over the status records (each worker's wall time raised to its CPU time
// where that is larger), and each worker's own figures; largest_wall: the longest of them.
phase_summary sum_phase(double& largest_wall)
{
    phase_summary phase;
    phase.phase = toutput[toutputindex];
    phase.workers.reserve(static_cast<size_t>(num_child));
    total_kilos = 0;
    double parent_total = 0, cpu_total = 0;
    double smallest_rate = 0, largest_rate = 0, smallest_xfer = 0;
    largest_wall = 0;
    for (long long slot = 0; slot < num_child; slot++) {
        child_stat = status_record(slot);
        total_kilos += child_stat->throughput;
        parent_total += child_stat->actual;
        cpu_total += child_stat->cpu_time;
        if (child_stat->cpu_time > child_stat->wall_time)
            child_stat->wall_time = child_stat->cpu_time;
        if (child_stat->wall_time > largest_wall)
            largest_wall = child_stat->wall_time;
        if (smallest_rate == 0)
            smallest_rate = child_stat->throughput;
        if (child_stat->throughput < smallest_rate)
            smallest_rate = child_stat->throughput;
        if (child_stat->throughput > largest_rate)
            largest_rate = child_stat->throughput;
        if (smallest_xfer == 0)
            smallest_xfer = child_stat->actual;
        if (child_stat->actual < smallest_xfer)
            smallest_xfer = child_stat->actual;
        phase.workers.push_back({child_stat->throughput, child_stat->actual, child_stat->wall_time,
                                 child_stat->cpu_time});
    }
    if (cpuutilflag && cpu_total < cputime_res)
        cpu_total = 0;
    phase.cpu_total = cpu_total;
    phase.total_rate = total_kilos;
    phase.moved = parent_total;
    phase.smallest_rate = smallest_rate;
    phase.largest_rate = largest_rate;
    phase.smallest_amount = smallest_xfer;
    return phase;
}

// Step 13: the summary lines of a phase.
void print_phase_summary(const phase_summary& phase, const phase_text& text, bool initial_write,
                         double largest_wall)
{
    printf(text.children_line, num_child, total_kilos, unit_word);
    if (!distributed)
        printf(text.parent_line, num_child, phase.parent_rate, unit_word);
    printf("\tMin throughput per %s \t\t\t= %10.2f %s/sec \n", worker_word, phase.smallest_rate,
           unit_word);
    printf("\tMax throughput per %s \t\t\t= %10.2f %s/sec\n", worker_word, phase.largest_rate,
           unit_word);
    printf("\tAvg throughput per %s \t\t\t= %10.2f %s/sec\n", worker_word, total_kilos / num_child,
           unit_word);
    printf("\tMin xfer \t\t\t\t\t= %10.2f %s\n", phase.smallest_amount, unit_word);
    if (cpuutilflag) {
        double cpu_total = phase.cpu_total;
        double utilisation = largest_wall == 0 ? 0 : cpu_total * 100 / largest_wall;
        if (initial_write && largest_wall != 0)
            printf("\tCPU Utilization: Wall time %8.3f    CPU time %8.3f    CPU utilization %6.2f %%\n\n",
                   largest_wall, cpu_total, utilisation);
        else
            printf("\tCPU utilization: Wall time %8.3f    CPU time %8.3f    CPU utilization %6.2f %%\n\n",
                   largest_wall, cpu_total, utilisation);
    }
    if (Cflag) {
        for (long long slot = 0; slot < num_child; slot++) {
            child_stat = status_record(slot);
            if (cpuutilflag)
                printf("\tChild[%ld] xfer count = %10.2f %s, Throughput = %10.2f %s/sec, wall=%6.3f, cpu=%6.3f, %%=%6.2f\n",
                       static_cast<long>(slot), child_stat->actual, unit_word, child_stat->throughput,
                       unit_word, child_stat->wall_time, child_stat->cpu_time,
                       cpu_util(child_stat->cpu_time, child_stat->wall_time));
            else
                printf("\tChild[%ld] xfer count = %10.2f %s, Throughput = %10.2f %s/sec\n",
                       static_cast<long>(slot), child_stat->actual, unit_word, child_stat->throughput,
                       unit_word);
        }
    }
}

// Steps 7 to 13 of a measured phase: the driver's time, the sums and the summary lines.
void summarise_phase(double start, const phase_text& text, bool initial_write, bool reset_states)
{
    bool floored = false;
    total_time = interval_since(start, 0, floored);
    if (floored)
        note_floored_interval(reclen);
    if (!silent)
        printf("\n");

    double largest_wall = 0;
    phase_summary phase = sum_phase(largest_wall);
    if (reset_states)
        for (long long slot = 0; slot < num_child; slot++)
            set_state(status_record(slot), CHILD_IDLE);
    if (cpuutilflag)
        store_times(largest_wall, phase.cpu_total);
    store_dvalue(total_kilos);
    if (cluster_master())
        cluster_phase_figures(start, phase.moved);
    // The master's clock may have given the phase its time.
    phase.total_time_s = total_time;
    phase.parent_rate = phase.moved / total_time;
    note_coarse_clock(total_time);
    results_phase(phase);
    if (!silent)
        print_phase_summary(phase, text, initial_write, largest_wall);
}

// Step 14: the monitor, the pauses, and on the cluster master the phase's channels.
void close_phase(const char* label, bool clear_stop_first)
{
    if (clear_stop_first)
        set_stop_byte(0);
    if (runs_monitors())
        stop_monitor(label);
    sync();
    sleep(2);
    if (restf)
        sleep(static_cast<unsigned>(rest_val));
    if (cluster_master()) {
        stop_master_listen(master_listen_socket);
        cleanup_comm();
    }
}

bool selected(int test)
{
    return !include_tflag || (include_mask & (1ULL << test)) != 0;
}

// The measured phases one worker count runs, as the phase functions below choose them.
long long measured_phases()
{
    long long phases = 0;
    if (selected(0))
        phases += noretest ? 1 : 2;
    if (selected(1))
        phases += noretest ? 1 : 2;
    for (int test : {3, 5, 2, 8})
        if (selected(test))
            phases++;
    if (!include_tflag || ((include_mask & (1ULL << 2)) != 0 && !no_write))
        phases++;  // the random write
    return phases;
}

void run_setup()
{
    toutputindex = 0;
    snprintf(toutput[0], TOUTPUT_BYTES, "%s", throughput_tests[0]);
    unit_word = OPS_flag ? "ops" : "KB";
    reset_status_region(num_child);
    // A read telemetry file has sized the files at start-up, so that its reads stay inside them.
    if (!sflag && !(r_traj_flag && r_traj_fsize != 0))
        kilobytes64 = 512;
    if (!rflag)
        reclen = 4096;
    if (aggflag)
        kilobytes64 = orig_size / num_child;
    numrecs64 = kilobytes64 * 1024 / reclen;
    buffer = mainbuffer;
    worker_word = use_thread ? "thread" : "process";
    if (!silent) {
        if (w_traj_flag)
            printf("\tEach %s writes a %lld Kbyte file in telemetry controlled records\n",
                   worker_word, kilobytes64);
        else
            printf("\tEach %s writes a %lld Kbyte file in %lld Kbyte records\n", worker_word,
                   kilobytes64, reclen / 1024);
    }
    if (fflag)
        for (int slot = 0; slot < MAXSTREAMS; slot++)
            filearray[slot] = filename;
    myid = getpid();
}

void measured_phase(const phase_start& phase, const phase_text& text, bool initial_write,
                    bool reset_states)
{
    double start = run_workers(phase, initial_write, "\n\tTest running:");
    summarise_phase(start, text, initial_write, reset_states);
}

// The initial write and the rewrite (test 0); their two cells are stored empty when test 0 is
// not selected.
void write_phases()
{
    if (!selected(0)) {
        store_dvalue(0);
        store_dvalue(0);
        toutputindex = 1;
        return;
    }
    if (runs_monitors())
        start_monitor("Write");
    measured_phase(initial_write_start, initial_write_text, true, true);
    settle_written_records();
    close_phase("Write", false);
    set_stop_byte(0);
    total_kilos = 0;
    toutputindex = 1;
    name_phase(throughput_tests[1]);

    if (!noretest) {
        if (runs_monitors())
            start_monitor("Rewrite");
        measured_phase(rewrite_start, rewrite_text, false, true);
        close_phase("Rewrite", true);
    } else {
        store_dvalue(0);
    }
}

// The read and the re-read (test 1).
void read_phases()
{
    if (!selected(1))
        return;
    if (runs_monitors())
        start_monitor("Read");
    advance_phase(throughput_tests[2]);
    measured_phase(read_start, read_text, false, false);
    close_phase("Read", false);
    advance_phase(throughput_tests[3]);

    if (!noretest) {
        if (runs_monitors())
            start_monitor("Reread");
        set_stop_byte(0);
        measured_phase(reread_start, reread_text, false, false);
        close_phase("Reread", false);
    } else {
        store_dvalue(0);
    }
}

void reverse_phase()
{
    if (!selected(3))
        return;
    pause_after_sync();
    advance_phase(throughput_tests[4]);
    if (runs_monitors())
        start_monitor("Revread");
    set_stop_byte(0);
    measured_phase(reverse_start, reverse_text, false, false);
    close_phase("Revread", false);
}

// Stride read, random read, mixed workload and random write: the same steps each.
void later_phases()
{
    struct later_phase {
        bool runs;
        int name;
        const char* label;
        const phase_start* start;
        const phase_text* text;
    };
    const later_phase later[] = {
        {selected(5), 5, "Strideread", &stride_start, &stride_text},
        {selected(2), 6, "Randread", &random_read_start, &random_read_text},
        {selected(8), 7, "Mixed", &mixed_start, &mixed_text},
        {!include_tflag || ((include_mask & (1ULL << 2)) != 0 && !no_write), 8, "Randwrite",
         &random_write_start, &random_write_text},
    };
    for (const later_phase& phase : later) {
        if (!phase.runs)
            continue;
        advance_phase(throughput_tests[phase.name]);
        if (runs_monitors())
            start_monitor(phase.label);
        pause_after_sync();
        set_stop_byte(0);
        measured_phase(*phase.start, *phase.text, false, false);
        close_phase(phase.label, false);
    }
}

// The cleanup workers remove the files, unless -w keeps them.
void cleanup_phase()
{
    sleep(2);
    if (no_unlink)
        return;
    run_workers(cleanup_start, false, "\n\tTest cleanup:");
    for (long long slot = 0; slot < num_child; slot++)
        set_state(status_record(slot), CHILD_IDLE);
    sync();
    sleep(2);
    if (cluster_master()) {
        stop_master_listen(master_listen_socket);
        sleep(1);
        cleanup_comm();
    }
}

}  // namespace

worker_routine worker_for_code(int code)
{
    for (const phase_start* phase : phase_starts)
        if (phase->code == code) return phase->routine;
    return nullptr;
}

void throughput_test()
{
    run_setup();
    write_phases();
    read_phases();
    reverse_phase();
    later_phases();
    cleanup_phase();
    sync();
    if (!silent)
        printf("\n\n");
}

void multi_throughput_test(long long mint, long long maxt)
{
    int* counts = t_range;
    int* built = nullptr;
    if (t_count == 0) {
        long long entries = maxt - mint + 1;
        if (entries < 1)
            entries = 0;
        built = static_cast<int*>(malloc(sizeof(int) * (entries > 0 ? entries : 1)));
        if (built == nullptr) {
            report_error("Memory allocation failed");
            end_process(EXIT_NO_MEMORY);
        }
        for (long long i = 0; i < entries; i++)
            built[i] = static_cast<int>(mint + i);
        t_count = static_cast<int>(entries);
        counts = built;
    }
    phases_done = 0;
    work_done = 0;
    phases_total = measured_phases() * t_count;
    work_total = 0;
    for (int i = 0; i < t_count; i++)
        work_total += static_cast<double>(measured_phases()) * (aggflag ? 1.0 : counts[i]);
    for (int i = 0; i < t_count; i++) {
        num_child = counts[i];
        current_client_number = 0;
        throughput_test();
        current_x = 0;
        current_y++;
    }
    if (Rflag)
        dump_throughput();
    free(built);
}
