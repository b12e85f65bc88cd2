// The test table of the single-stream tests: the function of each test number, the blanks a
// skipped test prints in its place in the row, and how many results each one stores.
#include "single/single.h"

test_function func[NUM_TESTS] = {
    write_perf_test,      read_perf_test,        random_perf_test, reverse_perf_test,
    rewriterec_perf_test, read_stride_perf_test, fwrite_perf_test, fread_perf_test,
    mix_perf_test,
};

const char* test_output[NUM_TESTS] = {
    "                ",          // 0: 16 blanks
    "                  ",        // 1: 18
    "                ",          // 2: 16
    "        ",                  // 3: 8
    "        ",                  // 4: 8
    "        ",                  // 5: 8
    "                  ",        // 6: 18
    "                ",          // 7: 16
    "",                          // 8
    "                 ",         // 9: 17
    "                   ",       // 10: 19
    "                   \n",     // 11: 19 and a newline
};

long long test_soutput[12] = {2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2};
