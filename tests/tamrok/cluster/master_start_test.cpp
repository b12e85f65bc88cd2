// What a cluster master settles before any client starts: the remote command it runs, the
// words a client file may hold, and the refusal of anything that could not travel whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>

#include "cluster/cluster.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

using tamrok_test::scoped_setting;

// An environment variable for the scope (unset when value is null).
struct scoped_env {
    std::string name;
    std::string saved;
    bool had;
    scoped_env(const char* n, const char* value) : name(n)
    {
        const char* old = getenv(n);
        had = old != nullptr;
        if (had)
            saved = old;
        if (value != nullptr)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~scoped_env()
    {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

void set_entry(int index, const char* host, const char* workdir, const char* program,
               const char* file = "")
{
    client_entry& e = child_idents[index];
    memset(&e, 0, sizeof e);
    snprintf(e.client_name, sizeof e.client_name, "%s", host);
    snprintf(e.workdir, sizeof e.workdir, "%s", workdir);
    snprintf(e.execute_path, sizeof e.execute_path, "%s", program);
    snprintf(e.file_name, sizeof e.file_name, "%s", file);
}

struct master_fixture : testing::Test {
    char saved_host[HOST_NAME_BYTES];
    int saved_found = clients_found;
    void SetUp() override
    {
        memcpy(saved_host, controlling_host_name, sizeof saved_host);
        snprintf(controlling_host_name, sizeof controlling_host_name, "%s", "master1");
        set_entry(0, "node1", "/scratch/w1", "/opt/bin/tamrok");
        clients_found = 1;
    }
    void TearDown() override
    {
        memcpy(controlling_host_name, saved_host, sizeof saved_host);
        clients_found = saved_found;
        memset(child_idents, 0, sizeof child_idents);
    }
};

TEST_F(master_fixture, RemoteCommandNamesTheMastersHostAndAnyOtherPort)
{
    struct case_t {
        const char* name;
        const char* rsh;
        int port;
        const char* command;
    } cases[] = {
        {"RSH unset, default port", nullptr, 20000,
         "rsh node1 -n '/opt/bin/tamrok -+s -t 1 -r 4 -s 4 -+c master1 '"},
        {"RSH set, default port", "/usr/bin/ssh", 20000,
         "/usr/bin/ssh node1 -n '/opt/bin/tamrok -+s -t 1 -r 4 -s 4 -+c master1 '"},
        {"another port", "ssh", 20003,
         "ssh node1 -n '/opt/bin/tamrok -+s -t 1 -r 4 -s 4 -+c master1:20003 '"},
    };
    for (const auto& c : cases) {
        scoped_env rsh("RSH", c.rsh);
        char command[REMOTE_COMMAND_BYTES];
        int length = remote_client_command(child_idents[0], c.port, command, sizeof command);
        EXPECT_STREQ(command, c.command) << c.name;
        EXPECT_EQ(length, static_cast<int>(strlen(c.command))) << c.name;
    }
}

// The refusals are tamrok's own lines: death tests match them on standard error.
TEST(ClientFileWords, AWordThatIsNotSafeInAShellIsRefusedNamingTheEntry)
{
    EXPECT_EXIT(parse_client_line("node1 /w /opt/tamrok;reboot\n", 4),
                testing::ExitedWithCode(EXIT_CLIENT_FIELD_TOO_LONG),
                "^Client file entry 4: program path \"/opt/tamrok;reboot\" holds a character "
                "that is not safe in a shell command\n$");
    EXPECT_EXIT(parse_client_line("$(id) /w /opt/tamrok\n", 0),
                testing::ExitedWithCode(EXIT_CLIENT_FIELD_TOO_LONG),
                "^Client file entry 0: host name .* not safe in a shell command\n$");
}

TEST_F(master_fixture, WhatCannotTravelWholeIsRefusedBeforeAnyClientStarts)
{
    const std::string long_word(100, 'x');
    struct case_t {
        const char* name;
        void (*prepare)(const std::string&);
        int rsh_length;  // 0: RSH unset
        const char* wait;
        int status;
        const char* message;  // the whole of standard error; standard output stays empty
    } cases[] = {
        {"working directory of 100 characters",
         [](const std::string& w) { set_entry(0, "node1", ("/" + w.substr(1)).c_str(), "/p"); }, 0,
         nullptr, EXIT_CLIENT_FIELD_TOO_LONG,
         "^Client file entry 0: working directory longer than 99 characters \\(the cluster "
         "record's field\\)\n$"},
        {"file name of 100 characters",
         [](const std::string& w) { set_entry(0, "node1", "/w", "/p", w.c_str()); }, 0, nullptr,
         EXIT_CLIENT_FIELD_TOO_LONG, "^Client file entry 0: file name longer than 99"},
        {"telemetry file name of 100 characters",
         [](const std::string& w) { snprintf(write_traj_filename, NAME_BYTES, "%s", w.c_str()); },
         0, nullptr, EXIT_CLUSTER_SETTING_TOO_LONG,
         "^tamrok: the setting write_traj_filename does not fit its field of the cluster "
         "record\n$"},
        {"a dedup seed of five digits", [](const std::string&) { dedup_mseed = 12345; }, 0, nullptr,
         EXIT_CLUSTER_SETTING_TOO_LONG, "^tamrok: the setting dedup_mseed does not fit"},
        {"an RSH of 256 characters", [](const std::string&) {}, 256, nullptr,
         EXIT_CLUSTER_SETTING_TOO_LONG, "^tamrok: RSH is longer than 255 characters\n$"},
        {"a remote command beyond 511 characters",
         [](const std::string&) {
             set_entry(0, std::string(99, 'h').c_str(), "/w",
                       ("/" + std::string(198, 'p')).c_str());
         },
         250, nullptr, EXIT_CLUSTER_SETTING_TOO_LONG,
         "^Client file entry 0: the remote command would be longer than 511 characters\n$"},
        {"a master host name that is not a shell word",
         [](const std::string&) { snprintf(controlling_host_name, HOST_NAME_BYTES, "%s", "m;x"); },
         0, nullptr, EXIT_CLUSTER_SETTING_TOO_LONG,
         "^tamrok: the master's host name \"m;x\" is not safe in the remote command\n$"},
        {"a wait bound that is not a number", [](const std::string&) {}, 0, "soon",
         EXIT_CLUSTER_SETTING_TOO_LONG,
         "^tamrok: TAMROK_CLUSTER_WAIT must be a number of seconds above 0\n$"},
    };
    for (const auto& c : cases) {
        std::string rsh_value(static_cast<size_t>(c.rsh_length), 'r');
        scoped_env rsh("RSH", c.rsh_length == 0 ? nullptr : rsh_value.c_str());
        scoped_env wait("TAMROK_CLUSTER_WAIT", c.wait);
        auto refused = tamrok_test::run_in_child([&] {
            c.prepare(long_word);
            check_cluster_fields();
        });
        EXPECT_TRUE(refused.exited) << c.name;
        EXPECT_EQ(refused.exit_status, c.status) << c.name;
        EXPECT_EQ(refused.out, "") << c.name;
        EXPECT_TRUE(std::regex_search(refused.err, std::regex(c.message)))
            << c.name << ": standard error '" << refused.err << "'";
    }

    // Ten client-file names travel as the flag 1; a host name of 99 characters fits.
    scoped_setting names(mfflag, static_cast<signed char>(10));
    set_entry(0, std::string(99, 'h').c_str(), std::string(99, 'w').c_str(), "/p", "slot.dat");
    EXPECT_EXIT_STDOUT(
        {
            check_cluster_fields();
            exit(0);
        },
        0, "^$");
}

TEST(ClusterBounds, TheEnvironmentSetsThemAndTheDefaultsFitSlowLogins)
{
    struct case_t {
        const char* value;
        double wait;
    } cases[] = {{nullptr, DEFAULT_CLUSTER_WAIT},
                 {"", DEFAULT_CLUSTER_WAIT},
                 {"3", 3},
                 {"0.5", 0.5},
                 {"0", -1},
                 {"-2", -1},
                 {"5s", -1},
                 {"nan", -1}};
    for (const auto& c : cases) {
        scoped_env wait("TAMROK_CLUSTER_WAIT", c.value);
        EXPECT_EQ(cluster_wait_bound(), c.wait) << (c.value == nullptr ? "unset" : c.value);
    }
    scoped_env grace("TAMROK_CLUSTER_GRACE", nullptr);
    EXPECT_EQ(cluster_grace_bound(), DEFAULT_CLUSTER_GRACE);
    EXPECT_GE(DEFAULT_CLUSTER_WAIT, 60) << "a slow login must fit the default";
}

TEST(ClusterShells, TheEnvironmentBoundsTheRemoteShellsAtATimeAndABadValueIsRefused)
{
    struct case_t {
        const char* value;
        int shells;
    } cases[] = {{nullptr, DEFAULT_CLUSTER_SHELLS},
                 {"", DEFAULT_CLUSTER_SHELLS},
                 {"1", 1},
                 {"256", 256},
                 {"257", -1},
                 {"0", -1},
                 {"-3", -1},
                 {"4x", -1},
                 {"2.5", -1}};
    for (const auto& c : cases) {
        scoped_env shells("TAMROK_CLUSTER_SHELLS", c.value);
        EXPECT_EQ(cluster_shell_bound(), c.shells) << (c.value == nullptr ? "unset" : c.value);
    }
    scoped_env shells("TAMROK_CLUSTER_SHELLS", "none");
    EXPECT_EXIT(check_cluster_fields(), testing::ExitedWithCode(EXIT_CLUSTER_SETTING_TOO_LONG),
                "^tamrok: TAMROK_CLUSTER_SHELLS must be a whole number from 1 to 256\n$");
}

}  // namespace
