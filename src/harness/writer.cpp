// The run as the results file tells it, for either program: the command line, the start, the
// figures, the notes, the failure message and the way the run ended, and the document built
// from them (results_document), written when the process ends, whichever way it ends.
//
// Rules it keeps: a figure or note is added with the termination signals held, so the handler
// that writes the document finds it whole or absent; only the process that called
// results_start writes, once; what only the program knows comes through its results_program.
#include "harness/writer.h"

#include "harness/document.h"
#include "harness/host_facts.h"
#include "harness/latency.h"
#include "harness/names.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using nlohmann::ordered_json;

namespace {

// Until a program registers (a test of one part), there is no results file and no note.
const char* no_name()
{
    return "";
}
// Stands behind nothing_registered because results_csv_wanted dereferences results_csv without a
// null test, so even the default table must point at a real int.
int no_csv = 0;
const results_program nothing_registered = {.results_name = no_name, .results_csv = &no_csv};
const results_program* program = &nothing_registered;
const results_workers no_workers = {};
const results_workers* workers = &no_workers;

std::vector<ordered_json> figures;
std::vector<std::string> command_arguments;
std::vector<std::pair<std::string, std::string>> notes;  // key, text: one of each key per run
std::vector<std::string> notes_said_before;              // by earlier repetitions of the run
// Stays 0 until results_start stores the pid there, and no process has pid 0, so nothing is kept
// or written before that call.
pid_t owner = 0;
double started_unix = 0;
bool run_complete = false;
int end_signal = -1;           // the signal that ended the run; 0: a fatal error
std::string last_message;      // the last failure message of this process's main thread
bool message_is_head = false;  // last_message may be followed by its call's error text
bool written = false;
// The parent of repeated runs writes the document its repetitions' documents make.
ordered_json (*document_instead)(int status, ordered_json own) = nullptr;

bool results_wanted()
{
    return results_name()[0] != '\0';
}

// The worker hook is asked before the owner test on purpose: a worker may be a forked process or a
// second thread, and both would be turned away by that test and lose their message.
void note_message(const char* text, bool head, bool call_error)
{
    if (!results_wanted())
        return;
    if (workers->keep_message && workers->keep_message(text, head, call_error))
        return;
    // On Linux gettid equals getpid only in the main thread, so no other thread changes
    // last_message from here.
    if (getpid() != owner || gettid() != getpid())
        return;
    results_keep_message(last_message, message_is_head, text, head, call_error);
}

bool ended_by_worker(std::string& reason, std::string& message)
{
    return workers->ended_run && workers->ended_run(reason, message);
}

// The most specific cause wins: a worker's own reason, then a signal, then a fatal error, then the
// bare status. With end_signal 2 the text begins "interrupted by signal 2"; with end_signal -1,
// status 1 and a kept message it is "a fatal error ended the run (exit status 1)".
std::string end_reason(int status)
{
    std::string reason, message;
    if (ended_by_worker(reason, message))
        return reason;
    char text[200];
    if (end_signal > 0)
        snprintf(text, sizeof text, "interrupted by signal %d (%s)", end_signal,
                 strsignal(end_signal));
    else if (end_signal == 0 || (status != 0 && !last_message.empty()))
        snprintf(text, sizeof text, "a fatal error ended the run (exit status %d)", status);
    else
        snprintf(text, sizeof text, "the run ended with exit status %d", status);
    return text;
}

// What the exit status stands for: several of tamrok's own statuses (a throughput worker's
// failures, 130 to 162) equal 128 + a signal's number.
ordered_json exit_cause(int status)
{
    std::string reason, message;
    if (status == 0)
        return nullptr;
    if (ended_by_worker(reason, message))
        return "worker";
    // The status number itself is not decoded: 130 gives "signal" only if a positive end_signal
    // was noted, and "run" if neither a worker nor a signal claims the end.
    if (end_signal > 0)
        return "signal";
    return "run";
}

// Falls back in steps: the message of the worker that ended the run, the main thread's last
// message, then the one kept for a worker in the calling thread; an empty result becomes null in
// run_facts.
std::string end_message()
{
    std::string reason, message;
    if (ended_by_worker(reason, message))
        return message;
    if (!last_message.empty())
        return last_message;
    return workers->running_message ? workers->running_message() : "";
}

// A single run is described as a repetition count of 1, so failed is either null or an object that
// always names repetition 1.
ordered_json repeat_document(bool complete, int status, const ordered_json& message)
{
    ordered_json repeat;
    repeat["count"] = 1;
    repeat["completed"] = complete ? 1 : 0;
    repeat["pause_s"] = 0;
    if (complete) {
        repeat["failed"] = nullptr;
    } else {
        ordered_json failed;
        failed["repetition"] = 1;
        failed["exit_status"] = status;
        failed["message"] = message;
        repeat["failed"] = failed;
    }
    return repeat;
}

ordered_json notes_document()
{
    ordered_json kept = ordered_json::array();
    for (const auto& note : notes) {
        ordered_json n;
        n["kind"] = note.first;
        n["text"] = utf8_text(note.second);
        kept.push_back(n);
    }
    return kept;
}

// The document's facts before its host: who wrote it, when, and how the run ended.
void run_facts(ordered_json& doc, int status, bool complete)
{
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the document.
    doc["schema"] = 2;
    doc["program"] = program->name;
    doc["version"] = program->version;
    doc["revision"] = program->revision;
    ordered_json line = ordered_json::array();
    for (const std::string& argument : command_arguments)
        line.push_back(utf8_text(argument));
    doc["command_line"] = line;
    doc["started"] = time_document(started_unix);
    doc["ended"] = time_document(unix_now());
    doc["complete"] = complete;
    ordered_json reasons =
        program->invalid_reasons ? program->invalid_reasons() : ordered_json::array();
    // Validity is derived from the list alone, so a program without an invalid_reasons hook is
    // always valid, and an incomplete run can be valid too.
    doc["valid"] = reasons.empty();
    doc["invalid_reasons"] = reasons;
    doc["exit_status"] = status;
    doc["exit_cause"] = exit_cause(status);
    doc["reason"] = complete ? ordered_json() : ordered_json(utf8_text(end_reason(status)));
    std::string message = complete ? "" : end_message();
    doc["message"] = message.empty() ? ordered_json() : ordered_json(utf8_text(message));
    // Must follow the assignment of doc["message"], which it reads back; the same text or null
    // then appears in both places.
    doc["repeat"] = repeat_document(complete, status, doc["message"]);
}

// No figure, neither of the run nor of any of its repetitions.
bool measured_nothing(const ordered_json& doc)
{
    // The document is const here, so operator[] may not be used on an absent key: a builder given
    // to results_write_instead has to supply "figures" as well. Only "repetitions" is optional.
    if (!doc["figures"].empty())
        return false;
    auto repetitions = doc.find("repetitions");
    if (repetitions == doc.end())
        return true;
    for (const ordered_json& r : *repetitions)
        if (r.contains("figures") && !r["figures"].empty())
            return false;
    return true;
}

void print_line(const std::string& line)
{
    if (program->print_line)
        program->print_line(line.c_str());
    else
        fputs(line.c_str(), stderr);
}

void start_over(bool repetition_child)
{
    // One hold covers the whole reset, so a termination handler on this thread cannot write a
    // half-cleared collection. The command line, owner, start time, notes_said_before and
    // document_instead are left alone.
    interrupts_held held;
    figures.clear();
    notes.clear();
    run_complete = false;
    end_signal = -1;
    last_message.clear();
    message_is_head = false;
    // Without this a run made again after a write would never get its own document, since
    // results_write_now returns early once written is set.
    written = false;
    if (program->start_over)
        program->start_over(repetition_child);
    if (workers->start_over)
        workers->start_over(repetition_child);
}

void write_at_exit(int status, void*)
{
    // An on_exit handler cannot change the exit status by returning, so a changed status is forced
    // with _exit. That call skips the stdio flush, hence the explicit fflush of all streams first.
    int final_status = results_write_now(status);
    if (final_status != status) {
        fflush(nullptr);
        _exit(final_status);
    }
}

}  // namespace

