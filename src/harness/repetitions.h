// The repetitions of a repeated run (--repeat N), as the parent keeps them: how each one ended and
// the document it left, the run's one document made from them, and the summary printed after the
// last. Samples are only ever taken from the same measurement: every identity key of names.h
// equal (and the unit), and the k-th such figure of one repetition with the k-th of another.
// Only the parent of repeated runs calls these.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

void repetitions_begin(int count, double pause_s);
// Repetition number ended with status (128 + the signal for a child killed by one) between the
// two times (Unix seconds); its document is read from path (none when missing or not JSON);
// message: the parent's own line about an end that left no document, or null.
void repetition_ended(int number, int status, double started_unix, double ended_unix,
                      const char* path, const char* message);
// The keys of the notes the repetitions ended so far have had.
std::vector<std::string> repetitions_note_keys();
// The parent itself ended (an interrupt) in the pause before repetition number.
void repetitions_cut_before(int number);
// The run's document: facts from the repetitions (started of the first, ended of the last),
// repeat, every figure with its samples in run order, the median as its value and the summary,
// and with more than one repetition each one's own document under repetitions. own: the
// parent's document of its own (command line, its start and end, the reason of its own end).
nlohmann::ordered_json repetitions_document(int status, nlohmann::ordered_json own);

// ---- The summary ----
// How a program prints its rows: the program's name (the banner), what begins every line after
// the banner ("\t" for tamrok), the identity columns of a figure's row (of the heading for
// null; the statistics' columns follow them), the width and decimals of the statistics, and how
// a warning names a figure.
struct summary_values {
    int width;
    int decimals;
};
struct summary_layout {
    const char* program;
    const char* indent = "";
    std::string (*columns)(const nlohmann::ordered_json* figure);
    summary_values values;
    std::string (*figure_name)(const nlohmann::ordered_json& figure);
};
// After the last repetition, on standard output: every figure's median, minimum, maximum and
// coefficient of variation; a warning for each figure whose spread hides a 5 % change (the
// default threshold of fsbench-compare), naming the change two such runs find, and one for
// the figures whose repetitions are too few for any change to be told from noise; a line for
// each kind of honest-number note that some repetitions have and others not.
void print_repetitions_summary(const summary_layout& layout);
// The texts of a summary row's members: a count ("-" when not a number), a string ("?").
std::string summary_count_text(const nlohmann::ordered_json& value);
std::string summary_text(const nlohmann::ordered_json& value);
