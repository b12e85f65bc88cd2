// The long options of both programs: a table with one row per option (its name, whether it takes
// an operand, what it does, its lines of --help), read out of the argument vector before the
// letter options are, so that the letter parser never sees them as groups of letters (the command
// line kept for the results file is the typed one). A "--word" that is none of the table's is
// refused before anything runs, with the option it most likely meant: the letter parser would
// read it as letters and run another test ("--result" as -r esult). The operand of an option
// letter is never taken for a long option, whatever it starts with.
//
// The rows of the options both programs have (--results, --results-format, --latency,
// --progress, --interval, --repeat, --repeat-pause) are this layer's and come first; a program
// adds its own rows after them (--help and --version are each program's own) and says where the
// shared options' values go.
#pragma once

#include <span>
#include <string>

enum class long_option_kind { flag, operand };

struct long_option {
    const char* name;  // "--results"
    long_option_kind kind;
    // What the option does: a flag is given a null operand; joined: the operand came after '='
    // in the option's own argument ("--results=-x"), not as the next argument.
    void (*take)(const char* operand, bool joined);
    const char* help;  // its lines of --help, each ending with a newline
};

// A flag a program keeps in a type of its own (int, signed char): set to 1 when given.
struct flag_setting {
    void* flag;
    void (*set)(void* flag, bool on);
};
template <typename T>
flag_setting flag_of(T& flag)
{
    return {&flag, [](void* where, bool on) { *static_cast<T*>(where) = on; }};
}

// Where the shared options' values go, in the program's own settings. The results file's name is
// handed to the program as it is read (tamrok keeps it in a buffer of a size of its own).
struct shared_long_options {
    void (*results_name)(const char* name);  // --results FILE
    int* results_csv;     // --results-format, else the name's suffix (".csv", ".CSV")
    flag_setting latency;   // --latency (cleared without --results: it has no effect then)
    flag_setting progress;  // --progress
    int* repeat_count;      // --repeat N
    double* repeat_pause;   // --repeat-pause SECONDS
};

// A refusal: said as the program says one (the line ends with its newline), then the run ends
// with the status of its kind.
struct long_option_refusals {
    int unknown;          // a "--word" that is none of the options
    int missing_operand;  // an option without its operand
    int bad_operand;      // an operand the option cannot take
    void (*say_and_end)(int status, const char* line);
};

struct long_option_program {
    const char* name;  // "tamrok": the first word of every refusal and line
    shared_long_options shared;
    std::span<const char* const> shared_help;  // the shared options' lines of --help (no newlines)
    std::span<const long_option> options;  // the program's own rows
    long_option_refusals refusals;
    // The index of the last argument the letter parser takes for argv[index]: index itself, or
    // the next argument when it is the operand of the argument's last option letter.
    int (*last_operand_index)(int argc, char** argv, int index);
};

// Takes the long options out of argv (argv[argc] stays null) in command-line order, every
// argument after "--" left to the letter parser; returns the new argc. A refusal ends the run.
int take_long_options(const long_option_program& program, int argc, char** argv);
// After take_long_options, in this order around a program's own settling: --latency without
// --results has no effect (a line, and the flag cleared); then --repeat-pause without --repeat
// (a line), and the results file's form from its name where --results-format did not give it.
void settle_latency_option();
void settle_repeat_options();
// --interval without --results has no effect: a line, and the setting cleared.
void settle_interval_option();
// The option was given in the last take_long_options.
bool long_option_given(const char* name);
// The lines of --help of every option, shared ones first, in table order.
void show_long_options(const long_option_program& program);
// The option a "--word" (without its "=operand") most likely meant: the shortest one it begins,
// else the nearest by edits (insertions, deletions, substitutions, swaps of neighbours).
const char* closest_long_option(const long_option_program& program, const std::string& word);
// Inside a take of the program's own rows: ends the run with the program's bad-operand status,
// "NAME: " and the formatted text (which ends with its newline).
[[noreturn]] void refuse_long_operand(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A count from 1 to highest in plain decimal digits (--repeat, --iodepth), else false.
bool count_operand(const char* text, long highest, long* count);
