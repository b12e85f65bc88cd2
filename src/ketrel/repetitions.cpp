// ketrel's rows of a repeated run's summary: each figure named by its call and force factor, its
// rates without decimals; the document, the statistics and the warnings are the results layer's
// (results/repetitions.h).
#include "ketrel.h"

#include "results/repetitions.h"

#include <cstdio>
#include <string>

using nlohmann::ordered_json;

namespace {

std::string heading()
{
    char text[60];
    snprintf(text, sizeof text, "%-8s %4s  %-5s", "call", "X", "unit");
    return text;
}

std::string identity_columns(const ordered_json& f)
{
    char text[200];
    snprintf(text, sizeof text, "%-8s %4s  %-5s", summary_text(f["test"]).c_str(),
             summary_count_text(f["force_factor"]).c_str(), summary_text(f["unit"]).c_str());
    return text;
}

std::string figure_name(const ordered_json& f)
{
    return summary_text(f["test"]) + " at force factor " + summary_count_text(f["force_factor"]);
}

const summary_layout ketrel_summary = {"ketrel", "", heading, identity_columns, 12, 0, figure_name};

}  // namespace

void print_repetitions_summary()
{
    print_repetitions_summary(ketrel_summary);
}
