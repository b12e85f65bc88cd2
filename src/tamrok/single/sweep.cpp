// The automatic sweep over file sizes and record sizes, one single-stream run and its result
// row, and the column titles above the rows. Every value a row shows is also stored in
// report_array, one matrix row per file-size/record-size pair, placeholder rows included.
#include "single/single.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>
#include <unistd.h>

#include "report/report.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"

size_entry* size_list = nullptr;
size_entry* rec_size_list = nullptr;

namespace {

// Results stored for each record size that the crossover rule skips: the two size columns and
// zeros for every test column a full row can have.
constexpr int PLACEHOLDER_ZEROS = 20;

// Appends at the tail; the lists are short (at most a few dozen sizes), so walking is fine.
bool append_size(size_entry*& head, long long size)
{
    size_entry* node = new (std::nothrow) size_entry{nullptr, size};
    if (node == nullptr) return false;
    size_entry** tail = &head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return true;
}

// The open row ends in a figure (or in the record size before the first one), not in the
// blanks of a skipped test.
bool row_ends_in_figure = false;

long long next_size_after(const size_entry* head, long long prev)
{
    for (const size_entry* node = head; node != nullptr; node = node->next)
        if (node->size > prev) return node->size;
    return 0;
}

void store_placeholder_rows(long long file_kb)
{
    long long record_kb = orig_min_rec_size / 1024;
    long long skipped_bytes = CROSSOVER_RECORD_BYTES;
    while (record_kb <= file_kb * 1024) {
        current_x = 0;
        store_value(file_kb);
        store_value(record_kb);
        for (int i = 0; i < PLACEHOLDER_ZEROS; i++) store_value(0);
        current_y++;
        if (current_y > max_y) max_y = current_y;
        current_x = 0;
        skipped_bytes /= 2;
        if (skipped_bytes == orig_min_rec_size) break;
        record_kb *= 2;
    }
}

// min, min x multiplier, ... up to max. Stops before a product that would pass max, so a huge
// -g bound cannot overflow the size into a negative value and loop for ever.
void append_sweep(void (*add)(long long), long long min, long long max)
{
    if (min <= 0 || min > max) return;  // a size of 0 would never grow
    for (long long size = min;; size *= multiplier) {
        add(size);
        if (size > max / multiplier) break;
    }
}

// The cells the sweep will run, in order, for the progress: the record sizes that fit each
// file, from 64 KB up where the crossover rule applies.
std::vector<sweep_cell> sweep_cells()
{
    bool crossover = !rflag && !sflag && !yflag && !qflag;
    std::vector<sweep_cell> cells;
    for (long long file_kb = get_next_file_size(0); file_kb != 0; file_kb = get_next_file_size(file_kb))
        for (long long r = get_next_record_size(0); r != 0 && r <= file_kb * 1024; r = get_next_record_size(r))
            if (!(crossover && file_kb > xover && r < CROSSOVER_RECORD_BYTES))
                cells.push_back({file_kb, r, -1});
    return cells;
}

bool telemetry_in_use()
{
    return w_traj_flag != 0 || r_traj_flag != 0;
}

}  // namespace

void add_file_size(long long size)
{
    if (!append_size(size_list, size)) fatal(EXIT_LIST_NODE, "Malloc failed in add_file_size\n");
}

void add_record_size(long long size)
{
    if (!append_size(rec_size_list, size))
        fatal(EXIT_LIST_NODE, "Malloc failed in add_record_size\n");
}

void init_file_sizes(long long min, long long max)
{
    if (s_count > 1) {
        for (int i = 0; i < s_count; i++) add_file_size(s_range[i]);
        return;
    }
    append_sweep(add_file_size, min, max);
}

void init_record_sizes(long long min, long long max)
{
    if (r_count > 1) {
        for (int i = 0; i < r_count; i++) add_record_size(r_range[i]);
        return;
    }
    append_sweep(add_record_size, min, max);
}

void del_record_sizes()
{
    while (rec_size_list != nullptr) {
        size_entry* next = rec_size_list->next;
        delete rec_size_list;
        rec_size_list = next;
    }
}

