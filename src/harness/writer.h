// The results file of both programs (--results): the run's figures, notes and end, collected
// while it runs, and one document written from them when the process ends, whichever way it
// ends (normal end, failure, interrupt, a refused option): JSON, or a CSV figure table with a
// key/value file of the run's facts beside it (docs/results-file.md). The document is built
// whole as one JSON value (results_document) and rendered by pure functions of it, so a
// document merged from several runs renders the way one run's does. Only the process started
// from the command line collects and writes; nothing here may be called inside a timed interval.
//
// What only a program knows (its settings, the figures it measures, its workers) it tells the
// writer through one results_program table, which it registers once as its process starts
// (results_register), before anything reaches the writer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <csignal>
#include <string>
#include <vector>

// ---- What a program tells the writer ----
// Hooks marked "may be null" are left out by a program that has nothing to say there.
struct results_program {
    // "tamrok": the document's program, and the first word of the writer's lines.
    const char* name = nullptr;
    const char* version = nullptr;   // "3.343"
    const char* revision = nullptr;  // the source revision the program was built from
    // Exit statuses: a --results path that cannot be used; a run that was to end with 0 whose
    // document could not be written.
    int status_results_path = 0;
    int status_output_lost = 0;
    // The --results setting as the options left it: the name given ("" for none) and whether
    // the document is to be CSV; a repetition's child is given its own name, and JSON.
    const char* (*results_name)() = nullptr;
    void (*set_results_name)(const char* name) = nullptr;
    int* results_csv = nullptr;
    bool (*latency)() = nullptr;  // --latency: the document says how its histograms are laid out
    // The document's parts that are the program's own: its settings, what makes its figures not
    // valid (may be null: nothing does), host.test_directory (directory_facts), its cluster's
    // slots (may be null: no cluster) and its clock (clock_facts).
    nlohmann::ordered_json (*settings)() = nullptr;
    nlohmann::ordered_json (*invalid_reasons)() = nullptr;
    nlohmann::ordered_json (*test_directory)() = nullptr;
    nlohmann::ordered_json (*cluster)() = nullptr;
    nlohmann::ordered_json (*clock)() = nullptr;
    // How a note's line is printed on standard error; may be null (written at once).
    void (*print_line)(const char* line) = nullptr;
    // The writer's steps that the program takes part in; each may be null. armed: results_start
    // armed the write; start_over: forget what the program collected; before_write: the
    // document is about to be built at the end of the process.
    void (*armed)() = nullptr;
    void (*start_over)(bool repetition_child) = nullptr;
    void (*before_write)() = nullptr;
};
// The table stays the program's; it must live as long as the process.
void results_register(const results_program& program);
// What the part of a program that runs workers (processes or threads) tells the writer, when
// its workers can end the run or keep their failure messages where the writer does not look.
// Each may be null.
struct results_workers {
    // True when a worker ended the run: the document's reason and message for that end.
    bool (*ended_run)(std::string& reason, std::string& message) = nullptr;
    // Keeps a failure message for the worker that runs in the calling process or thread (head
    // and call_error as results_keep_message has them); false when no worker runs there.
    bool (*keep_message)(const char* text, bool head, bool call_error) = nullptr;
    // The message kept for the worker that runs in the calling thread, or "".
    std::string (*running_message)() = nullptr;
    void (*armed)() = nullptr;                            // as results_program's
    void (*start_over)(bool repetition_child) = nullptr;  // as results_program's
};
void results_register_workers(const results_workers& workers);
// The program's --results name and form, through its table.
const char* results_name();
bool results_csv_wanted();

// ---- The run ----
// Remembers the command line as typed and, with --results, checks the path (see
// results_check_path) and arranges the write at every exit. A path that cannot be used ends
// the run here, before any work, with the program's status_results_path and one line on
// standard error.
void results_start(int argc, char** argv);
// Writes the document now, for an end that skips the exit handlers (_exit on a worker thread,
// a signal handler); returns the status to end with: status, or status_output_lost for a run
// that was to end with 0 whose document could not be written. Only the first call writes.
int results_write_now(int status);
// Forgets every figure, note, message and end collected so far (and the program's own, through
// start_over), for a run made again in the same process and for tests; the command line, the
// path and the start stay.
void results_start_over();
// The run reached its normal end: the document says "complete": true when the status is 0.
void results_run_complete();
// The parent of repeated runs: every end of the process writes build(status, own) in place of
// its own document (own: the document of the parent's own, empty run).
void results_write_instead(nlohmann::ordered_json (*build)(int status, nlohmann::ordered_json own));
// In a repetition's child, before it measures anything: the path the parent checked (and the
// stream it opened) stay the parent's; the child's document goes to path, as JSON, from a
// collection started over. results_start then arms the child's own write.
void results_repetition_child(const char* path);
// True in the process that collects and writes (the one that called results_start).
bool results_owner();

