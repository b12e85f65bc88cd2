// A repeated run's repetitions made into one document and one summary: the run's facts from the
// repetitions, every figure with its samples in run order and their summary, each repetition's
// own figures; and the table the parent prints after the last repetition. Samples are only ever
// taken from the same measurement: every identity key equal (mode, test, phase, sizes, workers,
// force factor, unit), and the k-th such figure of one repetition with the k-th of another.
#include "report/report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "results/document.h"
#include "results/statistics.h"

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

const char* const identity_keys[] = {"mode",      "test",    "phase",       "file_kb",
                                     "record_kb", "workers", "force_factor"};
// The engine's keys, in the figures of a run with --engine io_uring only (engine/engine.h).
const char* const engine_keys[] = {"engine", "iodepth", "engine_options"};

bool completed(const repetition& r)
{
    return r.status == 0 && r.doc.is_object();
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
    for (const char* k : identity_keys)
        key.push_back(member(f, k));
    for (const char* k : engine_keys)
        key.push_back(member(f, k));
    key.push_back(member(f, "unit"));
    return key.dump();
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
                ordered_json m;
                for (const char* k : identity_keys)
                    m[k] = member(f, k);
                for (const char* k : engine_keys)
                    if (f.contains(k))
                        m[k] = f[k];
                m["value"] = nullptr;
                m["unit"] = member(f, "unit");
                m["samples"] = ordered_json::array();
                for (size_t k = 0; k < runs.size(); k++)
                    m["samples"].push_back(nullptr);
                merged.push_back(m);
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
    if (status == 0) return nullptr;
    if (failed == nullptr) return member(own, "exit_cause");
    if (failed->doc.is_object()) return member(failed->doc, "exit_cause");
    return failed->status > 128 ? "signal" : "run";
}

std::string number_text(const ordered_json& value)
{
    if (!value.is_number())
        return "-";
    char text[40];
    snprintf(text, sizeof text, "%.2f", value.get<double>());
    return text;
}

std::string count_text(const ordered_json& value)
{
    return value.is_number() ? std::to_string(value.get<long long>()) : "-";
}

// "write (file 1024 KB, record 64 KB)", "Initial write (2 workers, file 256 KB, record 16 KB)".
std::string figure_name(const ordered_json& f)
{
    std::string name;
    ordered_json phase = member(f, "phase");
    name = phase.is_string()               ? phase.get<std::string>()
           : member(f, "test").is_string() ? member(f, "test").get<std::string>()
                                           : "?";
    name += " (";
    if (member(f, "mode") == "throughput") {
        long long workers =
            member(f, "workers").is_number() ? member(f, "workers").get<long long>() : 0;
        name += std::to_string(workers) + (workers == 1 ? " worker, " : " workers, ");
    }
    name += "file " + count_text(member(f, "file_kb")) + " KB, record " +
            count_text(member(f, "record_kb")) + " KB)";
    return name;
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
            if (kind.is_string()) keys.push_back(kind.get<std::string>());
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
    const repetition* first_with_document = nullptr;
    for (const repetition& r : ended)
        if (r.doc.is_object()) {
            first_with_document = &r;
            break;
        }
    // The template keeps the key order and the facts of the run (host, clock, settings).
    ordered_json doc = first_with_document ? first_with_document->doc : own;
    int done = 0;
    bool valid = true;
    ordered_json reasons = ordered_json::array();
    ordered_json notes = ordered_json::array();
    for (const repetition& r : ended) {
        done += completed(r);
        if (!r.doc.is_object())
            continue;
        valid = valid && member(r.doc, "valid") != false;
        for (const ordered_json& why : member(r.doc, "invalid_reasons"))
            if (std::find(reasons.begin(), reasons.end(), why) == reasons.end())
                reasons.push_back(why);
        for (const ordered_json& note : member(r.doc, "notes")) {
            bool known = false;
            for (const ordered_json& kept : notes)
                known = known || member(kept, "kind") == member(note, "kind");
            if (!known)
                notes.push_back(note);
        }
    }
    bool complete = done == repetition_count && status == 0;
    const repetition* failed = cut_before ? nullptr : failed_repetition();
    doc["command_line"] = own["command_line"];
    doc["started"] = ended.empty()                   ? own["started"]
                     : ended.front().doc.is_object() ? ended.front().doc["started"]
                                                     : time_document(ended.front().started_unix);
    doc["ended"] = cut_before || ended.empty()    ? own["ended"]
                   : ended.back().doc.is_object() ? ended.back().doc["ended"]
                                                  : time_document(ended.back().ended_unix);
    doc["complete"] = complete;
    doc["valid"] = valid;
    doc["invalid_reasons"] = reasons;
    doc["exit_status"] = status;
    doc["exit_cause"] = repetitions_exit_cause(status, failed, own);
    ordered_json reason, message;
    if (!complete && failed != nullptr && failed->doc.is_object()) {
        reason = failed->doc["reason"];
        message = failed->doc["message"];
    } else if (!complete && failed != nullptr) {
        reason = message =
            failed->message.empty() ? ordered_json() : ordered_json(utf8_text(failed->message));
    } else if (!complete) {
        reason = own["reason"];
        message = own["message"];
    }
    doc["reason"] = reason;
    doc["message"] = message;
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
    doc["repeat"] = repeat;
    doc["notes"] = notes;
    if (repetition_count == 1) {
        // A run of one repetition is a run with one sample: its figures keep their detail.
        doc["figures"] = ended.empty() || !ended.front().doc.is_object()
                             ? ordered_json::array()
                             : ended.front().doc["figures"];
        doc.erase("repetitions");
        return doc;
    }
    doc["figures"] = merged_figures();
    ordered_json list = ordered_json::array();
    for (const repetition& r : ended) {
        ordered_json e;
        e["repetition"] = r.number;
        e["complete"] = completed(r) && member(r.doc, "complete") != false;
        e["exit_status"] = r.status;
        e["started"] = r.doc.is_object() ? r.doc["started"] : time_document(r.started_unix);
        e["ended"] = r.doc.is_object() ? r.doc["ended"] : time_document(r.ended_unix);
        e["message"] = r.doc.is_object()   ? member(r.doc, "message")
                       : r.message.empty() ? ordered_json()
                                           : ordered_json(utf8_text(r.message));
        e["notes"] = r.doc.is_object() ? member(r.doc, "notes") : ordered_json::array();
        e["figures"] = r.doc.is_object() ? member(r.doc, "figures") : ordered_json::array();
        list.push_back(e);
    }
    doc["repetitions"] = list;
    return doc;
}

