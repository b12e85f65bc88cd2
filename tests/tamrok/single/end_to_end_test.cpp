// The real binary over small files in a scratch directory: the typical single run, a sweep's
// rows, the offset/latency logs, the unbuffered mode, and the end of a run on a record that
// does not match the pattern.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "single/single.h"
#include "run/exit_status.h"
#include "single_test_support.h"

namespace {

using tamrok_test::run_tamrok;
using tamrok_test::split_lines;

const char TITLES_1[] =
    "                                                            random  random    bkwd   record   stride"
    "                                   ";
const char TITLES_2[] =
    "              KB  reclen   write rewrite    read    reread    read   write    read  rewrite     read"
    "   fwrite frewrite   fread  freread";

// The result rows: the lines after the second title line up to the first empty line.
std::vector<std::string> result_rows(const std::string& output, const std::string& last_title)
{
    std::vector<std::string> lines = split_lines(output);
    std::vector<std::string> rows;
    bool in_rows = false;
    for (const auto& line : lines) {
        if (in_rows) {
            if (line.empty()) break;
            rows.push_back(line);
        } else if (line == last_title) {
            in_rows = true;
        }
    }
    return rows;
}

TEST(EndToEnd, TypicalRunPrintsOneRowOfFourRatesAndRemovesTheFile)
{
    tamrok_test::scoped_temp_dir dir;
    auto run = run_tamrok(dir.path(), {"-i", "0", "-i", "1", "-s", "1024", "-r", "64", "-f", dir.file("file")});
    ASSERT_EQ(run.exit_status, 0) << run.out;

    std::vector<std::string> lines = split_lines(run.out);
    auto titles = std::find(lines.begin(), lines.end(), TITLES_1);
    ASSERT_NE(titles, lines.end()) << run.out;
    ASSERT_EQ(*(titles + 1), TITLES_2);
    std::vector<std::string> rows = result_rows(run.out, TITLES_2);
    ASSERT_EQ(rows.size(), 1u) << run.out;
    std::vector<std::string> figures;
    std::string why;
    EXPECT_TRUE(tamrok_test::read_row(rows[0], single_test::row_layout({0, 1}, false), figures, why))
        << why;
    ASSERT_EQ(figures.size(), 6u) << rows[0];
    EXPECT_EQ(figures[0] + " " + figures[1], "1024 64");

    EXPECT_NE(run.out.find("\n\ntamrok test complete.\n"), std::string::npos) << run.out;
    EXPECT_EQ(tamrok_test::file_size(dir.file("file")), -1) << "the test file is removed";
}

// With standard output and standard error on one file, a note made while a row is printed (a
// clock coarse against passes this short, a file that fits in memory) comes after the row.
TEST(EndToEnd, NotesOnTheSameFileNeverLandInsideARow)
{
    tamrok_test::scoped_temp_dir dir;
    auto run = tamrok_test::run_program(
        dir.path(), "/bin/sh",
        {"-c", "exec \"$0\" \"$@\" 2>&1", tamrok_test::tamrok_bin(), "-a", "-i", "0", "-i", "1", "-n", "4",
         "-g", "16", "-y", "4", "-q", "4", "-f", dir.file("file")});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    EXPECT_NE(run.out.find("\ntamrok: note: "), std::string::npos) << run.out;
    for (const std::string& line : split_lines(run.out)) {
        size_t note = line.find("tamrok: note: ");
        EXPECT_TRUE(note == std::string::npos || note == 0) << line;
    }
    std::vector<std::string> rows;
    for (const std::string& line : result_rows(run.out, TITLES_2))
        if (line.rfind("tamrok: note: ", 0) != 0) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << run.out;
    for (size_t i = 0; i < 3; i++) {
        std::vector<std::string> figures;
        std::string why;
        EXPECT_TRUE(tamrok_test::read_row(rows[i], single_test::row_layout({0, 1}, false), figures, why))
            << why;
    }
}

TEST(EndToEnd, SweepPrintsOneRowPerPair)
{
    tamrok_test::scoped_temp_dir dir;
    auto run = run_tamrok(dir.path(), {"-a", "-i", "0", "-i", "1", "-n", "64", "-g", "256", "-+x", "2", "-y", "4",
                                       "-q", "16", "-f", dir.file("file")});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    std::vector<std::string> rows = result_rows(run.out, TITLES_2);
    const char* expected[] = {
        "              64       4", "              64       8", "              64      16",
        "             128       4", "             128       8", "             128      16",
        "             256       4", "             256       8", "             256      16",
    };
    ASSERT_EQ(rows.size(), std::size(expected)) << run.out;
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(rows[i].substr(0, 24), expected[i]) << "row " << i;
        std::vector<std::string> figures;
        std::string why;
        EXPECT_TRUE(tamrok_test::read_row(rows[i], single_test::row_layout({0, 1}, false), figures, why))
            << "row " << i << ": " << why;
    }
    EXPECT_EQ(tamrok_test::file_size(dir.file("file")), -1);
}

