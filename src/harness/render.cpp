// The two forms of a results document: its JSON text, and the CSV figure table with the
// key/value file of the run's facts. Both are pure functions of the document, so a document
// merged from several runs renders like the document of one, whichever program wrote it.
#include "harness/writer.h"

#include "harness/document.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

using nlohmann::ordered_json;

namespace {

constexpr const char* csv_columns =
    "program,mode,test,phase,stat,file_kb,record_kb,workers,worker,force_factor,repetition,value,"
    "unit,wall_s,cpu_s,min_ns,p50_ns,p90_ns,p99_ns,p99_9_ns,max_ns,mean_ns,stddev_ns,detail\n";

// A document whose settings name an I/O engine (tamrok's --engine) has three more columns at
// the end: engine, iodepth and the engine's options that are on (blank-separated words).
constexpr const char* csv_engine_columns = ",engine,iodepth,engine_options";

// What every row of one table shares.
struct table {
    std::string& out;
    std::string program;
    bool engine_columns;
};

// The engine's options of a figure that are on: "sqpoll fixed_files direct".
std::string options_on(const ordered_json& figure)
{
    std::string on;
    ordered_json options = member(figure, "engine_options");
    if (!options.is_object())
        return on;
    for (auto it = options.begin(); it != options.end(); ++it)
        if (it.value().is_boolean() && it.value().get<bool>())
            on += (on.empty() ? "" : " ") + it.key();
    return on;
}

// One row of the figure table; latency fills the latency columns.
void table_row(table& t, const ordered_json& f, const char* stat, const ordered_json& worker,
               long long repetition, const ordered_json& value, const ordered_json& unit,
               const ordered_json& wall, const ordered_json& cpu, const ordered_json& latency)
{
    bool partial = member(f, "partial").is_boolean() && member(f, "partial").get<bool>();
    const char* latency_keys[] = {"min", "p50", "p90", "p99", "p99_9", "max", "mean", "stddev"};
    std::vector<std::string> fields = {t.program,
                                       scalar_text(member(f, "mode")),
                                       scalar_text(member(f, "test")),
                                       scalar_text(member(f, "phase")),
                                       stat,
                                       scalar_text(member(f, "file_kb")),
                                       scalar_text(member(f, "record_kb")),
                                       scalar_text(member(f, "workers")),
                                       scalar_text(worker),
                                       scalar_text(member(f, "force_factor")),
                                       std::to_string(repetition),
                                       scalar_text(value),
                                       scalar_text(unit),
                                       scalar_text(wall),
                                       scalar_text(cpu)};
    for (const char* key : latency_keys)
        fields.push_back(scalar_text(member(latency, key)));
    fields.push_back(partial ? "partial" : "");
    if (t.engine_columns) {
        fields.push_back(scalar_text(member(f, "engine")));
        fields.push_back(scalar_text(member(f, "iodepth")));
        fields.push_back(options_on(f));
    }
    for (size_t k = 0; k < fields.size(); k++)
        t.out += (k ? "," : "") + csv_field(fields[k]);
    t.out += "\n";
}

// A row of one of a figure's own statistics: no worker, no times, no latency.
void stat_row(table& t, const ordered_json& f, const char* stat, long long repetition,
              const ordered_json& value, const ordered_json& unit)
{
    ordered_json none;
    table_row(t, f, stat, none, repetition, value, unit, none, none, none);
}

// The rows of a throughput phase beyond its value: the parent's view, the per-worker spread,
// the concurrent rate and each worker.
void throughput_rows(table& t, const ordered_json& f, long long repetition)
{
    ordered_json none;
    ordered_json unit = member(f, "unit");
    if (!member(f, "parent_value").is_null())
        table_row(t, f, "parent", none, repetition, member(f, "parent_value"), unit,
                  member(f, "wall_s"), none, none);
    stat_row(t, f, "min", repetition, member(f, "min_per_worker"), unit);
    stat_row(t, f, "max", repetition, member(f, "max_per_worker"), unit);
    stat_row(t, f, "avg", repetition, member(f, "avg_per_worker"), unit);
    stat_row(t, f, "min_xfer", repetition, member(f, "min_amount"), member(f, "amount_unit"));
    if (!member(f, "concurrent_value").is_null())
        stat_row(t, f, "concurrent", repetition, member(f, "concurrent_value"), unit);
    for (const ordered_json& w : member(f, "per_worker"))
        table_row(t, f, "worker", member(w, "slot"), repetition, member(w, "value"), unit,
                  member(w, "wall_s"), member(w, "cpu_s"), member(w, "latency"));
}

// The rows of one figure with all its detail, as measured in repetition `repetition`.
void figure_rows(table& t, const ordered_json& f, long long repetition)
{
    ordered_json none;
    ordered_json unit = member(f, "unit");
    table_row(t, f, "value", none, repetition, member(f, "value"), unit, member(f, "wall_s"),
              member(f, "cpu_s"), member(f, "latency"));
    if (member(f, "mode") == "throughput")
        throughput_rows(t, f, repetition);
    if (member(f, "mode") == "metadata") {
        stat_row(t, f, "best", repetition, member(f, "best"), unit);
        stat_row(t, f, "worst", repetition, member(f, "worst"), unit);
    }
}

// The summary of a figure's samples, repetition 0.
void summary_rows(table& t, const ordered_json& f)
{
    ordered_json s = member(f, "summary");
    ordered_json unit = member(f, "unit");
    const char* stats_kept[][2] = {
        {"median", "median"},  {"mean", "mean"},      {"stddev", "stddev"}, {"cv", "cv"},
        {"sample_min", "min"}, {"sample_max", "max"}, {"sample_count", "n"}};
    for (const auto& stat : stats_kept) {
        bool unitless = std::string(stat[0]) == "cv" || std::string(stat[0]) == "sample_count";
        stat_row(t, f, stat[0], 0, member(s, stat[1]), unitless ? ordered_json("") : unit);
    }
}

// The facts of the run under their dotted paths: scalars as they are, a list of scalars as
// its JSON text, the notes by kind, lists of objects by index.
void fact_rows(std::string& out, const std::string& path, const ordered_json& value)
{
    auto row = [&out](const std::string& key, const std::string& text) {
        out += csv_field(key) + "," + csv_field(text) + "\n";
    };
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            fact_rows(out, path.empty() ? it.key() : path + "." + it.key(), it.value());
        return;
    }
    if (!value.is_array()) {
        row(path, scalar_text(value));
        return;
    }
    bool scalars = std::all_of(value.begin(), value.end(),
                               [](const ordered_json& v) { return v.is_primitive(); });
    if (scalars) {
        row(path, value.dump());
        return;
    }
    for (size_t k = 0; k < value.size(); k++) {
        const ordered_json& element = value[k];
        if (path == "notes" && element.is_object() && element.contains("kind"))
            row("notes." + scalar_text(element["kind"]), scalar_text(member(element, "text")));
        else
            fact_rows(out, path + "." + std::to_string(k), element);
    }
}

}  // namespace

