// The two cluster records byte for byte: every field at its offset and width as the record
// layout gives them (written out here, not taken from the encoder), decoding that never reads
// past a field, values that do not fit refused, and the settings a who-am-I record carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

using tamrok_test::scoped_setting;

struct field {
    int offset;
    int width;
    const char* text;  // what the field holds, NUL-padded to its width
};

// The fields must tile the record, and each must hold its text and nothing after it.
void expect_fields(const char* record, int size, const std::vector<field>& fields)
{
    int covered = 0;
    for (const field& f : fields) {
        EXPECT_EQ(f.offset, covered)
            << "field at " << f.offset << " does not follow the one before";
        covered = f.offset + f.width;
        std::string got(record + f.offset, static_cast<size_t>(f.width));
        std::string want(f.text);
        want.resize(static_cast<size_t>(f.width), '\0');
        EXPECT_EQ(got, want) << "field at offset " << f.offset << " (width " << f.width << ")";
    }
    EXPECT_EQ(covered, size);
}

client_command who_am_i()
{
    client_command c;
    c.master_host = "master.example";
    c.client_name = "client-7";
    c.workdir = "/work/seven";
    c.file_name = "seven.dat";
    c.command = R_WHO_AM_I;
    c.client_number = 7;
    c.code = 9;
    c.proto_version = 23;
    c.numrecs = 1099511627776LL;  // 2^40: thirteen digits
    c.record_bytes = 65536;
    c.pit_hostname = "time.example";
    c.pit_service = "31337";
    c.write_traj_filename = "w.traj";
    c.read_traj_filename = "r.traj";
    // clang-format off
    c.oflag = 1; c.mfflag = 1; c.unbuffered = 2; c.noretest = 3; c.notruncate = 4;
    c.read_sync = 5; c.jflag = 6; c.async_flag = 7; c.k_flag = 8; c.h_flag = 9;
    c.mflag = 1; c.pflag = 2; c.stride_flag = 3; c.verify = 4; c.sverify = 5; c.odsync = 6;
    c.diag_v = 7; c.dedup = 100; c.dedup_interior = 50; c.dedup_compress = 25;
    c.dedup_mseed = 999; c.Q_flag = 8; c.L_flag = 9; c.OPS_flag = 1; c.mmapflag = 2;
    c.mmapasflag = 3; c.mmapnsflag = 4; c.mmapssflag = 5; c.no_copy_flag = 6;
    c.include_close = 7; c.include_flush = 8; c.disrupt_flag = 9; c.compute_flag = 1;
    c.xflag = 2; c.MS_flag = 3; c.mmap_mix = 4; c.Kplus_flag = 5; c.w_traj_flag = 6;
    c.r_traj_flag = 7; c.direct_flag = 8; c.cpuutilflag = 9; c.seq_mix = 1;
    c.stride = 17; c.rest_val = 123456789; c.purge = -1; c.fetchon = 1;
    c.multiplier = 2; c.share_file = 1; c.file_lock = 3; c.rlocking = 4; c.Kplus_readers = 5;
    c.no_unlink = 6; c.no_write = 7; c.pattern = -1515870811; c.base_time = 1767225600;
    c.num_child = 256; c.pct_read = 100; c.advise_op = 11; c.advise_flag = 12; c.restf = 13;
    c.depth = 64; c.delay = 987654321012LL; c.delay_start = 2500; c.compute_time = 0.125f;
    // clang-format on
    return c;
}

TEST(ClientCommand, EveryFieldAtItsOffsetAndWidth)
{
    char record[CLIENT_COMMAND_BYTES];
    ASSERT_EQ(encode_client_command(who_am_i(), record), nullptr);
    // clang-format off
    expect_fields(record, CLIENT_COMMAND_BYTES, {
        {0, 40, "master.example"}, {40, 40, "time.example"}, {80, 8, "31337"},
        {88, 100, "client-7"}, {188, 100, "/work/seven"}, {288, 100, "seven.dat"},
        {388, 100, ""}, {488, 100, ""}, {588, 100, "w.traj"}, {688, 100, "r.traj"},
        {788, 2, "1"}, {790, 2, "1"}, {792, 2, "2"}, {794, 2, "3"}, {796, 2, "4"},
        {798, 2, "5"}, {800, 2, "6"}, {802, 2, "7"}, {804, 2, "8"}, {806, 2, "9"},
        {808, 2, "1"}, {810, 2, "2"}, {812, 2, "3"}, {814, 2, "4"}, {816, 2, "5"},
        {818, 2, "6"}, {820, 2, "7"}, {822, 4, "100"}, {826, 4, "50"}, {830, 4, "25"},
        {834, 4, "999"}, {838, 2, "8"}, {840, 2, "9"}, {842, 2, "1"}, {844, 2, "2"},
        {846, 2, "3"}, {848, 2, "4"}, {850, 2, "5"}, {852, 2, "6"}, {854, 2, "7"},
        {856, 2, "8"}, {858, 2, "9"}, {860, 2, "1"}, {862, 2, "0"}, {864, 2, "2"},
        {866, 2, "3"}, {868, 2, "4"}, {870, 2, "5"}, {872, 2, "6"}, {874, 2, "7"},
        {876, 2, "8"}, {878, 2, "9"}, {880, 2, "1"}, {882, 10, "17"}, {892, 10, "123456789"},
        {902, 10, "-1"}, {912, 10, "1"}, {922, 10, "2"}, {932, 10, "1"}, {942, 10, "3"},
        {952, 10, "4"}, {962, 10, "5"}, {972, 20, "7"}, {992, 20, "4"}, {1012, 20, "9"},
        {1032, 4, "6"}, {1036, 4, "7"}, {1040, 20, "-1515870811"}, {1060, 20, "23"},
        {1080, 20, "1767225600"}, {1100, 20, "256"}, {1120, 6, "100"}, {1126, 4, "11"},
        {1130, 4, "12"}, {1134, 4, "13"}, {1138, 20, "64"}, {1158, 40, "0"},
        {1198, 80, "987654321012"}, {1278, 80, "1099511627776"}, {1358, 80, "65536"},
        {1438, 80, "2500"}, {1518, 80, "0.125000"}});
    // clang-format on
}

