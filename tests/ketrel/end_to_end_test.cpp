// The real ketrel binary on tiny trees in scratch directories: exact texts, exact exit
// statuses and what is left on disk. Timed figures vary, so rows are checked by shape there.
#include "ketrel.h"
#include "test_support.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ketrel_test;
namespace fs = std::filesystem;

namespace {

const std::string banner = "\n"
                           "     --------------------------------------\n"
                           "     |              Ketrel                | \n"
                           "     |         $Revision: 1.53 $          | \n"
                           "     |                                    | \n"
                           "     |                by                  |\n"
                           "     |                                    | \n"
                           "     |       the fsbench developers       |\n"
                           "     --------------------------------------\n"
                           "\n";

// help is built from banner while the program starts, so banner must stay above it: constants of
// one file are initialised in the order they are written. The same text answers both -h and a run
// without arguments.
const std::string help =
    banner +
    "     ketrel [-f X ]|[-l # -u #] [-s Y] [-e] [-b] [-w] [-d <dir>] [-t] [-v] [-h]\n"
    "\n"
    "     -f #      Force factor. X^3 files will be created and removed.\n"
    "     -l #      Lower limit on the value of the Force factor.\n"
    "     -u #      Upper limit on the value of the Force factor.\n"
    "     -s #      Optional. Sets filesize for the create/write. May use suffix 'K' or 'M'.\n"
    "     -e        Excel importable format.\n"
    "     -b        Output best case results.\n"
    "     -w        Output worst case results.\n"
    "     -d <dir>  Specify starting directory.\n"
    "     -U <dir>  Mount point to remount between tests.\n"
    "     -t        Verbose output option.\n"
    "     -v        Version information.\n"
    "     -h        Help text.\n"
    "\n"
    "     The structure of the file tree is:\n"
    "     X number of Level 1 directories, with X number of\n"
    "     level 2 directories, with X number of files in each\n"
    "     of the level 2 directories.\n"
    "\n"
    "     Example:  ketrel 2\n"
    "\n"
    "             dir_1                        dir_2\n"
    "            /     \\                      /     \\ \n"
    "      sdir_1       sdir_2          sdir_1       sdir_2\n"
    "      /     \\     /     \\          /     \\      /     \\ \n"
    "   file_1 file_2 file_1 file_2   file_1 file_2 file_1 file_2\n"
    "\n"
    "   Each file will be created, and then Y bytes is written to the file.\n"
    "\n";

std::string left_by_earlier_run(const std::string& level1)
{
    return "ketrel: cannot create directory '" + real_path(level1) +
           "': File exists (a tree left by an earlier run: remove it to run again)\n";
}

// Each test gets its own fixture object and with it a new scratch directory. The braces given to
// run_ketrel hold the directory to run in, extra environment entries and a function that the child
// runs before the program starts; run leaves the last two empty.
class e2e_test : public testing::Test {
  protected:
    child_result run(const std::vector<std::string>& args)
    {
        return run_ketrel(args, {dir_.path(), {}, {}});
    }
    scratch_dir dir_;
};

}  // namespace

TEST_F(e2e_test, help_version_and_no_arguments)
{
    // No arguments print the same help as -h but end with status_no_arguments in place of
    // status_ok. -v ends the run at once: the -f after it makes no tree.
    struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {{"no arguments", {}, status_no_arguments, help},
                 {"-h", {"-h"}, status_ok, help},
                 {"-v", {"-v"}, status_ok, banner},
                 {"-v before other options", {"-v", "-f", "2"}, status_ok, banner}};
    for (const auto& c : cases) {
        child_result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_TRUE(tree_of(dir_.path()).empty()) << c.name;
    }
}

