// The pieces every results document is made of (document.h): UTF-8 text, times, measured values,
// sample summaries and the scalars of the CSV form.
#include "harness/document.h"

#include "harness/statistics.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

using nlohmann::ordered_json;

namespace {

// The byte length of the UTF-8 sequence at text[at], 0 when it is not one.
size_t utf8_sequence(const std::string& text, size_t at)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    // Bytes 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong
    // forms, so none of them counts as a lead byte.
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t k = 1; k < length; k++)
        if ((byte(at + k) & 0xC0) != 0x80)
            return 0;
    // The length is at least 2 here, since single bytes have already returned, so this index lies
    // within the text.
    unsigned char second = byte(at + 1);
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

}  // namespace

std::string utf8_text(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t length = utf8_sequence(text, at);
        if (length == 0) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
            out += escaped;
            // Only the one byte is passed over, so the next is tried as a lead of its own: the
            // bytes E2 82 41 become \xE2\x82A, and the A survives.
            at++;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

double unix_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

ordered_json time_document(double unix_seconds)
{
    // floor rather than a plain cast keeps the fraction positive before 1970: -0.25 gives -1 and
    // 750 ms, where a cast would give 0 and -250.
    time_t whole = static_cast<time_t>(std::floor(unix_seconds));
    int millis = static_cast<int>((unix_seconds - static_cast<double>(whole)) * 1000);
    // For a tiny negative time such as -1e-20 the difference rounds to 1.0 and gives 1000, which
    // would not fit three digits.
    if (millis > 999)
        millis = 999;
    tm local{};
    localtime_r(&whole, &local);
    char stamp[40], text[100];
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    int offset = static_cast<int>(local.tm_gmtoff / 60);
    // Hours and minutes come from the absolute offset and the sign is printed apart, or offsets
    // under an hour would lose it: -1800 s is -30 minutes, printed as -00:30.
    int hours = (offset < 0 ? -offset : offset) / 60 % 100,
        minutes = (offset < 0 ? -offset : offset) % 60;
    snprintf(text, sizeof text, "%s.%03d%c%02d:%02d", stamp, millis, offset < 0 ? '-' : '+', hours,
             minutes);
    ordered_json t;
    t["iso8601"] = text;
    t["unix_s"] = std::round(unix_seconds * 1000) / 1000;
    return t;
}

ordered_json measured_value(double value)
{
    return std::isfinite(value) ? ordered_json(value) : ordered_json();
}

ordered_json member(const ordered_json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? ordered_json() : *found;
}

ordered_json samples_summary(const ordered_json& samples)
{
    std::vector<double> values;
    // A null in place of the array loops zero times and so ends as a summary with n 0.
    for (const ordered_json& s : samples)
        if (s.is_number())
            values.push_back(s.get<double>());
    ordered_json summary;
    size_t n = values.size();
    summary["n"] = n;
    if (n == 0) {
        // The keys are set in the same order on all three ways out, because ordered_json keeps
        // insertion order.
        for (const char* key : {"median", "min", "max", "mean", "stddev", "cv"})
            summary[key] = nullptr;
        return summary;
    }
    double mean = 0;
    for (double v : values)
        mean += v;
    mean /= static_cast<double>(n);
    summary["median"] = median(values);
    summary["min"] = smallest(values);
    summary["max"] = largest(values);
    summary["mean"] = mean;
    // One sample has no spread to estimate: the divisor n - 1 below would be 0.
    if (n < 2) {
        summary["stddev"] = nullptr;
        summary["cv"] = nullptr;
        return summary;
    }
    double squares = 0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    double stddev = std::sqrt(squares / static_cast<double>(n - 1));
    summary["stddev"] = stddev;
    // Samples 2, 4 and 6 have mean 4 and squares 8, so stddev is sqrt(8 / 2) = 2 and cv 0.5. A
    // mean of 0 gives null instead of a division by zero.
    summary["cv"] = mean != 0 ? ordered_json(stddev / mean) : ordered_json();
    return summary;
}

std::string scalar_text(const ordered_json& value)
{
    if (value.is_null())
        return "";
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    // Strings are taken out above because dump would put quotes around them; an array or object
    // also ends here, as compact JSON.
    return value.dump();
}

std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string json_text(const ordered_json& value)
{
    // The -1 keeps the text on one line. With the default handler dump throws on invalid UTF-8;
    // this one substitutes U+FFFD.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