TEST(EndToEnd, ChangedByteEndsTheReadWithTheMismatchReport)
{
    tamrok_test::scoped_temp_dir dir;
    std::string file = dir.file("file");
    auto write = run_tamrok(dir.path(), {"-i", "0", "-w", "-s", "64", "-r", "4", "-f", file});
    ASSERT_EQ(write.exit_status, 0) << write.out;
    ASSERT_EQ(tamrok_test::file_size(file), 65536) << "-w keeps the file";

    std::string content = tamrok_test::read_file(file);
    uint64_t expected = 0;
    memcpy(&expected, content.data(), 8);
    content[8192 + 7] = static_cast<char>(content[8192 + 7] ^ 0x40);
    tamrok_test::write_file(file, content);
    uint64_t found = 0;
    memcpy(&found, content.data() + 8192, 8);

    auto read = run_tamrok(dir.path(), {"-i", "1", "-s", "64", "-r", "4", "-f", file});
    EXPECT_EQ(read.exit_status, 63) << read.out;
    char found_line[128];
    snprintf(found_line, sizeof found_line, "Error in file: Found ?%llx? Expecting ?%llx? addr ",
             static_cast<unsigned long long>(found), static_cast<unsigned long long>(expected));
    EXPECT_NE(read.out.find(found_line), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("\nError in file: Position 8192 \nRecord # 2 Record size 4 kb \n"),
              std::string::npos)
        << read.out;
    EXPECT_EQ(read.out.find("tamrok test complete."), std::string::npos) << read.out;
}

TEST(EndToEnd, LatencyLogsGetOneHeaderPerRunAndOneLinePerRecord)
{
    tamrok_test::scoped_temp_dir dir;
    // Two file sizes, one record size: the logs are opened once for both rows.
    auto run = run_tamrok(dir.path(), {"-a", "-i", "0", "-i", "1", "-Q", "-n", "64", "-g", "128", "-y", "16",
                                       "-q", "16", "-f", dir.file("file")});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    const std::regex record_line(" {0,9}[0-9]+ [ 0-9-]{9}[0-9]      16384");
    const std::regex summary_line("System time [ 0-9]{6}\\.[0-9]{3} User time [ 0-9]{6}\\.[0-9]{3} "
                                  "Real [ 0-9]{6}\\.[0-9]{3}  \\(seconds\\)");
    for (const char* name : {"wol.dat", "rwol.dat", "rol.dat", "rrol.dat"}) {
        std::string log = tamrok_test::read_file(dir.file(name));
        ASSERT_EQ(log.substr(0, 67), "Offset in Kbytes   Latency in microseconds  Transfer size in bytes\n") << name;
        std::vector<std::string> lines = split_lines(log.substr(67));
        // 64 KB: 4 records, then 128 KB: 8 records; each pass ends with an empty line and its summary.
        ASSERT_EQ(lines.size(), 4u + 2 + 8 + 2) << name << "\n" << log;
        std::vector<std::string> offsets;
        for (int i : {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13}) {
            EXPECT_TRUE(std::regex_match(lines[i], record_line)) << name << " line " << i << ": " << lines[i];
            offsets.push_back(lines[i].substr(0, 10));
        }
        EXPECT_EQ(offsets[1], "        16") << name;
        EXPECT_EQ(offsets[4], "         0") << name << ": the second file starts again at 0";
        EXPECT_EQ(offsets[11], "       112") << name;
        for (int i : {4, 14}) EXPECT_EQ(lines[i], "") << name;
        for (int i : {5, 15}) EXPECT_TRUE(std::regex_match(lines[i], summary_line)) << name << ": " << lines[i];
    }
}

