// The JSON form: one document whose figures carry their identity, value and samples; a repeated
// run keeps each repetition's own figures (with their detail) under "repetitions". The document
// is parsed as it is read, and each figure is taken out and dropped as soon as it is whole, so
// a file of a million figures never stands in memory as a tree. Every field used is checked
// for its type here; the facts outside the figures are kept as dotted keys, as the meta file of
// the CSV form holds them.
#include "harness/reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <string_view>

using nlohmann::json;

namespace {

bool json_count(const json& object, const char* key, long long fallback, long long& value,
                std::string& error)
{
    auto at = object.find(key);
    if (at == object.end() || at->is_null()) {
        value = fallback;
        return true;
    }
    if (at->is_number_unsigned()) {
        unsigned long long v = at->get<unsigned long long>();
        if (v < 1000000000000000000ULL) {
            value = static_cast<long long>(v);
            return true;
        }
    } else if (at->is_number_integer()) {
        long long v = at->get<long long>();
        if (v >= 0) {
            value = v;
            return true;
        }
    } else if (at->is_number_float()) {
        double v = at->get<double>();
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
    if (!object.is_object()) {
        error = "is not an object";
        return false;
    }
    std::string mode, test, phase, unit;
    if (!json_text(object, "mode", mode, error) || !json_text(object, "test", test, error) ||
        !json_text(object, "phase", phase, error) || !json_text(object, "unit", unit, error))
        return false;
    if (!identify(program, mode, test, phase, f, error))
        return false;
    if (!is_rate_unit(unit)) {
        error = "unit '" + shown(unit) + "' is not one of KB/s, ops/s, us/op";
        return false;
    }
    f.unit = unit == "KB/s" ? "KB/s" : unit == "ops/s" ? "ops/s" : "us/op";
    if (!json_text(object, "engine", f.engine, error) ||
        !json_count(object, "iodepth", 1, f.iodepth, error))
        return false;
    if (f.engine == "calls" && f.iodepth == 1)
        f.engine.clear();
    return json_count(object, "file_kb", -1, f.file_kb, error) &&
           json_count(object, "record_kb", -1, f.record_kb, error) &&
           json_count(object, "workers", 1, f.workers, error) &&
           json_count(object, "force_factor", -1, f.force_factor, error);
}

// A list of numbers (nulls as NaN) of the given length; a missing one is empty.
bool json_numbers(const json& object, const char* key, size_t length, std::vector<double>& into,
                  std::string& error)
{
    into.clear();
    auto at = object.find(key);
    if (at == object.end())
        return true;
    if (!at->is_array() || at->size() != length) {
        error = std::string("intervals ") + key + " is not a list of one entry per interval";
        return false;
    }
    for (const json& v : *at) {
        double value;
        if (!json_value(v, key, value, error))
            return false;
        into.push_back(value);
    }
    return true;
}

// A series of intervals; the figure's, or a worker's.
bool json_intervals(const json& object, interval_track& into, std::string& error)
{
    if (!object.is_object() || !object.contains("amount") || !object["amount"].is_array()) {
        error = "intervals has no list of amounts";
        return false;
    }
    double length = 0, start = 0;
    if (!json_value(object.value("interval_s", json()), "interval_s", length, error) ||
        !json_value(object.value("start_s", json()), "start_s", start, error))
        return false;
    if (!(length > 0) || !(start >= 0)) {
        error = "intervals has no interval length and start";
        return false;
    }
    size_t count = object["amount"].size();
    if (!json_numbers(object, "amount", count, into.amount, error) ||
        !json_numbers(object, "records", count, into.records, error) ||
        !json_numbers(object, "p50_ns", count, into.p50_ns, error) ||
        !json_numbers(object, "p99_ns", count, into.p99_ns, error))
        return false;
    into.interval_s = length;
    into.start_s = start;
    return true;
}

// The series of a figure and its workers, when no earlier run of it gave them.
bool json_interval_detail(const json& object, figure& into, std::string& error)
{
    auto at = object.find("intervals");
    if (at == object.end() || at->is_null() || into.detail.get().intervals.interval_s > 0)
        return true;
    figure_detail& detail = into.detail.make();
    if (!json_intervals(*at, detail.intervals, error))
        return false;
    if (auto workers = object.find("per_worker"); workers != object.end() && workers->is_array())
        for (const json& w : *workers) {
            if (!w.is_object() || !w.contains("intervals") || w["intervals"].is_null())
                continue;
            detail.worker_intervals.emplace_back();
            if (!json_intervals(w["intervals"], detail.worker_intervals.back(), error))
                return false;
            if (w.contains("host") && w["host"].is_string())
                detail.worker_intervals.back().host = w["host"].get<std::string>();
        }
    return true;
}

// The detail beside a figure's value: the parent's and workers' rates, ketrel's best and worst.
bool json_detail(const json& object, figure& into, std::string& error)
{
    if (!json_interval_detail(object, into, error))
        return false;
    double v;
    if (auto at = object.find("parent_value"); at != object.end()) {
        if (!json_value(*at, "parent_value", v, error))
            return false;
        into.detail.make().parent.push_back(v);
    }
    if (auto at = object.find("per_worker"); at != object.end() && !at->is_null()) {
        if (!at->is_array()) {
            error = "per_worker is not a list";
            return false;
        }
        for (const json& w : *at) {
            if (!w.is_object() || !w.contains("value")) {
                error = "a per_worker entry has no value";
                return false;
            }
            if (!json_value(w["value"], "per_worker value", v, error))
                return false;
            into.detail.make().worker_rates.push_back(v);
        }
    }
    if (auto at = object.find("best"); at != object.end()) {
        if (!json_value(*at, "best", v, error))
            return false;
        into.detail.make().best.push_back(v);
    }
    if (auto at = object.find("worst"); at != object.end()) {
        if (!json_value(*at, "worst", v, error))
            return false;
        into.detail.make().worst.push_back(v);
    }
    if (auto at = object.find("partial"); at != object.end() && at->is_boolean() && at->get<bool>())
        into.partial = true;
    return true;
}

std::string scalar_text(const json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return "";
    return v.dump();
}

// Scalars under their dotted path; a list of scalars is one value, its JSON text.
void flatten(const json& v, const std::string& path, int depth, results_file& out)
{
    if (depth > 16)
        return;
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it)
            flatten(it.value(), path.empty() ? it.key() : path + "." + it.key(), depth + 1, out);
        return;
    }
    if (v.is_array()) {
        bool scalars = true;
        for (const json& e : v)
            scalars = scalars && !e.is_structured();
        if (scalars) {
            out.facts.emplace_back(path, v.dump());
            return;
        }
        for (size_t k = 0; k < v.size(); k++)
            flatten(v[k], path + "." + std::to_string(k), depth + 1, out);
        return;
    }
    out.facts.emplace_back(path, scalar_text(v));
}

