// The whole life of a run from the command line: prepare the process, collect the header,
// read the options, run the checks and derivations in their fixed order, enter exactly one
// mode, and finish with the clean-up and the closing lines.
#include "start/start.h"

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "engine/engine.h"
#include "report/report.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "single/single.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

char default_worker_file[] = "tamrok";

// The option parser moves arguments that are not options behind the options, in place; the
// saved and echoed command line is the one the user typed.
std::vector<char*> arguments_as_received;

void prepare_process()
{
    register_end_steps();
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    watch_standard_output();
    if (gethostname(controlling_host_name, sizeof controlling_host_name) != 0)
        controlling_host_name[0] = '\0';
    controlling_host_name[sizeof controlling_host_name - 1] = '\0';
    sc_clk_tck = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (char*& name : filearray)
        name = default_worker_file;
    myid = getpid();
}

void add_fixed_header_lines(time_t start)
{
    clear_header_lines();
    add_header_line("\tTamrok: Performance Test of File I/O\n");
    add_header_line("\t%s\n\t%s\n", version_text, compiled_for_text());
    add_header_line("\t\tBuild: %s \n\n", build_name);
    for (int i = 0; i < AUTHOR_LINES; i++)
        add_header_line(i + 1 < AUTHOR_LINES ? "%s\n" : "%s\n\n", author_lines[i]);
    char date[26];
    if (ctime_r(&start, date) == nullptr)
        snprintf(date, sizeof date, "?\n");
    add_header_line("\tRun began: %s\n", date);
}

void install_signal_handler()
{
    struct sigaction action = {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    // One clean-up at a time: a SIGTERM arriving during the SIGINT clean-up waits.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal ends the run like SIGTERM, so it leaves no test file either.
    sigaction(SIGHUP, &action, nullptr);
}

void fold_repeated_sizes()
{
    if (r_count > 1) {
        aflag = 1;
        rflag = 0;
        NOCROSSflag = 1;
    }
    if (s_count > 1) {
        aflag = 1;
        sflag = 0;
        NOCROSSflag = 1;
    }
}

void print_resolution_lines()
{
    printf("\tTime Resolution = %1.6f seconds.\n", time_res);
    printf("\tProcessor cache size set to %ld Kbytes.\n", static_cast<long>(cache_size / 1024));
    printf("\tProcessor cache line size set to %ld bytes.\n", static_cast<long>(cache_line_size));
    printf("\tFile stride size set to %lld * record size.\n", stride);
}

void prepare_record_buffers()
{
    long long length = l_min(reclen, cache_size);
    if (!verify) {
        memset(buffer, 0, static_cast<size_t>(length));
        return;
    }
    char level = static_cast<char>(sverify);
    fill_buffer(buffer, length, pattern, level, 0);
    if (pflag)
        fill_buffer(pbuffer, length, pattern, level, 0);
    if (mflag)
        fill_buffer(mbuffer, length, pattern, level, 0);
}

// KB of the largest file the sweep will write: the -s list, or the sweep bounds.
long long largest_sweep_file()
{
    if (s_count > 1) {
        long long largest = 0;
        for (int k = 0; k < s_count; k++)
            if (s_range[k] > largest) largest = s_range[k];
        return largest;
    }
    return gflag ? maximum_file_size : max_file_size;
}

}  // namespace

void settle_worker_counts()
{
    if (uflag && !lflag) {
        mint = 1;
        num_child = 1;
    }
    if (lflag && !uflag)
        maxt = mint;
    if (silent)
        return;
    const char* worker = use_thread ? "thread" : "process";
    if (lflag || uflag) {
        printf("\tMin %s = %lld \n", worker, mint);
        printf("\tMax %s = %lld \n", worker, maxt);
    }
    if (trflag) {
        const char* workers = num_child > 1 ? (use_thread ? "threads" : "processes") : worker;
        printf("\tThroughput test with %lld %s\n", num_child, workers);
    }
}

void print_compute_notices()
{
    if (!compute_flag || silent)
        return;
    bool reads = r_traj_flag, writes = w_traj_flag, given = jflag;
    bool read_times = r_traj_items == 3, write_times = w_traj_items == 3;
    const char* read_telemetry = "\tCompute time from telemetry files for reads.\n";
    const char* write_telemetry = "\tCompute time from telemetry files for writes.\n";
    double seconds = compute_time;
    if (!reads && !writes) {
        if (given)
            printf("\tCompute time %f seconds for reads and writes.\n", seconds);
    } else if (reads && !writes) {
        if (read_times)
            printf("%s", read_telemetry);
        else if (given)
            printf("\tCompute time %f seconds for reads.\n", seconds);
        if (given)
            printf("\tCompute time %f seconds for writes.\n", seconds);
    } else if (writes && !reads) {
        if (write_times)
            printf("%s", write_telemetry);
        else if (given)
            printf("\tCompute time %f seconds for writes.\n", seconds);
        if (given)
            printf("\tCompute time %f seconds for reads.\n", seconds);
    } else if (given) {
        if (read_times)
            printf("%s", read_telemetry);
        else
            printf("\tCompute time %f seconds for reads.\n", seconds);
        if (write_times)
            printf("%s", write_telemetry);
        else
            printf("\tCompute time %f seconds for writes.\n", seconds);
    } else {
        printf("%s", read_times ? read_telemetry : "\tNo compute time for reads.\n");
        printf("%s", write_times ? write_telemetry : "\tNo compute time for writes.\n");
    }
}