// ---- How the run ended ----
// The end came through a signal handler: by signal sig (> 0), or directly after a fatal error
// (0). The first call counts.
void results_note_signal(int sig);
// A termination-signal handler that is about to end the run with 128 + sig: the document is
// written now with the figures so far and "complete": false (with --results, in the owner).
// Not async-signal-safe: the handler calls it after its own clean-up.
void results_signal_exit(int sig);
// A failure message as printed, kept as the document's "message" (blank lines and blanks
// around it trimmed); in a worker it goes to the program's keep_worker_message.
void results_note_message(const char* text);
// A failed call's error text ("write: No space left on device"): added to the message it
// follows (results_note_message), or kept as the message when none does.
void results_note_call_error(const char* text);
// The rule of both: text trimmed replaces kept, or with call_error is added to a kept head on a
// line of its own; head says whether text may be followed by its call's error text.
void results_keep_message(std::string& kept, bool& kept_is_head, const char* text, bool head,
                          bool call_error);
// A printed message without the blank lines and blanks around it.
std::string trimmed_message(const char* text);

// ---- Honest-number notes ----
// Said once per run and key on standard error ("tamrok: note: ...", through print_line) and
// kept in the document under key; only the owner says and keeps notes.
void results_note(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a fact the run has already said in its own words: kept in the document only.
void results_record_note(const char* key, const char* text);
// In a repetition (set by the parent before it goes on): the keys of the notes that earlier
// repetitions of the run have said already; this one keeps them in its document, unsaid.
void results_notes_said_before(const std::vector<std::string>& keys);

// ---- Figures ----
// A figure starts with its identity (figure_identity, harness/names.h), then what the
// program adds (tamrok's engine keys), then its value: the value and its unit, the value as
// the figure's one sample, and that sample's summary.
void figure_measured(nlohmann::ordered_json& figure, const nlohmann::ordered_json& value,
                     const char* unit);
// Adds a figure to the document, whole (the termination signals wait while it is added).
void results_add_figure(nlohmann::ordered_json figure);
// The termination signals (SIGINT, SIGTERM, SIGHUP), whose handlers write the document, wait
// while one of these lives: what is added under it is in the document whole or not at all.
struct interrupts_held {
    sigset_t previous;
    interrupts_held();
    ~interrupts_held();
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;
};

// ---- The document and its two forms (render.cpp) ----
// The whole document of the run as it stands, ended with status.
nlohmann::ordered_json results_document(int status);
// Its JSON text: one top-level key a line, one figure a line.
std::string render_results_json(const nlohmann::ordered_json& doc);
// Its CSV form: the figure table (every figure's rows with their detail per repetition, then the
// summary rows of its samples) and the key/value facts of the run. Texts that are not UTF-8 were
// made so when they were collected.
void render_results_csv(const nlohmann::ordered_json& doc, std::string& table, std::string& meta);

// ---- Where the document goes (destination.cpp) ----
// The results path given is usable: an absent name or a regular file in a directory this
// process can write (the file is replaced by rename), or a pipe, terminal or character device,
// also through a symbolic link, or "-" for standard output (written into). Anything else (a
// link to a file or to nothing, a directory, a socket, a block device) or a directory that is
// missing or not writable is refused: false, with why set. A CSV's facts file is checked too.
bool results_check_path(std::string& why);
// Writes text to the results path (and meta, when not empty, to the CSV's facts file first);
// false with errno set when it could not be written whole.
bool results_put(const std::string& text, const std::string& meta);
// An earlier run's results file stands at the path (kept by a run that measured nothing).
bool results_earlier_file();
// Forgets the path checked (closing a stream opened for it, standard output aside).
void results_forget_path();
// The name of the CSV's facts file beside path: ".csv" becomes ".meta.csv", else appended.
std::string results_meta_name(const std::string& path);
// Descriptors of files already removed (a test file the end of the run unlinked) are pointed
// at /dev/null, so their blocks are freed before the document is written on a full disk.
void release_removed_files();