// The bytes of a source as nlohmann's parser takes them: a stream buffer over the source's
// blocks (a byte is one pointer step), which counts the lines of each block it leaves so that
// a place in the file can still be named.
class source_buffer : public std::streambuf {
  public:
    explicit source_buffer(byte_source& in)
        : in_(in), line_(in.line), line_start_(in.line_start), block_offset_(in.offset - in.at),
          counted_(in.at)
    {
        char* text = in.text.data();
        setg(text, text + in.at, text + in.text.size());
    }
    // Bytes handed to the parser from the start of the file.
    unsigned long long consumed() const
    {
        return block_offset_ + static_cast<unsigned long long>(gptr() - eback());
    }
    // "line L, column C" of the byte at offset from the start of the file (in the block read
    // last, or at its end).
    std::string place(unsigned long long offset)
    {
        size_t upto = offset >= block_offset_ ? static_cast<size_t>(offset - block_offset_) : 0;
        count(std::min(upto, in_.text.size()));
        unsigned long long line = line_, start = line_start_;
        return "line " + std::to_string(line) + ", column " +
               std::to_string(offset >= start ? offset - start + 1 : 1);
    }

  protected:
    int_type underflow() override
    {
        count(in_.text.size());
        block_offset_ += in_.text.size();
        if (!refill(in_))
            return traits_type::eof();
        counted_ = 0;
        char* text = in_.text.data();
        setg(text, text, text + in_.text.size());
        return traits_type::to_int_type(*gptr());
    }

