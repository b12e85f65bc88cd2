// The result matrices of the sweep and of throughput mode, and the two stores that fill them.
// A store that would leave a matrix ends the run before it writes: the reports read every cell
// up to max_x / max_y, so a cell outside the matrix must never exist.
#include "single/single.h"

#include "run/exit_status.h"
#include "run/run.h"
#include "run/settings.h"

long long report_array[MAX_X][MAX_Y];
double report_darray[MAX_X][MAXSTREAMS];
short current_x = 0;
short current_y = 0;
long long max_x = 0;
long long max_y = 0;

double totaltime = 0;
long long goodkilos = 0;
long long goodrecl = 0;

void store_value(long long value)
{
    // Rows are added by the sweep without a store (placeholder rows advance current_y), so the
    // row can be past the end before anything is written.
    if (current_x >= MAX_X) fatal(EXIT_MAX_X, "\nMAX_X too small\n");
    if (current_y >= MAX_Y) fatal(EXIT_MAX_Y, "\nMAX_Y too small\n");
    report_array[current_x][current_y] = value;
    current_x++;
    if (current_x > max_x) max_x = current_x;
    if (current_y > max_y) max_y = current_y;
    if (max_x > MAX_X - 1) fatal(EXIT_MAX_X, "\nMAX_X too small\n");
    if (max_y > MAX_Y - 1) fatal(EXIT_MAX_Y, "\nMAX_Y too small\n");
}

void store_dvalue(double value)
{
    if (current_x >= MAX_X) fatal(EXIT_DMAX_X, "\nMAX_X too small\n");
    if (current_y >= MAXSTREAMS) fatal(EXIT_DMAX_Y, "\nMAXSTREAMS too small\n");
    report_darray[current_x][current_y] = value;
    current_x++;
    if (current_x > max_x) max_x = current_x;
    if (current_y > max_y) max_y = current_y;
    if (max_x > MAX_X - 1) fatal(EXIT_DMAX_X, "\nMAX_X too small\n");
    if (max_y > MAXSTREAMS - 1) fatal(EXIT_DMAX_Y, "\nMAXSTREAMS too small\n");
}
