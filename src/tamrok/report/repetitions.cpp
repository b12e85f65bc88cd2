// tamrok's rows of a repeated run's summary: each figure named by its phase (throughput) or its
// test, with its file and record sizes and its workers; the document, the statistics and the
// warnings are the harness's (harness/repetitions.h).
#include "report/report.h"

#include "harness/repetitions.h"

#include <cstdio>
#include <string>

using nlohmann::ordered_json;

namespace {

std::string test_or_phase(const ordered_json& f)
{
    const ordered_json& phase = f["phase"];
    return phase.is_string()       ? phase.get<std::string>()
           : f["test"].is_string() ? f["test"].get<std::string>()
                                   : "?";
}

std::string columns(const ordered_json* figure)
{
    char text[300];
    if (figure == nullptr) {
        snprintf(text, sizeof text, "%-16s %9s %9s %7s  %-5s", "figure", "file KB", "record KB",
                 "workers", "unit");
        return text;
    }
    const ordered_json& f = *figure;
    snprintf(text, sizeof text, "%-16s %9s %9s %7s  %-5s", test_or_phase(f).c_str(),
             summary_count_text(f["file_kb"]).c_str(), summary_count_text(f["record_kb"]).c_str(),
             summary_count_text(f["workers"]).c_str(),
             f["unit"].is_string() ? f["unit"].get<std::string>().c_str() : "-");
    return text;
}

// "write (file 1024 KB, record 64 KB)", "Initial write (2 workers, file 256 KB, record 16 KB)".
std::string figure_name(const ordered_json& f)
{
    std::string name = test_or_phase(f) + " (";
    if (f["mode"] == "throughput") {
        long long workers = f["workers"].is_number() ? f["workers"].get<long long>() : 0;
        name += std::to_string(workers) + (workers == 1 ? " worker, " : " workers, ");
    }
    name += "file " + summary_count_text(f["file_kb"]) + " KB, record " +
            summary_count_text(f["record_kb"]) + " KB)";
    return name;
}

}  // namespace

void print_repetitions_summary()
{
    const summary_layout tamrok = {
        .program = "tamrok",
        .indent = "\t",
        .columns = columns,
        .values = {14, 2},
        .figure_name = figure_name,
    };
    print_repetitions_summary(tamrok);
}
