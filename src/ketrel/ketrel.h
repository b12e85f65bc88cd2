// ketrel: times every single metadata call over an X*X*X tree of directories and files.
// Process-wide settings, the per-kind statistics, the measured-call rule and every function
// the driver, the passes and the tests share. The established texts go to standard output; the
// lines ketrel adds of its own (what failed and why, refusals) go to standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json_fwd.hpp>

#include "harness/latency.h"
#include "harness/names.h"
#include "harness/writer.h"
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// Exit statuses. SIGINT, SIGTERM and SIGHUP end the run with 128 + the signal number, after the
// tree this run built has been removed.
constexpr int status_ok = 0;  // sweep done, or -h / -v
constexpr int status_failed =
    1;  // a checked call (write included) failed, or a setting cannot be used
constexpr int status_no_arguments = 1;  // started without any argument: help text printed
constexpr int status_output_lost = 2;  // standard output could not be written: the results are lost
constexpr int status_not_remounted = 3;  // -U: the mount point is not mounted again after a remount
constexpr int status_unknown_option = 4;  // a "--word" that is none of the long options
// --results names what cannot take the document: a symbolic link to a file or to nothing, a
// directory, a socket or block device, or a name in a directory that is missing or not writable.
constexpr int status_results_path = 5;
// --repeat: no private directory for the repetitions' results, or no process for a repetition.
constexpr int status_repeat_start = 6;
// ketrel --clients (hosts.h): the client file cannot be read or used (or a host of it does not
// resolve); a worker's remote shell failed or it did not join in time; a worker ended before the
// run did or failed a checked call; a worker stopped answering.
constexpr int status_client_file = 7;
constexpr int status_worker_start = 8;
constexpr int status_worker_ended = 9;
constexpr int status_worker_silent = 10;

constexpr int thedir_size = 4096;          // bytes of thedir, terminating NUL included
constexpr double best_sentinel = 99999.9;  // seconds; best_time before a pass's first call

// Settings, set while the options are parsed; during the sweep only x and i change.
extern int x;      // force factor; 0 until the sweep raises it to at least 1
extern int lower;  // first force factor of the sweep (-l); 0 when not given
extern int upper;  // last force factor of the sweep (-u); 0 when not given
extern int range;  // 1 when -l or -u was given, else 0
extern int sz;     // bytes written to and read from each file (-s); 0 means empty files
extern char thedir[thedir_size];  // starting directory (-d); "." when not given
extern int dirlen;                // length of the kept -d argument; 0 when not given
extern const char* mountname;  // absolute mount point to remount before each pass (-U); null: none
extern int verbose;            // 1: detailed blocks after each pass instead of rows (-t)
extern int excel;              // 1: no working-in line (-e)
extern int best;               // 1: print the B row (-b)
extern int worst;              // 1: print the W row (-w)
extern char* mbuffer;          // file data buffer of max(sz, 1) bytes; null until alloc_mbuffer
extern int i;                  // force factor of the current sweep iteration
extern const char* version;    // version text shown in the banner

// The measured kinds, in the order of the detailed blocks; rows use report_columns instead.
enum op_kind {
    kind_mkdir,
    kind_chdir,
    kind_rmdir,
    kind_create,
    kind_write,
    kind_close,
    kind_stat,
    kind_open,
    kind_read,
    kind_access,
    kind_chmod,
    kind_readdir,
    kind_delete,
    kind_count
};
// A kind's name as ketrel prints it and its results file names it.
static_assert(kind_count == 13, "metadata_call_names names every kind, in kind order");
inline const char* kind_name(int kind)
{
    return metadata_call_names[kind].text;
}

// All times are seconds of the monotonic clock; totals cover one sweep iteration.
struct op_stat {
    double start_time;  // reading just before the latest measured call
    double end_time;    // reading just after it
    double last_time;   // end_time - start_time of the latest call, 0 when negative
    double best_time;   // smallest last_time; best_sentinel before the first call of a pass
    double worst_time;  // largest last_time; 0 before the first call of a pass
    double total_time;  // sum of all last_time values
    int64_t op_count;   // calls measured
};

extern op_stat stats[kind_count];