  private:
    // Counts the newlines of the block up to upto.
    void count(size_t upto)
    {
        const char* text = in_.text.data();
        for (size_t k = counted_; k < upto;) {
            const void* found = memchr(text + k, '\n', upto - k);
            if (found == nullptr)
                break;
            k = static_cast<size_t>(static_cast<const char*>(found) - text) + 1;
            line_++;
            line_start_ = block_offset_ + k;
        }
        counted_ = std::max(counted_, upto);
    }

    byte_source& in_;
    unsigned long long line_, line_start_, block_offset_;
    size_t counted_;  // the bytes of the block whose newlines are counted
};

// Thrown from the parser's callback when a figure fails its check: error says why.
struct refused {};

// The keys of the document that the reading follows.
enum top_key_kind { other_key, program_key, schema_key, figures_key, repetitions_key };

// The keys of a figure the reader uses; the others (summary, latency, times) are skipped as
// they are parsed, never stored.
bool figure_key_used(const std::string& key)
{
    static const std::string_view used[] = {"mode",       "test",      "phase",   "unit",
                                            "file_kb",    "record_kb", "workers", "force_factor",
                                            "value",      "avg",       "samples", "parent_value",
                                            "per_worker", "best",      "worst",   "partial",
                                            "engine",     "iodepth",   "intervals"};
    for (std::string_view u : used)
        if (key == u)
            return true;
    return false;
}

// Where the parser is in the document and what it has taken out of it so far.
struct json_reading {
    std::string path;
    results_file* out = nullptr;
    figure_table table;    // the figures of the document
    figure_table details;  // each repetition's detail, by the figure's identity
    std::string error;
    top_key_kind top_key = other_key;
    bool in_repetition_figures = false;  // the figures key of a repetition
    std::string figure_key;              // the key of the figure being read
    long long figure_number = 0, repetition_number = 0, repetition_figure = 0;
    bool top_object = false, in_figure = false, in_repetition_figure = false;
    bool repeated = false;  // a list of repetitions is there
};

// Takes one figure of the document's own list: its identity and samples (and its detail).
void take_figure(json_reading& r, const json& object, long long number)
{
    std::string at = "'" + r.path + "' figure " + std::to_string(number) + ": ";
    figure f;
    std::string why;
    if (!json_identity(object, r.out->program, f, why)) {
        r.error = at + why;
        throw refused();
    }
    figure& into = figure_of(r.table, f);
    if (into.where != 0) {
        r.error = at + "the figure " + figure_label(f) + " is there twice (first as figure " +
                  std::to_string(into.where) + ")";
        throw refused();
    }
    into.where = number;
    std::vector<double> samples;
    if (auto s = object.find("samples"); s != object.end() && !s->is_null()) {
        if (!s->is_array()) {
            r.error = at + "samples is not a list";
            throw refused();
        }
        for (const json& v : *s) {
            double value;
            if (!json_value(v, "sample", value, why)) {
                r.error = at + why;
                throw refused();
            }
            samples.push_back(value);
        }
    } else {
        // Files written before the schema key: ketrel names its value avg.
        const char* key = object.contains("value") ? "value" : "avg";
        double value = NAN;
        if (object.contains(key) && !json_value(object[key], key, value, why)) {
            r.error = at + why;
            throw refused();
        }
        samples.push_back(value);
    }
    for (size_t s = 0; s < samples.size(); s++)
        add_sample(into, static_cast<int>(s + 1), samples[s]);
    if (!json_detail(object, into, why)) {
        r.error = at + why;
        throw refused();
    }
}

// Takes the detail of one figure of a repetition (the workers' and ketrel's best and worst).
void take_repetition_figure(json_reading& r, const json& object, long long repetition,
                            long long number)
{
    std::string at = "'" + r.path + "' repetition " + std::to_string(repetition) + " figure " +
                     std::to_string(number) + ": ";
    figure f;
    std::string why;
    if (!json_identity(object, r.out->program, f, why)) {
        r.error = at + why;
        throw refused();
    }
    figure& into = figure_of(r.details, f);
    if (!json_detail(object, into, why)) {
        r.error = at + why;
        throw refused();
    }
}

