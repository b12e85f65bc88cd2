// The header lines collected during start-up and option processing, and the fixed texts the
// header shares with the version text. Every entry is kept whole in header_entries; splash
// (80 slots of 80 bytes) receives a bounded copy of the entries that fit a slot, so no long
// operand and no number of options can write past it.
#include "run/run.h"

#ifndef FSBENCH_REVISION
#define FSBENCH_REVISION "unknown"
#endif

#include "run/settings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> header_entries;

std::string format_text(const char* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace

const char version_text[] = "        Version $Revision: 3.343 $";

const char* compiled_for_text()
{
    static char text[40];
    if (text[0] == '\0')
        snprintf(text, sizeof text, "\tCompiled for %d bit mode.", static_cast<int>(sizeof(void*) * 8));
    return text;
}

const char* const author_lines[AUTHOR_LINES] = {
    "\tWritten and maintained by the tamrok developers.",
    "\tImprovements, also by the tamrok developers:",
    "\t    throughput and cluster modes, telemetry replay,",
    "\t    deduplicable data, mapped and locked file access,",
    "\t    CPU utilisation and spreadsheet reports,",
    "\t    and many smaller fixes.",
    "\tThanks to everyone who reported a problem.",
};

void add_header_line(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    if (splash_line < SPLASH_LINES) {
        snprintf(splash[splash_line], SPLASH_BYTES, "%s", text.c_str());
        splash_line++;
    }
    header_entries.push_back(std::move(text));
}

void print_header_lines()
{
    for (const std::string& entry : header_entries)
        printf("%s", entry.c_str());
}

int header_line_count()
{
    return static_cast<int>(header_entries.size());
}

const char* header_line(int index)
{
    if (index < 0 || index >= header_line_count())
        return nullptr;
    return header_entries[static_cast<size_t>(index)].c_str();
}

void clear_header_lines()
{
    header_entries.clear();
    memset(splash, 0, sizeof splash);
    splash_line = 0;
}

const char* build_revision()
{
    return FSBENCH_REVISION;
}