TEST(ClientCommand, ShortMessagesHoldZeroTextInEveryOtherNumber)
{
    client_command go;
    go.command = R_FLAG_DATA;
    go.client_number = 3;
    go.state = 2;
    char record[CLIENT_COMMAND_BYTES];
    ASSERT_EQ(encode_client_command(go, record), nullptr);
    EXPECT_STREQ(record + 972, "3");
    EXPECT_STREQ(record + 992, "3");
    EXPECT_STREQ(record + 1158, "2");
    EXPECT_STREQ(record + 788, "0") << "an unused setting travels as the text of zero";
    EXPECT_STREQ(record + 1518, "0.000000");
    EXPECT_STREQ(record + 88, "") << "an unused text stays empty";

    client_command terminate;
    terminate.command = R_TERMINATE;
    terminate.client_number = 5;
    ASSERT_EQ(encode_client_command(terminate, record), nullptr);
    client_command back;
    ASSERT_TRUE(decode_client_command(record, back));
    EXPECT_EQ(back.command, R_TERMINATE);
    EXPECT_EQ(back.client_number, 5);
    EXPECT_EQ(back.stop_value, 0);
    EXPECT_EQ(back.oflag, 0);
    EXPECT_EQ(back.numrecs, 0);
}

TEST(ClientCommand, DecodesWhatItEncodes)
{
    client_command sent = who_am_i();
    char record[CLIENT_COMMAND_BYTES];
    ASSERT_EQ(encode_client_command(sent, record), nullptr);
    client_command got;
    ASSERT_TRUE(decode_client_command(record, got));
    EXPECT_EQ(got.master_host, sent.master_host);
    EXPECT_EQ(got.workdir, sent.workdir);
    EXPECT_EQ(got.file_name, sent.file_name);
    EXPECT_EQ(got.numrecs, sent.numrecs);
    EXPECT_EQ(got.pattern, sent.pattern);
    EXPECT_EQ(got.delay, sent.delay);
    EXPECT_EQ(got.purge, -1);
    EXPECT_FLOAT_EQ(got.compute_time, 0.125f);
    EXPECT_EQ(got.read_traj_filename, "r.traj");
}

TEST(ClientCommand, ValuesThatDoNotFitAreRefusedByName)
{
    struct case_t {
        const char* name;
        void (*change)(client_command&);
        const char* misfit;
    } cases[] = {
        {"working directory of 100 characters",
         [](client_command& c) { c.workdir.assign(100, 'w'); }, "working directory"},
        {"file name with a blank", [](client_command& c) { c.file_name = "two words"; },
         "file name"},
        {"two digits in a one-digit field", [](client_command& c) { c.oflag = 10; }, "oflag"},
        {"a negative flag", [](client_command& c) { c.verify = -1; }, "verify"},
        {"seed of five digits in four bytes", [](client_command& c) { c.dedup_mseed = 12345; },
         "dedup_mseed"},
        {"client number beyond 32 bits", [](client_command& c) { c.client_number = 1LL << 31; },
         "client number"},
        {"telemetry name of 100 characters",
         [](client_command& c) { c.write_traj_filename.assign(100, 't'); }, "write_traj_filename"},
        {"master host of 40 characters", [](client_command& c) { c.master_host.assign(40, 'm'); },
         "controlling_host_name"},
    };
    for (const auto& c : cases) {
        client_command command = who_am_i();
        c.change(command);
        char record[CLIENT_COMMAND_BYTES];
        const char* misfit = encode_client_command(command, record);
        ASSERT_NE(misfit, nullptr) << c.name;
        EXPECT_STREQ(misfit, c.misfit) << c.name;
    }
    client_command widest = who_am_i();
    widest.workdir.assign(99, 'w');
    widest.stride = 999999999;
    char record[CLIENT_COMMAND_BYTES];
    EXPECT_EQ(encode_client_command(widest, record), nullptr) << "99 characters and 9 digits fit";
}

