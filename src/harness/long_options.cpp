// The reading of a long-option table: the rows of the options both programs have, the match of
// an argument to its row, the operand after '=' or in the next argument, the refusal of an
// unknown "--word" with the option it most likely meant, and the lines for an option given
// without the one it needs.
#include "harness/long_options.h"

#include "harness/intervals.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

const long_option_program* program = nullptr;  // the table being read
std::set<std::string> given;                   // the options taken so far
std::string results_name;                      // --results, as read

constexpr long max_repeat = 1000000;
constexpr double max_repeat_pause = 86400;  // seconds

[[noreturn]] void refuse(int status, const std::string& text)
{
    program->refusals.say_and_end(status, text.c_str());
    exit(status);
}

// "NAME: " and the formatted text, whole however long the argument it quotes.
std::string own_text(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    return std::string(program->name) + ": " + text.data();
}

[[noreturn]] void refuse_with(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void refuse_with(int status, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = own_text(format, args);
    va_end(args);
    refuse(status, text);
}

size_t edit_distance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++)
        for (size_t j = 1; j <= b.size(); j++) {
            size_t substitution = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, substitution});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

[[noreturn]] void refuse_unknown(const char* arg)
{
    std::string word(arg, strcspn(arg, "="));
    if (word == "--")
        word = arg;
    refuse_with(program->refusals.unknown,
                "unknown option '%s'; did you mean '%s'? (%s --help lists the long options)\n",
                word.c_str(), closest_long_option(*program, word), program->name);
}

// The operand of an option: after '=' in the same argument, or the next argument.
const char* take_operand(const char* arg, size_t name_length, int argc, char** argv, int& index)
{
    if (arg[name_length] == '=')
        return arg + name_length + 1;
    if (index + 1 >= argc)
        refuse_with(program->refusals.missing_operand, "option '%s' needs an operand\n", arg);
    return argv[++index];
}

bool ends_with(const char* text, const char* suffix)
{
    size_t a = strlen(text), b = strlen(suffix);
    return a >= b && strcmp(text + a - b, suffix) == 0;
}

int repeat_count_operand(const char* text)
{
    long count = 0;
    if (!count_operand(text, max_repeat, &count))
        refuse_long_operand("--repeat takes a count from 1 to %ld, not '%s'\n", max_repeat, text);
    return static_cast<int>(count);
}

double repeat_pause_operand(const char* text)
{
    char* end = nullptr;
    double seconds = strtod(text, &end);
    bool plain = text[0] == '.' || (text[0] >= '0' && text[0] <= '9');
    if (!plain || end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
        seconds > max_repeat_pause)
        refuse_long_operand("--repeat-pause takes seconds from 0 to %.0f, not '%s'\n",
                            max_repeat_pause, text);
    return seconds;
}

void take_results(const char* text, bool joined)
{
    if (text[0] == '\0')
        refuse_long_operand("--results needs a file name\n");
    // "--results -i 0 ..." forgot the name and would write a file called -i; a name that starts
    // with '-' can still be given as ./-i or --results=-i.
    if (text[0] == '-' && text[1] != '\0' && !joined)
        refuse_long_operand("--results needs a file name, not the option '%s' (a file of that "
                            "name: --results ./%s)\n",
                            text, text);
    results_name = text;
    program->shared.results_name(text);
}

void take_results_format(const char* text, bool)
{
    if (strcmp(text, "csv") != 0 && strcmp(text, "json") != 0)
        refuse_long_operand("--results-format takes json or csv, not '%s'\n", text);
    *program->shared.results_csv = strcmp(text, "csv") == 0;
}

void take_latency(const char*, bool)
{
    program->shared.latency.set(program->shared.latency.flag, true);
}

void take_progress(const char*, bool)
{
    program->shared.progress.set(program->shared.progress.flag, true);
}

void take_interval(const char* text, bool)
{
    if (!interval_operand(text, interval_ns))
        refuse_long_operand(
            "--interval takes a length from 100ms to 60s (\"1s\", \"250ms\"), not '%s'\n", text);
}

void take_repeat(const char* text, bool)
{
    *program->shared.repeat_count = repeat_count_operand(text);
}

void take_repeat_pause(const char* text, bool)
{
    *program->shared.repeat_pause = repeat_pause_operand(text);
}

using kind = long_option_kind;