TEST_F(e2e_test, rows_per_iteration_and_no_tree_left)
{
    // The texts of nan and inf are taken from the platform, as the sign printed for the nan of 0 /
    // 0 can differ between machines.
    std::string nan = platform_nan("%7.0f"), inf = platform_inf("%7.0f");
    std::string nan_cells, zero_cells, inf_cells;
    // Thirteen cells, one for each kind of operation timed, each seven wide and followed by a
    // blank.
    for (int k = 0; k < 13; k++)
        nan_cells += nan + " ", zero_cells += "      0 ", inf_cells += inf + " ";
    // The rows for factor 0 are known exactly, as there is nothing to time: the averages are nan,
    // the best 0 and the worst inf. They are still matched as regexes, so a backslash goes before
    // each sign or dot in the nan row. A sweep starts at 0 when -u stands alone, while -f takes 0
    // and -3 as 1, and -l 3 alone gives the header with no rows.
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string first;              // exact text before the rows
        std::vector<std::string> rows;  // one regex per row line
    } cases[] = {
        {"one factor, A row", {"-f", "2"}, working_line(".", 1) + header, {row_pattern('A', 2)}},
        {"best and worst rows",
         {"-f", "1", "-b", "-w"},
         working_line(".", 1) + header,
         {row_pattern('A', 1), row_pattern('B', 1), row_pattern('W', 1)}},
        {"-f 0 runs X = 1", {"-f", "0"}, working_line(".", 1) + header, {row_pattern('A', 1)}},
        {"-f -3 runs X = 1", {"-f", "-3"}, working_line(".", 1) + header, {row_pattern('A', 1)}},
        {"a bare number is ignored", {"2"}, working_line(".", 1) + header, {row_pattern('A', 1)}},
        {"-e drops only the working-in line", {"-e", "-f", "1"}, header, {row_pattern('A', 1)}},
        {"-s 4k", {"-s", "4k", "-f", "1"}, working_line(".", 4096) + header, {row_pattern('A', 1)}},
        {"-l 3 alone runs nothing", {"-l", "3"}, working_line(".", 1) + header, {}},
        {"-u 2 alone sweeps 0 to 2",
         {"-u", "2", "-b", "-w"},
         working_line(".", 1) + header,
         {std::regex_replace("A    0 " + nan_cells + "         0 ", std::regex("[-+.]"), "\\$&"),
          "B    0 " + zero_cells + "         0 ", "W    0 " + inf_cells + "         0 ",
          row_pattern('A', 1), row_pattern('B', 1), row_pattern('W', 1), row_pattern('A', 2),
          row_pattern('B', 2), row_pattern('W', 2)}},
        {"sweep 1 to 3",
         {"-e", "-l", "1", "-u", "3"},
         header,
         {row_pattern('A', 1), row_pattern('A', 2), row_pattern('A', 3)}},
    };
    for (const auto& c : cases) {
        child_result r = run(c.args);
        EXPECT_EQ(r.status, status_ok) << c.name << "\n" << r.out;
        // An ASSERT, because the substr below throws when the output is shorter than the text
        // expected first.
        ASSERT_EQ(r.out.substr(0, c.first.size()), c.first) << c.name;
        std::vector<std::string> lines = split_lines(r.out.substr(c.first.size()));
        ASSERT_EQ(lines.size(), c.rows.size()) << c.name << "\n" << r.out;
        for (size_t n = 0; n < lines.size(); n++)
            EXPECT_TRUE(std::regex_match(lines[n], std::regex(c.rows[n])))
                << c.name << ": " << lines[n];
        EXPECT_EQ(r.out.back(), '\n') << c.name;
        // The cases share one scratch directory, so a tree left here would also make the next run
        // fail at its first mkdir.
        EXPECT_TRUE(tree_of(dir_.path()).empty()) << c.name;
    }
}

