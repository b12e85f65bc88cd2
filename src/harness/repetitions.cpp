// A repeated run's repetitions made into one document and one summary: the run's facts from the
// repetitions, every figure with its samples in run order and their summary, each repetition's
// own figures; and the table the parent prints after the last repetition. A figure's identity is
// the one the comparer and the merger of results files use (names.h).
#include "harness/repetitions.h"

#include "harness/document.h"
#include "harness/names.h"
#include "harness/statistics.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using nlohmann::ordered_json;

namespace {

struct repetition {
    int number;
    int status;  // 128 + the signal for a child killed by one
    double started_unix, ended_unix;
    std::string message;  // the parent's line about an end that left no document
    ordered_json doc;     // null when the child left none
};

int repetition_count = 0;
double pause_seconds = 0;
std::vector<repetition> ended;
int cut_before = 0;  // the parent ended in the pause before this repetition; 0: it did not

// Carried by a figure the io_uring engine moved, beside the engine's identity keys; the same for
// every figure of one identity within a run, so it takes no part in the identity.
constexpr const char* engine_options_key = "engine_options";

bool completed(const repetition& r)
{
    return r.status == 0 && r.doc.is_object();
}

int completed_count()
{
    int done = 0;
    for (const repetition& r : ended)
        done += completed(r);
    return done;
}

ordered_json read_document(const char* path)
{
    std::ifstream in(path);
    if (!in)
        return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    ordered_json doc = ordered_json::parse(text.str(), nullptr, false);
    return doc.is_discarded() || !doc.is_object() ? ordered_json() : doc;
}

std::string identity_of(const ordered_json& f)
{
    ordered_json key = ordered_json::array();
    for (int k = 0; k < figure_identity_key_count; k++)
        key.push_back(member(f, figure_identity_keys[k]));
    for (int k = 0; k < figure_engine_key_count; k++)
        key.push_back(member(f, figure_engine_keys[k]));
    key.push_back(member(f, "unit"));
    return key.dump();
}

// A merged figure's first fields, from the first repetition that has it: its identity keys (the
// engine's only where it has them), no value yet, its unit, a null sample per repetition.
ordered_json merged_figure(const ordered_json& f, size_t repetitions)
{
    ordered_json m;
    for (int k = 0; k < figure_identity_key_count; k++)
        m[figure_identity_keys[k]] = member(f, figure_identity_keys[k]);
    for (int k = 0; k < figure_engine_key_count; k++)
        if (f.contains(figure_engine_keys[k]))
            m[figure_engine_keys[k]] = f[figure_engine_keys[k]];
    if (f.contains(engine_options_key))
        m[engine_options_key] = f[engine_options_key];
    m["value"] = nullptr;
    m["unit"] = member(f, "unit");
    m["samples"] = ordered_json::array();
    for (size_t k = 0; k < repetitions; k++)
        m["samples"].push_back(nullptr);
    return m;
}

// Every figure of the completed repetitions, first seen first: its identity keys, the median as
// its value, its unit, one sample per completed repetition (null where one lacks it), the summary.
ordered_json merged_figures()
{
    std::vector<const repetition*> runs;
    for (const repetition& r : ended)
        if (completed(r))
            runs.push_back(&r);
    ordered_json merged = ordered_json::array();
    std::map<std::string, size_t> index;
    for (size_t n = 0; n < runs.size(); n++) {
        std::map<std::string, int> seen;
        for (const ordered_json& f : member(runs[n]->doc, "figures")) {
            std::string id = identity_of(f);
            std::string key = id + "#" + std::to_string(seen[id]++);
            auto at = index.find(key);
            if (at == index.end()) {
                merged.push_back(merged_figure(f, runs.size()));
                at = index.emplace(key, merged.size() - 1).first;
            }
            merged[at->second]["samples"][n] = member(f, "value");
        }
    }
    for (ordered_json& m : merged) {
        m["summary"] = samples_summary(m["samples"]);
        m["value"] = m["summary"]["median"];
    }
    return merged;
}

const repetition* failed_repetition()
{
    for (const repetition& r : ended)
        if (!completed(r))
            return &r;
    return nullptr;
}

// A repetition that failed says what its status stands for; one killed by a signal left no
// document, and the parent's own end (an interrupt in a pause) is in own.
ordered_json repetitions_exit_cause(int status, const repetition* failed, const ordered_json& own)
{
    if (status == 0)
        return nullptr;
    if (failed == nullptr)
        return member(own, "exit_cause");
    if (failed->doc.is_object())
        return member(failed->doc, "exit_cause");
    return failed->status > 128 ? "signal" : "run";
}

// The parent's line about a repetition that left no document, as a document holds a message.
ordered_json own_message(const repetition& r)
{
    return r.message.empty() ? ordered_json() : ordered_json(utf8_text(r.message));
}

// What the repetitions' documents say of the whole run: valid when none says otherwise, each
// invalid reason and each kind of note once, first seen first.
struct run_validity {
    bool valid = true;
    ordered_json reasons = ordered_json::array();
    ordered_json notes = ordered_json::array();
};

run_validity merged_validity()
{
    run_validity v;
    for (const repetition& r : ended) {
        if (!r.doc.is_object())
            continue;
        v.valid = v.valid && member(r.doc, "valid") != false;
        for (const ordered_json& why : member(r.doc, "invalid_reasons"))
            if (std::find(v.reasons.begin(), v.reasons.end(), why) == v.reasons.end())
                v.reasons.push_back(why);
        for (const ordered_json& note : member(r.doc, "notes")) {
            bool known = false;
            for (const ordered_json& kept : v.notes)
                known = known || member(kept, "kind") == member(note, "kind");
            if (!known)
                v.notes.push_back(note);
        }
    }
    return v;
}

// reason and message of a run that did not complete: the failed repetition's, else the parent's.
void failure_text(ordered_json& doc, bool complete, const repetition* failed, ordered_json& own)
{
    ordered_json reason, message;
    if (!complete && failed != nullptr && failed->doc.is_object()) {
        reason = failed->doc["reason"];
        message = failed->doc["message"];
    } else if (!complete && failed != nullptr) {
        reason = message = own_message(*failed);
    } else if (!complete) {
        reason = own["reason"];
        message = own["message"];
    }
    doc["reason"] = reason;
    doc["message"] = message;
}

ordered_json repeat_facts(int status, bool complete, const repetition* failed,
                          const ordered_json& message)
{
    int done = completed_count();
    ordered_json repeat;
    repeat["count"] = repetition_count;
    repeat["completed"] = done;
    repeat["pause_s"] = pause_seconds;
    repeat["failed"] = nullptr;
    // Not complete: the first repetition that did not complete is named (one that failed, the
    // one an interrupt in the pause kept from running, or the one the run could not start).
    // Every repetition completed and the run still failed (its own output was lost): none is.
    if (!complete && (failed != nullptr || done < repetition_count)) {
        ordered_json f;
        f["repetition"] = failed ? failed->number : cut_before ? cut_before : done + 1;
        f["exit_status"] = failed ? failed->status : status;
        f["message"] = message;
        repeat["failed"] = f;
    }
    return repeat;
}

// Each repetition's own end, notes and figures, in run order.
ordered_json repetition_list()
{
    ordered_json list = ordered_json::array();
    for (const repetition& r : ended) {
        bool has_document = r.doc.is_object();
        ordered_json e;
        e["repetition"] = r.number;
        e["complete"] = completed(r) && member(r.doc, "complete") != false;
        e["exit_status"] = r.status;
        e["started"] = has_document ? r.doc["started"] : time_document(r.started_unix);
        e["ended"] = has_document ? r.doc["ended"] : time_document(r.ended_unix);
        e["message"] = has_document ? member(r.doc, "message") : own_message(r);
        e["notes"] = has_document ? member(r.doc, "notes") : ordered_json::array();
        e["figures"] = has_document ? member(r.doc, "figures") : ordered_json::array();
        list.push_back(e);
    }
    return list;
}

// The template keeps the key order and the facts of the run (host, clock, settings): the first
// repetition's document, else the parent's own.
ordered_json template_document(const ordered_json& own)
{
    for (const repetition& r : ended)
        if (r.doc.is_object())
            return r.doc;
    return own;
}

// Kinds of honest-number note that some repetitions have and others not, with which have them.
std::vector<std::string> differing_notes()
{
    std::vector<std::string> kinds;
    std::map<std::string, std::vector<int>> holders;
    int documents = 0;
    for (const repetition& r : ended) {
        if (!r.doc.is_object())
            continue;
        documents++;
        for (const ordered_json& note : member(r.doc, "notes")) {
            std::string kind =
                member(note, "kind").is_string() ? member(note, "kind").get<std::string>() : "?";
            std::vector<int>& who = holders[kind];
            if (who.empty())
                kinds.push_back(kind);
            if (who.empty() || who.back() != r.number)
                who.push_back(r.number);
        }
    }
    std::vector<std::string> lines;
    for (const std::string& kind : kinds) {
        const std::vector<int>& who = holders[kind];
        if (static_cast<int>(who.size()) == documents)
            continue;
        std::string line = kind + " in repetition" + (who.size() > 1 ? "s " : " ");
        for (size_t k = 0; k < who.size(); k++)
            line += (k ? ", " : "") + std::to_string(who[k]);
        line += " of " + std::to_string(documents);
        lines.push_back(line);
    }
    return lines;
}

std::string number_text(const ordered_json& value, int decimals)
{
    if (!value.is_number())
        return "-";
    char text[40];
    snprintf(text, sizeof text, "%.*f", decimals, value.get<double>());
    return text;
}

void print_rows(const summary_layout& layout, const ordered_json& figures)
{
    int width = layout.values.width, decimals = layout.values.decimals;
    printf("%s%s %*s %*s %*s %7s\n", layout.indent, layout.columns(nullptr).c_str(), width,
           "median", width, "min", width, "max", "CV");
    for (const ordered_json& f : figures) {
        const ordered_json& s = f["summary"];
        char cv[24] = "-";
        if (s["cv"].is_number())
            snprintf(cv, sizeof cv, "%.1f%%", s["cv"].get<double>() * 100);
        printf("%s%s %*s %*s %*s %7s\n", layout.indent, layout.columns(&f).c_str(), width,
               number_text(s["median"], decimals).c_str(), width,
               number_text(s["min"], decimals).c_str(), width,
               number_text(s["max"], decimals).c_str(), cv);
    }
}

// What two runs like this one can tell apart, among all the figures a comparison of them holds;
// the figures whose repetitions are too few for any change are named per count.
void print_power_warnings(const summary_layout& layout, const ordered_json& figures)
{
    const char* indent = layout.indent;
    long long compared = static_cast<long long>(figures.size());
    const char* plural = compared == 1 ? "" : "s";
    std::map<long long, long long> too_few;  // repetitions -> figures
    for (const ordered_json& f : figures) {
        const ordered_json& s = f["summary"];
        if (!s["cv"].is_number())
            continue;
        long long n = s["n"].get<long long>();
        if (!level_reachable(n, n, compared)) {
            too_few[n]++;
            continue;
        }
        double cv = s["cv"].get<double>(), change = change_found(cv, n, n, compared);
        if (!(change > 0.05))
            continue;
        printf("%swarning: %s: CV %.1f%% hides a 5%% change: two runs of %lld repetitions find a "
               "change of %.1f%% with 80%% power at 95%% (among %lld figure%s)\n",
               indent, layout.figure_name(f).c_str(), cv * 100, n, change * 100, compared, plural);
    }
    for (const auto& [n, count] : too_few) {
        std::string which = count == compared ? "all" : std::to_string(count) + " of";
        printf("%swarning: two runs of %lld repetition%s tell no change from noise at 95%% in %s "
               "%lld figure%s: fsbench-compare's rank test needs %lld repetitions a side for %lld "
               "figure%s\n",
               indent, n, n == 1 ? "" : "s", which.c_str(), compared, plural,
               samples_needed(compared), compared, plural);
    }
}

}  // namespace