// A key or value of the document itself: which list follows, the program, the schema.
void on_top_event(json_reading& r, json::parse_event_t event, json& parsed)
{
    using event_kind = json::parse_event_t;
    if (event == event_kind::key) {
        const std::string& key = parsed.get_ref<const std::string&>();
        r.top_key = key == "figures"       ? figures_key
                    : key == "repetitions" ? repetitions_key
                    : key == "program"     ? program_key
                    : key == "schema"      ? schema_key
                                           : other_key;
        r.repeated = r.repeated || r.top_key == repetitions_key;
    } else if (event == event_kind::value && r.top_key == program_key) {
        if (parsed.is_string() && (parsed == "tamrok" || parsed == "ketrel"))
            r.out->program = parsed == "tamrok" ? "tamrok" : "ketrel";
    } else if (event == event_kind::value && r.top_key == schema_key) {
        if (!parsed.is_number_integer() || parsed.get<long long>() < 1) {
            r.error =
                "'" + r.path + "': schema '" + shown(parsed.dump()) + "' is not a schema number";
            throw refused();
        }
        if (parsed.get<long long>() > 2) {
            r.error = "'" + r.path + "' is written in schema " + parsed.dump() +
                      ", newer than 2, the one this reader knows";
            throw refused();
        }
        r.out->schema = static_cast<int>(parsed.get<long long>());
    }
}

// An event inside the list of repetitions: of a repetition only its figures are read.
bool on_repetition_event(json_reading& r, int depth, json::parse_event_t event, json& parsed)
{
    using event_kind = json::parse_event_t;
    if (depth == 2 && event == event_kind::object_start) {
        r.repetition_number++;
        r.repetition_figure = 0;
        r.in_repetition_figures = false;
    } else if (depth == 3 && event == event_kind::key) {
        r.in_repetition_figures = parsed == "figures";
        return r.in_repetition_figures;
    } else if (r.in_repetition_figures && depth == 4) {
        if (event == event_kind::object_start) {
            r.repetition_figure++;
            r.in_repetition_figure = true;
        } else if (event == event_kind::object_end) {
            r.in_repetition_figure = false;
            if (r.out->program == nullptr)
                return true;
            take_repetition_figure(r, parsed, r.repetition_number, r.repetition_figure);
            return false;
        }
    } else if (r.in_repetition_figures && depth == 5 && event == event_kind::key) {
        r.figure_key = parsed.get_ref<const std::string&>();
        return figure_key_used(r.figure_key);
    } else if (r.in_repetition_figures && depth == 7 && event == event_kind::key &&
               r.figure_key == "per_worker") {
        return parsed == "value";
    }
    return true;
}

// The parser's callback: notes where it is, checks the program and schema as they come, and
// takes out each figure once it is whole. Returns false for what is not to be kept in the tree.
bool on_event(json_reading& r, int depth, json::parse_event_t event, json& parsed)
{
    using event_kind = json::parse_event_t;
    if (depth == 0 && event == event_kind::object_start)
        r.top_object = true;
    if (!r.top_object)
        return true;
    if (depth == 1) {
        on_top_event(r, event, parsed);
        return true;
    }
    if (r.top_key == repetitions_key)
        return on_repetition_event(r, depth, event, parsed);
    if (r.top_key != figures_key)
        return true;
    if (depth == 2 && event == event_kind::object_start) {
        r.figure_number++;
        r.in_figure = true;
        r.figure_key.clear();
    } else if (depth == 3 && event == event_kind::key) {
        r.figure_key = parsed.get_ref<const std::string&>();
        return figure_key_used(r.figure_key);
    } else if (depth == 5 && event == event_kind::key && r.figure_key == "per_worker") {
        return parsed == "value" || parsed == "intervals" || parsed == "host";
    } else if (event == event_kind::key && ((depth == 4 && r.figure_key == "intervals") ||
                                            (depth == 6 && r.figure_key == "per_worker"))) {
        // An interval's histogram buckets are the bulk of a series; the charts use its
        // percentiles.
        return parsed != "buckets";
    } else if (depth == 2 && event == event_kind::object_end) {
        r.in_figure = false;
        // Before the program is known a figure cannot be checked: kept for later.
        if (r.out->program == nullptr)
            return true;
        take_figure(r, parsed, r.figure_number);
        return false;
    }
    return true;
}