long long get_next_file_size(long long prev)
{
    return next_size_after(size_list, prev);
}

long long get_next_record_size(long long prev)
{
    return next_size_after(rec_size_list, prev);
}

void auto_test()
{
    if (gflag) max_file_size = maximum_file_size;
    if (nflag) min_file_size = minimum_file_size;
    if (min_file_size * 1024 < min_rec_size)
        fatal(EXIT_REC_ABOVE_MAX, "Error: record length %lld is greater than filesize %lld KB\n ",
              min_rec_size, min_file_size);
    if (NOCROSSflag) xover = max_file_size;

    init_file_sizes(min_file_size, max_file_size);
    del_record_sizes();
    orig_min_rec_size = min_rec_size;
    orig_max_rec_size = max_rec_size;
    init_record_sizes(min_rec_size, max_rec_size);

    const std::vector<sweep_cell> cells = sweep_cells();
    size_t cell = 0;
    sweep_cell_times times;
    for (long long file_kb = get_next_file_size(0); file_kb != 0;
         file_kb = get_next_file_size(file_kb)) {
        if (!rflag && !sflag && !yflag && !qflag && file_kb > xover) {
            min_rec_size = CROSSOVER_RECORD_BYTES;
            del_record_sizes();
            init_record_sizes(min_rec_size, max_rec_size);
            if (CROSSOVER_RECORD_BYTES != orig_min_rec_size) store_placeholder_rows(file_kb);
        }
        for (long long record_bytes = get_next_record_size(0);
             record_bytes != 0 && record_bytes <= file_kb * 1024;
             record_bytes = get_next_record_size(record_bytes)) {
            size_t left = cell < cells.size() ? cells.size() - cell : 0;
            progress_show(static_cast<long long>(cell), static_cast<long long>(cells.size()),
                          sweep_seconds_left(times, cells.data() + cells.size() - left, left),
                          "sweep: file %lld KB, record %lld KB", file_kb, record_bytes / 1024);
            cell++;
            double cell_started = local_clock();
            begin(file_kb, record_bytes);
            add_sweep_cell(times, {file_kb, record_bytes, local_clock() - cell_started});
            current_x = 0;
            current_y++;
        }
    }
}

void begin(long long kilobytes, long long record_bytes)
{
    int tests = 9;
    if (mmapflag || async_flag) tests = 7;  // neither the stream read nor the mixed workload maps
    if (RWONLYflag) tests = 2;

    sync();
    sync();

    kilobytes64 = kilobytes;
    reclen = record_bytes;
    numrecs64 = (kilobytes64 * 1024) / reclen;

    long long shown_record_kb = telemetry_in_use() ? 0 : reclen / 1024;
    store_value(kilobytes64);
    store_value(shown_record_kb);
    if (!silent) printf("%16lld%8lld", kilobytes64, shown_record_kb);
    row_ends_in_figure = true;

    long long first[NUM_TESTS] = {};
    long long second[NUM_TESTS] = {};
    for (int i = 0; i < tests; i++) {
        if (!include_tflag || (include_mask & (1ULL << i)) != 0) {
            results_test_begins();
            func[i](kilobytes64, reclen, &first[i], &second[i]);
            continue;
        }
        if (!silent) {
            printf("%s", test_output[i]);
            fflush(stdout);
        }
        row_ends_in_figure = false;
        for (long long k = 0; k < test_soutput[i]; k++) store_value(0);
    }
    if (!silent) printf("\n");

    // The advice reads the rates as KB/s; in microseconds per operation a fast read shows 0
    // and would be taken for a failed one.
    if (!OPS_flag && !MS_flag && !include_tflag) {
        if (first[1] == 0 || second[1] == 0) {
            goodrecl = reclen / 2;
            printf("\nI/O error during read.  Try again with the command:\n");
            printf("\n\ttamrok %lld %lld ", kilobytes64, goodrecl);
            printf("\t(i.e. record size = %lld bytes)\n", goodrecl);
        } else {
            totaltime = static_cast<double>(first[0] + first[1]);
            if (totaltime < 10) {
                goodkilos = static_cast<long long>(
                    static_cast<unsigned long long>((10 / totaltime) * 2 * kilobytes64));
                printf("\nThe test completed too quickly to give a good result\n");
                printf("You will get a more precise measure of this machine's\n");
                printf("performance by re-running tamrok using the command:\n");
                printf("\n\ttamrok %lld ", goodkilos);
                printf("\t(i.e., file size = %lld kilobytes64)\n", goodkilos);
            }
        }
    }

    if (!no_unlink && check_filename(filename)) unlink(filename);
}