// Expected text with placeholders: @R a right-aligned rate, @X a hexadecimal number, @FILE the
// test file; everything else is literal.
std::regex expected_text(const std::string& text, const std::string& file)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern = std::regex_replace(text, special, R"(\$&)");
    pattern = std::regex_replace(pattern, std::regex("@R"), " *[0-9]+");
    pattern = std::regex_replace(pattern, std::regex("@X"), "[0-9a-f]+");
    pattern = std::regex_replace(pattern, std::regex("@FILE"), std::regex_replace(file, special, R"(\$&)"));
    return std::regex(pattern);
}

TEST(EndToEnd, WriteAndReadFailuresEndWithTheirExactMessageAndStatus)
{
    // sealed: a regular file that refuses to be truncated (a memory file sealed against
    // shrinking, reached through its /proc name).
    enum class prepared { nothing, empty_file, one_record, sealed };
    struct failure_case {
        const char* name;
        std::vector<std::string> args;  // -s 16 -r 4 -f <file> are added
        const char* blocked;            // a directory of this name in the working directory
        const char* file;               // nullptr for the scratch file
        prepared setup;
        int status;
        std::string after_row;  // everything printed after the row's first two columns
        std::string err = "";   // the lines of tamrok's own, on standard error
    };
    // A fatal I/O error ends as an interrupt does, but nothing was interrupted.
    const std::string not_interrupted = "exiting tamrok\n\n";
    const std::string not_written = "tamrok: @FILE was not written by this run: the read tests need "
                                    "the write test (-i 0) before them\n";
    const std::string write_filler(16, ' ');
    const failure_case cases[] = {
        // A message never continues the row: it starts a line of its own (before, it was glued
        // to the row); the log messages end without a newline of their own. A directory under a
        // log's name is no regular file: it is refused before the open fails.
        {"wol.dat cannot be opened", {"-i", "0", "-Q"}, "wol.dat", nullptr, prepared::nothing, 40,
         "\nUnable to open wol.dat", "tamrok: refusing wol.dat: it is a symbolic link or not a regular file\n"},
        {"rwol.dat cannot be opened", {"-i", "0", "-Q"}, "rwol.dat", nullptr, prepared::nothing, 41,
         "\nUnable to open rwol.dat", "tamrok: refusing rwol.dat: it is a symbolic link or not a regular file\n"},
        {"rol.dat cannot be opened", {"-i", "0", "-i", "1", "-Q"}, "rol.dat", nullptr, prepared::nothing,
         56, "@R@R\nUnable to open rol.dat", "tamrok: refusing rol.dat: it is a symbolic link or not a regular file\n"},
        {"rrol.dat cannot be opened", {"-i", "0", "-i", "1", "-Q"}, "rrol.dat", nullptr, prepared::nothing,
         57, "@R@R\nUnable to open rrol.dat", "tamrok: refusing rrol.dat: it is a symbolic link or not a regular file\n"},
        {"write: open", {"-i", "0"}, nullptr, "missing/file", prepared::nothing, 44,
         "\nCan not open temp file: @FILE\nopen: No such file or directory\n"},
        {"write: a file that cannot be flushed", {"-i", "0"}, nullptr, "/dev/full", prepared::nothing,
         EXIT_IO_FAILED, "\nfsync: Invalid argument\n" + not_interrupted},
        {"write: an existing file that cannot be truncated", {"-i", "0"}, nullptr, nullptr,
         prepared::sealed, 44,
         "\n\nSanity check failed. Do not deploy this filesystem in a production environment !"},
        {"write -B: the file cannot be extended", {"-i", "0", "-B"}, nullptr, "/dev/full",
         prepared::nothing, 181, "\nUnable to write file"},
        {"read: first page short", {"-i", "1"}, nullptr, nullptr, prepared::empty_file, 60,
         write_filler + "\nError reading block 0 @X\n", not_written},
        {"read: file of one record where four are read", {"-i", "1"}, nullptr, nullptr,
         prepared::one_record, 61, write_filler + "\nError reading block 1 @X\n", not_written},
    };
    const std::string row_start = "              16       4";
    for (const failure_case& c : cases) {
        tamrok_test::scoped_temp_dir dir;
        std::string file = c.file == nullptr ? dir.file("file")
                           : c.file[0] == '/' ? std::string(c.file)
                                              : dir.file(c.file);
        int sealed = -1;
        if (c.setup == prepared::sealed) {
            sealed = memfd_create("sealed", MFD_ALLOW_SEALING);
            ASSERT_GE(sealed, 0) << c.name;
            ASSERT_EQ(write(sealed, "content", 7), 7) << c.name;
            ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0) << c.name;
            file = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(sealed);
        }
        if (c.blocked != nullptr) {
            ASSERT_EQ(mkdir(dir.file(c.blocked).c_str(), 0700), 0) << c.name;
        }
        if (c.setup == prepared::empty_file) tamrok_test::write_file(file, "");
        if (c.setup == prepared::one_record) {
            ASSERT_EQ(run_tamrok(dir.path(), {"-i", "0", "-w", "-s", "4", "-r", "4", "-f", file}).exit_status, 0)
                << c.name;
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-s", "16", "-r", "4", "-f", file});
        auto run = run_tamrok(dir.path(), args);
        if (sealed >= 0) close(sealed);

        EXPECT_EQ(run.exit_status, c.status) << c.name << "\n" << run.out;
        size_t row = run.out.find("\n" + row_start);
        ASSERT_NE(row, std::string::npos) << c.name << "\n" << run.out;
        EXPECT_TRUE(std::regex_match(run.out.substr(row + 1 + row_start.size()), expected_text(c.after_row, file)))
            << c.name << ": expected\n" << c.after_row << "\ngot\n" << run.out.substr(row + 1);
        std::string err = tamrok_test::without_notes(run.err);
        EXPECT_TRUE(std::regex_match(err, expected_text(c.err, file)))
            << c.name << ": expected on standard error\n" << c.err << "\ngot\n" << err;
    }
}