void results_register(const results_program& registered)
{
    program = &registered;
}

void results_register_workers(const results_workers& registered)
{
    workers = &registered;
}

const char* results_name()
{
    return program->results_name();
}

bool results_csv_wanted()
{
    return *program->results_csv != 0;
}

// Saving the previous mask lets holds nest: the inner destructor restores a mask in which the
// three signals are still blocked. A signal that arrives meanwhile stays pending and is delivered
// once the outer hold ends.
interrupts_held::interrupts_held()
{
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigaddset(&interrupts, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
}

interrupts_held::~interrupts_held()
{
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// ---- The run ----

void results_start(int argc, char** argv)
{
    command_arguments.assign(argv, argv + argc);
    // Set before the early return below, so results_note still prints its lines in a run that has
    // no results file.
    owner = getpid();
    started_unix = unix_now();
    if (!results_wanted())
        return;
    std::string why;
    // Checked before on_exit is called, so the exit for an unusable path does not try to write a
    // document there.
    if (!results_check_path(why)) {
        fprintf(stderr, "%s: cannot use results file '%s': %s\n", program->name, results_name(),
                why.c_str());
        fflush(stdout);
        exit(program->status_results_path);
    }
    figures.reserve(64);
    if (program->armed)
        program->armed();
    if (workers->armed)
        workers->armed();
    // on_exit is used because it hands the handler the exit status. Forked children inherit the
    // registration; the owner test in results_write_now stops them from writing the parent's
    // document.
    on_exit(write_at_exit, nullptr);
}

int results_write_now(int status)
{
    if (getpid() != owner || !results_wanted() || written)
        return status;
    // Set before the document is built, so a termination handler or a second exit path that comes
    // in during the build returns at once instead of starting another write.
    written = true;
    if (program->before_write)
        program->before_write();
    // A worker thread ending the run itself is the worker whose message counts.
    if (last_message.empty() && gettid() != getpid() && workers->running_message)
        last_message = workers->running_message();
    release_removed_files();
    ordered_json doc = results_document(status);
    // All three must hold to keep the old file: an incomplete run, no figures in it or its
    // repetitions, and an earlier file at the path. The status is returned unchanged, as this does
    // not count as lost output.
    if (!doc["complete"].get<bool>() && measured_nothing(doc) && results_earlier_file()) {
        fprintf(stderr,
                "%s: results file '%s' kept as it was: this run measured nothing (exit status "
                "%d)\n",
                program->name, results_name(), status);
        return status;
    }
    // meta stays empty for JSON, which tells results_put that there is no facts file to write.
    std::string text, meta;
    if (results_csv_wanted())
        render_results_csv(doc, text, meta);
    else
        text = render_results_json(doc);
    if (results_put(text, meta))
        return status;
    fprintf(stderr, "%s: cannot write results file '%s': %s\n", program->name, results_name(),
            strerror(errno));
    // Only a status of 0 is replaced; a run that already failed with 3 still ends with 3, so the
    // first failure is not masked.
    return status == 0 ? program->status_output_lost : status;
}

void results_start_over()
{
    start_over(false);
}

void results_run_complete()
{
    run_complete = true;
}

void results_write_instead(ordered_json (*build)(int status, ordered_json own))
{
    document_instead = build;
}

void results_repetition_child(const char* path)
{
    results_forget_path();
    program->set_results_name(path);
    *program->results_csv = 0;
    document_instead = nullptr;
    // After a fork, owner still holds the parent's pid, so this process collects no notes and
    // writes nothing until it calls results_start itself.
    start_over(true);
}

bool results_owner()
{
    return owner != 0 && getpid() == owner;
}

// ---- How the run ended ----

void results_note_signal(int sig)
{
    // Any value of 0 or more is final: a SIGTERM noted after a fatal error (0) leaves it 0.
    if (end_signal < 0)
        end_signal = sig > 0 ? sig : 0;
}

void results_signal_exit(int sig)
{
    if (!results_wanted() || getpid() != owner)
        return;
    // Noted before the write because exit_cause and end_reason read end_signal while the document
    // is built. For SIGINT (2) the status is 130; being nonzero it comes back unchanged, so the
    // result can be ignored.
    results_note_signal(sig);
    results_write_now(128 + sig);
}

void results_note_message(const char* text)
{
    note_message(text, true, false);
}

void results_note_call_error(const char* text)
{
    note_message(text, false, true);
}

std::string trimmed_message(const char* text)
{
    std::string message = text;
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == ' ' || message.back() == '\t'))
        message.pop_back();
    // The tail loses newlines, blanks and tabs, the front only newlines and blanks: "\n  disk full
    // \n" becomes "disk full". Text of nothing but these gives an empty string.
    size_t start = message.find_first_not_of("\n ");
    return start == std::string::npos ? std::string() : message.substr(start);
}

