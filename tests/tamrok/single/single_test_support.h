// Fixtures of the single-stream tests beyond the shared ones: the state a single-stream run
// has after start-up, for the tests that call the passes in this process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/buffers.h"
#include "run/settings.h"
#include "single/single.h"
#include "support/test_support.h"
#include "timing/timing.h"

namespace single_test {

// The fields of a result row of a run of the selected tests (empty: every test), in test order:
// the file size (16) and record size (8), then each test's figures when it runs and its blanks
// when it is skipped. Mapped rows (-B, -D) end after test 6, which prints nothing then.
inline std::vector<tamrok_test::row_field> row_layout(const std::vector<int>& selected, bool mapped)
{
    using tamrok_test::row_field;
    static const std::vector<std::vector<row_field>> run_fields = {
        {{true, 8}, {true, 8}}, {{true, 9}, {true, 9}}, {{true, 8}, {true, 8}},
        {{true, 8}},            {{true, 8, true}},      {{true, 8, true}},
        {{true, 9}, {true, 9}}, {{true, 8}, {true, 9}}, {}};
    static const int filler[] = {16, 18, 16, 8, 8, 8, 18, 16, 0};
    std::vector<row_field> fields = {{true, 16}, {true, 8}};
    const int tests = mapped ? 7 : 9;
    for (int t = 0; t < tests; t++) {
        bool runs = selected.empty();
        for (int s : selected) runs = runs || s == t;
        if (runs && mapped && t == 6) continue;
        if (runs)
            fields.insert(fields.end(), run_fields[t].begin(), run_fields[t].end());
        else if (filler[t] > 0)
            fields.push_back({false, filler[t]});
    }
    return fields;
}


// A single-stream run's state as start-up leaves it: an aligned record buffer, the test file
// (file_name) in a scratch directory, silent output, the given pattern at level 1 with
// verification on, and the result matrix empty from row current_y on. Every setting a pass
// reads or moves, and the matrix, are put back afterwards.
class in_process_test : public ::testing::Test {
protected:
    static constexpr long long BUFFER_BYTES = 2 * 1048576;

    in_process_test(const char* file_name, unsigned int test_pattern, short row)
        : settings_(mainbuffer, buffer, mbuffer, filename, pattern, verify, sverify, silent,
                    fetchon, notruncate, noretest, mmapflag, mmapnsflag, no_write, multi_buffer,
                    diag_v, kilobytes64, reclen, time_res, base_time, cpuutilflag, cputime_res,
                    alloc_random_order),
          matrix_(report_array, runtimes, current_x, current_y, max_x, max_y)
    {
        void* area = nullptr;
        EXPECT_EQ(posix_memalign(&area, 1048576, BUFFER_BYTES), 0);
        area_ = static_cast<char*>(area);
        memset(area_, 0, BUFFER_BYTES);
        mainbuffer = buffer = area_;
        path_ = dir_.file(file_name);
        snprintf(filename, sizeof filename, "%s", path_.c_str());
        pattern = test_pattern;
        verify = 1;
        sverify = 1;
        silent = 1;
        fetchon = 1;
        current_x = 0;
        current_y = row;
        max_x = max_y = 0;
        get_resolution();
    }
    ~in_process_test() override { free(area_); }

    tamrok_test::scoped_temp_dir dir_;
    std::string path_;
    char* area_ = nullptr;

private:
    tamrok_test::saved_globals settings_;
    tamrok_test::saved_globals matrix_;
};

}  // namespace single_test
