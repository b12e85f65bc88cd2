// The names tamrok chooses itself: a symbolic link planted under one, pointing at a victim file,
// or a FIFO or a directory there, is refused without the victim being touched and without
// waiting; a regular file or no file is opened as before; a name the user gave is the user's.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "run/run.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

using tamrok_test::scoped_setting;
using tamrok_test::scoped_temp_dir;

// Written before each case and compared after it, so a truncation or a write that went through a
// planted link shows up as a difference.
const char victim_text[] = "the victim's own data\n";

// Each row runs twice, once through open_own_file and once through fopen_own_file, in a new
// directory each time, so nothing planted for one row is there for the next.
TEST(OwnFiles, PlantedNamesAreRefusedAndTheVictimStaysAsItWas)
{
    struct case_t {
        const char* name;
        // "none" matches no branch below, so nothing is made under the name and the call itself
        // has to create the file.
        const char* planted;  // "link", "fifo", "dir", "file" or "none"
        // Used by the open form only; flags and mode in one row must ask for the same kind of
        // access, or the two passes test different things.
        int flags;
        const char* mode;     // for the fopen form
        bool refused;
    } cases[] = {
        {"link, created for writing", "link", O_WRONLY | O_CREAT | O_TRUNC, "w", true},
        {"link, appended to", "link", O_WRONLY | O_CREAT | O_APPEND, "a", true},
        {"link, read", "link", O_RDONLY, "r", true},
        {"FIFO without a reader, for writing", "fifo", O_WRONLY | O_CREAT, "w", true},
        {"FIFO without a writer, read", "fifo", O_RDONLY, "r", true},
        {"directory, read", "dir", O_RDONLY, "r", true},
        {"regular file, read", "file", O_RDONLY, "r", false},
        {"no file, created", "none", O_WRONLY | O_CREAT, "a", false},
    };
    for (bool through_fopen : {false, true}) {
        for (const auto& c : cases) {
            std::string what = std::string(c.name) + (through_fopen ? " (fopen)" : " (open)");
            scoped_temp_dir dir;
            std::string victim = dir.file("victim"), name = dir.file("tamrok.tmp");
            tamrok_test::write_file(victim, victim_text);
            std::string planted = c.planted;
            if (planted == "link")
                ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << what;
            else if (planted == "fifo")
                ASSERT_EQ(mkfifo(name.c_str(), 0600), 0) << what;
            else if (planted == "dir")
                ASSERT_EQ(mkdir(name.c_str(), 0700), 0) << what;
            else if (planted == "file")
                tamrok_test::write_file(name, "x");
            // Capture starts after the planting: a failed ASSERT there returns from the test, and
            // must not leave a capture open.
            testing::internal::CaptureStderr();
            bool opened;
            int error;
            if (through_fopen) {
                FILE* stream = fopen_own_file(name.c_str(), c.mode);
                // errno is saved before fclose or close can overwrite it.
                error = errno;
                opened = stream != nullptr;
                if (stream)
                    fclose(stream);
            } else {
                // A plain blocking open of a FIFO with no peer waits for one, so a regression in
                // those rows would hang here instead of failing.
                int fd = open_own_file(name.c_str(), c.flags, 0640);
                error = errno;
                opened = fd >= 0;
                if (fd >= 0)
                    close(fd);
            }
            std::string out = testing::internal::GetCapturedStderr();
            EXPECT_EQ(opened, !c.refused) << what;
            // The whole of standard error is compared, so an accepted open must also print
            // nothing.
            EXPECT_EQ(out, c.refused ? "tamrok: refusing " + name + ": it is a symbolic link or not a regular file\n"
                                     : "")
                << what;
            // The error number is pinned for links only; for a FIFO or a directory the refusal and
            // its message are enough.
            if (planted == "link") {
                EXPECT_EQ(error, ELOOP) << what;
            }
            // With O_TRUNC a followed link would leave the victim empty. The append row writes
            // nothing, so there only the check of opened would notice.
            EXPECT_EQ(tamrok_test::read_file(victim), victim_text) << what;
            if (planted == "none") {
                EXPECT_EQ(tamrok_test::file_size(name), 0) << what;
            }
        }
    }
}

// The same link is opened under three settings: either flag alone is enough for it to be followed,
// and with both at 0 it is refused.
TEST(OwnFiles, ANameTheUserGaveIsOpenedAsItStands)
{
    scoped_temp_dir dir;
    std::string target = dir.file("target"), name = dir.file("given");
    tamrok_test::write_file(target, "data");
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
    struct case_t {
        const char* name;
        signed char f, F;
        bool follows;
    } cases[] = {{"-f", 1, 0, true}, {"-F", 0, 1, true}, {"neither: tamrok chose the name", 0, 0, false}};
    for (const auto& c : cases) {
        // Both settings last to the end of the loop body, so they cover the two opens below.
        scoped_setting<signed char> f(fflag, c.f), F(mfflag, c.F);
        testing::internal::CaptureStdout();
        int fd = open_test_file(name.c_str(), O_RDONLY, 0);
        FILE* stream = fopen_test_file(name.c_str(), "r");
        testing::internal::GetCapturedStdout();
        // The target exists and is only read, so the link is what decides between success and
        // failure.
        EXPECT_EQ(fd >= 0, c.follows) << c.name;
        EXPECT_EQ(stream != nullptr, c.follows) << c.name;
        if (fd >= 0)
            close(fd);
        if (stream)
            fclose(stream);
    }
}

}  // namespace
