// The JSON form: one document whose figures carry their identity, value and samples; a repeated
// run keeps each repetition's own figures (with their detail) under "repetitions". Every field
// used is checked for its type here; the facts outside the figures are kept as dotted keys, as
// the meta file of the CSV form holds them.
#include "fsbench.h"

#include <cmath>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Turns the text of a JSON results document into a results_file. read_results_json parses it,
// checks program and schema, then gives each object of "figures" its own entry in a figure_table.
// The json_ helpers return false with a bare reason, and the caller puts the file and figure
// number before it. Detail comes either from the figures or from the repetitions, and
// finish_figures copies the table to the output once both are done. The remaining keys are
// flattened into facts, which must be in place before take_run_facts looks them up.
bool json_count(const json& object, const char* key, long long fallback, long long& value,
                std::string& error)
{
    // Absent and null both give the fallback. Negative numbers are refused below, so a fallback of
    // -1 can only mean that the file gave no value.
    auto at = object.find(key);
    if (at == object.end() || at->is_null()) {
        value = fallback;
        return true;
    }
    if (at->is_number_unsigned()) {
        unsigned long long v = at->get<unsigned long long>();
        // The limit of 10^18 keeps the cast inside long long and matches the 18 digits that
        // parse_count accepts.
        if (v < 1000000000000000000ULL) {
            value = static_cast<long long>(v);
            return true;
        }
    } else if (at->is_number_integer()) {
        // The parser stores unsigned whatever is written without a minus sign, so parsed text
        // reaches this branch only with one: -3 is refused, -0 passes as 0.
        long long v = at->get<long long>();
        if (v >= 0) {
            value = v;
            return true;
        }
    } else if (at->is_number_float()) {
        double v = at->get<double>();
        // 4096.0 and 4.096e3 both pass as 4096, while 1.5 fails because its floor is 1. The upper
        // bound has to be tested before the cast, since converting a double outside the range of
        // long long is undefined.
        if (v >= 0 && v < 1e18 && std::floor(v) == v) {
            value = static_cast<long long>(v);
            return true;
        }
    }
    error = std::string(key) + " '" + shown(at->dump()) + "' is not a whole number";
    return false;
}

bool json_value(const json& v, const char* name, double& value, std::string& error)
{
    // Null stands for a figure without a measured value and becomes NAN, which finite_samples
    // later leaves out.
    if (v.is_null()) {
        value = NAN;
        return true;
    }
    if (v.is_number()) {
        value = v.get<double>();
        if (std::isfinite(value))
            return true;
    }
    error = std::string(name) + " '" + shown(v.dump()) + "' is not a number";
    return false;
}

bool json_text(const json& object, const char* key, std::string& text, std::string& error)
{
    // A missing key, a null and an empty string all end as empty text, so callers cannot tell them
    // apart.
    auto at = object.find(key);
    text.clear();
    if (at == object.end() || at->is_null())
        return true;
    if (at->is_string()) {
        text = at->get<std::string>();
        return true;
    }
    error = std::string(key) + " '" + shown(at->dump()) + "' is not a text";
    return false;
}

// A figure's identity and unit; the unit must be a rate unit.
bool json_identity(const json& object, const char* program, figure& f, std::string& error)
{
    // The reason has no subject because the caller's prefix supplies it, as in "'run.json' figure
    // 3: is not an object".
    if (!object.is_object()) {
        error = "is not an object";
        return false;
    }
    std::string mode, test, phase, unit;
    if (!json_text(object, "mode", mode, error) || !json_text(object, "test", test, error) ||
        !json_text(object, "phase", phase, error) || !json_text(object, "unit", unit, error))
        return false;
    // Fills in program, mode and test from the fixed tables; the fields set below are the ones
    // identify leaves alone.
    if (!identify(program, mode, test, phase, f, error))
        return false;
    if (!is_rate_unit(unit)) {
        error = "unit '" + shown(unit) + "' is not one of KB/s, ops/s, us/op";
        return false;
    }
    // Whatever is neither KB/s nor ops/s becomes us/op here, so a further unit accepted by
    // is_rate_unit would need its own branch.
    f.unit = unit == "KB/s" ? "KB/s" : unit == "ops/s" ? "ops/s" : "us/op";
    if (!json_text(object, "engine", f.engine, error) ||
        !json_count(object, "iodepth", 1, f.iodepth, error))
        return false;
    // The engine "calls" at depth 1 is reduced to the same empty text that a missing engine gives;
    // at depth 8 the name stays.
    if (f.engine == "calls" && f.iodepth == 1)
        f.engine.clear();
    return json_count(object, "file_kb", -1, f.file_kb, error) &&
           json_count(object, "record_kb", -1, f.record_kb, error) &&
           json_count(object, "workers", 1, f.workers, error) &&
           json_count(object, "force_factor", -1, f.force_factor, error);
}

