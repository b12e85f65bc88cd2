// Run control of tamrok: the start-up sequence, the command line, the checks of the option
// combination, the help and version texts, interruption, and the small utilities every
// subsystem uses to end a run or report a failed call.
#pragma once

#include <cstdarg>

// ---- Ending the run and reporting failures ----
// Every message goes to standard output, where users' scripts look for it.

// Prints "<call>: <system error text for errno>\n", the way a failed system call is reported.
void report_error(const char* call);
// Prints the formatted message as given (no newline added) and exits with status.
[[noreturn]] void fatal(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Entry and interruption ----
// The whole life of a run from the command line; returns the process exit status.
int run_tamrok(int argc, char** argv);
// SIGINT/SIGTERM handler, also the common exit of fatal test errors: removes the test files this
// process knows, writes the reports asked for so far, stops the workers, exits with 0. Any
// argument may be passed when called directly.
[[noreturn]] void signal_handler(int sig);
// 1 when path is non-empty, its status can be read and it is a regular file; otherwise 0.
int check_filename(const char* path);
// The current local time in ctime form (24 characters, a newline, a NUL) into buf[26].
void get_date(char* buf);
// Prints (unless silent) and saves the command line into command_line.
void record_command_line(int argc, char** argv);
// Fills the two monitor commands from IMON_START and IMON_STOP; IMON_SYNC sets imon_sync.
void find_external_mon(char* start, char* stop);
// Run the IMON_START / IMON_STOP hook with the phase name ("Write", "Rewrite", ...).
void start_monitor(const char* name);
void stop_monitor(const char* name);

// ---- Command line ----
// Reads every option in command-line order into the settings and header lines; may exit.
void process_options(int argc, char** argv);

// Size operands: a leading decimal integer, then the last character of the operand as suffix.
// -s: KB; an operand without a leading number keeps previous and applies the suffix to it.
long long file_size_operand(const char* operand, long long previous);
// -r, -y, -q: bytes; unit KB, k/m products wrap in 32-bit arithmetic as users have always seen.
// Results of 0 or below become fallback.
long long record_size_operand(const char* operand, long long fallback);
// -n, -g: KB with a floor of 4 (the -n page floor is applied by the option itself).
long long bound_size_operand(const char* operand);

// ---- Checks after the options (in the order of the start-up sequence) ----
void check_cluster_clients();   // more workers than cluster clients: 202
void check_record_bounds();     // minimum record above maximum: 23
void check_combinations();      // the option combinations refused with 17, 18, 19
void compute_include_mask();    // include_mask from the -i counters
void check_read_only();         // -+E misuse: 20
void check_dedup_diag();        // -+d with deduplicable data: 20
void check_record_length();     // record length outside 128 B .. 16 MB: 21, 22

// ---- Texts that end the run ----
void show_help();               // -h (prints nothing with -+s)
void show_version();            // -v
