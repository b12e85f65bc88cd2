// The fixed tables of test, phase and call names, of units and of a figure's identity keys, and
// the texts made from a figure's identity. A results file's names are looked up here; only the
// table's own text is used afterwards, so no byte of the file reaches a script or a file name
// this way.
#include "harness/names.h"

#include "harness/reader.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

const known_name single_test_names[] = {
    {"write", "write"},
    {"rewrite", "rewrite"},
    {"read", "read"},
    {"re-read", "re-read"},
    {"random read", "random-read"},
    {"random write", "random-write"},
    {"backward read", "backward-read"},
    {"record rewrite", "record-rewrite"},
    {"stride read", "stride-read"},
    {"fwrite", "fwrite"},
    {"re-fwrite", "re-fwrite"},
    {"fread", "fread"},
    {"re-fread", "re-fread"},
    {"mixed workload", "mixed-workload"},
    {"mixed workload 2", "mixed-workload-2"},
};
const int single_test_name_count = sizeof single_test_names / sizeof single_test_names[0];

const known_name throughput_test_names[] = {
    {"write", "write"},
    {"rewrite", "rewrite"},
    {"read", "read"},
    {"re-read", "re-read"},
    {"backward read", "backward-read"},
    {"stride read", "stride-read"},
    {"random read", "random-read"},
    {"mixed workload", "mixed-workload"},
    {"random write", "random-write"},
    {"pwrite", "pwrite"},
    {"pread", "pread"},
};
const char* const throughput_phase_names[] = {
    "Initial write", "Rewrite",        "Read",         "Re-read", "Reverse Read", "Stride read",
    "Random read",   "Mixed workload", "Random write", "Pwrite",  "Pread",
};
const int throughput_test_name_count = sizeof throughput_test_names / sizeof throughput_test_names[0];

const known_name metadata_call_names[] = {
    {"mkdir", "mkdir"},   {"chdir", "chdir"},   {"rmdir", "rmdir"}, {"create", "create"},
    {"write", "write"},   {"close", "close"},   {"stat", "stat"},   {"open", "open"},
    {"read", "read"},     {"access", "access"}, {"chmod", "chmod"}, {"readdir", "readdir"},
    {"delete", "delete"},
};
const int metadata_call_name_count = sizeof metadata_call_names / sizeof metadata_call_names[0];

const char* const figure_identity_keys[] = {"mode",      "test",    "phase",       "file_kb",
                                            "record_kb", "workers", "force_factor"};
const int figure_identity_key_count = sizeof figure_identity_keys / sizeof figure_identity_keys[0];
static_assert(sizeof figure_identity_keys / sizeof figure_identity_keys[0] == 7,
              "figure_identity takes a value for each identity key");
const char* const figure_engine_keys[] = {"engine", "iodepth"};
const int figure_engine_key_count = sizeof figure_engine_keys / sizeof figure_engine_keys[0];

nlohmann::ordered_json figure_identity(const char* mode, const std::string& test,
                                       const nlohmann::ordered_json& phase,
                                       const nlohmann::ordered_json& file_kb,
                                       const nlohmann::ordered_json& record_kb, long long workers,
                                       const nlohmann::ordered_json& force_factor)
{
    const nlohmann::ordered_json values[] = {mode,      test,    phase,       file_kb,
                                             record_kb, workers, force_factor};
    nlohmann::ordered_json figure;
    for (int k = 0; k < figure_identity_key_count; k++)
        figure[figure_identity_keys[k]] = values[k];
    return figure;
}

int find_name(const known_name* table, int count, const std::string& text)
{
    for (int k = 0; k < count; k++)
        if (text == table[k].text)
            return k;
    return -1;
}

int find_phase(const std::string& text)
{
    for (int k = 0; k < throughput_test_name_count; k++)
        if (text == throughput_phase_names[k])
            return k;
    return -1;
}

bool is_rate_unit(const std::string& unit)
{
    return unit == "KB/s" || unit == "ops/s" || unit == "us/op";
}

bool lower_is_better(const std::string& unit)
{
    return unit == "us/op";
}

std::string size_text(long long kb)
{
    static const char* const suffixes[] = {"K", "M", "G", "T", "P"};
    int k = 0;
    while (k < 4 && kb >= 1024 && kb % 1024 == 0) {
        kb /= 1024;
        k++;
    }
    return std::to_string(kb) + suffixes[k];
}

std::string figure_label(const figure& f)
{
    std::string label = std::string(f.mode) + " " + f.test->text;
    if (f.mode == std::string("metadata"))
        return label + " X=" + std::to_string(f.force_factor);
    if (f.mode == std::string("throughput"))
        label += " " + std::to_string(f.workers) + " workers";
    if (f.file_kb >= 0)
        label += " " + size_text(f.file_kb) + " file";
    if (f.record_kb >= 0)
        label += " " + size_text(f.record_kb) + " records";
    if (!f.engine.empty())
        label += " " + f.engine + " depth " + std::to_string(f.iodepth);
    return label;
}

std::string shown(const std::string& field)
{
    std::string out;
    size_t k = 0;
    for (; k < field.size() && out.size() < 60; k++) {
        unsigned char c = static_cast<unsigned char>(field[k]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    if (k < field.size())
        out += "...";
    return out;
}