// The detail beside a figure's value: the parent's and workers' rates, ketrel's best and worst.
bool json_detail(const json& object, figure& into, std::string& error)
{
    // Values are appended, not assigned, so calling this once per repetition collects them: best
    // values 10, 12 and 11 give a list of three. A missing key adds nothing while a null adds NAN,
    // so these lists need not be as long as the samples.
    double v;
    if (auto at = object.find("parent_value"); at != object.end()) {
        if (!json_value(*at, "parent_value", v, error))
            return false;
        into.parent.push_back(v);
    }
    if (auto at = object.find("per_worker"); at != object.end() && !at->is_null()) {
        if (!at->is_array()) {
            error = "per_worker is not a list";
            return false;
        }
        // Workers of successive repetitions follow one another without a separator: three
        // repetitions of four workers leave twelve rates.
        for (const json& w : *at) {
            // The test for the key must come first, because the [] of a const json object is
            // undefined for a key that is not there.
            if (!w.is_object() || !w.contains("value")) {
                error = "a per_worker entry has no value";
                return false;
            }
            if (!json_value(w["value"], "per_worker value", v, error))
                return false;
            into.worker_rates.push_back(v);
        }
    }
    if (auto at = object.find("best"); at != object.end()) {
        if (!json_value(*at, "best", v, error))
            return false;
        into.best.push_back(v);
    }
    if (auto at = object.find("worst"); at != object.end()) {
        if (!json_value(*at, "worst", v, error))
            return false;
        into.worst.push_back(v);
    }
    // One partial repetition marks the whole figure, and nothing here resets the flag. A value
    // that is not a boolean is ignored, not refused.
    if (auto at = object.find("partial"); at != object.end() && at->is_boolean() && at->get<bool>())
        into.partial = true;
    return true;
}

std::string scalar_text(const json& v)
{
    // Strings are taken without the quotes that dump would add. A boolean becomes "true" or
    // "false", the text take_run_facts compares with.
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return "";
    return v.dump();
}

// Scalars under their dotted path; a list of scalars is one value, its JSON text.
void flatten(const json& v, const std::string& path, int depth, results_file& out)
{
    // Bounds the recursion: a value at depth 16 is still kept, anything deeper is dropped without
    // an error.
    if (depth > 16)
        return;
    if (v.is_object()) {
        // An object {"hostname": "a"} under "host" becomes the fact "host.hostname" with the value
        // "a". An empty object leaves no fact.
        for (auto it = v.begin(); it != v.end(); ++it)
            flatten(it.value(), path.empty() ? it.key() : path + "." + it.key(), depth + 1, out);
        return;
    }
    if (v.is_array()) {
        // An empty list counts as a list of scalars and is kept as "[]".
        bool scalars = true;
        for (const json& e : v)
            scalars = scalars && !e.is_structured();
        if (scalars) {
            out.facts.emplace_back(path, v.dump());
            return;
        }
        // With an object or list among the elements, each one gets its position from 0 as a path
        // part, such as "disks.0.name".
        for (size_t k = 0; k < v.size(); k++)
            flatten(v[k], path + "." + std::to_string(k), depth + 1, out);
        return;
    }
    out.facts.emplace_back(path, scalar_text(v));
}