// Monotonic clock reading in seconds, nanosecond resolution; 0 is some instant before the first
// reading of the process, so differences keep sub-nanosecond precision in a double.
inline double time_now()
{
    static const time_t base = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec;
    }();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec - base) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

extern int latency_flag;
void record_latency(const op_stat& s);
extern bool intervals_on;  // --interval: each kind's calls per interval in the results file
void record_interval(const op_stat& s);

// Adds one call of the given elapsed time (clamped at 0) to a record.
inline void record_elapsed(op_stat& s, double elapsed)
{
    s.last_time = elapsed < 0 ? 0 : elapsed;
    s.total_time += s.last_time;
    s.op_count++;
    if (s.last_time < s.best_time)
        s.best_time = s.last_time;
    if (s.last_time > s.worst_time)
        s.worst_time = s.last_time;
    if (latency_flag)
        record_latency(s);
    if (intervals_on)
        record_interval(s);
}

// Records the call bracketed by s.start_time and s.end_time.
inline void record_call(op_stat& s)
{
    record_elapsed(s, s.end_time - s.start_time);
}

// Before a pass's first call: the best and worst of the record start over, counts and totals
// keep what clear_stats left.
inline void start_record(op_stat& s)
{
    s.best_time = best_sentinel;
    s.worst_time = 0;
}

// Limits on a pass (--time-limit, --stonewall; limits.cpp). A limited pass stops at the first
// entry after its deadline, read on the latest clock reading of its record (no reading of its
// own); what a create pass made is counted in creation order, and the passes after it visit
// that many entries in the same order, never one that was not made.
struct tree_extent {
    int64_t l1, l2, files;  // level-1 and level-2 directories and files made, in order
};
extern double time_limit;       // --time-limit SECONDS: every pass; 0: none
extern double stonewall;        // --stonewall SECONDS: the create passes; 0: none
extern double pass_deadline;    // the current pass stops after this reading (infinity: never)
extern int pass_cut;            // 1: the current pass stopped at its deadline
extern int64_t made_dirs;       // entries of the directory tree dir_create made
extern tree_extent made_files;  // what file_create made
extern tree_extent read_files;  // the file tree the reading passes visit (made_files, or the
                                // shifted worker's)
extern int kind_cut[kind_count];  // 1: a pass of this force factor stopped at its limit
// Sets the deadline of pass number index (of the pass table) starting now; clears pass_cut.
void begin_pass_limit(int index);
// After a pass: a create pass that was cut is said (once) and kept as a note; a delete pass
// that was cut leaves the rest, which goes now, untimed.
void end_pass_limit(int index);
void note_cut_create(const char* pass);
// Whether the next entry in creation order (number n, counting from 0) is visited: it was
// made (below extent) and the deadline had not passed at the record's latest reading.
inline bool take_entry(int64_t& n, int64_t extent, const op_stat& s)
{
    if (n >= extent || pass_cut)
        return false;
    if (s.end_time > pass_deadline) {
        pass_cut = 1;
        return false;
    }
    n++;
    return true;
}

// The directory and file passes (dir_ops.cpp, file_ops.cpp) walk the tree by relative moves
// whose results they ignore (chdir is marked warn_unused_result).
constexpr int tree_name_size = 100;  // bytes of a tree entry's name buffer
// A worker of a tree that all workers share (ketrel --clients --layout shared) ends the names
// that are its own with own_suffix: every name of the directory tree, and the files of the file
// tree (whose directories all workers share). The reading passes (stat, read, access, chmod)
// name files with read_suffix, another worker's under --shift. Both are "" otherwise.
constexpr int tree_suffix_size = 16;
extern char own_suffix[tree_suffix_size];
extern char read_suffix[tree_suffix_size];
extern int tree_shared;  // 1: a level-1 or level-2 directory of the file tree may exist already
inline void add_suffix(char* name, size_t size, const char* suffix)
{
    if (suffix[0] == '\0')
        return;
    size_t used = strlen(name);
    snprintf(name + used, size - used, "%s", suffix);
}
inline void move_to(const char* dir)
{
    if (chdir(dir) != 0) {
    }
}

