// The fixed tables of test, phase and call names and of units, and the texts made from a
// figure's identity. A results file's names are looked up here; only the table's own text is
// used afterwards, so no byte of the file reaches a script or a file name this way.
#include "fsbench.h"

#include <cmath>
#include <cstdio>

// The help text of fsbench-plot states this 900x600 as its default, so the two change together.
// --size overwrites both values in place.
long long chart_width = 900;
long long chart_height = 600;
double compare_threshold = 0.05;
bool threshold_only = false;

#ifndef FSBENCH_REVISION
// Used only when the build defines no revision, so build_revision is a printable string in either
// case.
#define FSBENCH_REVISION "unknown"
#endif
const char* const build_revision = FSBENCH_REVISION;

// Splits at the first 'x': "1200x800" gives "1200" and "800", while "1x2x3" hands "2x3" to the
// second parse. The width may already be stored when the height fails, so after false neither
// value is to be used.
bool parse_chart_size(const std::string& text, long long& width, long long& height)
{
    size_t x = text.find('x');
    return x != std::string::npos && parse_count(text.substr(0, x), width) &&
           parse_count(text.substr(x + 1), height);
}

// Both limits are inclusive, so 100 and 10000 pass. It stands apart from the parsing so that a
// caller can tell a malformed size from one out of range.
bool chart_size_in_range(long long width, long long height)
{
    return width >= 100 && height >= 100 && width <= 10000 && height <= 10000;
}

const known_name single_tests[] = {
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
// Taken from the table itself, so a row added above is counted without a change here.
const int single_test_count = sizeof single_tests / sizeof single_tests[0];

// Row k here and entry k of throughput_phases are the same test, so a row is added, moved or
// removed in both. Index 4, for example, is "backward read" here and "Reverse Read" there.
const known_name throughput_tests[] = {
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
// find_phase bounds its loop by the length of throughput_tests, so this list needs at least as
// many entries or the loop reads past its end.
const char* const throughput_phases[] = {
    "Initial write", "Rewrite",        "Read",         "Re-read", "Reverse Read", "Stride read",
    "Random read",   "Mixed workload", "Random write", "Pwrite",  "Pread",
};
const int throughput_test_count = sizeof throughput_tests / sizeof throughput_tests[0];

const known_name metadata_calls[] = {
    {"mkdir", "mkdir"},   {"chdir", "chdir"},   {"rmdir", "rmdir"}, {"create", "create"},
    {"write", "write"},   {"close", "close"},   {"stat", "stat"},   {"open", "open"},
    {"read", "read"},     {"access", "access"}, {"chmod", "chmod"}, {"readdir", "readdir"},
    {"delete", "delete"},
};
const int metadata_call_count = sizeof metadata_calls / sizeof metadata_calls[0];

// Exact, case-sensitive match; the result is the index into the table given, or -1 when no row has
// the text.
int find_name(const known_name* table, int count, const std::string& text)
{
    for (int k = 0; k < count; k++)
        if (text == table[k].text)
            return k;
    return -1;
}

// The index also fits throughput_tests: "Reverse Read" gives 4, the row of "backward read".
int find_phase(const std::string& text)
{
    for (int k = 0; k < throughput_test_count; k++)
        if (text == throughput_phases[k])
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

// Divides only while nothing is lost: 2048 gives "2M" and 1048576 gives "1G", but 1536 stays
// "1536K". The limit of 4 keeps k inside the five suffixes.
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

// Infinities become NaN too, which gnuplot takes as a missing value. Ten significant digits are
// kept, so 1234567.891234 is written as 1234567.891.
std::string data_number(double value)
{
    if (!std::isfinite(value))
        return "NaN";
    char text[40];
    snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Needs a figure whose test is not null. A metadata figure ends at its force factor, as in
// "metadata mkdir X=3"; for the others a negative size means unknown and is left out, as in "sweep
// write 1M file 4K records".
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

// Makes a field printable in a message: a newline shows as \x0a. The limit of 60 is tested before
// each byte, so a last escape may take the text to 63 characters, and "..." follows only when
// bytes remain.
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

// Control bytes become '?' and a double quote a single one, while bytes from 0x80 up pass
// unchanged, so UTF-8 names stay readable. The text ends after 200 bytes.
std::string chart_text(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (out.size() >= 200)
            break;
        unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7f ? '?' : c == '"' ? '\'' : c;
    }
    return out;
}

// The cleaning comes last and covers the whole line, so the limit of chart_text counts the notes
// on validity and completeness as well.
std::string run_subtitle(const results_file& r)
{
    std::string text = "host " + (r.hostname.empty() ? std::string("unknown") : r.hostname);
    text += ", " + (r.fs_type.empty() ? std::string("file system unknown") : r.fs_type);
    if (!r.started.empty())
        text += ", " + r.started;
    if (!r.valid)
        text += " (figures not valid)";
    if (!r.complete)
        text += " (run not complete)";
    return chart_text(text);
}