std::string place(const std::string& text, size_t byte)
{
    long long line = 1, column = 1;
    for (size_t k = 0; k < byte && k < text.size(); k++) {
        if (text[k] == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

bool read_results_json(const std::string& path, const std::string& text, results_file& out,
                       std::string& error)
{
    out.json = true;
    out.has_facts = true;
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        // The parser's byte position counts from 1, so one is taken off; the test for 0 keeps the
        // unsigned subtraction from wrapping.
        error = "'" + path + "' is not valid JSON (" + place(text, e.byte ? e.byte - 1 : 0) + ")";
        return false;
    }
    std::string program;
    // The order matters: each key is known to exist in an object before [] reads it.
    if (!doc.is_object() || !doc.contains("program") || !doc["program"].is_string() ||
        !doc.contains("figures") || !doc["figures"].is_array()) {
        error = "'" + path + "' is not a results file of tamrok or ketrel";
        return false;
    }
    program = doc["program"].get<std::string>();
    if (program != "tamrok" && program != "ketrel") {
        error = "'" + path + "': program '" + shown(program) + "' is not tamrok or ketrel";
        return false;
    }
    out.program = program == "tamrok" ? "tamrok" : "ketrel";
    // A file without the key leaves out.schema as it was. Once both checks pass the number is 1 or
    // 2, so narrowing it to int loses nothing.
    if (auto at = doc.find("schema"); at != doc.end()) {
        if (!at->is_number_integer() || at->get<long long>() < 1) {
            error = "'" + path + "': schema '" + shown(at->dump()) + "' is not a schema number";
            return false;
        }
        if (at->get<long long>() > 2) {
            error = "'" + path + "' is written in schema " + at->dump() +
                    ", newer than 2, the one this reader knows";
            return false;
        }
        out.schema = static_cast<int>(at->get<long long>());
    }
    // Decides where the detail is taken from. Reading it from both places would append the same
    // kind of value twice.
    bool repeated = doc.contains("repetitions") && doc["repetitions"].is_array();

    figure_table table;
    const json& figures = doc["figures"];
    for (size_t k = 0; k < figures.size(); k++) {
        const json& object = figures[k];
        std::string at = "'" + path + "' figure " + std::to_string(k + 1) + ": ";
        figure f;
        std::string why;
        if (!json_identity(object, out.program, f, why)) {
            error = at + why;
            return false;
        }
        figure& into = figure_of(table, f);
        // A figure seen before comes back as its existing entry, whose where is already set.
        // Positions count from 1 so that 0 can mean not yet seen.
        if (into.where != 0) {
            error = at + "the figure " + figure_label(f) + " is there twice (first as figure " +
                    std::to_string(into.where) + ")";
            return false;
        }
        into.where = static_cast<long long>(k + 1);
        std::vector<double> samples;
        // The samples list takes precedence over a single value. If it is empty, the figure gets
        // no sample and finish_figures drops it.
        if (auto s = object.find("samples"); s != object.end() && !s->is_null()) {
            if (!s->is_array()) {
                error = at + "samples is not a list";
                return false;
            }
            for (const json& v : *s) {
                double value;
                if (!json_value(v, "sample", value, why)) {
                    error = at + why;
                    return false;
                }
                samples.push_back(value);
            }
        } else {
            // Files written before the schema key: ketrel names its value avg.
            const char* key = object.contains("value") ? "value" : "avg";
            // Stays NAN if neither key is there, so the figure still has one sample and is kept.
            double value = NAN;
            if (object.contains(key) && !json_value(object[key], key, value, why)) {
                error = at + why;
                return false;
            }
            samples.push_back(value);
        }
        // The place in the list serves as the repetition number, from 1, so no number can occur
        // twice here.
        for (size_t s = 0; s < samples.size(); s++)
            add_sample(into, static_cast<int>(s + 1), samples[s]);
        if (!repeated && !json_detail(object, into, why)) {
            error = at + why;
            return false;
        }
    }
    if (repeated) {
        const json& repetitions = doc["repetitions"];
        for (size_t r = 0; r < repetitions.size(); r++) {
            const json& rep = repetitions[r];
            // A repetition without a usable list is passed over, whereas a faulty figure inside a
            // list ends the read.
            if (!rep.is_object() || !rep.contains("figures") || !rep["figures"].is_array())
                continue;
            const json& rep_figures = rep["figures"];
            for (size_t k = 0; k < rep_figures.size(); k++) {
                std::string at = "'" + path + "' repetition " + std::to_string(r + 1) + " figure " +
                                 std::to_string(k + 1) + ": ";
                figure f;
                std::string why;
                if (!json_identity(rep_figures[k], out.program, f, why)) {
                    error = at + why;
                    return false;
                }
                // Looks the key up directly because figure_of would add an entry. Repetitions
                // contribute detail only, so a figure missing from the main list is skipped.
                auto found = table.index.find(figure_key(f));
                if (found == table.index.end())
                    continue;
                if (!json_detail(rep_figures[k], table.figures[found->second], why)) {
                    error = at + why;
                    return false;
                }
            }
        }
    }
    // Copies the figures, so detail added to the table after this would not reach out.
    finish_figures(table, out);

    // Notes are left out of the facts because they are stored below as pairs of kind and text.
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "figures" && it.key() != "repetitions" && it.key() != "notes")
            flatten(it.value(), it.key(), 0, out);
    if (auto notes = doc.find("notes"); notes != doc.end() && notes->is_array())
        for (const json& n : *notes)
            if (n.is_object() && n.contains("kind") && n["kind"].is_string())
                out.notes.emplace_back(n["kind"].get<std::string>(),
                                       n.contains("text") ? scalar_text(n["text"]) : "");
    take_run_facts(out);
    return true;
}
