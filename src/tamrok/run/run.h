// The ground of tamrok, which every room stands on and which imports none of them: ending the
// run and reporting failures (with the ordered end steps the start registers), interruption,
// the run's own files, the header lines and the small utilities every subsystem uses.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <csignal>
#include <sys/types.h>

#include "harness/process.h"

// ---- Ending the run and reporting failures ----
// The program's established messages go to standard output, where users' scripts look for
// them; the lines tamrok adds of its own (explanations, refusals of what is new) go to standard
// error, so that standard output holds only the established texts.

// Makes standard output unbuffered and watches its last byte, and has both streams take the
// progress line away around their writes (on the C library that allows it; elsewhere messages
// print as they stand). Called once, first thing in a run.
void watch_standard_output();
// Before a message: starts a new line when the message (text, or the format that prints it)
// does not begin with one and standard output has text after its last newline.
void start_message_line(const char* text);
// Prints "<call>: <system error text for errno>\n", the way a failed system call is reported,
// on a line of its own.
void report_error(const char* call);
// Prints the formatted message as given, on a line of its own (no newline added at its end),
// and exits with status. On a worker thread the process ends with status without running
// exit-time destructors (as fail_call).
[[noreturn]] void fatal(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints the formatted message as given, on a line of its own, and leaves errno as it was, so a
// report_error after it still names the failure the caller met.
void print_keeping_errno(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the run after a failed call: prints the formatted message (on a line of its own), then
// the call's name with the system error text of errno as it was on entry, and exits with status. call is null for a
// transfer that came back short without failing: it has no system error to show.
[[noreturn]] void fail_call(int status, const char* call, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same for failures that end the run the way an interrupt does (end_failed_run: test files
// removed, the reports so far written, workers stopped) but with status, and without the
// "interrupted" line. call may be null as above.
[[noreturn]] void fail_run(int status, const char* call, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// fail_run with EXIT_IO_FAILED: a fatal I/O error inside a test (a failed or short write,
// fsync, msync, close).
[[noreturn]] void fail_call_interrupted(const char* call, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// report_error(call), then end_failed_run(EXIT_IO_FAILED).
[[noreturn]] void end_run_after(const char* call);
// The handler's clean-up without the "interrupted" line, then end_process(status).
[[noreturn]] void end_failed_run(int status);

// A line of tamrok's own on standard error. Where standard output and standard error are one
// file or terminal it starts on a line of its own there.
void print_own_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line of tamrok's own (text, ending with its newline) that must not break the line standard
// output is in the middle of, a result row being printed: where standard output and standard
// error are one file or terminal and that line is open, it is held and written right after the
// next newline of standard output (at the latest as the process ends); otherwise at once.
void print_own_line_after_output_line(const char* text);
// print_own_line, then end_process(status); the message is the results file's as fatal's is.
[[noreturn]] void fatal_own(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The one way out of the process once the run has started; every helper above ends here. It
// takes the final steps of the ending (below), then ends the process with the status they
// leave: at once (_exit) on a worker thread, by exit elsewhere.
[[noreturn]] void end_process(int status);
// status, or EXIT_OUTPUT_LOST when it is EXIT_OK and output of the run was lost (what was lost
// has been said already); checks standard output. In the process started from the command line
// only.
int status_after_output_checks(int status);

// ---- The steps of an ending ----
// The ground (the settings, this error vocabulary, the statuses, the run's own files) calls into
// no room above it. What an ending does beyond its own lines and its removal of the test files
// is a list of steps that the start registers in one place, at the start of every run, and that
// the ground takes in the order registered:
// - clean-up steps, taken by signal_handler and end_failed_run before the process ends (each
//   looks at the process it runs in: the whole run's, a worker process, the cluster driver);
// - final steps, taken by every end_process (and by a run's normal end): each may change the
//   status, as output found lost does.
// The failure messages the error vocabulary prints go to the one keeper the start names.
struct run_ending {
    int status;        // the status the process is to end with
    int signal;        // the signal that ended the run; 0 for a failure that ends it as one does
    bool interrupted;  // by SIGINT, SIGTERM or SIGHUP
};
using cleanup_step = void (*)(const run_ending& how);
using final_step = int (*)(int status);
void add_cleanup_step(cleanup_step step);
void add_final_step(final_step step);
// The clean-up steps in order; the final steps in order, starting from status, and the status
// they leave.
void take_cleanup_steps(const run_ending& how);
int take_final_steps(int status);
// Keeps a printed failure message (call_error: the error text of the call it follows).
using message_keeper = void (*)(const char* text, bool call_error);
void keep_messages_with(message_keeper keeper);
// Forgets every step and the keeper (for tests that register the steps again).
void forget_end_steps();
// This process is the whole run's (the one started from the command line), not a worker's.
bool in_whole_run();

// The ground's own parts of an ending, which the start registers among the others.
void say_interrupted();          // "tamrok: interrupted" (unless -+s)
void say_exiting();              // "exiting tamrok" on a line of its own (unless -+s)
void close_telemetry_streams();  // the -X and -Y files, when open
// Output the user asked for (the spreadsheet file, a log) could not be written; the message
// naming it is the caller's. Any thread may call it.
void note_output_lost();
// Set when the mode is entered: from then on the test files in filename and dummyfile are the
// run's own, and every end of the process removes those this run created or wrote (unless -w).
extern int test_files_in_use;
// Removes the test files the run knows (filename, dummyfile) that this run created or wrote,
// unless no_unlink.
void remove_test_files();
// Worker threads create their test files between these two calls; the end of the process takes
// the same lock before removing the files (waiting a bounded time, so a signal that lands in
// the holder cannot hang the end), so no worker thread creates a file after the removal.
void lock_test_file_creation();
void unlock_test_file_creation();

// ---- Interruption ----
// SIGINT/SIGTERM/SIGHUP handler: prints the "interrupted" line, removes the test files this
// process knows, writes the reports asked for so far, stops the workers, and ends the process
// with 128 + sig, as shells expect.
[[noreturn]] void signal_handler(int sig);
// The signals signal_handler takes are harness/process.h's ending_signals() (SIGINT, SIGTERM,
// SIGHUP); the places that hold them back while something must stay whole or must not run
// under "/" hold those.
// 1 when path is non-empty, its status can be read and it is a regular file; otherwise 0.
int check_filename(const char* path);
// ---- Files tamrok names itself ----
// The default test file (no -f), the worker files (no -F), the -Q logs and the -+T logs lie in
// the working directory under names tamrok chose. They are opened without following a symbolic
// link, and a link or anything else but a regular file there is refused: one line naming it,
// then -1 (or null) with errno set (ELOOP for a link), so the caller fails as for any open.
// Names the user gave (-f, -F, -b) are the user's choice and are opened as they stand.
bool test_file_chosen_by_user();  // -f or -F was given
int open_own_file(const char* name, int flags, mode_t mode);
// The same with an fopen mode ("r", "w", "a", each with an optional "+"; created with 0666).
FILE* fopen_own_file(const char* name, const char* mode);
// The test file or a worker file: as open_own_file unless the user named it. An open of the
// test file (filename) that creates, truncates or writes only is noted as this run's writing.
int open_test_file(const char* name, int flags, mode_t mode);
FILE* fopen_test_file(const char* name, const char* mode);

// ---- Which test files this run wrote ----
// Every end of a failed or interrupted run removes a test file only when this run created or
// wrote it: a file the user named (-f, -F) that only the read tests used, or one that an
// earlier run kept with -w, stays as it was. Any thread may note; the notes are never undone.
void note_test_file_written();     // filename, in a single-stream run
void note_worker_files_written();  // the worker files of throughput mode, before a writing phase
bool test_file_written();
bool worker_files_written();

// ---- What a killed repetition leaves (--repeat) ----
// The parent of repeated runs shares one record with its repetitions (made before the first),
// in which a repetition names the test files of tamrok's own naming that it has written, the ones
// remove_test_files would take at its end: never a file the user named (-f for the single-stream
// file, -F for the workers'), nothing with -w, nothing on a cluster's hosts. A repetition
// killed outright (SIGKILL) removes nothing itself; the parent then removes what it names.
void share_repetition_files();       // the parent, before the first repetition
void clear_repetition_files();       // the parent, before each repetition
void remove_killed_repetition_files();  // the parent, after a repetition ended by a signal
// In a repetition: the name of the file of worker slot, which a phase that writes is about to
// create (slots are named in order, from 0).
void note_worker_file_name(long long slot, const char* name);

// Opens an input file (telemetry, client file) for reading only when it is a regular file, so
// that a FIFO is never waited on and a device such as /dev/zero is never read for ever. Null
// with *not_regular false when it cannot be opened (errno set), with *not_regular true when it
// is something other than a regular file (nothing is opened then).
FILE* open_regular_input(const char* path, bool* not_regular);
// The current local time in ctime form (24 characters, a newline, a NUL) into buf[26].
void get_date(char* buf);
// Prints (unless silent) and saves the command line into command_line.
void record_command_line(int argc, char** argv);
// Fills the two monitor commands from IMON_START and IMON_STOP; IMON_SYNC sets imon_sync.
void find_external_mon(char* start, char* stop);
// The two lines warning that a pass was shorter than the clock resolution (res_prob, rec_prob).
void report_poor_resolution();
// Run the IMON_START / IMON_STOP hook with the phase name ("Write", "Rewrite", ...).
void start_monitor(const char* name);
void stop_monitor(const char* name);

// ---- Header lines ----
// The header is collected in splash while the options are read and printed once they are done.
// A line is kept whole even when it is longer than a splash slot or the slots are used up
// (a long file name, the -M machine text, many -s values); splash then holds what fits.

// Formats one header entry (the caller's format carries its own newlines).
void add_header_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints every header entry in order, exactly as formatted.
void print_header_lines();
int header_line_count();
// Entry index, or null past the end.
const char* header_line(int index);
// Forgets every entry (splash too); start-up calls it before the fixed lines.
void clear_header_lines();

// The source revision the program was built from (--version, the results file).
const char* build_revision();
// The fixed texts shared by the header and the version text.
extern const char version_text[];           // "        Version $Revision: 3.343 $"
const char* compiled_for_text();            // "\tCompiled for 64 bit mode." (32 on 32-bit builds)
constexpr int AUTHOR_LINES = 7;
extern const char* const author_lines[AUTHOR_LINES];  // each without its newline

// ---- Progress on standard error (a terminal, or --progress) ----
// One update, before step done (0-based) of total: the formatted subject, "(done+1 of total)",
// the elapsed time and, when seconds_left is not negative, what remains. Nothing when progress
// is off or in a worker process. Never inside a timed pass.
void progress_show(long long done, long long total, double seconds_left, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// What remains of the run's work when work_done of work_total (in any one unit: the data the
// steps move) took the time since the first update: -1 before any work is done.
double progress_left_by_work(double work_done, double work_total);
// Under --repeat the line names the repetition and its estimate covers the run (harness/repeat.h).
// Takes the line away for good (until the next update): at the end and on an interrupt.
void progress_clear();
// On a terminal (the line is drawn in place): whether it is, and the line redrawn with the last
// interval's rate (--interval) after it; the thread of progress_ticker_start calls it while the
// drawing side waits for a phase.
bool progress_in_terminal();
void progress_show_rate(double bytes_per_s);
// The stream writers call these around each write to fd (1 or 2) that reaches the terminal of
// the line: true when the line was taken away, and then it is drawn again after the write.
bool progress_hide_for_write(int fd);
void progress_redraw_after_write();
