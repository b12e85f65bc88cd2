// The pieces every results document is made of, the same in both programs and in the parent of
// repeated runs that merges their documents: text from outside made valid UTF-8, times, values
// that may not have been measured, the summary of a figure's samples, and the scalars and fields
// of the CSV form. Nothing here may be called inside a timed interval.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Text from outside (names, operands, messages) as valid UTF-8: a byte that is not part of a
// UTF-8 sequence (an overlong form, a surrogate, anything above U+10FFFF) becomes \xHH.
std::string utf8_text(const std::string& text);
// The CLOCK_REALTIME reading in seconds, and one as a document holds it:
// {"iso8601": "2026-12-31T14:37:36.123+01:00", "unix_s": 1798724256.123} (local time, ms).
double unix_now();
nlohmann::ordered_json time_document(double unix_seconds);
// A figure the run measured, or null where it is not a finite number.
nlohmann::ordered_json measured_value(double value);
// The member key of object, or null when object is no object or has none.
nlohmann::ordered_json member(const nlohmann::ordered_json& object, const char* key);
// The summary of a figure's samples (numbers; nulls are left out): n, median, min, max, mean,
// stddev (n - 1) and cv, the last two null below two samples.
nlohmann::ordered_json samples_summary(const nlohmann::ordered_json& samples);

// ---- The CSV form's pieces ----
// A scalar as a CSV field wants it: a string as it is, a number as JSON writes it, null empty.
std::string scalar_text(const nlohmann::ordered_json& value);
// A field quoted where it holds a comma, a quote or a line end.
std::string csv_field(const std::string& text);
// The compact JSON text of a value, invalid UTF-8 replaced.
std::string json_text(const nlohmann::ordered_json& value);
