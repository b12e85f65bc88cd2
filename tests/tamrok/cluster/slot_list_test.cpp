// The slots of a built client file: Slurm's tasks-per-node text, host lists, the order of the
// slots over the hosts, and that every line the builder lets through is one tamrok reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "run/settings.h"

namespace {

// Follows Slurm's text all the way to a line of the client file. Counts and host names are parsed,
// spread into one host per slot and given a directory per slot, and the joined line is checked and
// read back. The tests are tables of good and refused input and do not depend on each other. Only
// the last one touches process-wide state, namely mfflag and child_idents[0].
TEST(TasksPerNode, SlurmTextsAndTheirCounts)
{
    struct case_t {
        const char* name;
        const char* text;
        bool ok;
        std::vector<int> counts;
    } cases[] = {
        {"one node", "4", true, {4}},
        {"plain list", "4,2,1", true, {4, 2, 1}},
        {"repeat", "1(x3)", true, {1, 1, 1}},
        {"repeat then plain", "2(x3),1", true, {2, 2, 2, 1}},
        {"plain then repeat", "3,2(x2)", true, {3, 2, 2}},
        {"two repeats", "16(x2),8(x1)", true, {16, 16, 8}},
        {"empty", "", false, {}},
        {"trailing comma", "2,", false, {}},
        {"leading comma", ",2", false, {}},
        {"zero tasks", "0", false, {}},
        {"zero repeat", "2(x0)", false, {}},
        {"no x", "2(3)", false, {}},
        {"unclosed", "2(x3", false, {}},
        {"blank", "2, 1", false, {}},
        {"sign", "-2", false, {}},
        {"letters", "two", false, {}},
        {"overflowing count", "99999999999999999999", false, {}},
        {"absurd repeat", "1(x2000000000)", false, {}},
    };
    for (const case_t& c : cases) {
        // The 7 shows what happens to the output: a refused "2," must leave it as {7}, and an
        // accepted "4,2,1" must replace it rather than append to it.
        std::vector<int> counts = {7};
        EXPECT_EQ(parse_tasks_per_node(c.text, counts), c.ok) << c.name;
        EXPECT_EQ(counts, c.ok ? c.counts : std::vector<int>{7}) << c.name;
    }
}

TEST(HostList, CommaSeparatedNames)
{
    struct case_t {
        const char* name;
        const char* text;
        bool ok;
        std::vector<std::string> hosts;
    } cases[] = {
        {"one", "h1", true, {"h1"}},
        {"three", "h1,h2,node-3.example", true, {"h1", "h2", "node-3.example"}},
        {"empty", "", false, {}},
        {"empty name", "h1,,h2", false, {}},
        {"trailing comma", "h1,", false, {}},
    };
    for (const case_t& c : cases) {
        // Starts empty, as the refused rows expect, so an h1 stored before "h1,,h2" is refused
        // would fail the comparison.
        std::vector<std::string> hosts;
        EXPECT_EQ(parse_host_list(c.text, hosts), c.ok) << c.name;
        EXPECT_EQ(hosts, c.hosts) << c.name;
    }
}

TEST(SlotHosts, BlockAndCyclicOrder)
{
    const std::vector<std::string> hosts = {"a", "b", "c"};
    const std::vector<int> counts = {2, 3, 1};
    EXPECT_EQ(slot_hosts(hosts, counts, false),
              (std::vector<std::string>{"a", "a", "b", "b", "b", "c"}));
    // Cyclic order deals one slot to each host per round and passes over hosts that are full: a b
    // c, then a b, then b alone.
    EXPECT_EQ(slot_hosts(hosts, counts, true),
              (std::vector<std::string>{"a", "b", "c", "a", "b", "b"}));
}

TEST(SlotWorkdir, OneDirectoryPerSlotUnderTheBase)
{
    EXPECT_EQ(slot_workdir("/scratch/run", 0), "/scratch/run/slot0");
    // A base that already ends in a slash gets no second one, which also covers the root directory
    // below.
    EXPECT_EQ(slot_workdir("/scratch/run/", 12), "/scratch/run/slot12");
    EXPECT_EQ(slot_workdir("/", 3), "/slot3");
}

// Every line the builder accepts must be one tamrok reads back as the same entry, and every
// one it refuses one that tamrok would refuse or cut.
TEST(ClientLine, WhatTheBuilderLetsThroughTamrokReads)
{
    signed char saved_mfflag = mfflag;
    const std::string long_dir = "/" + std::string(98, 'd');  // 99 characters: the record's field
    struct case_t {
        const char* name;
        std::string host, workdir, program;
        bool ok;
    } cases[] = {
        {"plain", "node01", "/scratch/slot0", "/usr/bin/tamrok", true},
        {"longest working directory", "n1", long_dir, "/usr/bin/tamrok", true},
        {"working directory over the record's field", "n1", long_dir + "d", "/usr/bin/tamrok",
         false},
        {"host of 100 characters", std::string(100, 'h'), "/w", "/t", false},
        {"blank in the directory", "n1", "/my dir", "/t", false},
        {"quote in the program", "n1", "/w", "/t'x", false},
        {"comment-like host", "#n1", "/w", "/t", false},
        {"option-like host", "-oProxyCommand=x", "/w", "/t", false},
        {"empty program", "n1", "/w", "", false},
        {"line over 199 characters", std::string(99, 'h'), long_dir, "/" + std::string(60, 'p'),
         false},
    };
    for (const case_t& c : cases) {
        // Null means accepted; otherwise the text says why the line is refused, and it is shown if
        // the verdict is wrong.
        const char* problem = client_line_problem(c.host, c.workdir, c.program);
        EXPECT_EQ(problem == nullptr, c.ok) << c.name << ": " << (problem ? problem : "");
        if (problem != nullptr)
            continue;
        std::string line = c.host + " " + c.workdir + " " + c.program + "\n";
        // Strictly less, because the line with its newline still needs a terminating zero byte
        // within CLIENT_LINE_BYTES.
        ASSERT_LT(line.size(), static_cast<size_t>(CLIENT_LINE_BYTES)) << c.name;
        // Both accepted rows use the same program, so without clearing the entry a parser that
        // stored no program would still pass on the second row.
        memset(&child_idents[0], 0, sizeof child_idents[0]);
        // Zeroed so that the check after the parse shows that reading a good line leaves the flag
        // alone.
        mfflag = 0;
        EXPECT_EQ(parse_client_line(line.c_str(), 0), 1) << c.name;
        EXPECT_STREQ(child_idents[0].client_name, c.host.c_str()) << c.name;
        EXPECT_STREQ(child_idents[0].workdir, c.workdir.c_str()) << c.name;
        EXPECT_STREQ(child_idents[0].execute_path, c.program.c_str()) << c.name;
        EXPECT_EQ(mfflag, 0) << c.name;
    }
    mfflag = saved_mfflag;
}

}  // namespace
