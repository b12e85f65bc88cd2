// A cluster client's series of intervals (--interval): the setting that travels in its identity,
// its one series on its own clock, the line that carries the series back to the master after the
// phase, and the master's placing of it into the slot's series on the master's clock.
//
// The clocks: a client notes when it sent its join and when its identity came, the master when
// it took the join and when it sent the identity. That round trip gives the client's offset
// (master minus client) as the mean of the two differences, whatever the master did in between;
// the client's intervals then move by the whole intervals nearest to it.
#include "report/report.h"

#include "run/settings.h"

#include <nlohmann/json.hpp>

#include <sys/mman.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

interval_set client_set;                   // a client's one series
interval_series client_table[MAXSTREAMS];  // its slot's entry is that series
double client_offsets[MAXSTREAMS];         // master, per slot: the measured offset in seconds
bool client_placed[MAXSTREAMS];            // master, per slot: its series came this phase

json histogram_entry(const latency_histogram& h)
{
    // total, min, max, sum, the square sum in two halves, then bucket and count pairs.
    json e = json::array({h.total, h.min_ns, h.max_ns, h.sum_ns,
                          static_cast<unsigned long long>(h.sum_sq_ns >> 64),
                          static_cast<unsigned long long>(h.sum_sq_ns)});
    for (int b = 0; b < LATENCY_BUCKETS; b++)
        if (h.counts[b] != 0) {
            e.push_back(b);
            e.push_back(h.counts[b]);
        }
    return e;
}

bool take_histogram(const json& e, latency_histogram& h)
{
    if (!e.is_array() || e.size() < 6 || e.size() % 2 != 0) return false;
    for (const json& v : e)
        if (!v.is_number_unsigned()) return false;
    latency_histogram got{};
    got.total = e[0];
    got.min_ns = e[1];
    got.max_ns = e[2];
    got.sum_ns = e[3];
    got.sum_sq_ns = (static_cast<unsigned __int128>(e[4].get<unsigned long long>()) << 64) |
                    e[5].get<unsigned long long>();
    for (size_t k = 6; k < e.size(); k += 2) {
        unsigned long long b = e[k];
        if (b >= LATENCY_BUCKETS) return false;
        got.counts[b] += e[k + 1].get<unsigned long long>();
    }
    latency_merge(h, got);
    return true;
}

}  // namespace

std::string interval_setting_text()
{
    if (interval_ns == 0) return "";
    char text[48];
    snprintf(text, sizeof text, "%lld,%d", interval_ns, latency_flag ? 1 : 0);
    return text;
}

bool take_interval_setting(const std::string& text)
{
    if (text.empty()) return true;
    long long ns = 0;
    int latency = 0;
    char end = 0;
    if (sscanf(text.c_str(), "%lld,%d%c", &ns, &latency, &end) != 2 || ns < INTERVAL_MIN_NS ||
        ns > INTERVAL_MAX_NS || (latency != 0 && latency != 1))
        return false;
    interval_ns = ns;
    latency_flag = latency;
    return true;
}

bool prepare_client_intervals(long long slot)
{
    if (interval_ns == 0) return true;
    intervals_start();
    if (latency_flag && !prepare_worker_latency(slot + 1)) return false;
    if (!intervals_prepare(client_set, 1, latency_flag != 0)) return false;
    client_table[slot] = client_set.of[0];
    worker_intervals.of = client_table;
    return true;
}

std::string client_series_line(long long slot, double join_sent_s, double identity_s)
{
    const interval_series& s = client_table[slot];
    if (s.counts == nullptr) return "";
    unsigned count = interval_span(s, interval_now());
    unsigned from = 0, used = 0;
    interval_used_span(s, count, from, used);
    json line;
    line["origin_s"] = intervals_origin();
    line["join_sent_s"] = join_sent_s;
    line["identity_s"] = identity_s;
    line["first"] = s.first + from;
    json amount = json::array(), records = json::array(), latency = json::array();
    for (unsigned k = from; k < from + used; k++) {
        amount.push_back(s.counts[k].amount);
        records.push_back(s.counts[k].records);
        if (s.latency != nullptr && k < INTERVAL_LATENCY_CAPACITY)
            latency.push_back(histogram_entry(s.latency[k]));
    }
    line["amount"] = std::move(amount);
    line["records"] = std::move(records);
    if (s.latency != nullptr) line["latency"] = std::move(latency);
    return line.dump() + "\n";
}

bool place_client_series(long long slot, const std::string& line, double join_taken_s,
                         double identity_sent_s)
{
    if (slot < 0 || slot >= worker_intervals.series) return false;
    json d = json::parse(line, nullptr, false);
    if (!d.is_object()) return false;
    const char* reals[] = {"origin_s", "join_sent_s", "identity_s"};
    for (const char* name : reals)
        if (!d.contains(name) || !d[name].is_number()) return false;
    if (!d.contains("first") || !d["first"].is_number_unsigned() || !d.contains("amount") ||
        !d["amount"].is_array() || !d.contains("records") || !d["records"].is_array() ||
        d["amount"].size() != d["records"].size())
        return false;
    double offset = ((join_taken_s - d["join_sent_s"].get<double>()) +
                     (identity_sent_s - d["identity_s"].get<double>())) / 2;
    double length_s = static_cast<double>(interval_ns) * 1e-9;
    // The client's interval 0 on the master's clock, in whole intervals of it.
    double shift = (d["origin_s"].get<double>() + offset - intervals_origin()) / length_s;
    if (!std::isfinite(shift) || std::fabs(shift) > 1e9) return false;
    interval_series& into = worker_intervals.of[slot];
    long long base = std::llround(shift) + d["first"].get<long long>() - into.first;
    const json& amount = d["amount"];
    const json& records = d["records"];
    const json* latency = d.contains("latency") && d["latency"].is_array() ? &d["latency"] : nullptr;
    for (size_t k = 0; k < amount.size(); k++) {
        if (!amount[k].is_number_unsigned() || !records[k].is_number_unsigned()) return false;
        long long at = base + static_cast<long long>(k);
        // What the measured offset puts before the phase's start (or past the series' end)
        // counts in its first (or last) interval.
        unsigned j = at < 0 ? 0 : at >= INTERVAL_CAPACITY ? INTERVAL_CAPACITY - 1 : static_cast<unsigned>(at);
        into.counts[j].amount += amount[k].get<unsigned long long>();
        into.counts[j].records += records[k].get<unsigned long long>();
        if (latency != nullptr && k < latency->size() && into.latency != nullptr &&
            j < INTERVAL_LATENCY_CAPACITY && !take_histogram((*latency)[k], into.latency[j]))
            return false;
    }
    client_offsets[slot] = offset;
    client_placed[slot] = true;
    return true;
}

void forget_client_series()
{
    for (bool& placed : client_placed) placed = false;
}

bool client_series_placed(long long slot, double& offset_s)
{
    if (slot < 0 || slot >= MAXSTREAMS || !client_placed[slot]) return false;
    offset_s = client_offsets[slot];
    return true;
}
