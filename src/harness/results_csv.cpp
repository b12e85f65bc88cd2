// The CSV form: the figure table (one row per statistic and repetition; older files have no
// phase or repetition column and close with a "run,complete" row) and the key,value meta file
// beside it. Columns are found by their header names, so either header reads.
#include "harness/reader.h"

#include <cmath>
#include <sys/stat.h>

namespace {

// One record object is filled again and again: next_record clears fields on entry, so a caller may
// move strings out of it between calls.
struct csv_record {
    std::vector<std::string> fields;
    long long line = 0;  // the line the record starts on, 1 for the header
};

// The next RFC 4180 record, false at the end: fields split at commas, a quoted field may hold
// commas, doubled quotes and newlines; a carriage return before a newline is dropped; empty
// lines are no records.
bool next_record(byte_source& in, csv_record& record)
{
    record.fields.clear();
    record.line = static_cast<long long>(in.line);
    std::string field;
    // any tells a record from an empty line when field is empty: a line holding just "" is one
    // empty field, while a line with nothing on it is skipped.
    bool quoted = false, any = false;
    for (;;) {
        int c = next_byte(in);
        if (c < 0)
            break;
        if (quoted) {
            // Both quotes of a pair are taken here, so "a""b" gives a"b; without the second
            // next_byte the leftover quote would end the quoting.
            if (c == '"' && peek_byte(in) == '"') {
                field += '"';
                next_byte(in);
            } else if (c == '"') {
                quoted = false;
            } else {
                field += static_cast<char>(c);
            }
            continue;
        }
        // A quote opens quoting only at the start of a field; in ab"c it is an ordinary character.
        if (c == '"' && field.empty()) {
            quoted = any = true;
        } else if (c == ',') {
            record.fields.push_back(std::move(field));
            field.clear();
            // A comma promises another field, even an empty last one: "a," at the end of a line
            // gives the two fields "a" and "".
            any = true;
        } else if (c == '\n' || (c == '\r' && peek_byte(in) == '\n')) {
            if (c == '\r')
                next_byte(in);
            if (any || !field.empty()) {
                record.fields.push_back(std::move(field));
                return true;
            }
            // The empty line is passed over, so the record's start moves on; otherwise messages
            // would name the empty line.
            record.line = static_cast<long long>(in.line);
        } else {
            field += static_cast<char>(c);
            any = true;
        }
    }
    // The last record may lack its closing newline.
    if (any || !field.empty()) {
        record.fields.push_back(std::move(field));
        return true;
    }
    // False does not tell the end of the file from a failed read; callers look at in.error
    // afterwards.
    return false;
}

// These values index both column_names and csv_reading::column, so a new column needs its name at
// the same position in column_names. c_count must stay last, as it sizes both arrays.
enum column_name {
    c_program,
    c_mode,
    c_test,
    c_phase,
    c_stat,
    c_file_kb,
    c_record_kb,
    c_workers,
    c_worker,
    c_force_factor,
    c_repetition,
    c_value,
    c_unit,
    c_detail,
    c_engine,
    c_iodepth,
    c_count
};
const char* const column_names[c_count] = {
    "program", "mode",   "test",         "phase",      "stat",  "file_kb", "record_kb",
    "workers", "worker", "force_factor", "repetition", "value", "unit",    "detail",
    "engine",  "iodepth"};

// What a row's stat makes of its value.
enum row_use { use_sample, use_parent, use_worker, use_best, use_worst, use_none };

// The use of a row by its stat. The summary rows (repetition 0), the per-worker minimum, maximum
// and average, the amounts and statistics a newer writer adds are not needed: use_none.
row_use row_use_of(const std::string& program, const std::string& stat, bool new_form)
{
    // In the new form the sample row is "value" for both programs. In the older form it is "avg"
    // for ketrel, and "rate" or "children" for tamrok.
    bool ketrel = program == "ketrel";
    if (new_form ? stat == "value" : ketrel ? stat == "avg" : stat == "rate" || stat == "children")
        return use_sample;
    if (!ketrel && stat == "parent")
        return use_parent;
    if (!ketrel && stat == "worker")
        return use_worker;
    if (ketrel && stat == "best")
        return use_best;
    if (ketrel && stat == "worst")
        return use_worst;
    return use_none;
}

// A number column of the row: "" is null (-1, or fallback).
bool count_field(const std::vector<std::string>& row, int column, const char* name,
                 long long fallback, long long& value, std::string& error)
{
    // A column the header lacks reads like an empty cell, which is how older files get their
    // defaults. Indexing the row relies on take_row having compared its width with the header's
    // first.
    if (column < 0 || row[column].empty()) {
        value = fallback;
        return true;
    }
    if (parse_count(row[column], value))
        return true;
    error = std::string(name) + " '" + shown(row[column]) + "' is not a whole number";
    return false;
}

bool read_meta(results_file& out, std::string& error)
{
    // The place comes from out.path, not from the path given to read_results_csv, so the caller
    // has to set it beforehand, also when reading from a text.
    std::string path = meta_path(out.path);
    struct stat st;
    // The meta file is optional: without it the reading succeeds and has_facts stays as it was.
    if (stat(path.c_str(), &st) != 0)
        return true;
    byte_source in;
    if (!open_source(path, false, meta_file_bound, in, error))
        return false;
    csv_record record;
    bool header = next_record(in, record) && record.fields.size() == 2 &&
                  record.fields[0] == "key" && record.fields[1] == "value";
    // Failures after the opening clear this flag instead of returning, so that close_source is
    // reached either way.
    bool read = true;
    if (!header) {
        error = "'" + path + "' is not the meta file of a results CSV (no key,value header)";
        read = false;
    }
    while (read && next_record(in, record)) {
        if (record.fields.size() != 2) {
            error = "'" + path + "' line " + std::to_string(record.line) + " has " +
                    std::to_string(record.fields.size()) + " fields, not 2";
            read = false;
            break;
        }
        // Pairs are kept in file order, and a repeated key is kept again rather than replaced.
        out.facts.emplace_back(std::move(record.fields[0]), std::move(record.fields[1]));
    }
    if (read && !in.error.empty()) {
        error = in.error;
        read = false;
    }
    close_source(in);
    // Facts count as present only when the whole file was read; after a failure the pairs taken so
    // far are still in out.facts.
    out.has_facts = read;
    return read;
}

// What the rows are read with: the file's columns and the figures so far.
struct csv_reading {
    std::string path;
    // Each column's position in the header row, -1 when absent.
    int column[c_count];
    size_t width = 0;
    bool new_form = false;
    figure_table table;
};

// The header row's columns; false when it is not the header of a results CSV.
bool read_header(const csv_record& record, csv_reading& r)
{
    for (int& c : r.column)
        c = -1;
    // Unknown names are ignored and the first of a repeated name wins: in
    // program,mode,test,stat,value,unit,value the value column is 4, not 6.
    for (size_t k = 0; k < record.fields.size(); k++)
        for (int c = 0; c < c_count; c++)
            if (record.fields[k] == column_names[c] && r.column[c] < 0)
                r.column[c] = static_cast<int>(k);
    const int* column = r.column;
    // The program has to be the first column; the other five may stand anywhere. take_row indexes
    // these six without a check for -1, so they cannot become optional without changes there.
    if (column[c_program] != 0 || column[c_mode] < 0 || column[c_test] < 0 ||
        column[c_stat] < 0 || column[c_value] < 0 || column[c_unit] < 0)
        return false;
    r.new_form = column[c_repetition] >= 0;
    r.width = record.fields.size();
    return true;
}

// The sizes and counts of a figure's row into f (and its repetition); false with why set.
bool row_counts(const std::vector<std::string>& row, const int* column, figure& f,
                long long& repetition, std::string& why)
{
    // The worker number is checked for its form and then dropped: a figure's worker rates are told
    // apart just by their order in the file.
    long long worker = -1;
    if (!count_field(row, column[c_file_kb], "file_kb", -1, f.file_kb, why) ||
        !count_field(row, column[c_record_kb], "record_kb", -1, f.record_kb, why) ||
        !count_field(row, column[c_workers], "workers", 1, f.workers, why) ||
        !count_field(row, column[c_worker], "worker", -1, worker, why) ||
        !count_field(row, column[c_force_factor], "force_factor", -1, f.force_factor, why) ||
        !count_field(row, column[c_repetition], "repetition", 1, repetition, why) ||
        !count_field(row, column[c_iodepth], "iodepth", 1, f.iodepth, why))
        return false;
    // Calls at depth 1 leave the engine empty, so the figure has the same identity as one from a
    // file without these columns; calls at depth 4 keep their name. This needs iodepth parsed
    // first. json_identity follows the same rule.
    if (column[c_engine] >= 0 && !(row[column[c_engine]] == "calls" && f.iodepth == 1))
        f.engine = row[column[c_engine]];
    return true;
}

void add_detail(figure& into, row_use use, double value)
{
    switch (use) {
    case use_parent: into.detail.make().parent.push_back(value); break;
    case use_worker: into.detail.make().worker_rates.push_back(value); break;
    case use_best: into.detail.make().best.push_back(value); break;
    case use_worst: into.detail.make().worst.push_back(value); break;
    case use_sample:
    case use_none: break;
    }
}

// One row after the header: the run's record, or a figure's sample or detail.
bool take_row(const csv_record& record, csv_reading& r, results_file& out, std::string& error)
{
    const std::vector<std::string>& row = record.fields;
    const int* column = r.column;
    // Made only when a message needs it: most rows pass.
    auto at_line = [&r, &record] {
        return "'" + r.path + "' line " + std::to_string(record.line) + ": ";
    };
    // This check comes before any cell is read: all the indexing below, and in count_field,
    // depends on it.
    if (row.size() != r.width) {
        error = at_line() + "has " + std::to_string(row.size()) + " fields, the header " +
                std::to_string(r.width);
        return false;
    }
    const std::string& program = row[column[c_program]];
    // The first accepted row settles the program, and each later row has to agree with it.
    if (out.program != nullptr && program != out.program) {
        error = at_line() + "program '" + shown(program) + "' in a results file of " + out.program;
        return false;
    }
    // The run's own row names no figure, so it is handled before identify, which would otherwise
    // have to accept its mode. Its program is therefore checked here.
    if (row[column[c_mode]] == "run") {
        if (program != "tamrok" && program != "ketrel") {
            error = at_line() + "program '" + shown(program) + "' is not tamrok or ketrel";
            return false;
        }
        // A literal is stored because the row's string is gone once the record is refilled.
        out.program = program == "tamrok" ? "tamrok" : "ketrel";
        if (row[column[c_value]] != "1")
            out.complete = false;
        if (column[c_detail] >= 0)
            out.reason = row[column[c_detail]];
        return true;
    }
    figure f;
    std::string why;
    long long repetition = 1;
    if (!identify(program, row[column[c_mode]], row[column[c_test]],
                  column[c_phase] >= 0 ? row[column[c_phase]] : "", f, why)) {
        error = at_line() + why;
        return false;
    }
    out.program = f.program;
    row_use use = row_use_of(program, row[column[c_stat]], r.new_form);
    const std::string& unit = row[column[c_unit]];
    // Rows that are not used may carry other units, so statistics added by a newer writer do not
    // make the file unreadable.
    if (use != use_none && !is_rate_unit(unit)) {
        error = at_line() + "unit '" + shown(unit) + "' is not one of KB/s, ops/s, us/op";
        return false;
    }
    if (!row_counts(row, column, f, repetition, why)) {
        error = at_line() + why;
        return false;
    }
    const std::string& value_text = row[column[c_value]];
    // An empty or "null" value becomes NaN and is still added below, so the repetition keeps its
    // place among the samples.
    double value = NAN;
    if (!value_text.empty() && value_text != "null" && !parse_number(value_text, value)) {
        error = at_line() + "value '" + shown(value_text) + "' is not a number";
        return false;
    }
    // The skip comes after the checks above, so a malformed count or value is refused even in a
    // row that is not used.
    if (use == use_none || repetition == 0)
        return true;
    // Checked before the cast to int below: 1000000 is accepted, 1000001 is not.
    if (repetition > 1000000) {
        error = at_line() + "repetition " + std::to_string(repetition) + " is out of range";
        return false;
    }
    // is_rate_unit has passed, so the last branch can only be us/op. The unit is set before
    // figure_of looks the figure up.
    f.unit = unit == "KB/s" ? "KB/s" : unit == "ops/s" ? "ops/s" : "us/op";
    figure& into = figure_of(r.table, f);
    // Zero marks a figure just added. The line of its first used row, sample or detail, is kept
    // for the message about duplicates.
    if (into.where == 0)
        into.where = record.line;
    // One partial row marks the whole figure, whichever repetition it belongs to.
    if (column[c_detail] >= 0 && row[column[c_detail]] == "partial")
        into.partial = true;
    if (use != use_sample) {
        add_detail(into, use, value);
        return true;
    }
    // A repetition gives a figure one sample. In an older tamrok file "rate" and "children" both
    // count as the sample of repetition 1, so a figure with both rows is refused at the second.
    if (add_sample(into, static_cast<int>(repetition), value))
        return true;
    error = at_line() + "the figure " + figure_label(f) + " of repetition " +
            std::to_string(repetition) + " is there twice (first on line " +
            std::to_string(into.where) + ")";
    return false;
}

}  // namespace

