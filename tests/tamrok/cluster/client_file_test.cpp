// The cluster client file: entries, comments, the optional file name, and every way a file is
// refused, with the exact message and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "cluster/cluster.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

struct client_file {
    tamrok_test::scoped_temp_dir dir;
    std::string path = dir.file("clients");
    explicit client_file(const std::string& text)
    {
        tamrok_test::write_file(path, text);
        snprintf(client_filename, sizeof client_filename, "%s", path.c_str());
    }
    ~client_file() { client_filename[0] = '\0'; }
};

struct client_fixture : testing::Test {
    signed char saved_mfflag = mfflag;
    void SetUp() override
    {
        mfflag = 0;
        memset(child_idents, 0, sizeof child_idents);
    }
    void TearDown() override { mfflag = saved_mfflag; }
};

std::string lines(int n)
{
    std::string text;
    for (int i = 0; i < n; i++)
        text += "host" + std::to_string(i) + " /work /usr/bin/tamrok\n";
    return text;
}

TEST_F(client_fixture, CommentsAndOptionalFileNames)
{
    client_file file("# host workdir program [file]\n"
                     "alpha /w/a /opt/tamrok\n"
                     "beta\t/w/b   /opt/tamrok   /data/beta.file\n"
                     "\n"
                     "gamma /w/c /opt/tamrok\n");
    EXPECT_EQ(get_client_info(), 3);
    EXPECT_EQ(mfflag, 1);
    struct case_t {
        int index;
        const char *host, *workdir, *program, *file;
    } cases[] = {{0, "alpha", "/w/a", "/opt/tamrok", ""},
                 {1, "beta", "/w/b", "/opt/tamrok", "/data/beta.file"},
                 {2, "gamma", "/w/c", "/opt/tamrok", ""}};
    for (const auto& c : cases) {
        const client_entry& e = child_idents[c.index];
        EXPECT_STREQ(e.client_name, c.host) << "entry " << c.index;
        EXPECT_STREQ(e.workdir, c.workdir) << "entry " << c.index;
        EXPECT_STREQ(e.execute_path, c.program) << "entry " << c.index;
        EXPECT_STREQ(e.file_name, c.file) << "entry " << c.index;
    }
}

TEST_F(client_fixture, WordsAfterTheFourthAreIgnored)
{
    EXPECT_EQ(parse_client_line("h /w /p /f extra words\n", 0), 1);
    EXPECT_STREQ(child_idents[0].file_name, "/f");
    EXPECT_EQ(mfflag, 1);
    EXPECT_EQ(parse_client_line("#h /w /p\n", 1), 0);
    EXPECT_EQ(parse_client_line("   \t\n", 1), 0) << "a blank line takes no entry";
}

TEST_F(client_fixture, TwoHundredFiftyFiveEntriesAreAccepted)
{
    client_file file(lines(255));
    EXPECT_EQ(get_client_info(), 255);
    EXPECT_STREQ(child_idents[254].client_name, "host254");
}

TEST_F(client_fixture, TheTwoHundredFiftySixthEntryEndsTheRun)
{
    client_file file(lines(256) + "bad\n");
    EXPECT_EXIT_STDOUT(get_client_info(), 7,
                       "^Too many lines in client file - max of 256 supported\n$");
}

TEST_F(client_fixture, AnEntryOfTwoWordsEndsTheRunNamingIt)
{
    client_file file("a /w /p\nb /w /p\nc /w\n");
    EXPECT_EXIT_STDOUT(get_client_info(), 203,
                       "^Bad Client Identity at entry 2\n"
                       "Client: -> c  Workdir: -> /w  Execute_path: ->  \n$");
}

TEST_F(client_fixture, AMissingFileEndsTheRun)
{
    snprintf(client_filename, sizeof client_filename, "/nonexistent/clients");
    EXPECT_EXIT_STDOUT(get_client_info(), 176, "^Unable to open client file \"/nonexistent/clients\"\n$");
    client_filename[0] = '\0';
}

TEST_F(client_fixture, AHostNameLongerThanItsFieldIsRefusedNotCut)
{
    std::string host(100, 'h');
    std::string line = host + " /w /p\n";
    // A refusal of tamrok's own: on standard error, where the death test looks.
    EXPECT_EXIT(parse_client_line(line.c_str(), 4), testing::ExitedWithCode(211),
                "^Client file entry 4: host name longer than 99 characters\n$");
    std::string fits(99, 'h');
    EXPECT_EQ(parse_client_line((fits + " /w /p\n").c_str(), 4), 1);
    EXPECT_EQ(std::string(child_idents[4].client_name), fits);
}

}  // namespace
