// The command line as a table: what each argument list leaves in the settings, and the
// arguments that end the run before any pass.
#include "ketrel.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace ketrel_test;

namespace {

// The initial values are what a command line with no options must leave, so a row of the table
// states only what its arguments change. dirlen starts at 0 although thedir is ".": the rows
// expect a length only once -d is given.
struct settings_seen {
    int x = 0, lower = 0, upper = 0, range = 0, sz = 1;
    std::string thedir = ".";
    int dirlen = 0;
    std::string mountname;  // empty: none
    int verbose = 0, excel = 0, best = 0, worst = 0;
};

// Takes the arguments by value because argv needs writable characters that stay in place during
// the call. The result holds copies, so it stays valid after args is gone and after the next
// parse.
settings_seen parse(std::vector<std::string> args)
{
    // The settings are globals, so without this one case's values would carry over into the next.
    reset_settings();
    // Option scanning begins at argv[1], so a name must fill slot 0. The insert has to come before
    // any pointer is taken, since it moves the strings.
    args.insert(args.begin(), "ketrel");
    std::vector<char*> argv;
    // By reference: a pointer into a loop copy would dangle after each turn.
    for (auto& a : args)
        argv.push_back(a.data());
    // argv ends in a null pointer as it does for main; the count passed below comes from args and
    // so leaves it out.
    argv.push_back(nullptr);
    opterr = 0;  // unknown letters are meant to be there
    parse_options(static_cast<int>(args.size()), argv.data());
    opterr = 1;
    settings_seen s;
    s.x = x, s.lower = lower, s.upper = upper, s.range = range, s.sz = sz;
    // An absent mount point is a null pointer, which std::string must not be built from.
    s.thedir = thedir, s.dirlen = dirlen, s.mountname = mountname ? mountname : "";
    s.verbose = verbose, s.excel = excel, s.best = best, s.worst = worst;
    return s;
}

// Builds an expected result from the defaults plus one change. The lambdas capture nothing, so
// they convert to this plain function pointer.
settings_seen with(void (*change)(settings_seen&))
{
    settings_seen s;
    change(s);
    return s;
}

}  // namespace