void add_sweep_cell(sweep_cell_times& times, const sweep_cell& measured)
{
    double seconds = measured.seconds < 0 ? 0 : measured.seconds;
    if (times.quickest < 0 || seconds < times.quickest) times.quickest = seconds;
    // The quickest only falls, so a cell once seen above twice it stays above.
    if (seconds > 2 * times.quickest) times.growth_seen = true;
    for (sweep_cell& c : times.latest)
        if (c.record_bytes == measured.record_bytes) {
            c = {measured.file_kb, measured.record_bytes, seconds};
            return;
        }
    times.latest.push_back({measured.file_kb, measured.record_bytes, seconds});
}

double sweep_seconds_left(const sweep_cell_times& times, const sweep_cell* cells, size_t count)
{
    if (!times.growth_seen) return -1;
    double left = 0;
    for (size_t k = 0; k < count; k++) {
        const sweep_cell* like = nullptr;
        for (const sweep_cell& c : times.latest)
            if (c.record_bytes <= cells[k].record_bytes &&
                (like == nullptr || c.record_bytes > like->record_bytes))
                like = &c;
        if (like == nullptr) return -1;
        double growing = like->seconds > times.quickest ? like->seconds - times.quickest : 0;
        left += times.quickest +
                growing * static_cast<double>(cells[k].file_kb) / static_cast<double>(like->file_kb);
    }
    return left;
}

int format_row_figure(char* out, size_t size, int width, long long value, bool blank_before,
                      bool after_figure)
{
    char digits[24];
    int length = snprintf(digits, sizeof digits, "%lld", value);
    bool touches = !blank_before && after_figure && length >= width;
    return snprintf(out, size, "%s%*s", blank_before || touches ? " " : "", width, digits);
}

void print_row_figure(int width, long long value, bool blank_before)
{
    char text[48];
    format_row_figure(text, sizeof text, width, value, blank_before, row_ends_in_figure);
    fputs(text, stdout);
    row_ends_in_figure = true;
}

void print_header()
{
    if (silent) return;
    static const char wide[] = "%16s%8s%8s%8s%8s%10s%8s%8s%8s %8s %8s%9s%9s%8s%9s\n";
    static const char narrow[] = "%16s%8s%8s%8s%8s%10s\n";
    if (Eflag) {
        printf(wide, " ", " ", " ", " ", " ", " ", "random", "random", "bkwd", "record", "stride",
               " ", " ", " ", " ");
        printf(wide, "KB", "reclen", "write", "rewrite", "read", "reread", "read", "write", "read",
               "rewrite", "read", "fwrite", "frewrite", "fread", "freread");
    } else if (RWONLYflag) {
        printf(narrow, " ", " ", " ", " ", " ", " ");
        printf(narrow, "KB", "reclen", "write", "rewrite", "read", "reread");
    } else if (!mmapflag && !async_flag) {
        printf(wide, " ", " ", " ", " ", " ", " ", "random", "random", "bkwd", "record", "stride",
               "", "", "", "");
        printf(wide, "KB", "reclen", "write", "rewrite", "read", "reread", "read", "write", "read",
               "rewrite", "read", "fwrite", "frewrite", "fread", "freread");
    } else {
        printf(wide, " ", " ", " ", " ", " ", " ", "random", "random", "bkwd", "record", "stride",
               "", "", "", "");
        printf(wide, "KB", "reclen", "write", "rewrite", "read", "reread", "read", "write", "read",
               "rewrite", "read", "", "", "", "");
    }
}