// Driver, options and report (driver.cpp, report.cpp).
int ketrel_main(int argc, char** argv);
void reset_settings();  // back to the initial values; for tests that parse options twice
// Reads the options into the settings; ends the process (status_failed) on a -d argument that
// does not fit thedir or when the current directory cannot be read for a relative -U argument.
void parse_options(int argc, char** argv);
int parse_number(const char* text);  // leading decimal digits, as atoi reads them
int parse_size(const char* text);    // -s value: k/K and m/M suffixes, negative gives 1
void alloc_mbuffer();                // sz bytes of 'a'; ends the process when out of memory
void splash();
void usage();
void clear_stats();
void print_working_line();
void print_header();
void print_rows(int factor);                         // A row, then B and W rows as asked
void print_blocks(const op_kind* kinds, int count);  // detailed blocks of the given kinds

// What this run built, and taking it away again (tree_cleanup.cpp). The run owns the level-1
// directories 0 .. built_l1 - 1 of the starting directory and everything in them, up to the
// largest factor built_factor; a level-1 directory of the same name that the run did not make
// (left by an earlier run) is never touched.
extern int built_l1;
extern int built_factor;
void publish_tree_extent();  // to the parent of repeated runs, when it shares a record
inline void own_level1(int l1, int factor)
{
    if (l1 < built_l1 && factor <= built_factor)
        return;
    if (l1 >= built_l1)
        built_l1 = l1 + 1;
    if (factor > built_factor)
        built_factor = factor;
    publish_tree_extent();
}
// Remembers where the tree is built; called in the starting directory before the first pass.
// Without -U it keeps that directory open; with -U its path, as each remount replaces it.
void keep_tree_root();
void forget_tree_root();  // closes and forgets it, and forgets what was built; for tests
// The parent of repeated runs shares one record with its repetitions (made before the first), in
// which a repetition keeps where its tree is and how much of it it has built. A repetition
// killed outright (SIGKILL) removes nothing itself; the parent then removes that tree by the
// same names (remove_run_tree).
void share_tree_record();              // the parent, before the first repetition
void remove_killed_repetition_tree();  // the parent, after a repetition ended by a signal
// Removes the level-1 directories this run made, with the level-2 directories, leaves and files
// of the tree in them (by name, so nothing else is removed). Safe inside a signal handler.
void remove_run_tree();
// SIGINT, SIGTERM and SIGHUP remove the run's tree and end with 128 + the signal number; a
// signal the run was started with ignored (nohup) stays ignored.
void install_signal_handlers();
// Holding defers those signals, so that a level-1 mkdir is owned (or not) before the handler
// can look, and so that no handler runs while the file system is unmounted.
void hold_signals();
void release_signals();
// In a forked child before exec: the handlers go back to the default (a child must never remove
// the tree) and the signals are no longer held; a signal ignored from the start stays ignored.
void prepare_child_signals();
// Waits the given seconds while the signals are held; returns 0 after the full wait, or the
// number of a termination signal that arrived (taken, no longer pending) and cut it short.
int sleep_unless_signalled(unsigned seconds);

// Platform layer (platform.cpp). A failed checked call of a pass ends the run: its message and
// a newline on stdout, one line on stderr naming the object's full path and the system error,
// the run's tree removed, status_failed. action says what was tried ("stat", "create directory").
[[noreturn]] void fail_call(const char* message, const char* action, const char* name);
// The same with perror("what") on stderr after the message, for access and chmod.
[[noreturn]] void fail_call_with_error(const char* message, const char* action, const char* name);
// "Mkdir failed"; l1 is the index of a level-1 directory, -1 for any other: a level-1 name that
// exists and was not made by this run is named as the tree of an earlier run.
[[noreturn]] void fail_mkdir(const char* name, int l1);
// "Write failed" for file name after write(fd) moved written of sz bytes (-1: none, errno set).
[[noreturn]] void fail_write(const char* name, int fd, ssize_t written);
// Runs command with mount_point as its single argument (fork and exec, PATH search); true when
// it exited with status 0.
bool run_mount_command(const char* command, const char* mount_point);
// Unmounts with up to 9 attempts, waiting k seconds after the k-th failure. Returns the attempts
// made when the unmount succeeded; 0 when all failed (said in one line on stderr); -signal when
// one of the held termination signals arrived during a wait. pause returns 0 after its full wait
// or the number of the signal that cut it short. The hooks default to run_mount_command and a
// wait that a held termination signal ends.
int unmount_with_retries(const char* mount_point,
                         bool (*run)(const char* command, const char* mount_point) = nullptr,
                         int (*pause)(unsigned seconds) = nullptr);