// The figures the callback had to leave in the tree (the program came after them).
void take_kept_figures(json_reading& r, const json& doc)
{
    if (auto figures = doc.find("figures"); figures != doc.end() && figures->is_array())
        for (size_t k = 0; k < figures->size(); k++)
            take_figure(r, (*figures)[k], static_cast<long long>(k + 1));
    auto repetitions = doc.find("repetitions");
    if (repetitions == doc.end() || !repetitions->is_array())
        return;
    for (size_t k = 0; k < repetitions->size(); k++) {
        const json& rep = (*repetitions)[k];
        if (!rep.is_object() || !rep.contains("figures") || !rep["figures"].is_array())
            continue;
        for (size_t f = 0; f < rep["figures"].size(); f++)
            take_repetition_figure(r, rep["figures"][f], static_cast<long long>(k + 1),
                                   static_cast<long long>(f + 1));
    }
}

// A repeated run's detail is that of its repetitions, not of its own figures.
void take_repetition_details(json_reading& r)
{
    for (figure& f : r.table.figures) {
        f.detail.clear();
        f.partial = false;
    }
    for (const figure& d : r.details.figures) {
        long long at = find_figure(r.table.index, r.table.figures, d);
        if (at < 0)
            continue;
        figure& f = r.table.figures[static_cast<size_t>(at)];
        const figure_detail& from = d.detail.get();
        figure_detail& to = f.detail.make();
        to.parent.insert(to.parent.end(), from.parent.begin(), from.parent.end());
        to.worker_rates.insert(to.worker_rates.end(), from.worker_rates.begin(),
                               from.worker_rates.end());
        to.best.insert(to.best.end(), from.best.begin(), from.best.end());
        to.worst.insert(to.worst.end(), from.worst.begin(), from.worst.end());
        f.partial = f.partial || d.partial;
    }
}

// A number beyond a double: named with its figure and key, or its place in the file.
std::string overflow_message(const json_reading& r, source_buffer& in, const char* what)
{
    std::string text = what, token;
    size_t open = text.find('\''), close = text.rfind('\'');
    if (open != std::string::npos && close > open)
        token = text.substr(open + 1, close - open - 1);
    std::string number = "'" + shown(token) + "' is not a number";
    if (r.in_figure)
        return "'" + r.path + "' figure " + std::to_string(r.figure_number) + ": " +
               (r.figure_key == "samples" ? std::string("sample") : shown(r.figure_key)) + " " +
               number;
    if (r.in_repetition_figure)
        return "'" + r.path + "' repetition " + std::to_string(r.repetition_number) + " figure " +
               std::to_string(r.repetition_figure) + ": a value " + number;
    // The lexer has read the number and the byte after it.
    unsigned long long read = token.size() + 1, consumed = in.consumed();
    return "'" + r.path + "' " + in.place(consumed > read ? consumed - read : 0) + ": number " +
           number;
}

}  // namespace

bool read_results_json(const std::string& path, byte_source& in, results_file& out,
                       std::string& error)
{
    out.json = true;
    out.has_facts = true;
    json_reading r;
    r.path = path;
    r.out = &out;
    json doc;
    unsigned long long start = in.offset;
    source_buffer buffer(in);
    std::istream stream(&buffer);
    try {
        doc = json::parse(stream, [&r](int depth, json::parse_event_t event, json& parsed) {
            return on_event(r, depth, event, parsed);
        });
    } catch (const refused&) {
        error = r.error;
        return false;
    } catch (const json::parse_error& e) {
        error = !in.error.empty() ? in.error
                                  : "'" + path + "' is not valid JSON (" +
                                        buffer.place(start + (e.byte ? e.byte - 1 : 0)) + ")";
        return false;
    } catch (const json::out_of_range& e) {
        error = overflow_message(r, buffer, e.what());
        return false;
    }
    if (!doc.is_object() || !doc.contains("program") || !doc["program"].is_string() ||
        !doc.contains("figures") || !doc["figures"].is_array()) {
        error = "'" + path + "' is not a results file of tamrok or ketrel";
        return false;
    }
    if (out.program == nullptr) {
        error = "'" + path + "': program '" + shown(doc["program"].get<std::string>()) +
                "' is not tamrok or ketrel";
        return false;
    }
    try {
        take_kept_figures(r, doc);
    } catch (const refused&) {
        error = r.error;
        return false;
    }
    if (r.repeated)
        take_repetition_details(r);
    finish_figures(r.table, out);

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

bool read_results_json(const std::string& path, const std::string& text, results_file& out,
                       std::string& error)
{
    byte_source in = text_source(path, text);
    return read_results_json(path, in, out, error);
}