TEST_F(e2e_test, detailed_blocks_replace_header_and_rows)
{
    child_result r = run({"-t", "-b", "-w", "-f", "1"});
    EXPECT_EQ(r.status, status_ok);
    ASSERT_EQ(r.out.substr(0, working_line(".", 1).size()), working_line(".", 1));
    std::vector<std::string> lines = split_lines(r.out.substr(working_line(".", 1).size()));
    // The order is that of the printed blocks, and the first three must stay the directory kinds:
    // k < 3 chooses between the Dirs and Files counts.
    const char* kinds[] = {"mkdir", "chdir", "rmdir",  "create", "write",   "close", "stat",
                           "open",  "read",  "access", "chmod",  "readdir", "delete"};
    ASSERT_EQ(lines.size(), 13u * 5) << r.out;
    const std::string rate = " *[0-9]+\\.[0-9]{2} \\( *[0-9]+\\.[0-9]{9} seconds/op\\)";
    for (int k = 0; k < 13; k++) {
        std::string kind = kinds[k];
        bool dir_kind = k < 3;
        char title[16];
        snprintf(title, sizeof title, "%-9s", (kind + ":").c_str());
        std::string count =
            std::string(title) + (dir_kind ? "Dirs =         3 " : "Files =         1 ");
        EXPECT_TRUE(std::regex_match(lines[k * 5],
                                     std::regex(count + "Total Time = +[0-9]+\\.[0-9]{9} seconds")))
            << lines[k * 5];
        const char* which[] = {"Avg", "Best", "Worst"};
        for (int w = 0; w < 3; w++) {
            char label[40];
            // The label is compared as plain text because the brackets of "(s)/sec" would form a
            // group in a regex; the rate after it, which varies, goes through one.
            snprintf(label, sizeof label,
                     "         %-21s= ", (std::string(which[w]) + " " + kind + "(s)/sec").c_str());
            std::string line = lines[k * 5 + 1 + w];
            EXPECT_EQ(line.substr(0, strlen(label)), label) << line;
            EXPECT_TRUE(std::regex_match(line.substr(strlen(label)), std::regex(rate))) << line;
        }
        EXPECT_EQ(lines[k * 5 + 4], "") << kind;
    }
}

TEST_F(e2e_test, starting_directory_option)
{
    fs::create_directory(dir_ / "start");
    // This run must leave nothing in start, or the second would fail on the leftover. The slash at
    // the end of the option's directory is not shown in the working-in line.
    child_result r = run({"-d", dir_ / "start/", "-f", "1", "-e"});
    EXPECT_EQ(r.status, status_ok) << r.out;
    r = run({"-d", dir_ / "start/", "-f", "2"});
    EXPECT_EQ(r.status, status_ok) << r.out;
    EXPECT_EQ(r.out.substr(0, working_line(dir_ / "start", 1).size()),
              working_line(dir_ / "start", 1));
    EXPECT_EQ(tree_of(dir_.path()), std::vector<std::string>{"start"});
}

// A starting directory that cannot be entered used to let the run go on in the current
// directory while the working-in line named the other one.
TEST_F(e2e_test, missing_starting_directory_is_not_replaced_by_the_current_one)
{
    child_result r = run({"-d", dir_ / "absent", "-f", "1"});
    EXPECT_EQ(r.status, status_failed);
    // The working-in line and the header are printed before the directory is entered, so they are
    // there although nothing was measured.
    EXPECT_EQ(r.out, working_line(dir_ / "absent", 1) + header);
    EXPECT_EQ(r.err, "ketrel: cannot change to starting directory '" + (dir_ / "absent") +
                         "': No such file or directory\n");
    EXPECT_TRUE(tree_of(dir_.path()).empty());
}