// True when path is the root of a mounted file system (another device than its parent's).
bool is_mount_point(const char* path);
// Remounts mountname when set; ends the run (status_not_remounted) when it is not mounted again.
void purge_buffer_cache();

// Directory passes (dir_ops.cpp); each starts and ends in the starting directory.
void dir_create(int factor);
void dir_traverse(int factor);
void dir_delete(int factor);

// File passes (file_ops.cpp); each starts and ends in the starting directory.
unsigned char pattern_byte(int l1, int l2, int file);   // every byte of file (l1, l2, file)
int validate(const char* buffer, int size, int value);  // 0 when the bytes all equal value
void file_create(int factor);
void file_stat(int factor);
void file_read(int factor);
void file_access(int factor);
void file_chmod(int factor);
void file_readdir(int factor);
void file_delete(int factor);

// Long options (long_options.cpp: ketrel's table for harness/long_options.h), taken out of argv
// before the letter options are read:
// --results FILE, --results-format json|csv, --latency, --progress, --repeat N,
// --repeat-pause SECONDS, --help, --version.
// Returns the new argc. A "--word" that is none of them ends the run (status_unknown_option)
// with the closest one named on stderr.
int take_long_options(int argc, char** argv);
extern int repeat_count;     // --repeat N: runs of the measurement; 0 means not given
extern double repeat_pause;  // --repeat-pause: seconds between two repetitions (default 1)

// Results file and latency histograms (results.cpp); the harness (harness/writer.h)
// collects the rest and writes the document at every exit (normal end, failure, and SIGINT,
// SIGTERM, SIGHUP through the handler of tree_cleanup.cpp, which calls results_signal_exit).
extern std::string results_filename;  // --results; empty: none
extern int results_csv;               // 1: CSV (".csv" or --results-format csv), else JSON
extern int latency_flag;              // --latency: a histogram per kind in the results file
void results_directory(const char* directory);  // the test directory of the host facts
void results_iteration_begins(int factor);      // before the first pass of a force factor
void results_iteration_done(int factor);        // after its last pass: its figures are kept
// --interval (intervals.cpp): the kinds' series start over (the first time, the timer starts
// and the run's interval 0 with it); a kind's series as its figure holds it.
void begin_kind_intervals();
nlohmann::ordered_json kind_intervals_document(int kind);
// Progress on standard error (progress.cpp; a terminal, or --progress): the pass about to run
// (step done of total), the elapsed time and an estimate of what remains from the work done so
// far (work_done of work_total, in calls); progress_clear takes the line away on a terminal
// before anything else is printed (async-signal-safe: the termination handler calls it).
extern int progress_flag;  // --progress: progress on stderr even when not a terminal
void progress_show(long long done, long long total, double work_done, double work_total, int factor,
                   const char* pass);
// Under --repeat the line names the repetition and its estimate covers the run (harness/repeat.h).
void progress_clear();

// Repeated runs (repeat.cpp: the loop of harness/repeat.h with ketrel's hooks). run_repetitions
// is called right after the long options are read and the results path is checked, before
// anything is printed or a signal handler is installed; argc and argv are the command line as
// typed. The process becomes the parent of repeat_count repetitions, each a child made with fork
// that returns from here and goes on as a run without --repeat would, its results in a JSON file
// the parent chose; the parent never returns.
void run_repetitions(int argc, char** argv);
// The parent keeps the repetitions in the harness (harness/repetitions.h), which makes
// the run's document of them. After the last repetition, on standard output: the summary in
// ketrel's rows (a call, its force factor, its unit), with the layer's statistics and warnings.
void print_repetitions_summary();

// The latency histograms (harness/latency.h): this force factor's calls, per kind.
extern latency_histogram kind_latency[kind_count];  // this force factor's calls, per kind
// Adds the latest call of a record of stats to its kind's histogram (other records: nothing).
void record_latency(const op_stat& s);
