// Saves every setting and store the report functions read or move, and puts them back, so a
// test can fill the result stores directly and leave the process as it found it.
#pragma once

#include <cstring>

#include "report/report.h"
#include "run/settings.h"
#include "single/single.h"
#include "support/test_support.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

namespace report_test {

class report_state_guard {
public:
    report_state_guard() { clear_stores(); }
    ~report_state_guard() { del_record_sizes(); }
    report_state_guard(const report_state_guard&) = delete;
    report_state_guard& operator=(const report_state_guard&) = delete;

private:
    static void clear_stores()
    {
        memset(report_array, 0, sizeof report_array);
        memset(report_darray, 0, sizeof report_darray);
        memset(runtimes, 0, sizeof runtimes);
        memset(toutput, 0, sizeof toutput);
        max_x = max_y = 0;
        bif_row = bif_column = 0;
    }

    tamrok_test::saved_globals saved_{report_array, report_darray, runtimes, bif_filename,
                                      command_line, toutput, r_range, max_x, max_y, current_x,
                                      current_y, include_tflag, include_mask, silent, bif_flag,
                                      cpuutilflag, use_thread, OPS_flag, MS_flag, reclen,
                                      orig_min_rec_size, orig_max_rec_size, r_count,
                                      toutputindex, bif_fd, bif_row, bif_column};
};

}  // namespace report_test