// Their lines of --help are each program's (shared_help).
const long_option shared_options[] = {
    {"--results", kind::operand, take_results, ""},
    {"--results-format", kind::operand, take_results_format, ""},
    {"--latency", kind::flag, take_latency, ""},
    {"--progress", kind::flag, take_progress, ""},
    {"--interval", kind::operand, take_interval, ""},
    {"--repeat", kind::operand, take_repeat, ""},
    {"--repeat-pause", kind::operand, take_repeat_pause, ""},
};

// Every row, shared ones first.
template <typename Visit>
void each_option(const long_option_program& of, Visit visit)
{
    for (const long_option& option : shared_options)
        visit(option);
    for (const long_option& option : of.options)
        visit(option);
}

// The row argument arg is: a flag by its name alone, an operand option also as "--name=value".
const long_option* row_of(const char* arg)
{
    const long_option* found = nullptr;
    each_option(*program, [&](const long_option& option) {
        size_t length = strlen(option.name);
        if (found == nullptr && strncmp(arg, option.name, length) == 0 &&
            (arg[length] == '\0' || (arg[length] == '=' && option.kind == long_option_kind::operand)))
            found = &option;
    });
    return found;
}

}  // namespace

int take_long_options(const long_option_program& reading, int argc, char** argv)
{
    program = &reading;
    given.clear();
    results_name.clear();
    int kept = 1;
    for (int index = 1; index < argc; index++) {
        const char* arg = argv[index];
        if (strcmp(arg, "--") == 0) {
            // Everything after "--" is an operand of the letter parser, untouched.
            while (index < argc)
                argv[kept++] = argv[index++];
            break;
        }
        if (const long_option* option = row_of(arg)) {
            given.insert(option->name);
            if (option->kind == long_option_kind::flag) {
                option->take(nullptr, false);
                continue;
            }
            size_t length = strlen(option->name);
            bool joined = arg[length] == '=';
            option->take(take_operand(arg, length, argc, argv, index), joined);
        } else if (arg[0] == '-' && arg[1] == '-' && arg[2] != '\0') {
            refuse_unknown(arg);
        } else {
            // An option letter's operand stays with it, whatever it looks like (-f --name).
            int last = program->last_operand_index(argc, argv, index);
            while (index < last)
                argv[kept++] = argv[index++];
            argv[kept++] = argv[index];
        }
    }
    argv[kept] = nullptr;
    return kept;
}

bool long_option_given(const char* name)
{
    return given.count(name) != 0;
}

void show_long_options(const long_option_program& showing)
{
    for (const char* line : showing.shared_help)
        printf("%s\n", line);
    for (const long_option& option : showing.options)
        fputs(option.help, stdout);
}

const char* closest_long_option(const long_option_program& among, const std::string& word)
{
    const char* begun = nullptr;
    each_option(among, [&](const long_option& option) {
        if (word.size() > 2 && strncmp(option.name, word.c_str(), word.size()) == 0 &&
            (begun == nullptr || strlen(option.name) < strlen(begun)))
            begun = option.name;
    });
    if (begun != nullptr)
        return begun;
    const char* closest = nullptr;
    size_t best = SIZE_MAX;
    each_option(among, [&](const long_option& option) {
        size_t distance = edit_distance(word, option.name);
        if (distance < best) {
            best = distance;
            closest = option.name;
        }
    });
    return closest;
}

void refuse_long_operand(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = own_text(format, args);
    va_end(args);
    refuse(program->refusals.bad_operand, text);
}

bool count_operand(const char* text, long highest, long* count)
{
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || value < 1 ||
        value > highest)
        return false;
    *count = value;
    return true;
}

void settle_latency_option()
{
    if (!long_option_given("--latency") || long_option_given("--results"))
        return;
    // The histograms go only into the results file: without one, no pass pays for them.
    fprintf(stderr, "%s: --latency has no effect without --results\n", program->name);
    program->shared.latency.set(program->shared.latency.flag, false);
}

void settle_interval_option()
{
    if (!long_option_given("--interval") || long_option_given("--results"))
        return;
    // The series go only into the results file: without one, no pass pays for them.
    fprintf(stderr, "%s: --interval has no effect without --results\n", program->name);
    interval_ns = 0;
}

void settle_repeat_options()
{
    if (long_option_given("--repeat-pause") && !long_option_given("--repeat"))
        fprintf(stderr, "%s: --repeat-pause has no effect without --repeat\n", program->name);
    if (!long_option_given("--results-format") && !results_name.empty())
        *program->shared.results_csv =
            ends_with(results_name.c_str(), ".csv") || ends_with(results_name.c_str(), ".CSV");
}
