// ketrel's rows of a repeated run's summary: each figure named by its call and force factor, its
// rates without decimals; the document, the statistics and the warnings are the harness's
// (harness/repetitions.h).
#include "ketrel.h"

#include "harness/repetitions.h"

#include <cstdio>
#include <string>

using nlohmann::ordered_json;

namespace {

std::string columns(const ordered_json* figure)
{
    char text[200];
    if (figure == nullptr)
        snprintf(text, sizeof text, "%-8s %4s  %-5s", "call", "X", "unit");
    else
        snprintf(text, sizeof text, "%-8s %4s  %-5s", summary_text((*figure)["test"]).c_str(),
                 summary_count_text((*figure)["force_factor"]).c_str(),
                 summary_text((*figure)["unit"]).c_str());
    return text;
}

std::string figure_name(const ordered_json& f)
{
    return summary_text(f["test"]) + " at force factor " + summary_count_text(f["force_factor"]);
}

}  // namespace

void print_repetitions_summary()
{
    const summary_layout ketrel = {
        .program = "ketrel",
        .columns = columns,
        .values = {12, 0},
        .figure_name = figure_name,
    };
    print_repetitions_summary(ketrel);
}