TEST_F(e2e_test, too_long_starting_directory_ends_with_status_1)
{
    // 5000 characters exceed the limit of 4095, and this is found before anything is printed: the
    // output is empty, unlike for a directory that does not exist.
    child_result r = run({"-d", std::string(5000, 'a'), "-f", "1"});
    EXPECT_EQ(r.status, status_failed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ketrel: starting directory is longer than 4095 characters\n");
}

// A leftover used to fail with a bare "Mkdir failed" that left the user guessing; it is named
// now, and never removed, as this run did not make it.
TEST_F(e2e_test, leftover_tree_makes_the_first_mkdir_fail_and_is_named)
{
    fs::create_directory(dir_ / "ketrel_L1_0");
    child_result r = run({"-f", "2", "-b"});
    EXPECT_EQ(r.status, status_failed);
    // The short text stays on the standard output, after the header, while the path and the cause
    // go to the error output.
    EXPECT_EQ(r.out, working_line(".", 1) + header + "Mkdir failed\n");
    EXPECT_EQ(r.err, left_by_earlier_run(dir_ / "ketrel_L1_0"));
    EXPECT_EQ(tree_of(dir_.path()), std::vector<std::string>{"ketrel_L1_0"});
}

TEST_F(e2e_test, verbose_run_prints_blocks_of_finished_passes_before_the_failure)
{
    fs::create_directory(dir_ / "ketrel_L1_1");
    // With -t there is no header and -e drops the working-in line, so "Mkdir failed" is all the
    // output.
    child_result r = run({"-t", "-e", "-f", "2"});
    EXPECT_EQ(r.status, status_failed);
    // dir_create fails on its second level-1 directory, so no block is printed at all; the first
    // level-1 directory is this run's and goes, the leftover stays.
    EXPECT_EQ(r.out, "Mkdir failed\n");
    EXPECT_EQ(r.err, left_by_earlier_run(dir_ / "ketrel_L1_1"));
    EXPECT_EQ(tree_of(dir_.path()), std::vector<std::string>{"ketrel_L1_1"});
}

TEST_F(e2e_test, unwritable_starting_directory_fails_at_mkdir)
{
    fs::create_directory(dir_ / "ro");
    // Mode 0555 lets the directory be entered but not written. The scratch directory above it is
    // opened to 0755 so that a user who does not own it can pass through to ro.
    chmod((dir_ / "ro").c_str(), 0555);
    chmod(dir_.path().c_str(), 0755);
    bool as_root = geteuid() == 0;  // root writes anywhere: run as nobody then
    child_result r =
        run_ketrel({"-f", "1"}, {dir_ / "ro", {}, [as_root] {
                                     // This runs in the child, so the test itself keeps its
                                     // rights. The group goes first, as setgid is no longer
                                     // allowed once setuid has given up root. A failure leaves
                                     // with 123, which the ASSERT below tells apart from a status
                                     // of the program.
                                     if (as_root && (setgid(65534) != 0 || setuid(65534) != 0))
                                         _exit(123);
                                 }});
    ASSERT_NE(r.status, 123) << "cannot drop to uid 65534";
    EXPECT_EQ(r.status, status_failed) << r.out << r.err;
    EXPECT_EQ(r.out, working_line(".", 1) + header + "Mkdir failed\n");
    EXPECT_EQ(r.err, "ketrel: cannot create directory '" + real_path(dir_ / "ro/ketrel_L1_0") +
                         "': Permission denied\n");
    EXPECT_TRUE(tree_of(dir_ / "ro").empty());
}

TEST_F(e2e_test, file_buffer_that_cannot_be_allocated_ends_with_status_1)
{
#ifdef KETREL_SANITIZED
    GTEST_SKIP()
        << "an address-space limit cannot provoke a failed allocation under the sanitizers";
#else
    // -s 1024m asks for 1024 x 1024 x 1024 = 1073741824 bytes, while the limit on the address
    // space is 256 << 20 = 268435456, so the allocation must fail. The limit is set in the child
    // and does not reach the test. The buffer comes before any output or tree.
    child_result r =
        run_ketrel({"-s", "1024m", "-f", "1"}, {dir_.path(), {}, [] {
                                                    rlimit limit{256u << 20, 256u << 20};
                                                    setrlimit(RLIMIT_AS, &limit);
                                                }});
    EXPECT_EQ(r.status, status_failed);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ketrel: cannot allocate a file buffer of 1073741824 bytes\n");
    EXPECT_TRUE(tree_of(dir_.path()).empty());
#endif
}

// Fake umount and mount on PATH log their arguments and where they ran; the real ones are
// exercised by remount_real_fs.sh.
TEST_F(e2e_test, remount_runs_both_commands_before_every_pass_with_the_mount_point_as_one_argument)
{
    fs::create_directory(dir_ / "bin");
    // A blank and a semicolon in the name would split it if a shell read the path as part of a
    // command line. The fakes log $#, so a 1 shows that it came as one argument.
    fs::create_directory(dir_ / "mnt; x");
    // The file fail holds a count. With 2, the first unmount writes 1 and fails, the second writes
    // 0 and fails, and the third writes -1 and goes on to the log line; below zero it keeps
    // succeeding. mount does not look at the count.
    std::string fake = "#!/bin/sh\n"
                       "if [ \"$(basename \"$0\")\" = umount ] && [ -s \"$FAKE_DIR/fail\" ]; then\n"
                       "  n=$(cat \"$FAKE_DIR/fail\"); echo $((n - 1)) > \"$FAKE_DIR/fail\"\n"
                       "  [ \"$n\" -gt 0 ] && { echo \"$(basename \"$0\") failed\" >> "
                       "\"$FAKE_DIR/log\"; exit 32; }\n"
                       "fi\n"
                       "echo \"$(basename \"$0\") $# $1 in $(pwd)\" >> \"$FAKE_DIR/log\"\n";
    for (const char* name : {"umount", "mount"}) {
        write_file(dir_ / ("bin/" + std::string(name)), fake);
        chmod((dir_ / ("bin/" + std::string(name))).c_str(), 0755);
    }
    std::string mp = dir_ / "mnt; x";
    // The fakes must come first on PATH; the old entries stay behind them because the script
    // itself needs basename and cat.
    std::string path = "PATH=" + (dir_ / "bin") + ":" + getenv("PATH");
    struct {
        const char* name;
        const char* failures;  // unmount failures before the first success
        int failed_lines;
    } cases[] = {{"every unmount succeeds", "0", 0}, {"first unmount fails twice", "2", 2}};
    for (const auto& c : cases) {
        write_file(dir_ / "fail", c.failures);
        write_file(dir_ / "log", "");
        child_result r = run_ketrel({"-e", "-f", "1", "-U", mp, "-d", mp},
                                    {dir_.path(), {path, "FAKE_DIR=" + dir_.path()}, {}});
        EXPECT_EQ(r.status, status_ok) << c.name << r.out << r.err;
        // A failed unmount is tried again and does not end the run, so its lines come before the
        // first success. Then each of the ten passes has one unmount and one mount. Both run in /,
        // because a process whose working directory lies inside the mount point keeps it busy, and
        // -d places the run in there.
        std::vector<std::string> want(c.failed_lines, "umount failed");
        for (int pass = 0; pass < 10; pass++) {
            want.push_back("umount 1 " + mp + " in /");
            want.push_back("mount 1 " + mp + " in /");
        }
        EXPECT_EQ(split_lines(read_file(dir_ / "log")), want) << c.name;
        std::vector<std::string> out = split_lines(r.out);
        ASSERT_EQ(out.size(), 2u) << c.name << r.out;
        EXPECT_TRUE(std::regex_match(out[1], std::regex(row_pattern('A', 1)))) << c.name << out[1];
        EXPECT_TRUE(tree_of(mp).empty()) << c.name;
    }
}

// A mount that failed used to be ignored, and the run went on measuring the directory under the
// empty mount point.
TEST_F(e2e_test, mount_point_not_mounted_again_stops_the_run)
{
    fs::create_directory(dir_ / "bin");
    fs::create_directory(dir_ / "mnt");
    write_file(dir_ / "bin/umount", "#!/bin/sh\necho umount >> \"$FAKE_DIR/log\"\n");
    write_file(
        dir_ / "bin/mount",
        "#!/bin/sh\necho mount >> \"$FAKE_DIR/log\"\necho 'mount: no medium' >&2\nexit 32\n");
    chmod((dir_ / "bin/umount").c_str(), 0755);
    chmod((dir_ / "bin/mount").c_str(), 0755);
    std::string mp = dir_ / "mnt";
    std::string path = "PATH=" + (dir_ / "bin") + ":" + getenv("PATH");
    child_result r = run_ketrel({"-e", "-f", "1", "-U", mp, "-d", mp},
                                {dir_.path(), {path, "FAKE_DIR=" + dir_.path()}, {}});
    EXPECT_EQ(r.status, status_not_remounted);
    EXPECT_EQ(r.out, header);
    EXPECT_EQ(r.err, "mount: no medium\nketrel: cannot mount '" + mp + "' again: the run stops\n");
    // One unmount and one mount: unlike a failed unmount, a failed mount is not tried again, and
    // no further pass starts.
    EXPECT_EQ(read_file(dir_ / "log"), "umount\nmount\n");
    EXPECT_TRUE(tree_of(mp).empty());
}

// "--reslts x" went on to getopt, which read its letters as -r, -e, -s lts...: a run with other
// settings than typed. A word that is none of the long options is refused before anything runs.
TEST_F(e2e_test, unknown_long_option_is_refused_before_anything_runs)
{
    auto refusal = [](const std::string& given, const std::string& meant) {
        return "ketrel: unknown option '" + given + "'; did you mean '" + meant +
               "'? (ketrel --help lists the long options)\n";
    };
    // A near miss or the start of a name gets the option it resembles, while --force, which
    // resembles none, is answered with --help. The place does not matter: a valid -f 1 before the
    // bad word starts no run.
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"a letter missing",
         {"--reslts", "meta.json", "-f", "1"},
         refusal("--reslts", "--results")},
        {"with its operand joined",
         {"-f", "1", "--result=meta.json"},
         refusal("--result", "--results")},
        {"the start of one", {"-f", "1", "--prog"}, refusal("--prog", "--progress")},
        {"nothing like ours", {"--force", "2"}, refusal("--force", "--help")},
    };
    for (const auto& c : cases) {
        child_result r = run(c.args);
        EXPECT_EQ(r.status, status_unknown_option) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_TRUE(tree_of(dir_.path()).empty()) << c.name;
    }
    // An option letter's operand is the letter's, whatever it looks like.
    fs::create_directory(dir_ / "--odd");
    child_result r = run({"-e", "-f", "1", "-d", "--odd"});
    EXPECT_EQ(r.status, status_ok) << r.out << r.err;
    EXPECT_TRUE(tree_of(dir_ / "--odd").empty());
}

TEST_F(e2e_test, options_of_a_run_across_hosts_are_refused_where_they_cannot_hold)
{
    // The line names the host, the directory to work in there and the program. The directory w is
    // not made here, so its absence after each case shows that the refused run did not get as far
    // as preparing it.
    write_file(dir_.path() + "/clients", "localhost " + dir_.path() + "/w /usr/bin/ketrel\n");
    // The third case has both a clients file and a results file, so its refusal comes from
    // --interval and --clients standing together and not from something left out.
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"--layout without --clients",
         {"--layout", "shared", "-f", "1"},
         "ketrel: --layout and --shift are for a run across hosts (--clients)\n"},
        {"--shift without --clients",
         {"--shift", "1", "-f", "1"},
         "ketrel: --layout and --shift are for a run across hosts (--clients)\n"},
        {"--interval across hosts",
         {"--clients", "clients", "--interval", "1s", "--results", "r.json", "-f", "1"},
         "ketrel: --interval does not run across hosts (--clients): the workers' intervals do "
         "not travel to the driver\n"},
    };
    for (const auto& c : cases) {
        child_result r = run(c.args);
        EXPECT_EQ(r.status, status_failed) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "w")) << c.name;
    }
}
