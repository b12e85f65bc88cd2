// The launcher's pieces that both programs start their remote copies with.
#include "harness/launcher.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

// The table marks the accepted characters from both sides: a word of letters, digits and marks
// such as @ : + = , % passes, while one blank, quote, backslash, glob or expansion character
// anywhere refuses it. The empty word passes too, so a true answer does not tell a caller that
// there is a word.
TEST(ShellSafeWord, OnlyLettersDigitsAndAFewMarks)
{
    struct case_t {
        const char* word;
        bool safe;
    } cases[] = {
        {"node-1.example.com", true},
        {"/opt/tamrok_3/bin/tamrok", true},
        {"user@host:22", true},
        {"a+b=c,d%e", true},
        {"", true},
        {"a;b", false},
        {"$(reboot)", false},
        {"it's", false},
        {"a b", false},
        {"back`tick`", false},
        {"x|y", false},
        {"~root", false},
        {"*", false},
        {"dir\\name", false},
        {"new\nline", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_safe_word(c.word), c.safe) << "'" << c.word << "'";
}

TEST(ClientFileWords, UpToFourWordsBetweenAnyBlanks)
{
    struct case_t {
        const char* line;
        int words;
        const char* last;  // the last word taken
    } cases[] = {
        {"node1 /w /opt/ketrel\n", 3, "/opt/ketrel"},
        {"\tnode1\v/w\f/p\r\n", 3, "/p"},
        {"n /w /p file extra words\n", 4, "file"},
        {"# node1 /w /p\n", 0, nullptr},
        {"   \n", 0, nullptr},
        {"lonely", 1, "lonely"},
    };
    for (const auto& c : cases) {
        // The words come back as starts and lengths inside the line, not as terminated strings.
        // From "n /w /p file extra words" four are taken, ending with "file", and the rest is left
        // alone.
        const char* start[CLIENT_FILE_WORDS] = {};
        size_t length[CLIENT_FILE_WORDS] = {};
        int words = client_file_words(c.line, start, length);
        ASSERT_EQ(words, c.words) << c.line;
        // With no words, the index words - 1 would be -1 and c.last is null, which cannot be
        // compared with a string.
        if (words > 0) {
            EXPECT_EQ(std::string(start[words - 1], length[words - 1]), c.last) << c.line;
        }
    }
}

TEST(EnvironmentBounds, AValueOutsideTheRangeIsMinusOneAndUnsetIsTheFallback)
{
    struct case_t {
        const char* value;  // nullptr: unset
        double seconds;
        int count;
    } cases[] = {
        {nullptr, 7, 3}, {"", 7, 3},     {"2.5", 2.5, -1}, {"12", 12, 12},
        {"0", -1, -1},   {"-1", -1, -1}, {"5x", -1, -1},   {"300", 300, -1},
    };
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            unsetenv("LAUNCHER_TEST_BOUND");
        } else {
            setenv("LAUNCHER_TEST_BOUND", c.value, 1);
        }
        // Both readers get the same text, so a value can suit one and not the other: "2.5" is 2.5
        // seconds but -1 as a count, and "300" is a good time but lies above the count's limit of
        // 256.
        EXPECT_EQ(seconds_from_environment("LAUNCHER_TEST_BOUND", 7), c.seconds)
            << (c.value ? c.value : "unset");
        EXPECT_EQ(count_from_environment("LAUNCHER_TEST_BOUND", 3, 256), c.count)
            << (c.value ? c.value : "unset");
    }
    unsetenv("LAUNCHER_TEST_BOUND");
}

TEST(RemoteShells, EachIsCountedWhileItRunsAndLeavesItsStatus)
{
    sigset_t none;
    sigemptyset(&none);
    remote_shell exits{}, killed{}, stopped{};
    ASSERT_TRUE(start_remote_shell(exits, "exit 3", none));
    ASSERT_TRUE(start_remote_shell(killed, "kill -KILL $$", none));
    ASSERT_TRUE(start_remote_shell(stopped, "sleep 30", none));
    EXPECT_EQ(remote_shells_running, 3);
    // The reaping does not wait: it returns false while the shell runs, so the test polls. The
    // time passed with the successful call is what ended keeps, here 1.5.
    while (!reap_remote_shell(exits, 1.5)) {
    }
    while (!reap_remote_shell(killed, 2.5)) {
    }
    EXPECT_EQ(exits.status, 3);
    EXPECT_EQ(exits.ended, 1.5);
    // The shell kills itself with SIGKILL, so it has no exit code and its status is -1.
    EXPECT_EQ(killed.status, -1);
    EXPECT_EQ(exits.runs, 1);
    EXPECT_FALSE(reap_remote_shell(stopped, 3));
    // A stopped shell still ends: a SIGTERM alone would stay pending while it is stopped.
    kill(stopped.pid, SIGSTOP);
    stop_remote_shell(stopped, SIGTERM);
    EXPECT_EQ(stopped.pid, 0);
    EXPECT_EQ(remote_shells_running, 0);
}