// The first problem ends the reading with false and error set; out may then be partly filled and
// should not be used.
bool read_results_csv(const std::string& path, byte_source& in, results_file& out,
                      std::string& error)
{
    out.json = false;
    csv_record record;
    csv_reading r;
    r.path = path;
    if (!next_record(in, record) || !read_header(record, r)) {
        error = !in.error.empty() ? in.error
                                  : "'" + path + "' is not a results CSV of tamrok or ketrel";
        return false;
    }
    out.schema = r.new_form ? 2 : 0;
    while (next_record(in, record))
        if (!take_row(record, r, out, error))
            return false;
    // The loop also ends when a read fails; without this check a file cut short that way would
    // pass as a whole one.
    if (!in.error.empty()) {
        error = in.error;
        return false;
    }
    // Each accepted row sets the program, so this is a header with no rows after it.
    if (out.program == nullptr) {
        error = "'" + path + "' holds no figure";
        return false;
    }
    finish_figures(r.table, out);
    if (!read_meta(out, error))
        return false;
    // Comes last, once the rows have given completeness and reason and read_meta has given the
    // facts.
    take_run_facts(out);
    return true;
}

bool read_results_csv(const std::string& path, const std::string& text, results_file& out,
                      std::string& error)
{
    byte_source in = text_source(path, text);
    return read_results_csv(path, in, out, error);
}