void results_keep_message(std::string& kept, bool& kept_is_head, const char* text, bool head,
                          bool call_error)
{
    std::string message = trimmed_message(text);
    // Blank text changes neither kept nor its head flag, so a call error that follows can still
    // join the earlier message.
    if (message.empty())
        return;
    // The head "cannot write x" followed by the call error "write: No space left on device" gives
    // two lines. The flag is then false, so a further call error replaces both instead of growing
    // the text.
    if (call_error && kept_is_head && !kept.empty())
        kept += "\n" + message;
    else
        kept = message;
    kept_is_head = head;
}

// ---- Notes ----

void results_note(const char* key, const char* format, ...)
{
    if (!results_owner())
        return;
    // The first text under a key wins; a later call with other arguments is dropped before it is
    // formatted or printed.
    for (const auto& note : notes)
        if (note.first == key)
            return;
    // vsnprintf cuts a longer note to 599 characters and the terminating zero, both on standard
    // error and in the document.
    char text[600];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (std::find(notes_said_before.begin(), notes_said_before.end(), key) ==
        notes_said_before.end())
        print_line(std::string(program->name) + ": note: " + text + "\n");
    results_record_note(key, text);
}

void results_record_note(const char* key, const char* text)
{
    if (!results_owner())
        return;
    for (const auto& note : notes)
        if (note.first == key)
            return;
    // Only the append needs the hold, as the search above just reads; the handler therefore finds
    // the vector before or after the change.
    interrupts_held held;
    notes.emplace_back(key, text);
}

