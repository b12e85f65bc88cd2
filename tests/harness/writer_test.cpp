// The results writer under the tables of two programs: a program with nothing beyond the
// common parts and one with invalid modes, a cluster and workers that end the run give documents
// of one shape; notes are said once per key, in the program's own way, and kept in order; a
// failed call's error text joins the message it follows and nothing else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "harness/host_facts.h"
#include "harness/names.h"
#include "harness/writer.h"

namespace {

using nlohmann::ordered_json;

int csv = 0;
std::vector<std::string> printed;  // the lines a program printed through print_line

const char* no_results_file()
{
    return "";
}
void no_rename(const char*)
{
}
bool no_latency()
{
    return false;
}
ordered_json small_settings()
{
    return {{"force_factor", 2}};
}
// Even a null directory gives the full set of keys; the shape test counts eight of them.
ordered_json no_directory()
{
    return directory_facts(nullptr);
}
ordered_json monotonic_clock()
{
    return clock_facts("CLOCK_MONOTONIC", 1e-9, 2e-8);
}
void keep_line(const char* line)
{
    printed.push_back(line);
}

// A program like ketrel: settings, a test directory and a clock, nothing else.
const results_program plain = {
    .name = "plain",
    .version = "1.0",
    .revision = "r1",
    .status_results_path = 5,
    .status_output_lost = 2,
    .results_name = no_results_file,
    .set_results_name = no_rename,
    .results_csv = &csv,
    .latency = no_latency,
    .settings = small_settings,
    .test_directory = no_directory,
    .clock = monotonic_clock,
    .print_line = keep_line,
};

// One entry is enough to make the document's valid false; the plain program sets no such function
// and stays valid.
ordered_json one_reason()
{
    return ordered_json::array({"verify mode"});
}
ordered_json two_slots()
{
    return {{"slots", ordered_json::array({{{"slot", 0}}, {{"slot", 1}}})}, {"fs_type", "tmpfs"}};
}

// A program like tamrok: a mode that makes its figures invalid, a cluster, and workers.
const results_program with_workers = {
    .name = "workers",
    .version = "2.0",
    .revision = "r2",
    .status_results_path = 5,
    .status_output_lost = 2,
    .results_name = no_results_file,
    .set_results_name = no_rename,
    .results_csv = &csv,
    .latency = no_latency,
    .settings = small_settings,
    .invalid_reasons = one_reason,
    .test_directory = no_directory,
    .cluster = two_slots,
    .clock = monotonic_clock,
    .print_line = keep_line,
};

// Returning true says that a worker ended the run, and the two strings then stand in the document
// in place of the main thread's own message.
bool slot_one_ended(std::string& reason, std::string& message)
{
    reason = "a throughput worker ended the run: slot 1";
    message = "write: No space left on device";
    return true;
}
const results_workers ending_worker = {.ended_run = slot_one_ended};
const results_workers no_workers = {};

std::vector<std::string> keys_of(const ordered_json& doc)
{
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// The writer's state belongs to the process, not to one program, so both tables are registered
// anew before the start, and the figures and notes of an earlier run must be gone after it.
// printed is cleared last, so that a line printed while starting is not counted.
void start(const results_program& program, const results_workers& workers)
{
    results_register(program);
    results_register_workers(workers);
    char name[] = "program";
    char* argv[] = {name, nullptr};
    results_start(1, argv);
    results_start_over();
    printed.clear();
}

TEST(ResultsWriter, TwoProgramsTablesGiveDocumentsOfOneShape)
{
    start(plain, no_workers);
    ordered_json figure = figure_identity("metadata", "mkdir", nullptr, nullptr, nullptr, 1, 2);
    figure_measured(figure, 1000.0, "ops/s");
    results_add_figure(figure);
    results_run_complete();
    ordered_json first = results_document(0);

    start(with_workers, ending_worker);
    // This message is given while a worker's end is registered, so it must not show in the
    // document: reason and message both come from slot_one_ended.
    results_note_message("workers: a worker failed\n");
    ordered_json second = results_document(130);
    // Takes the ending worker out again, as the registration outlasts this document.
    results_register_workers(no_workers);

    // The keys are compared in order. The two documents have one shape because a part that a
    // program lacks, such as the plain one's cluster, is written as null instead of being left
    // out.
    const std::vector<std::string> shape = {
        "schema",      "program",    "version",  "revision", "command_line",
        "started",     "ended",      "complete", "valid",    "invalid_reasons",
        "exit_status", "exit_cause", "reason",   "message",  "repeat",
        "host",        "cluster",    "clock",    "settings", "latency_buckets",
        "notes",       "figures"};
    EXPECT_EQ(keys_of(first), shape);
    EXPECT_EQ(keys_of(second), shape);
    EXPECT_EQ(first["program"], "plain");
    EXPECT_TRUE(first["complete"].get<bool>());
    EXPECT_TRUE(first["valid"].get<bool>());
    EXPECT_TRUE(first["cluster"].is_null());
    EXPECT_TRUE(first["reason"].is_null());
    EXPECT_EQ(first["figures"][0]["test"], "mkdir");
    EXPECT_EQ(first["figures"][0]["summary"]["n"], 1);
    EXPECT_EQ(first["host"]["test_directory"].size(), 8u);

    // The worker's end wins over the main thread's own message, and its cause is the worker's
    // even though 130 is also 128 + SIGINT.
    EXPECT_FALSE(second["valid"].get<bool>());
    EXPECT_EQ(second["invalid_reasons"][0], "verify mode");
    EXPECT_EQ(second["exit_cause"], "worker");
    EXPECT_EQ(second["reason"], "a throughput worker ended the run: slot 1");
    EXPECT_EQ(second["message"], "write: No space left on device");
    EXPECT_EQ(second["repeat"]["failed"]["message"], second["message"]);
    EXPECT_EQ(second["cluster"]["fs_type"], "tmpfs");
    // The figure added for the first program must not leak into the second document.
    EXPECT_TRUE(second["figures"].empty());
}

TEST(ResultsWriter, NotesAreSaidOncePerKeyAndKeptInOrder)
{
    start(plain, no_workers);
    // said_before counts as already printed by an earlier repetition: its note is kept in the
    // document but not printed again. The empty list after the notes takes that back for what
    // follows.
    results_notes_said_before({"said_before"});
    // Of these five calls, one prints. The first page_cache text is printed and kept, and its
    // repeat is dropped from both; remount_failed is recorded without printing, which also
    // silences the later note of that key. That leaves one printed line and three notes.
    results_note("page_cache", "the test data (%d KB) fits in memory", 64);
    results_note("page_cache", "said again (%d)", 2);
    results_note("said_before", "%s", "an earlier repetition said this");
    results_record_note("remount_failed", "the run said this in its own words");
    results_note("remount_failed", "%s", "nor this");
    results_notes_said_before({});

    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], "plain: note: the test data (64 KB) fits in memory\n");
    ordered_json notes = results_document(0)["notes"];
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0]["kind"], "page_cache");
    EXPECT_EQ(notes[1]["kind"], "said_before");
    EXPECT_EQ(notes[2]["text"], "the run said this in its own words");
}

