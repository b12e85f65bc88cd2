// The throughput reports: one line per phase of report_darray with one value per worker count,
// and with -+u the CPU utilisation of the same cells from runtimes. Text unless silent, cells
// with bif_flag; the file is created and closed here because throughput mode never writes the
// sweep reports.
#include "report/report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "run/settings.h"
#include "single/single.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

namespace {

constexpr int THROUGHPUT_TEST_NAMES = sizeof throughput_tests / sizeof throughput_tests[0];

const char* worker_word()
{
    return use_thread ? "threads" : "processes";
}

// printf-formatted text as a string: the labels that repeat a formatted text line.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

void record_size_lines(const char* unit)
{
    if (!silent) {
        printf("\"Record size = %lld Kbytes \"\n", reclen / 1024);
        printf("\"Output is in %s\"\n\n", unit);
    }
    if (bif_flag) {
        do_label(bif_fd, format_text("Record size = %lld Kbytes", reclen / 1024).c_str(), bif_row++,
                 bif_column);
        do_label(bif_fd, format_text("Output is in %s", unit).c_str(), bif_row++, bif_column);
    }
}

// One line: the title, then the value of every throughput run.
template <typename Value>
void phase_line(const char* name, Value value)
{
    if (!silent)
        printf("\"%15s \"", name);
    if (bif_flag) {
        do_label(bif_fd, format_text("%15s ", name).c_str(), bif_row, bif_column);
        bif_column += 2;
    }
    for (long long y = 0; y <= max_y; y++) {
        double v = value(y);
        if (!silent)
            printf(" %10.2f ", v);
        if (bif_flag)
            do_float(bif_fd, v, bif_row, bif_column++);
    }
    if (!silent)
        printf("\n\n");
    if (bif_flag) {
        bif_column = 0;
        bif_row++;
    }
}

// The name of stored column i: the phase that filled it. The columns follow the phases that
// ran, so the fixed table of phase names would mislabel every column after a phase left out;
// it names only the columns no phase has named (the zeros stored for a skipped initial write).
const char* column_name(long long i)
{
    if (i <= toutputindex && i < TOUTPUT_ENTRIES && toutput[i][0] != '\0')
        return toutput[i];
    if (i < THROUGHPUT_TEST_NAMES && throughput_tests[i] != nullptr)
        return throughput_tests[i];
    return "";
}

}  // namespace

void dump_throughput_cpu()
{
    if (!silent)
        printf("\n\"CPU utilization report Y-axis is type of test X-axis is number of %s\"\n",
               worker_word());
    if (bif_flag)
        do_label(bif_fd,
                 format_text("CPU utilization report Y-axis is type of test X-axis is number of %s",
                             worker_word())
                     .c_str(),
                 bif_row++, bif_column);
    record_size_lines("CPU%");
    for (long long i = 0; i < max_x; i++)
        phase_line(column_name(i), [i](long long y) { return double{runtimes[i][y].cpuutil}; });
}

void dump_throughput()
{
    if (!silent)
        printf("\n\"Throughput report Y-axis is type of test X-axis is number of %s\"\n",
               worker_word());
    if (bif_flag) {
        bif_fd = create_xls(bif_filename);
        do_label(bif_fd, command_line, bif_row++, bif_column);
        do_label(bif_fd,
                 format_text("Throughput report Y-axis is type of test X-axis is number of %s",
                             worker_word())
                     .c_str(),
                 bif_row++, bif_column);
    }
    const char* unit = OPS_flag ? "ops/sec" : (MS_flag ? "microseconds/op" : "Kbytes/sec");
    record_size_lines(unit);
    for (int i = 0; i <= toutputindex && i < TOUTPUT_ENTRIES; i++)
        phase_line(toutput[i], [i](long long y) { return report_darray[i][y]; });
    if (cpuutilflag)
        dump_throughput_cpu();
    if (bif_flag)
        close_xls(bif_fd);
}
