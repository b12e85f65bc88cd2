// Saves every setting and store the report functions read or move, and puts them back, so a
// test can fill the result stores directly and leave the process as it found it.
#pragma once

#include <cstring>
#include <memory>

#include "report/report.h"
#include "run/settings.h"
#include "single/single.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

namespace report_test {

class report_state_guard {
public:
    report_state_guard()
        : report_array_(new long long[MAX_X * MAX_Y]),
          report_darray_(new double[MAX_X * MAXSTREAMS]),
          runtimes_(new runtime_entry[MAX_X * MAX_Y])
    {
        memcpy(report_array_.get(), report_array, sizeof report_array);
        memcpy(report_darray_.get(), report_darray, sizeof report_darray);
        memcpy(runtimes_.get(), runtimes, sizeof runtimes);
        memcpy(bif_filename_, bif_filename, sizeof bif_filename_);
        memcpy(command_line_, command_line, sizeof command_line_);
        memcpy(toutput_, toutput, sizeof toutput_);
        memcpy(r_range_, r_range, sizeof r_range_);
        clear_stores();
    }
    ~report_state_guard()
    {
        memcpy(report_array, report_array_.get(), sizeof report_array);
        memcpy(report_darray, report_darray_.get(), sizeof report_darray);
        memcpy(runtimes, runtimes_.get(), sizeof runtimes);
        memcpy(bif_filename, bif_filename_, sizeof bif_filename_);
        memcpy(command_line, command_line_, sizeof command_line_);
        memcpy(toutput, toutput_, sizeof toutput_);
        memcpy(r_range, r_range_, sizeof r_range_);
        max_x = max_x_;
        max_y = max_y_;
        current_x = current_x_;
        current_y = current_y_;
        include_tflag = include_tflag_;
        include_mask = include_mask_;
        silent = silent_;
        bif_flag = bif_flag_;
        cpuutilflag = cpuutilflag_;
        use_thread = use_thread_;
        OPS_flag = OPS_flag_;
        MS_flag = MS_flag_;
        reclen = reclen_;
        orig_min_rec_size = orig_min_rec_size_;
        orig_max_rec_size = orig_max_rec_size_;
        r_count = r_count_;
        toutputindex = toutputindex_;
        bif_fd = bif_fd_;
        bif_row = bif_row_;
        bif_column = bif_column_;
        del_record_sizes();
    }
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

    std::unique_ptr<long long[]> report_array_;
    std::unique_ptr<double[]> report_darray_;
    std::unique_ptr<runtime_entry[]> runtimes_;
    char bif_filename_[NAME_BYTES];
    char command_line_[COMMAND_LINE_BYTES];
    char toutput_[TOUTPUT_ENTRIES][TOUTPUT_BYTES];
    long long r_range_[RANGE_ENTRIES];
    long long max_x_ = max_x, max_y_ = max_y;
    short current_x_ = current_x, current_y_ = current_y;
    signed char include_tflag_ = include_tflag;
    unsigned long long include_mask_ = include_mask;
    signed char silent_ = silent, bif_flag_ = bif_flag, cpuutilflag_ = cpuutilflag;
    signed char use_thread_ = use_thread, OPS_flag_ = OPS_flag, MS_flag_ = MS_flag;
    long long reclen_ = reclen;
    long long orig_min_rec_size_ = orig_min_rec_size, orig_max_rec_size_ = orig_max_rec_size;
    int r_count_ = r_count;
    int toutputindex_ = toutputindex;
    int bif_fd_ = bif_fd, bif_row_ = bif_row, bif_column_ = bif_column;
};

}  // namespace report_test