TEST(ResultsWriter, CallErrorTextJoinsOnlyTheMessageItFollows)
{
    // kept and kept_is_head are the state before the call; text, head and call_error are the
    // call's arguments; the last two are the state expected after it. A head is a message that a
    // following call error may join. Once joined, the flag is false, so a second error text would
    // replace the message instead of being added.
    struct case_ {
        const char* name;
        const char* kept;
        bool kept_is_head;
        const char* text;
        bool head, call_error;
        const char* result;
        bool result_is_head;
    } cases[] = {
        {"a message replaces", "old", false, "\n  Error writing block 3\n", true, false,
         "Error writing block 3", true},
        {"an error text joins its head", "Error writing block 3", true,
         "write: No space left on device\n", false, true,
         "Error writing block 3\nwrite: No space left on device", false},
        {"without a head it stands alone", "Error writing block 3", false,
         "write: No space left on device\n", false, true, "write: No space left on device", false},
        {"a blank text changes nothing", "kept", true, " \n\n", true, false, "kept", true},
    };
    for (const case_& c : cases) {
        std::string kept = c.kept;
        bool head = c.kept_is_head;
        // The call changes kept and head in place, also trimming the blanks and newlines round the
        // text, so each case works on its own copies.
        results_keep_message(kept, head, c.text, c.head, c.call_error);
        EXPECT_EQ(kept, c.result) << c.name;
        EXPECT_EQ(head, c.result_is_head) << c.name;
    }
}

}  // namespace