TEST(options, settings_from_the_command_line)
{
    // For the size rows, 2047m is 2047 * 1048576 = 2146435072, which still fits a 32-bit int,
    // while 2048m is 2147483648, one past its maximum.
    struct {
        const char* name;
        std::vector<std::string> args;
        settings_seen want;
    } cases[] = {
        {"force factor", {"-f", "10"}, with([](settings_seen& s) { s.x = 10; })},
        {"negative force factor gives 1", {"-f", "-3"}, with([](settings_seen& s) { s.x = 1; })},
        {"zero force factor stays 0 until the sweep", {"-f", "0"}, settings_seen{}},
        {"leading digits count", {"-f", "12abc"}, with([](settings_seen& s) { s.x = 12; })},
        {"no digits reads 0", {"-f", "abc"}, settings_seen{}},
        {"lower alone", {"-l", "3"}, with([](settings_seen& s) { s.lower = 3, s.range = 1; })},
        {"upper alone", {"-u", "2"}, with([](settings_seen& s) { s.upper = 2, s.range = 1; })},
        {"negative limits give 1", {"-l", "-5", "-u", "-2"}, with([](settings_seen& s) {
             // Both limits are raised to 1 separately, and range is set as for positive limits.
             s.lower = 1, s.upper = 1, s.range = 1;
         })},
        {"size in bytes", {"-s", "10"}, with([](settings_seen& s) { s.sz = 10; })},
        {"size 4k", {"-s", "4k"}, with([](settings_seen& s) { s.sz = 4096; })},
        {"size 3K", {"-s", "3K"}, with([](settings_seen& s) { s.sz = 3072; })},
        {"size 1M", {"-s", "1M"}, with([](settings_seen& s) { s.sz = 1048576; })},
        {"size 2047m", {"-s", "2047m"}, with([](settings_seen& s) { s.sz = 2146435072; })},
        {"size 2048m wraps negative and gives 1", {"-s", "2048m"}, settings_seen{}},
        {"size 0 means empty files", {"-s", "0"}, with([](settings_seen& s) { s.sz = 0; })},
        {"negative size gives 1", {"-s", "-7"}, settings_seen{}},
        {"trailing slash dropped", {"-d", "/tmp/"}, with([](settings_seen& s) {
             // dirlen counts what is left after the slash is dropped: 5 characters become 4.
             s.thedir = "/tmp", s.dirlen = 4;
         })},
        {"only one trailing slash dropped", {"-d", "a//"}, with([](settings_seen& s) {
             s.thedir = "a/", s.dirlen = 2;
         })},
        {"lone slash is kept", {"-d", "/"}, with([](settings_seen& s) {
             // Dropping this slash would leave an empty name instead of the root.
             s.thedir = "/", s.dirlen = 1;
         })},
        {"absolute mount point", {"-U", "/mnt/x y"}, with([](settings_seen& s) {
             s.mountname = "/mnt/x y";
         })},
        {"flags", {"-t", "-e", "-b", "-w"}, with([](settings_seen& s) {
             s.verbose = s.excel = s.best = s.worst = 1;
         })},
        {"grouped flags", {"-tebw", "-f3"}, with([](settings_seen& s) {
             // Letters without a value may share one dash, and -f takes its value from the same
             // argument.
             s.verbose = s.excel = s.best = s.worst = 1, s.x = 3;
         })},
        {"unknown letter ignored", {"-z", "-f", "2"}, with([](settings_seen& s) { s.x = 2; })},
        {"bare number is no option", {"2"}, settings_seen{}},
    };
    for (const auto& c : cases) {
        settings_seen got = parse(c.args);
        EXPECT_EQ(got.x, c.want.x) << c.name;
        EXPECT_EQ(got.lower, c.want.lower) << c.name;
        EXPECT_EQ(got.upper, c.want.upper) << c.name;
        EXPECT_EQ(got.range, c.want.range) << c.name;
        EXPECT_EQ(got.sz, c.want.sz) << c.name;
        EXPECT_EQ(got.thedir, c.want.thedir) << c.name;
        EXPECT_EQ(got.dirlen, c.want.dirlen) << c.name;
        EXPECT_EQ(got.mountname, c.want.mountname) << c.name;
        EXPECT_EQ(got.verbose, c.want.verbose) << c.name;
        EXPECT_EQ(got.excel, c.want.excel) << c.name;
        EXPECT_EQ(got.best, c.want.best) << c.name;
        EXPECT_EQ(got.worst, c.want.worst) << c.name;
    }
}

// The remount runs from "/": a relative mount point named there would be a different one. An
// operand that starts with '-' is a relative name too, so umount and mount never take it for
// one of their options ("umount -a").
TEST(options, relative_mount_point_is_fixed_against_the_directory_it_was_given_in)
{
    // The expected name is a plain join of text, so the operand must come through unchanged after
    // the slash.
    for (const char* operand : {"mnt/point", "-a", "--all"}) {
        settings_seen got = parse({"-U", operand});
        EXPECT_EQ(got.mountname, std::filesystem::current_path().string() + "/" + operand)
            << operand;
    }
}

TEST(options, starting_directory_that_does_not_fit_ends_the_run)
{
    // One byte of the buffer is kept for the terminating null.
    std::string longest(thedir_size - 1, 'd');
    struct {
        const char* name;
        std::string arg;
        int status;
        std::string err;
    } cases[] = {
        {"4095 characters fit", longest, 0, ""},
        {"4096 characters with a trailing slash fit", longest + "/", 0, ""},
        {"4096 characters", longest + "d", status_failed,
         "ketrel: starting directory is longer than 4095 characters\n"},
        {"far too long", std::string(70000, 'x'), status_failed,
         "ketrel: starting directory is longer than 4095 characters\n"},
    };
    for (const auto& c : cases) {
        // An oversized name ends the process inside parse, so each case runs in a child to keep
        // the test program alive.
        child_result r = run_in_child([&] {
            parse({"-d", c.arg});
            // Reached only if parse returns. Both fitting rows must leave the same 4095
            // characters, the second after losing its slash; any other content turns the expected
            // status 0 into 99.
            if (std::string(thedir) != longest)
                _exit(99);
        });
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}
