// The network speed check without hosts: the result record a client sends is read only when it
// holds two sound numbers, and a check that could move nothing, or whose wait bound is not a
// number, is refused before the remote shell starts any client. The checks between hosts are
// speed_check.sh and speed_check_failures.sh.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "run/exit_status.h"
#include "support/test_support.h"

namespace {

using tamrok_test::run_tamrok;
using tamrok_test::scoped_temp_dir;

// Checks the result record in memory first, then the refusals of the real binary. A text is laid
// into a record of SPEED_RESULT_BYTES zero bytes, which it must fit or the record would grow, and
// the parser must either take both numbers or change nothing. What the formatter writes is also
// read back. The binary is run with a remote shell that only creates a file, so a refusal that
// comes too late is visible in the directory. RSH and TAMROK_CLUSTER_WAIT reach it through the
// environment and are unset at the end.
std::string as_record(const std::string& text)
{
    std::string record(SPEED_RESULT_BYTES, '\0');
    record.replace(0, text.size(), text);
    return record;
}

TEST(SpeedResultRecord, ReadsOnlyTwoSoundNumbers)
{
    // 4294968320 is 2^32 + 1024, so a parser that cut it to 32 bits would return a believable
    // 1024. 1e60 fits a double but not a float, whose largest value is about 3.4e38.
    struct case_t {
        const char* name;
        std::string record;
        bool sound;
        int kilobytes;
        float rate;
    } cases[] = {
        {"as a client formats it", as_record("1024 123456.789062"), true, 1024, 123456.789062f},
        {"nothing moved", as_record("0 0.000000"), true, 0, 0},
        {"empty", as_record(""), false, 0, 0},
        {"one number", as_record("1024"), false, 0, 0},
        {"no rate after the blank", as_record("1024 "), false, 0, 0},
        {"two blanks", as_record("1024  1.0"), false, 0, 0},
        {"a tab", as_record("1024\t1.0"), false, 0, 0},
        {"leading blank", as_record(" 1024 1.0"), false, 0, 0},
        {"negative kilobytes", as_record("-1 1.0"), false, 0, 0},
        {"kilobytes beyond an int", as_record("4294968320 1.0"), false, 0, 0},
        {"negative rate", as_record("1024 -1.0"), false, 0, 0},
        {"rate not a number", as_record("1024 nan"), false, 0, 0},
        {"infinite rate", as_record("1024 inf"), false, 0, 0},
        {"rate beyond a float", as_record("1024 1e60"), false, 0, 0},
        {"text after the rate", as_record("1024 1.0 kb"), false, 0, 0},
        {"letters", as_record("abc 1.0"), false, 0, 0},
        {"no zero byte in the record", std::string(SPEED_RESULT_BYTES, '7'), false, 0, 0},
    };
    for (const auto& c : cases) {
        // No row expects -7, so a value still at -7 was not written.
        int kilobytes = -7;
        float rate = -7;
        // The pointer is passed without a length, so the parser itself must stop at
        // SPEED_RESULT_BYTES; the row of sevens has no zero byte to end the text there.
        EXPECT_EQ(parse_speed_result(c.record.data(), &kilobytes, &rate), c.sound) << c.name;
        if (c.sound) {
            EXPECT_EQ(kilobytes, c.kilobytes) << c.name;
            EXPECT_EQ(rate, c.rate) << c.name;
        } else {
            EXPECT_EQ(kilobytes, -7) << c.name << ": a refused record must change nothing";
            EXPECT_EQ(rate, -7) << c.name << ": a refused record must change nothing";
        }
    }
}

TEST(SpeedResultRecord, WhatAClientFormatsTheMasterReads)
{
    char record[SPEED_RESULT_BYTES];
    // Filled with x so that bytes the formatter does not write stand out in the loop below, which
    // wants zeros up to the end of the record.
    memset(record, 'x', sizeof record);
    // The largest int tests the upper limit of the kilobytes. 3.5e9 is exactly representable as a
    // float, so the text ends in zeros and the value read back can be compared for equality.
    format_speed_result(record, 2147483647, 3.5e9f);
    EXPECT_STREQ(record, "2147483647 3500000000.000000");
    for (size_t i = strlen(record); i < sizeof record; i++)
        ASSERT_EQ(record[i], '\0') << "byte " << i << " after the text";
    int kilobytes = 0;
    float rate = 0;
    ASSERT_TRUE(parse_speed_result(record, &kilobytes, &rate));
    EXPECT_EQ(kilobytes, 2147483647);
    EXPECT_EQ(rate, 3.5e9f);
}

// A run of the real binary whose remote shell leaves a mark when it is started.
TEST(SpeedCheckRefusals, NothingStartsForACheckThatCannotMeasure)
{
    scoped_temp_dir dir;
    std::string shell = dir.file("rsh");
    tamrok_test::write_file(shell, "#!/bin/sh\ntouch " + dir.file("started") + "\n");
    chmod(shell.c_str(), 0755);
    tamrok_test::write_file(dir.file("clients"), "somehost /tmp /usr/bin/tamrok\n");
    // In the first row the file is smaller than one record, so there is nothing to transfer. In
    // the second, 2048g is 2048 * 1048576 = 2147483648 KB, one above the limit.
    struct case_t {
        const char* name;
        std::vector<std::string> args;
        const char* wait;  // TAMROK_CLUSTER_WAIT, or null for unset
        int status;
        const char* err;  // tamrok's own refusal; standard output stays empty
    } cases[] = {
        {"-s below -r", {"-+m", "clients", "-+t", "-r", "64", "-s", "32"}, nullptr,
         EXIT_SPEED_NO_TRANSFER,
         "tamrok: the network speed check needs at least one transfer: -s must not be below -r\n"},
        {"-s of 2 TB", {"-+m", "clients", "-+t", "-s", "2048g"}, nullptr, EXIT_SPEED_NO_TRANSFER,
         "tamrok: the network speed check moves at most 2147483647 KB (-s)\n"},
        {"wait bound not a number", {"-+m", "clients", "-+t"}, "soon",
         EXIT_CLUSTER_SETTING_TOO_LONG,
         "tamrok: TAMROK_CLUSTER_WAIT must be a number of seconds above 0\n"},
        {"wait bound of 0", {"-+m", "clients", "-+t"}, "0", EXIT_CLUSTER_SETTING_TOO_LONG,
         "tamrok: TAMROK_CLUSTER_WAIT must be a number of seconds above 0\n"},
        // It used to print "Checking 0 clients" and end with 0, having checked nothing.
        {"no client file", {"-+t"}, nullptr, EXIT_SPEED_CHECK_WITHOUT_CLIENTS,
         "invalid options: the network speed check (-+t) needs a client file: -+m\n"},
    };
    setenv("RSH", shell.c_str(), 1);
    for (const auto& c : cases) {
        // Set or unset for every row, so that neither an earlier row nor the caller's environment
        // supplies a wait bound.
        if (c.wait != nullptr)
            setenv("TAMROK_CLUSTER_WAIT", c.wait, 1);
        else
            unsetenv("TAMROK_CLUSTER_WAIT");
        // Removes the mark a failed row may have left, so that it does not fail the next row too.
        unlink(dir.file("started").c_str());
        auto result = run_tamrok(dir.path(), c.args, 30);
        EXPECT_TRUE(result.exited) << c.name;
        EXPECT_EQ(result.exit_status, c.status) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"clients", "rsh"}))
            << c.name << ": the remote shell must not have run";
    }
    unsetenv("TAMROK_CLUSTER_WAIT");
    unsetenv("RSH");
}

}  // namespace