void select_telemetry_tests()
{
    if (w_traj_flag || r_traj_flag) {
        for (int test = 2; test <= 8; test++)
            if (!(test == 8 && seq_mix))
                include_test[test] = 0;
        if (r_traj_flag && !include_test[1]) {
            include_test[0] = 1;
            include_test[1] = 1;
            include_tflag = 1;
        }
        if (w_traj_flag) {
            if (!include_test[0]) {
                include_test[0] = 1;
                include_tflag = 1;
            }
            if (w_traj_fsize)
                kilobytes64 = w_traj_fsize / 1024;
        }
    }
    if (r_traj_flag && r_traj_fsize)
        kilobytes64 = r_traj_fsize / 1024;
}

namespace {

// Everything a run needs before its options: output, saved command line, long options, results
// file, the repetitions (a repeated run goes on from here in each of its children), header,
// handler, buffers and the default file names. Returns the argument count left for the letter
// options.
int start_run(int argc, char** argv)
{
    prepare_process();
    arguments_as_received.assign(argv, argv + argc + 1);
    argcsave = argc;
    argvsave = arguments_as_received.data();
    argc = take_long_options(argc, argv);
    results_start(argcsave, argvsave);
    // Without letter options there is nothing to repeat (the usage line, once), nor with -h or -v.
    if (repeat_count > 0 && argc >= 2 && !scan_options(argc, argv).text_only)
        run_repetitions(argc, argv);
    time_t start = time(nullptr);
    find_external_mon(imon_start, imon_stop);
    add_fixed_header_lines(start);
    install_signal_handler();
    alloc_main_buffers();
    fetchon++;
    snprintf(filename, sizeof filename, "%s", "tamrok.tmp");
    snprintf(dummyfile[0], sizeof dummyfile[0], "%s.DUMMY", "tamrok.tmp");
    return argc;
}

// The header and command-line lines, then the checks and derivations in their fixed order:
// each one may depend on the settings the earlier ones left.
void check_and_derive_settings()
{
    fold_repeated_sizes();
    if (!silent)
        print_header_lines();
    record_command_line(argcsave, argvsave);
    if (pflag)
        alloc_pbuf();
    check_cluster_clients();
    check_cluster_worker_count();
    if (!OPS_flag && !MS_flag && !silent)
        printf("\tOutput is in Kbytes/sec\n");
    check_record_bounds();
    orig_min_rec_size = min_rec_size;
    orig_max_rec_size = max_rec_size;
    print_compute_notices();
    select_telemetry_tests();
    check_combinations();
    if (include_tflag)
        compute_include_mask();
    check_read_only();
    check_dedup_diag();
    if (!aflag && !rflag)
        max_rec_size = min_rec_size;
    init_record_sizes(min_rec_size, max_rec_size);
    if (!silent)
        print_resolution_lines();
    if (!rflag)
        reclen = 4096;
    settle_worker_counts();
    numrecs64 = kilobytes64 * 1024 / reclen;
    check_record_length();
    check_record_fits_file();
    check_mount_point();
    check_engine();
    check_time_limit();
    prepare_record_buffers();
    orig_size = kilobytes64;
}

void run_mode()
{
    results_start_intervals();
    if (trflag)
        note_page_cache(kilobytes64, aggflag ? 1 : maxt);
    else
        note_page_cache(aflag ? largest_sweep_file() : kilobytes64, 1);
    test_files_in_use = 1;
    if (trflag) {
        multi_throughput_test(mint, maxt);
    } else {
        print_header();
        if (aflag)
            auto_test();
        else
            begin(kilobytes64, reclen);
    }
}

void finish_run()
{
    progress_clear();
    close_telemetry_streams();
    if (!no_unlink && dummyfile_ours && check_filename(dummyfile[0]))
        unlink(dummyfile[0]);
    if (!silent)
        printf("\ntamrok test complete.\n");
    if (res_prob)
        report_poor_resolution();
    if (Rflag && !trflag)
        dump_excel();
    test_files_in_use = 0;
    results_run_complete();
}

}  // namespace

int run_tamrok(int argc, char** argv)
{
    argc = start_run(argc, argv);
    if (argc < 2) {
        printf("\tUsage: For usage information type tamrok -h \n");
        return take_final_steps(EXIT_OK);
    }
    auto_mode = 0;
    unsigned int byte = static_cast<unsigned char>(get_pattern());
    pattern = byte | byte << 8 | byte << 16 | byte << 24;

    process_options(argc, argv);
    if (speed_window != SPEED_WINDOW_DEFAULT && !speed_code)
        fprintf(stderr, "tamrok: --speed-window has no effect without -+t\n");

    base_time = base_time_of(time_so_far());
    get_resolution();
    if (speed_code) {
        do_speed_check(client_tamrok);
        return EXIT_OK;
    }
    check_and_derive_settings();
    run_mode();
    finish_run();
    return take_final_steps(EXIT_OK);
}
