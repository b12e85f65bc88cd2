// A symbolic link planted in the working directory under each name tamrok chooses itself (the
// test file, the worker files, the -Q logs, the -+T logs), pointing at a victim file: the run
// used to follow it and truncate or overwrite the victim. Now the open refuses the name with a
// line saying so, the run ends with that file's open status, and the victim stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "run/exit_status.h"
#include "support/test_support.h"

namespace {

using tamrok_test::run_result;
using tamrok_test::scoped_temp_dir;

const char victim_text[] = "nobody may change this\n";

TEST(PlantedLinks, EverySelfChosenNameIsRefusedAndTheVictimStaysUnchanged)
{
    const std::vector<std::string> single = {"-s", "64", "-r", "4"};
    const std::vector<std::string> workers = {"-t", "2", "-s", "64", "-r", "4"};
    struct case_t {
        const char* planted;
        std::vector<std::string> run;  // besides single or workers
        bool throughput;
        int status;
        const char* message;  // what the failing open says on standard output
    } cases[] = {
        {"tamrok.tmp", {"-i", "0"}, false, EXIT_WRITE_OPEN,
         "\nCan not open temp file: tamrok.tmp\nopen: Too many levels of symbolic links\n"},
        {"tamrok.tmp", {"-i", "1"}, false, EXIT_READ_OPEN, nullptr},
        {"tamrok.tmp", {"-i", "4"}, false, EXIT_REWRITE_RECORD_OPEN,
         "\nCan not open temporary file tamrok.tmp for write.\nopen: Too many levels of symbolic links\n"},
        {"tamrok.tmp", {"-i", "6"}, false, EXIT_FWRITE_OPEN, nullptr},
        {"wol.dat", {"-Q", "-i", "0"}, false, EXIT_WOL_OPEN, "Unable to open wol.dat"},
        {"rwol.dat", {"-Q", "-i", "0"}, false, EXIT_RWOL_OPEN, "Unable to open rwol.dat"},
        {"rol.dat", {"-Q", "-i", "0", "-i", "1"}, false, EXIT_ROL_OPEN, "Unable to open rol.dat"},
        {"rrol.dat", {"-Q", "-i", "0", "-i", "1"}, false, EXIT_RROL_OPEN, "Unable to open rrol.dat"},
        // A worker that cannot open its file or log ends, and the driver ends the run with its status.
        {"tamrok.DUMMY.0", {"-i", "0"}, true, EXIT_WORKER_WRITE_OPEN,
         "\nCan not open temp file: tamrok.DUMMY.0\nopen: Too many levels of symbolic links\n"},
        {"tamrok.DUMMY.1", {"-i", "0"}, true, EXIT_WORKER_WRITE_OPEN,
         "\nCan not open temp file: tamrok.DUMMY.1\nopen: Too many levels of symbolic links\n"},
        {"Child_1_wol.dat", {"-Q", "-i", "0"}, true, EXIT_WORKER_LOG_OPEN, "Unable to open Child_1_wol.dat\n"},
        {"Child_0_rol.dat", {"-Q", "-i", "0", "-i", "1"}, true, EXIT_WORKER_LOG_OPEN,
         "Unable to open Child_0_rol.dat\n"},
        {"Child_1.log", {"-+T", "-i", "0"}, true, EXIT_WORKER_LOG_OPEN, "Unable to open Child_1.log\n"},
    };
    for (const auto& c : cases) {
        std::string what = std::string(c.planted) + " (" + (c.throughput ? "workers" : "single");
        for (const std::string& arg : c.run)
            what += " " + arg;
        what += ")";
        scoped_temp_dir dir, elsewhere;
        std::string victim = elsewhere.file("victim");
        tamrok_test::write_file(victim, victim_text);
        ASSERT_EQ(symlink(victim.c_str(), dir.file(c.planted).c_str()), 0) << what;
        std::vector<std::string> args = c.throughput ? workers : single;
        args.insert(args.end(), c.run.begin(), c.run.end());
        run_result outcome = tamrok_test::run_tamrok(dir.path(), args, 60);
        ASSERT_FALSE(outcome.timed_out) << what;
        ASSERT_TRUE(outcome.exited) << what;
        EXPECT_EQ(outcome.exit_status, c.status) << what << "\n" << outcome.out;
        std::string refusal = std::string("tamrok: refusing ") + c.planted +
                              ": it is a symbolic link or not a regular file\n";
        // The refusal is tamrok's own line, on standard error; the open's message follows on
        // standard output.
        EXPECT_NE(outcome.err.find(refusal), std::string::npos) << what << "\n" << outcome.err;
        if (c.message != nullptr) {
            EXPECT_NE(outcome.out.find(c.message), std::string::npos) << what << "\n" << outcome.out;
        }
        EXPECT_TRUE(tamrok_test::read_file(victim) == victim_text)
            << what << ": the victim now holds " << tamrok_test::file_size(victim) << " bytes";
    }
}

}  // namespace
