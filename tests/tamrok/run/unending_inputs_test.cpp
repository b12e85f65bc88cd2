// Input files that never end or say nothing: a device or a FIFO given as telemetry or client
// file was read for ever (or waited on) while the options were read; a telemetry file without
// one usable operation ran a test of 0 KB/s with status 0; a delay of 2^31 - 1 ms busy-waited
// 24 days. Each is refused naming the file or its first bad line, with the file's status.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run/exit_status.h"
#include "run/settings.h"
#include "single/single.h"
#include "support/test_support.h"

namespace {

using tamrok_test::run_result;
using tamrok_test::scoped_temp_dir;

// Hands tamrok telemetry and client files it has to turn down, and one telemetry file it has to
// accept. The first test is a table of command lines, each with its exit status and the exact text
// on both output streams; one loop runs them in a shared directory and checks that no run added or
// removed a file there. The second test calls the telemetry functions directly, in a child process
// because they work on the program's globals.
TEST(UnendingInputs, DevicesFifosAndEmptyTracesAreRefusedNamingThem)
{
    scoped_temp_dir dir;
    std::string fifo = dir.file("fifo");
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would never
    // return.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Returns the full path, which the rows need twice: as the option's argument and inside the
    // expected message.
    auto trace = [&](const char* name, const char* content) {
        std::string path = dir.file(name);
        tamrok_test::write_file(path, content);
        return path;
    };
    std::string comments = trace("comments", "# offset size\n# nothing else\n");
    std::string empty = trace("empty", "");
    std::string junk = trace("junk", "# fields that do not parse\nabc def\n");
    std::string zero = trace("zero", "# a size of 0\n\n0 0\n");
    std::string read_junk = trace("read-junk", "#\n\nx y 3\n");
    std::string long_delay = trace("long-delay", "0 4096 2147483647\n");
    // One above the largest accepted delay, 60000, which the next test reads back.
    std::string past_bound = trace("past-bound", "0 4096 60001\n");
    // The status depends on the side. With -X an unusable file, an empty trace and a bad line all
    // end with EXIT_TELEMETRY_OPEN; with -Y only the file that is not regular does, the other two
    // give EXIT_TELEMETRY_ENTRY. A bad line is reported on standard output, the other refusals on
    // standard error.
    struct case_t {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err = "";  // the lines of tamrok's own
    } cases[] = {
        {"-X /dev/zero", {"-X", "/dev/zero"}, EXIT_TELEMETRY_OPEN, "",
         "Unable to use write telemetry file \"/dev/zero\": not a regular file\n"},
        {"-Y /dev/zero", {"-Y", "/dev/zero"}, EXIT_TELEMETRY_OPEN, "",
         "Unable to use read telemetry file \"/dev/zero\": not a regular file\n"},
        {"-X FIFO without a writer", {"-X", fifo}, EXIT_TELEMETRY_OPEN, "",
         "Unable to use write telemetry file \"" + fifo + "\": not a regular file\n"},
        {"-Y FIFO without a writer", {"-Y", fifo}, EXIT_TELEMETRY_OPEN, "",
         "Unable to use read telemetry file \"" + fifo + "\": not a regular file\n"},
        {"-+m /dev/zero", {"-+m", "/dev/zero"}, EXIT_NO_CLIENT_FILE, "",
         "Unable to use client file \"/dev/zero\": not a regular file\n"},
        {"-+m FIFO without a writer", {"-+m", fifo}, EXIT_NO_CLIENT_FILE, "",
         "Unable to use client file \"" + fifo + "\": not a regular file\n"},
        {"only comments", {"-X", comments}, EXIT_TELEMETRY_OPEN, "",
         "\tNo operation in write telemetry file \"" + comments + "\"\n"},
        {"empty, read side", {"-Y", empty}, EXIT_TELEMETRY_ENTRY, "",
         "\tNo operation in read telemetry file \"" + empty + "\"\n"},
        {"fields that do not parse", {"-X", junk}, EXIT_TELEMETRY_OPEN,
         "\n\tInvalid write telemetry file entry. Line 2\n"},
        {"a size of 0", {"-X", zero}, EXIT_TELEMETRY_OPEN, "\n\tInvalid write telemetry file entry. Line 3\n"},
        {"fields that do not parse, read side", {"-Y", read_junk}, EXIT_TELEMETRY_ENTRY,
         "\n\tInvalid read telemetry file. Line 3\n"},
        {"a delay of 24 days", {"-X", long_delay}, EXIT_TELEMETRY_OPEN,
         "\n\tInvalid write telemetry file entry. Line 1\n"},
        {"a delay just past the bound, read side", {"-Y", past_bound}, EXIT_TELEMETRY_ENTRY,
         "\n\tInvalid read telemetry file. Line 1\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Asks for a write test on a file in the watched directory, so a run that got past its
        // options and kept that file would show up in the entries.
        for (const char* more : {"-i", "0", "-f"})
            args.push_back(more);
        args.push_back(dir.file("file"));
        std::vector<std::string> before = dir.entries();
        run_result outcome = tamrok_test::run_tamrok(dir.path(), args, 30);
        ASSERT_FALSE(outcome.timed_out) << c.name;
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, c.status) << c.name;
        EXPECT_EQ(outcome.out, c.out) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
        EXPECT_EQ(dir.entries(), before) << c.name;
    }
}

TEST(UnendingInputs, DelayAtItsBoundIsKept)
{
    scoped_temp_dir dir;
    std::string path = dir.file("trace");
    tamrok_test::write_file(path, "0 4096 60000\n# a usable operation after a bad one is enough\n0 0\n");
    run_result outcome = tamrok_test::run_in_child([&] {
        snprintf(write_traj_filename, sizeof write_traj_filename, "%s", path.c_str());
        w_traj_flag = 1;
        // Called in a statement of its own: C++ leaves the order of evaluating arguments open, so
        // inside the printf w_traj_ops could be read before the file is counted.
        long long bytes = w_traj_size();
        printf("%lld %lld", bytes, w_traj_ops);
        FILE* stream = open_w_traj();
        long long size = 0;
        float delay = 0;
        long long offset = get_traj(stream, &size, &delay, 1);
        printf(" %lld %lld %g", offset, size, delay);
    });
    EXPECT_EQ(outcome.exit_status, 0);
    // The entry "0 0" adds no bytes but counts as an operation, hence 4096 bytes and 2 operations.
    // The first entry then comes back as offset 0, size 4096 and a delay of 60, its 60000 ms in
    // seconds.
    EXPECT_EQ(outcome.out, "4096 2 0 4096 60");
}

}  // namespace
