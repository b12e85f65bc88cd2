// A series of intervals as a results document holds it.
#include "harness/intervals.h"

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

// Turns a range of a series' slots into parallel JSON arrays, where entry k of each array
// describes slot from + k. Amounts and records are written for any series, percentiles and buckets
// only for one that keeps histograms. The caller must keep from + count within INTERVAL_CAPACITY,
// as the slots are read without a check.
ordered_json interval_document(const interval_series& s, unsigned from, unsigned count,
                               const char* amount_unit, double shift_s)
{
    double length_s = static_cast<double>(interval_ns) * 1e-9;
    ordered_json d;
    d["interval_s"] = length_s;
    // first + from is the run's interval number: first 5, from 2 and 0.5 s intervals start at 3.5
    // s, before the shift.
    d["start_s"] = static_cast<double>(s.first + from) * length_s + shift_s;
    d["amount_unit"] = amount_unit;
    d["count"] = count;
    // A pass longer than the series can count has its tail in the last interval.
    d["clipped"] = from + count >= INTERVAL_CAPACITY;
    ordered_json amount = ordered_json::array(), records = ordered_json::array();
    for (unsigned k = 0; k < count; k++) {
        amount.push_back(s.counts[from + k].amount);
        records.push_back(s.counts[from + k].records);
    }
    d["amount"] = std::move(amount);
    d["records"] = std::move(records);
    if (s.latency == nullptr) return d;
    ordered_json p50 = ordered_json::array(), p99 = ordered_json::array();
    ordered_json buckets = ordered_json::array();
    for (unsigned k = from; k < from + count; k++) {
        // Past the intervals that keep histograms: null, not an empty one.
        if (k >= INTERVAL_LATENCY_CAPACITY || s.latency[k].total == 0) {
            p50.push_back(nullptr);
            p99.push_back(nullptr);
            // A null tells "no histogram kept here" from an empty array, "kept, but nothing
            // timed"; the percentiles are null in both cases.
            buckets.push_back(k >= INTERVAL_LATENCY_CAPACITY ? ordered_json()
                                                             : ordered_json::array());
            continue;
        }
        const latency_histogram& h = s.latency[k];
        p50.push_back(latency_percentile(h, 0.50));
        p99.push_back(latency_percentile(h, 0.99));
        ordered_json used = ordered_json::array();
        // Three values in braces become one array element, so a reader gets a triple per bucket in
        // use.
        for (int b = 0; b < LATENCY_BUCKETS; b++)
            if (h.counts[b] != 0) used.push_back({b, latency_bucket_low(b), h.counts[b]});
        buckets.push_back(std::move(used));
    }
    d["p50_ns"] = std::move(p50);
    d["p99_ns"] = std::move(p99);
    d["buckets"] = std::move(buckets);
    return d;
}