std::string render_results_json(const ordered_json& doc)
{
    // One top-level key a line, and one figure a line: readable, and a line-oriented tool
    // still finds each figure whole.
    std::string out = "{\n";
    bool first = true;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        out += first ? "  " : ",\n  ";
        first = false;
        out += json_text(it.key()) + ": ";
        const ordered_json& value = it.value();
        if ((it.key() == "figures" || it.key() == "repetitions") && value.is_array() &&
            !value.empty()) {
            out += "[";
            for (size_t k = 0; k < value.size(); k++)
                out += (k ? ",\n    " : "\n    ") + json_text(value[k]);
            out += "\n  ]";
        } else {
            out += json_text(value);
        }
    }
    return out + "\n}\n";
}

void render_results_csv(const ordered_json& doc, std::string& out, std::string& meta)
{
    table t{out, scalar_text(member(doc, "program")),
            !member(member(doc, "settings"), "engine").is_null()};
    out = csv_columns;
    if (t.engine_columns)
        out.insert(out.size() - 1, csv_engine_columns);
    // Each repetition's figures with their detail; a run of one is its own repetition 1.
    ordered_json repetitions = member(doc, "repetitions");
    if (repetitions.is_array() && !repetitions.empty()) {
        for (size_t r = 0; r < repetitions.size(); r++) {
            ordered_json number = member(repetitions[r], "repetition");
            long long repetition =
                number.is_number() ? number.get<long long>() : static_cast<long long>(r + 1);
            for (const ordered_json& f : member(repetitions[r], "figures"))
                figure_rows(t, f, repetition);
        }
    } else {
        for (const ordered_json& f : member(doc, "figures"))
            figure_rows(t, f, 1);
    }
    for (const ordered_json& f : member(doc, "figures"))
        summary_rows(t, f);
    meta = "key,value\n";
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "figures" && it.key() != "repetitions")
            fact_rows(meta, it.key(), it.value());
}