void repetitions_begin(int count, double pause_s)
{
    repetition_count = count;
    pause_seconds = pause_s;
    ended.clear();
    cut_before = 0;
}

void repetition_ended(int number, int status, double started_unix, double ended_unix,
                      const char* path, const char* message)
{
    ended.push_back(
        {number, status, started_unix, ended_unix, message ? message : "", read_document(path)});
}

std::vector<std::string> repetitions_note_keys()
{
    std::vector<std::string> keys;
    for (const repetition& r : ended)
        for (const ordered_json& note : member(r.doc, "notes")) {
            ordered_json kind = member(note, "kind");
            if (kind.is_string())
                keys.push_back(kind.get<std::string>());
        }
    return keys;
}

void repetitions_cut_before(int number)
{
    cut_before = number;
}

ordered_json repetitions_document(int status, ordered_json own)
{
    if (repetition_count == 0)
        return own;
    ordered_json doc = template_document(own);
    bool complete = completed_count() == repetition_count && status == 0;
    const repetition* failed = cut_before ? nullptr : failed_repetition();
    doc["command_line"] = own["command_line"];
    doc["started"] = ended.empty()                   ? own["started"]
                     : ended.front().doc.is_object() ? ended.front().doc["started"]
                                                     : time_document(ended.front().started_unix);
    doc["ended"] = cut_before || ended.empty()    ? own["ended"]
                   : ended.back().doc.is_object() ? ended.back().doc["ended"]
                                                  : time_document(ended.back().ended_unix);
    doc["complete"] = complete;
    run_validity validity = merged_validity();
    doc["valid"] = validity.valid;
    doc["invalid_reasons"] = validity.reasons;
    doc["exit_status"] = status;
    doc["exit_cause"] = repetitions_exit_cause(status, failed, own);
    failure_text(doc, complete, failed, own);
    doc["repeat"] = repeat_facts(status, complete, failed, doc["message"]);
    doc["notes"] = validity.notes;
    if (repetition_count == 1) {
        // A run of one repetition is a run with one sample: its figures keep their detail.
        doc["figures"] = ended.empty() || !ended.front().doc.is_object()
                             ? ordered_json::array()
                             : ended.front().doc["figures"];
        doc.erase("repetitions");
        return doc;
    }
    doc["figures"] = merged_figures();
    doc["repetitions"] = repetition_list();
    return doc;
}

void print_repetitions_summary(const summary_layout& layout)
{
    ordered_json figures = merged_figures();
    int done = completed_count();
    printf("==== %s summary of %d repetition%s ====\n", layout.program, done, done == 1 ? "" : "s");
    print_rows(layout, figures);
    print_power_warnings(layout, figures);
    for (const std::string& line : differing_notes())
        printf("%snote: the repetitions' notes differ: %s\n", layout.indent, line.c_str());
}

std::string summary_count_text(const ordered_json& value)
{
    return value.is_number() ? std::to_string(value.get<long long>()) : "-";
}

std::string summary_text(const ordered_json& value)
{
    return value.is_string() ? value.get<std::string>() : "?";
}
