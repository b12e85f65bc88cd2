// The loop of a repeated run (--repeat N), the same in both programs: the process started from
// the command line becomes a small parent that runs the measurement N times, one child made with
// fork at a time (never two at once), each going on as a run without --repeat would, with the
// same arguments, but with its results in a JSON file of the parent's private directory. The
// parent prints a line before each repetition and the summary after the last, and writes the
// results file asked for from the repetitions' documents (harness/repetitions.h). A repetition
// that fails ends the run with its status; an interrupt reaches the running child, or in a pause
// (or after the last repetition) ends the parent as an interrupt ends a run.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

// The program's results writer, as the loop calls it: the parent's document made of the
// repetitions' (harness/repetitions.h), and in each child the notes said before, the child's
// own document path, the writer's start on the command line as typed.
struct repeat_writer {
    void (*write_instead)(nlohmann::ordered_json (*build)(int status, nlohmann::ordered_json own));
    void (*notes_said_before)(const std::vector<std::string>& keys);
    void (*repetition_child)(const char* path);
    void (*start)(int argc, char** argv);
    void (*run_complete)();
};

// The program's own lines: say writes one on standard error (without its newline); fail says
// one and keeps it as the run's message, then ends the process with status.
struct repeat_lines {
    void (*say)(const char* line);
    void (*fail)(int status, const char* line);
};

// What a repetition killed outright leaves (tamrok's test files, ketrel's tree): a record shared
// with the repetitions, made before the first, cleared before each, and what it names removed
// after one that a signal ended. Each may be null.
struct repeat_leftovers {
    void (*share)();
    void (*clear)();
    void (*remove)();
};

// The parent's ends, each of which ends the process: with a repetition's failed status or with 0
// after the last; on an interrupt (in a pause, or after the last), as an interrupted run's.
struct repeat_ends {
    void (*with_status)(int status);
    void (*on_interrupt)(int sig);
};

// What a program brings to the loop.
struct repeat_program {
    const char* name;          // "tamrok": the banners, the private directory, the lines of its own
    int start_failed_status;   // no private directory, no process for a repetition, a failed wait
    bool quiet = false;        // no banner and no summary (tamrok's -+s)
    size_t name_capacity = 0;  // the longest file name the program keeps, its NUL included; 0: any
    sigset_t (*interrupts)();  // the signals that interrupt a run
    repeat_lines lines;
    repeat_leftovers leftovers;
    void (*print_summary)();  // after the last repetition
    repeat_ends ends;
    // First in each repetition's child, before anything of the writer's; or null.
    void (*in_child)() = nullptr;
    repeat_writer writer;
};

// Called right after the long options are read and the results path is checked, before anything
// is printed or a signal handler is installed; argc and argv are the command line as typed. The
// parent never returns; each repetition's child returns from here, its writer started on argv.
void run_repetitions(const repeat_program& program, int count, double pause_seconds, int argc,
                     char** argv);