void print_repetitions_summary()
{
    ordered_json figures = merged_figures();
    int done = 0;
    for (const repetition& r : ended)
        done += completed(r);
    printf("==== tamrok summary of %d repetition%s ====\n", done, done == 1 ? "" : "s");
    printf("\t%-16s %9s %9s %7s  %-5s %14s %14s %14s %7s\n", "figure", "file KB", "record KB",
           "workers", "unit", "median", "min", "max", "CV");
    for (const ordered_json& f : figures) {
        const ordered_json& s = f["summary"];
        ordered_json phase = f["phase"];
        std::string name = phase.is_string()       ? phase.get<std::string>()
                           : f["test"].is_string() ? f["test"].get<std::string>()
                                                   : "?";
        char cv[24] = "-";
        if (s["cv"].is_number())
            snprintf(cv, sizeof cv, "%.1f%%", s["cv"].get<double>() * 100);
        printf("\t%-16s %9s %9s %7s  %-5s %14s %14s %14s %7s\n", name.c_str(),
               count_text(f["file_kb"]).c_str(), count_text(f["record_kb"]).c_str(),
               count_text(f["workers"]).c_str(),
               f["unit"].is_string() ? f["unit"].get<std::string>().c_str() : "-",
               number_text(s["median"]).c_str(), number_text(s["min"]).c_str(),
               number_text(s["max"]).c_str(), cv);
    }
    // What two runs like this one can tell apart, among all the figures a comparison of them
    // holds; the figures whose repetitions are too few for any change are named per count.
    long long compared = static_cast<long long>(figures.size());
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
        printf("\twarning: %s: CV %.1f%% hides a 5%% change: two runs of %lld repetitions find a "
               "change of %.1f%% with 80%% power at 95%% (among %lld figure%s)\n",
               figure_name(f).c_str(), cv * 100, n, change * 100, compared,
               compared == 1 ? "" : "s");
    }
    for (const auto& [n, count] : too_few) {
        std::string which = count == compared ? "all" : std::to_string(count) + " of";
        printf("\twarning: two runs of %lld repetition%s tell no change from noise at 95%% in %s "
               "%lld figure%s: fsbench-compare's rank test needs %lld repetitions a side for %lld "
               "figure%s\n",
               n, n == 1 ? "" : "s", which.c_str(), compared, compared == 1 ? "" : "s",
               samples_needed(compared), compared, compared == 1 ? "" : "s");
    }
    for (const std::string& line : differing_notes())
        printf("\tnote: the repetitions' notes differ: %s\n", line.c_str());
}
