// Everything ketrel prints besides failure messages: banner, help text, the working-in line,
// the column header, the A/B/W rows and the detailed blocks. Rates are plain double divisions,
// so a kind with no calls prints as the C library prints a NaN and a zero time as an infinity.
#include "ketrel.h"

#include <cstdio>
#include <cstring>

namespace {

// Column order of the header and of every row.
const op_kind report_columns[kind_count] = {
    kind_mkdir, kind_chdir, kind_rmdir,  kind_create, kind_open,    kind_read,  kind_write,
    kind_close, kind_stat,  kind_access, kind_chmod,  kind_readdir, kind_delete};

// Only picks the label of a block's count, Dirs or Files; kind_readdir is not in the list, so its
// count is printed under Files.
bool is_directory_kind(op_kind kind)
{
    return kind == kind_mkdir || kind == kind_chdir || kind == kind_rmdir;
}

// Calls per second over the kind's total_time: 1000 calls in 0.5 s give 2000. keep_kinds divides
// the same two fields for the results file, so a change made in one place alone lets the row and
// the document disagree.
double average_rate(const op_stat& s)
{
    return static_cast<double>(s.op_count) / s.total_time;
}
// The reciprocal of one call's time: 0.00002 s becomes 50000 per second. op_count plays no part,
// so a kind still zeroed by clear_stats gives infinity here but a NaN in the A row.
double best_rate(const op_stat& s)
{
    return 1 / s.best_time;
}
double worst_rate(const op_stat& s)
{
    return 1 / s.worst_time;
}

// The rate comes in as a function so that the A, B and W rows share one layout. Letter, factor and
// spaces fill 7 characters, as does the start of print_header's line; widths must change in both.
void print_row(char letter, int factor, double (*rate)(const op_stat&))
{
    printf("%c %4d %7.0f ", letter, factor, rate(stats[report_columns[0]]));
    for (int c = 1; c < kind_count; c++)
        printf("%7.0f ", rate(stats[report_columns[c]]));
    // The file count is a 32-bit int: it wraps past 2^31 rather than overflowing.
    int64_t files = static_cast<int64_t>(factor) * factor * factor;
    // At factor 1290 the cube is 2146689000 and fits; at 1291 it is 2151685171 and prints as
    // -2143282125.
    printf("%10d ", static_cast<int32_t>(static_cast<uint32_t>(files)));
    printf("\n");
    // Standard output may be fully buffered when it is not a terminal; the flush lets a finished
    // row be seen while later passes run.
    fflush(stdout);
}

void print_rate_line(const char* which, const char* kind, double rate, double seconds, bool last)
{
    char label[32];
    snprintf(label, sizeof label, "%s %s(s)/sec", which, kind);
    printf("         %-21s= %12.2f (%12.9f seconds/op)\n", label, rate, seconds);
    if (last)
        printf("\n");
}

void print_block(op_kind kind)
{
    const op_stat& s = stats[kind];
    char title[16];
    snprintf(title, sizeof title, "%s:", kind_name(kind));
    printf("%-9s", title);
    printf(is_directory_kind(kind) ? "Dirs = %9lld " : "Files = %9lld ",
           static_cast<long long>(s.op_count));
    printf("Total Time = %12.9f seconds\n", s.total_time);
    double count = static_cast<double>(s.op_count);
    // With 8 calls in 0.002 s the Avg line shows 4000.00 and 0.000250000 seconds/op; Best and
    // Worst start from a single call's time instead.
    print_rate_line("Avg", kind_name(kind), count / s.total_time, s.total_time / count, false);
    print_rate_line("Best", kind_name(kind), 1 / s.best_time, s.best_time, false);
    print_rate_line("Worst", kind_name(kind), 1 / s.worst_time, s.worst_time, true);
}

}  // namespace

void splash()
{
    printf("\n");
    printf("     --------------------------------------\n");
    printf("     |              Ketrel                | \n");
    printf("     | %s          | \n", version);
    printf("     |                                    | \n");
    printf("     |                by                  |\n");
    printf("     |                                    | \n");
    printf("     |       the fsbench developers       |\n");
    printf("     --------------------------------------\n");
    printf("\n");
}

void usage()
{
    splash();
    static const char* const lines[] = {
        "     ketrel [-f X ]|[-l # -u #] [-s Y] [-e] [-b] [-w] [-d <dir>] [-t] [-v] [-h]",
        "",
        "     -f #      Force factor. X^3 files will be created and removed.",
        "     -l #      Lower limit on the value of the Force factor.",
        "     -u #      Upper limit on the value of the Force factor.",
        "     -s #      Optional. Sets filesize for the create/write. May use suffix 'K' or 'M'.",
        "     -e        Excel importable format.",
        "     -b        Output best case results.",
        "     -w        Output worst case results.",
        "     -d <dir>  Specify starting directory.",
        "     -U <dir>  Mount point to remount between tests.",
        "     -t        Verbose output option.",
        "     -v        Version information.",
        "     -h        Help text.",
        "",
        "     The structure of the file tree is:",
        "     X number of Level 1 directories, with X number of",
        "     level 2 directories, with X number of files in each",
        "     of the level 2 directories.",
        "",
        "     Example:  ketrel 2",
        "",
        "             dir_1                        dir_2",
        "            /     \\                      /     \\ ",
        "      sdir_1       sdir_2          sdir_1       sdir_2",
        "      /     \\     /     \\          /     \\      /     \\ ",
        "   file_1 file_2 file_1 file_2   file_1 file_2 file_1 file_2",
        "",
        "   Each file will be created, and then Y bytes is written to the file.",
        "",
    };
    for (const char* line : lines)
        printf("%s\n", line);
}

// Zeroing by bytes needs op_stat to stay plain data. The latency histograms and kind_cut are
// separate: results_iteration_begins resets those.
void clear_stats()
{
    memset(stats, 0, sizeof stats);
}

void print_working_line()
{
    printf("\nKetrel:  Working in %s, File size is %d,  Output is in Ops/sec. (A=Avg, B=Best, "
           "W=Worst)\n",
           thedir, sz);
}

// The names are written out in the order of report_columns; change the two together, or figures
// stand under the wrong names.
void print_header()
{
    printf(" .     %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %10s\n", "mkdir", "chdir",
           "rmdir", "create", "open", "read", "write", "close", "stat", "access", "chmod",
           "readdir", "delete", " Total_files");
}

void print_rows(int factor)
{
    print_row('A', factor, average_rate);
    if (best)
        print_row('B', factor, best_rate);
    if (worst)
        print_row('W', factor, worst_rate);
}

// print_block does not flush, so the whole group is flushed here after its last block.
void print_blocks(const op_kind* kinds, int count)
{
    for (int k = 0; k < count; k++)
        print_block(kinds[k]);
    fflush(stdout);
}