// Whether the directory's file system takes direct, synchronous opens at all.
bool direct_io_supported(const std::string& dir)
{
    std::string probe = dir + "/direct-probe";
    int fd = open(probe.c_str(), O_CREAT | O_RDWR | O_DIRECT | O_SYNC, 0640);
    int saved = errno;
    if (fd >= 0) close(fd);
    unlink(probe.c_str());
    errno = saved;
    return fd >= 0;
}

TEST(EndToEnd, UnbufferedModeWritesAndReadsOrFailsWithTheSystemError)
{
    struct place {
        const char* name;
        const char* base;
    };
    const place places[] = {{"scratch directory", nullptr}, {"tmpfs", "/dev/shm"}};
    for (const auto& p : places) {
        if (p.base != nullptr && access(p.base, W_OK) != 0) continue;
        tamrok_test::scoped_temp_dir scratch(p.base != nullptr ? p.base : "");
        const std::string dir_path = scratch.path();
        std::string file = dir_path + "/file";
        bool supported = direct_io_supported(dir_path);
        auto run = run_tamrok(dir_path, {"-i", "0", "-i", "1", "-+U", "-s", "64", "-r", "4", "-f", file});
        if (supported) {
            EXPECT_EQ(run.exit_status, 0) << p.name << "\n" << run.out;
            EXPECT_EQ(result_rows(run.out, TITLES_2).size(), 1u) << p.name << "\n" << run.out;
        } else {
            EXPECT_EQ(run.exit_status, 42) << p.name << "\n" << run.out;
            std::string expected = "\nCan not create temp file: " + file + "\ncreat: Invalid argument\n";
            EXPECT_NE(run.out.find(expected), std::string::npos) << p.name << "\n" << run.out;
        }
    }
}

}  // namespace
