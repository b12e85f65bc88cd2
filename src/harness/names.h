// The fixed names of the harness: the tests of tamrok's single-stream passes and
// throughput phases, ketrel's call kinds, the rate units, and the keys that make a figure's
// identity. The writers name their figures from these tables and the readers look a file's names
// up in them; only a table's own text is used after that, so no byte of a file reaches a chart
// script or a file name through a name.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

// One name of a fixed table: the text a results file carries and the slug used in the names of
// the files written (no blank, no slash).
struct known_name {
    const char* text;
    const char* slug;
};

extern const known_name single_test_names[];  // the single-stream and sweep tests, in test order
extern const int single_test_name_count;
extern const known_name throughput_test_names[];    // the throughput tests, in phase order
extern const char* const throughput_phase_names[];  // the phase as printed, beside each throughput test
extern const int throughput_test_name_count;
extern const known_name metadata_call_names[];  // ketrel's call kinds, in its column order
extern const int metadata_call_name_count;

// The entry of text in a table, or -1.
int find_name(const known_name* table, int count, const std::string& text);
// The index of text among the throughput phases as printed ("Initial write"), or -1.
int find_phase(const std::string& text);

// The rate units; "us/op" is the one where a lower value is better.
bool is_rate_unit(const std::string& unit);
bool lower_is_better(const std::string& unit);

// The keys of a figure's identity, in the order a document carries them: two figures are the
// same measurement only when all of these (and the unit) are equal. tamrok's figures moved by
// its io_uring engine carry "engine" and "iodepth" beside them (figure_engine_keys).
extern const char* const figure_identity_keys[];
extern const int figure_identity_key_count;
extern const char* const figure_engine_keys[];
extern const int figure_engine_key_count;
// A new figure of a results document: its identity under figure_identity_keys, in their order.
nlohmann::ordered_json figure_identity(const char* mode, const std::string& test,
                                       const nlohmann::ordered_json& phase,
                                       const nlohmann::ordered_json& file_kb,
                                       const nlohmann::ordered_json& record_kb, long long workers,
                                       const nlohmann::ordered_json& force_factor);

// 64 -> "64K", 1024 -> "1M", 1536 -> "1536K".
std::string size_text(long long kb);