TEST(ClientCommand, DecodingStaysInsideEachField)
{
    struct case_t {
        const char* name;
        int offset;
        std::string bytes;  // written at offset over a zero record
        bool good;
        long long client_number;
    } cases[] = {
        {"the text of %d", 972, "42", true, 42},
        {"leading blanks and trailing text, as %d reads them", 972, "  42abc", true, 42},
        {"twenty digits without a terminator", 972, std::string(20, '7') + "9", false, 0},
        {"an empty number", 972, "", false, 0},
        {"a real that is not a number", 1518, "nan", false, 0},
        {"an infinite real", 1518, "inf", false, 0},
    };
    for (const auto& c : cases) {
        char record[CLIENT_COMMAND_BYTES];
        encode_client_command(client_command{}, record);
        memset(record + c.offset, 0, 20);
        memcpy(record + c.offset, c.bytes.data(), c.bytes.size());
        client_command got;
        EXPECT_EQ(decode_client_command(record, got), c.good) << c.name;
        if (c.good) {
            EXPECT_EQ(got.client_number, c.client_number) << c.name;
        }
    }
    // A text field read as %s takes one token, and never more than its width.
    char record[CLIENT_COMMAND_BYTES];
    encode_client_command(client_command{}, record);
    memset(record + 188, 'x', 100);
    memcpy(record + 288, "first second", 12);
    client_command got;
    ASSERT_TRUE(decode_client_command(record, got));
    EXPECT_EQ(got.workdir, std::string(100, 'x'));
    EXPECT_EQ(got.file_name, "first");
}

TEST(CommandSettings, MfflagTravelsAsOneAndDiagnosticModeDropsVerification)
{
    scoped_setting names(mfflag, static_cast<signed char>(10));
    scoped_setting pat(pattern, 0xA5A5A5A5u);
    client_command c;
    fill_command_settings(c);
    EXPECT_EQ(c.mfflag, 1) << "ten client-file names do not fit a one-digit field";
    char record[CLIENT_COMMAND_BYTES];
    ASSERT_EQ(encode_client_command(c, record), nullptr);
    EXPECT_STREQ(record + 790, "1");
    EXPECT_STREQ(record + 1040, "-1515870811");

    scoped_setting sv(sverify, static_cast<signed char>(1));
    scoped_setting dv(diag_v, static_cast<signed char>(0));
    scoped_setting ptr(pattern, 0u);
    client_command received;
    received.sverify = 2;
    received.diag_v = 1;
    received.pattern = -1515870811;
    apply_command_settings(received);
    EXPECT_EQ(sverify, 0) << "with diag_v the client verifies every word";
    EXPECT_EQ(diag_v, 1);
    EXPECT_EQ(pattern, 0xA5A5A5A5u);
    received.diag_v = 0;
    apply_command_settings(received);
    EXPECT_EQ(sverify, 2);
}

TEST(MasterCommand, EveryFieldAtItsOffsetAndWidth)
{
    master_command c;
    c.master_host = "master.example";
    c.client_host = "client-7";
    c.client_number = 7;
    c.error = 2;
    c.stop_value = 1;
    c.child_port = 21024;
    c.child_async_port = 21280;
    c.command = R_STAT_DATA;
    c.code = 3;
    c.proto_version = 23;
    c.throughput = 1234.5f;
    c.cpu_time = 0.25f;
    c.wall_time = 1.5f;
    c.actual = 1024;
    c.state = 0;
    char record[MASTER_COMMAND_BYTES];
    ASSERT_EQ(encode_master_command(c, record), nullptr);
    // clang-format off
    expect_fields(record, MASTER_COMMAND_BYTES, {
        {0, 100, "master.example"}, {100, 100, "client-7"}, {200, 20, "7"}, {220, 20, "2"},
        {240, 4, "1"}, {244, 20, "21024"}, {264, 20, "21280"}, {284, 20, "2"}, {304, 20, "3"},
        {324, 20, "23"}, {344, 80, "1234.500000"}, {424, 80, "0.250000"}, {504, 80, "1.500000"},
        {584, 80, "1024.000000"}, {664, 80, "0"}});
    // clang-format on

    master_command got;
    ASSERT_TRUE(decode_master_command(record, got));
    EXPECT_EQ(got.client_host, "client-7");
    EXPECT_EQ(got.child_async_port, 21280);
    EXPECT_FLOAT_EQ(got.throughput, 1234.5f);
    EXPECT_FLOAT_EQ(got.actual, 1024.0f);

    c.stop_value = 1000;
    EXPECT_STREQ(encode_master_command(c, record), "stop value") << "four bytes hold three digits";
}

}  // namespace
