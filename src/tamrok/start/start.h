// The start of tamrok: the whole life of a run from the command line (the start-up sequence, the
// options, their checks, the help and version texts, the repetitions of --repeat) and the steps
// of every ending, registered in one place. The start stands above the rooms it drives; the
// ground (run/run.h, run/settings.h) knows nothing of it.
#pragma once

#include "run/run.h"

// ---- Entry ----
// The whole life of a run from the command line; returns the process exit status.
int run_tamrok(int argc, char** argv);
// Registers the steps of every ending of the run (endings.cpp), first thing in a run.
void register_end_steps();

// ---- Command line ----
// Reads every option in command-line order into the settings and header lines; may exit.
// Uses the platform getopt: a caller that parses twice resets it first (optind = 0).
void process_options(int argc, char** argv);
// What the options ask for, read without acting on any of them: for the parent of repeated runs,
// which reads no option letter itself. Leaves getopt to start afresh.
struct options_seen {
    bool silence = false;    // -+s
    bool text_only = false;  // -h or -v: a text that ends the run, nothing to measure or repeat
};
options_seen scan_options(int argc, char** argv);
// Groups of the option letters (option_groups.cpp), each true when it knows the letter and took
// it: the data pattern, compute delay, telemetry and -Q logs; mapped access; the access modes.
bool data_option(int letter, const char* operand);
bool mapping_option(int letter, const char* operand);
bool access_option(int letter);
// One -+ option; plus_operand is the + operand, argv[optind] the next argument (which a plus
// option with a value consumes by advancing optind).
void process_plus_option(const char* plus_operand, int argc, char** argv);
// True for a plus option that takes the next argument as its value (-+m file, -+p percent...).
bool plus_option_takes_value(char option);
// The index of the last argument the option parser takes for argv[index]: index itself, or the
// next argument when it is the operand of the argument's option letter (or the value after a
// -+ option's operand). -F's further file names are not counted.
int last_operand_index(int argc, char** argv, int index);

// Helpers of the option readers.
// Leading decimal integer: optional white space and sign, then digits; no digits gives 0.
long long leading_integer(const char* operand);
long long not_negative(long long value);  // 0 for a value below 0
// Copies operand into dest[capacity]; an operand that does not fit ends the run with
// EXIT_OPERAND_TOO_LONG and a message naming option and limit (never truncated).
void copy_operand(char* dest, int capacity, const char* operand, const char* option);

// The leading integer when its digits do not overflow and it lies in lowest..highest; else false.
bool bounded_integer(const char* operand, long long lowest, long long highest, long long* value);
// The same for a count or a size that feeds a product (-j, -L, -S, -+x): one out of range ends
// the run with EXIT_SIZE_TOO_LARGE and a message naming the option and the range.
long long counted_operand(const char* operand, const char* option, long long lowest, long long highest);

// Size operands: a leading decimal integer, then the last character of the operand as suffix.
// Each returns SIZE_TOO_LARGE when the digits overflow (strtoll's ERANGE) or the size's byte
// count does not fit in 63 bits (a file size of MAX_KILOBYTES + 1 KB or more); the option then
// refuses it with EXIT_REC_ABOVE_MAX, the status of bad sizes.
constexpr long long SIZE_TOO_LARGE = -1;
// -s: KB; an operand without a leading number keeps previous and applies the suffix to it.
long long file_size_operand(const char* operand, long long previous);
// -r, -y, -q: bytes; unit KB, k/m products wrap in 32-bit arithmetic as users have always seen.
// Results of 0 or below become fallback.
long long record_size_operand(const char* operand, long long fallback);
// -n, -g: KB with a floor of 4 (the -n page floor is applied by the option itself).
long long bound_size_operand(const char* operand);

// ---- Checks after the options (in the order of the start-up sequence) ----
void check_cluster_clients();   // more workers than cluster clients: 202
void check_cluster_worker_count();  // -+m without -t, -l or -u: 207
void check_record_bounds();     // minimum record above maximum: 23
void check_combinations();      // the option combinations refused with 17, 18, 19
void compute_include_mask();    // include_mask from the -i counters
void check_read_only();         // -+E misuse: 20
void check_dedup_diag();        // -+d with deduplicable data: 20
void check_record_length();     // record length outside 128 B .. 16 MB: 21, 22
void check_record_fits_file();  // a single run's record longer than its file: 23
void check_mount_point();       // -U names no mounted file system: 230
void check_time_limit();        // --time-limit with telemetry files: 236

// ---- Steps of the start-up sequence that depend on several settings ----
// The compute-time notices of -J and the telemetry files (nothing with -+s).
void print_compute_notices();
// With a telemetry file only tests 0 and 1 run (and 8 with -+B); the file size comes from
// the telemetry file, the read side taking precedence.
void select_telemetry_tests();

// -l and -u complete each other; prints the worker-count lines (nothing with -+s).
void settle_worker_counts();

// ---- Long options (long_options.cpp: tamrok's table for harness/long_options.h) ----
// Takes the long options out of argv (argv[argc] stays null) and returns the new argc; --help
// and --version print their texts and exit. A long option
// without its operand ends the run with EXIT_MISSING_OPERAND, one with a bad operand with
// EXIT_LONG_OPTION, and a "--word" that is none of them with EXIT_UNKNOWN_LONG_OPTION and the
// closest long option named, before anything else is printed.
int take_long_options(int argc, char** argv);
void show_long_options();       // the long-option lines of --help

// ---- Repeated runs (--repeat; the loop of harness/repeat.h with tamrok's hooks) ----
// Called right after the long options are read and the results path is checked, before the
// header's time is taken, anything is printed or a signal handler is installed. The process
// becomes the parent of repeat_count repetitions, each a child made with fork that returns from
// here and goes on as a run without --repeat would, its results in a JSON file the parent chose;
// the parent never returns (docs/reading-output.md, docs/results-file.md).
void run_repetitions(int argc, char** argv);

// ---- Texts that end the run ----
void show_help();               // -h (prints nothing with -+s)
void show_version();            // -v
