// The sweep reports: one table per measured quantity of report_array (record sizes across, file
// sizes down), and with -+u the same tables of CPU utilisation from runtimes. Each function
// prints the text form unless silent and places the same values as cells with bif_flag; the
// cells of all tables go one below the other on one worksheet.
#include "report/report.h"

#include <cstdio>

#include "run/settings.h"
#include "single/single.h"
#include "timing/timing.h"

namespace {

constexpr char Q = '"';

struct sweep_table {
    int test_bit;
    int column;
    const char* cell_title;
    const char* text_title;  // printf format taking the two quote characters
};

const sweep_table result_tables[] = {
    {0, 2, "Writer Report", "\n%cWriter report%c\n"},
    {0, 3, "Re-writer Report", "\n%cRe-writer report%c\n"},
    {1, 4, "Reader Report", "\n%cReader report%c\n"},
    {1, 5, "Re-reader Report", "\n%cRe-Reader report%c\n"},
    {2, 6, "Random Read Report", "\n%cRandom read report%c\n"},
    {2, 7, "Random Write Report", "\n%cRandom write report%c\n"},
    {3, 8, "Backward Read Report", "\n%cBackward read report%c\n"},
    {4, 9, "Record Rewrite Report", "\n%cRecord rewrite report%c\n"},
    {5, 10, "Stride Read Report", "\n%cStride read report%c\n"},
    {6, 11, "Fwrite Report", "\n%cFwrite report%c\n"},
    {6, 12, "Re-fwrite Report", "\n%cRe-Fwrite report%c\n"},
    {7, 13, "Fread Report", "\n%cFread report%c\n"},
    {7, 14, "Re-fread Report", "\n%cRe-Fread report%c\n"},
};

#define CPU_NOTE " CPU utilization report (Zero values should be ignored)"
const sweep_table cpu_tables[] = {
    {0, 2, "Writer" CPU_NOTE, "\n%cWriter" CPU_NOTE "%c\n"},
    {0, 3, "Re-writer" CPU_NOTE, "\n%cRe-writer" CPU_NOTE "%c\n"},
    {1, 4, "Reader" CPU_NOTE, "\n%cReader" CPU_NOTE "%c\n"},
    {1, 5, "Re-reader" CPU_NOTE, "\n%cRe-Reader" CPU_NOTE "%c\n"},
    {2, 6, "Random Read" CPU_NOTE, "\n%cRandom read" CPU_NOTE "%c\n"},
    {2, 7, "Random Write" CPU_NOTE, "\n%cRandom write" CPU_NOTE "%c\n"},
    {3, 8, "Backward Read" CPU_NOTE, "\n%cBackward read" CPU_NOTE "%c\n"},
    {4, 9, "Record Rewrite" CPU_NOTE, "\n%cRecord rewrite" CPU_NOTE "%c\n"},
    {5, 10, "Stride Read" CPU_NOTE, "\n%cStride read" CPU_NOTE "%c\n"},
    {6, 11, "Fwrite" CPU_NOTE, "\n%cFwrite" CPU_NOTE "%c\n"},
    {6, 12, "Re-fwrite" CPU_NOTE, "\n%cRe-Fwrite" CPU_NOTE "%c\n"},
    {7, 13, "Fread" CPU_NOTE, "\n%cFread" CPU_NOTE "%c\n"},
    {7, 14, "Re-fread" CPU_NOTE, "\n%cRe-Fread" CPU_NOTE "%c\n"},
};
#undef CPU_NOTE

bool table_selected(const sweep_table& table)
{
    return !include_tflag || (include_mask & (1ULL << table.test_bit)) != 0;
}

void write_tables(const sweep_table (&tables)[13], void (*dump)(int column))
{
    for (const sweep_table& table : tables) {
        if (!table_selected(table))
            continue;
        if (bif_flag)
            do_label(bif_fd, table.cell_title, bif_row++, bif_column);
        if (!silent)
            printf(table.text_title, Q, Q);
        dump(table.column);
    }
}

// The record-size title row of a table: the current record-size list, up to the largest
// record size the run was given.
void record_size_titles()
{
    if (bif_flag)
        bif_column++;
    if (!silent)
        printf("      ");
    for (long long r = get_next_record_size(0); r != 0 && r <= orig_max_rec_size;
         r = get_next_record_size(r)) {
        if (!silent)
            printf("  %c%lld%c", Q, r / 1024, Q);
        if (bif_flag)
            do_float(bif_fd, static_cast<double>(r / 1024), bif_row, bif_column++);
    }
    if (!silent)
        printf("\n");
}

// One line per file size, one value per stored row of that size in row order; `value` prints
// a row's value and places its cell.
template <typename Value>
void file_size_lines(Value value)
{
    long long size = report_array[0][0];
    if (!silent)
        printf("%c%lld%c  ", Q, size, Q);
    if (bif_flag) {
        bif_column = 0;
        bif_row++;
        do_float(bif_fd, static_cast<double>(size), bif_row, 0);
        bif_column = 1;
    }
    for (long long y = 0; y <= max_y; y++) {
        if (report_array[0][y] != size) {
            size = report_array[0][y];
            if (!silent)
                printf("\n%c%lld%c  ", Q, size, Q);
            if (bif_flag) {
                bif_row++;
                bif_column = 1;
                do_float(bif_fd, static_cast<double>(size), bif_row, 0);
            }
        }
        value(y);
    }
    if (!silent)
        printf("\n");
    if (bif_flag) {
        bif_row++;
        bif_column = 0;
    }
}

}  // namespace

void dump_report(int column)
{
    del_record_sizes();
    init_record_sizes(orig_min_rec_size, orig_max_rec_size);
    record_size_titles();
    file_size_lines([column](long long y) {
        long long value = report_array[column][y];
        if (!silent)
            printf(" %lld ", value);
        if (bif_flag)
            do_float(bif_fd, static_cast<double>(value), bif_row, bif_column++);
    });
}

void dump_times(int column)
{
    record_size_titles();
    file_size_lines([column](long long y) {
        double value = runtimes[column][y].cpuutil;
        if (!silent)
            printf(" %6.2f", value);
        if (bif_flag)
            do_float(bif_fd, value, bif_row, bif_column++);
    });
}

void dump_cputimes()
{
    if (bif_flag) {
        bif_row++;
        bif_column = 0;
    }
    write_tables(cpu_tables, dump_times);
}

void dump_excel()
{
    if (bif_flag) {
        bif_fd = create_xls(bif_filename);
        do_label(bif_fd, command_line, bif_row++, bif_column);
        do_label(bif_fd, " ", bif_row++, bif_column);
        do_label(bif_fd, "The top row is records sizes, the left column is file sizes", bif_row++,
                 bif_column);
    }
    if (!silent)
        printf("Excel output is below:\n");
    write_tables(result_tables, dump_report);
    if (cpuutilflag)
        dump_cputimes();
    if (bif_flag)
        close_xls(bif_fd);
}