void results_notes_said_before(const std::vector<std::string>& keys)
{
    notes_said_before = keys;
}

// ---- Figures and the document ----

void figure_measured(ordered_json& figure, const ordered_json& value, const char* unit)
{
    figure["value"] = value;
    figure["unit"] = unit;
    // array() makes a one-element array explicitly: a value of 12.5 gives samples [12.5], the form
    // samples_summary is given next.
    figure["samples"] = ordered_json::array({value});
    figure["summary"] = samples_summary(figure["samples"]);
}

void results_add_figure(ordered_json figure)
{
    // The figure arrives by value and is moved in, so the signals wait for the append and not for
    // the caller's building of it.
    interrupts_held held;
    figures.push_back(std::move(figure));
}

ordered_json results_document(int status)
{
    // Both are needed: a run that called results_run_complete but then exits with 3 is reported as
    // incomplete, with a reason.
    bool complete = run_complete && status == 0;
    ordered_json doc;
    run_facts(doc, status, complete);
    // test_directory, clock, settings and latency are called without a null test, so a registered
    // program must set them; cluster may be null and then gives a JSON null.
    doc["host"] = host_facts(program->test_directory());
    doc["cluster"] = program->cluster ? program->cluster() : ordered_json();
    doc["clock"] = program->clock();
    doc["settings"] = program->settings();
    doc["latency_buckets"] =
        program->latency() ? static_cast<const char*>(latency_buckets_text) : "";
    doc["notes"] = notes_document();
    // Copied, not moved, so the collection survives and the document can be built again; with no
    // figures this is an empty array, which measured_nothing relies on.
    doc["figures"] = figures;
    return document_instead ? document_instead(status, std::move(doc)) : doc;
}
