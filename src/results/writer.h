// The results file of both programs (--results): the document of a run and its two forms.
// The document is built whole as one JSON value and rendered by pure functions of it, so a
// document merged from several runs renders the way one run's does (docs/results-file.md).
// Nothing here may be called inside a timed interval.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

// ---- The document's two forms (render.cpp) ----
// Its JSON text: one top-level key a line, one figure a line.
std::string render_results_json(const nlohmann::ordered_json& doc);
// Its CSV form: the figure table (every figure's rows with their detail per repetition, then the
// summary rows of its samples) and the key/value facts of the run. Texts that are not UTF-8 were
// made so when they were collected.
void render_results_csv(const nlohmann::ordered_json& doc, std::string& table, std::string& meta);
