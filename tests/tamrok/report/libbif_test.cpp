// The spreadsheet writer byte for byte: record layouts, the label length rules, replacing an
// existing file, the refusals, and the byte order of number cells on every kind of host.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.h"
#include "report_test_support.h"
#include "run/exit_status.h"
#include "run/run.h"

using report_test::read_bytes;
using tamrok_test::run_in_child;
using tamrok_test::scoped_temp_dir;
using bytes = std::vector<unsigned char>;

namespace {

// Calls the worksheet writer directly, reads the file back and compares it with bytes put together
// here. A record is a two-byte type, a two-byte length of what follows and the body, low byte
// first; create_xls and close_xls put file_header and end_record around the cell records. Cases
// that end the process or change its umask, signals or limits go through run_in_child, so that the
// test process is not affected. The byte order tests imitate other kinds of host with the shift
// tables in host_orders.
const bytes file_header = {0x09, 0x00, 0x04, 0x00, 0x02, 0x00, 0x10, 0x00};
const bytes end_record = {0x0A, 0x00, 0x00, 0x00};

bytes concat(std::initializer_list<bytes> parts)
{
    bytes all;
    for (const bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A label record as the file must hold it: the text field is always 256 bytes.
bytes label_record(unsigned row, unsigned column, const std::string& stored_text)
{
    // The length field 0x0108 is 264: two bytes each for row and column, three zero bytes, one
    // byte for the text length and 256 bytes of text.
    bytes record = {0x04, 0x00, 0x08, 0x01, static_cast<unsigned char>(row & 0xff),
                    static_cast<unsigned char>(row >> 8), static_cast<unsigned char>(column & 0xff),
                    static_cast<unsigned char>(column >> 8), 0, 0, 0,
                    static_cast<unsigned char>(stored_text.size())};
    // 268 is those 264 bytes plus the 4 of type and length; a short text is followed by zeros.
    record.resize(268, 0);
    for (size_t i = 0; i < stored_text.size(); i++)
        record[12 + i] = static_cast<unsigned char>(stored_text[i]);
    return record;
}

struct record_case {
    const char* name;
    std::function<void(int fd)> write;
    bytes records;  // what follows the file header, before the end record
};

// A text of 255 characters is stored whole, but a longer one drops to 254 and not to 255, so the
// cases stand on both sides of that step. The row 0x12345 is stored as 0x2345, bytes 45 23, and
// the column 0x10002 as 2. In the last case do_eof and do_header simply append, which gives
// header, end, header, end.
TEST(Libbif, RecordsAreLaidOutByteForByte)
{
    const std::string long_text(300, 'x');
    const std::string text_255 = std::string(254, 'a') + "b";
    const std::string text_256 = std::string(254, 'a') + "bc";
    const record_case cases[] = {
        {"empty worksheet", [](int) {}, {}},
        {"one-blank label", [](int fd) { do_label(fd, " ", 0, 0); }, label_record(0, 0, " ")},
        {"number 4.0 at row 3 column 1", [](int fd) { do_float(fd, 4.0, 3, 1); },
         {0x03, 0x00, 0x0F, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x10, 0x40}},
        {"300-character label keeps 254", [&](int fd) { do_label(fd, long_text.c_str(), 1, 0); },
         label_record(1, 0, std::string(254, 'x'))},
        {"255-character label is stored whole",
         [&](int fd) { do_label(fd, text_255.c_str(), 0, 2); }, label_record(0, 2, text_255)},
        {"256-character label keeps 254", [&](int fd) { do_label(fd, text_256.c_str(), 0, 0); },
         label_record(0, 0, std::string(254, 'a'))},
        {"empty label", [](int fd) { do_label(fd, "", 7, 9); }, label_record(7, 9, "")},
        {"integer cell", [](int fd) { do_int(fd, 0x1234, 2, 5); },
         {0x02, 0x00, 0x09, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12}},
        {"rows and columns keep their low 16 bits",
         [](int fd) { do_float(fd, -1.5, 0x12345, 0x10002); },
         {0x03, 0x00, 0x0F, 0x00, 0x45, 0x23, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0xF8, 0xBF}},
        {"an explicit header and end record in between",
         [](int fd) {
             do_eof(fd);
             do_header(fd);
         },
         concat({end_record, file_header})},
    };
    for (const record_case& c : cases) {
        scoped_temp_dir dir;
        const std::string path = dir.file("cells.xls");
        int fd = create_xls(path.c_str());
        c.write(fd);
        close_xls(fd);
        EXPECT_EQ(read_bytes(path), concat({file_header, c.records, end_record})) << c.name;
    }
}

TEST(Libbif, EmptyWorksheetIsTwelveBytes)
{
    scoped_temp_dir dir;
    const std::string path = dir.file("empty.xls");
    close_xls(create_xls(path.c_str()));
    EXPECT_EQ(read_bytes(path), (bytes{0x09, 0x00, 0x04, 0x00, 0x02, 0x00, 0x10, 0x00, 0x0A, 0x00,
                                       0x00, 0x00}));
}

TEST(Libbif, CreateReplacesAnExistingFileAndLink)
{
    scoped_temp_dir dir;
    const std::string path = dir.file("old.xls");
    tamrok_test::write_file(path, std::string(5000, 'o'));
    close_xls(create_xls(path.c_str()));
    // Twelve bytes mean that nothing of the 5000 old ones is left behind the new end.
    EXPECT_EQ(read_bytes(path).size(), 12u) << "existing file";

    // A link is replaced by a new file; what it pointed at stays as it was.
    const std::string target = dir.file("target");
    const std::string link = dir.file("link.xls");
    tamrok_test::write_file(target, "keep me");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    close_xls(create_xls(link.c_str()));
    struct stat st;
    // lstat looks at the name itself; stat would follow a surviving link and report its target as
    // a regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "link";
    EXPECT_EQ(read_bytes(link).size(), 12u) << "link";
    EXPECT_EQ(read_bytes(target), (bytes{'k', 'e', 'e', 'p', ' ', 'm', 'e'})) << "link target";
}

// The umask belongs to the whole process, so it is set in a child. The expected 0644 is what a
// requested 0666 leaves once 022 is taken away.
TEST(Libbif, CreateGivesReadableWritableFileUnderTheUmask)
{
    scoped_temp_dir dir;
    const std::string path = dir.file("mode.xls");
    auto result = run_in_child([&] {
        umask(022);
        close_xls(create_xls(path.c_str()));
    });
    ASSERT_EQ(result.exit_status, 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// create_xls must end the process here, with its message on standard output, so each call runs in
// a child. A plain blocking open of a fifo for writing would wait for a reader; the refusal has to
// come without one.
TEST(Libbif, UncreatableFileEndsTheRun)
{
    scoped_temp_dir dir;
    const std::string missing_dir = dir.file("no-such-dir/out.xls");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct refusal {
        const char* name;
        std::string path;
    };
    const refusal cases[] = {
        {"missing directory", missing_dir},
        {"directory", dir.path()},
        {"fifo", fifo},
    };
    for (const refusal& c : cases) {
        auto result = run_in_child([&] { create_xls(c.path.c_str()); });
        EXPECT_EQ(result.exit_status, EXIT_BIF_OPEN) << c.name;
        EXPECT_EQ(result.out, "Error opening file " + c.path + "\n") << c.name;
    }
}

// Regression: replacing the spreadsheet file must never remove a device, pipe or directory
// that happens to carry the given name (as root, -b /dev/null would have deleted the node).
TEST(Libbif, NonRegularFileIsNotRemoved)
{
    scoped_temp_dir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto result = run_in_child([&] { create_xls(fifo.c_str()); });
    EXPECT_EQ(result.exit_status, EXIT_BIF_OPEN);
    struct stat st;
    // The status would be the same if the pipe had been removed before the refusal, so the node
    // itself is looked at.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Regression: a spreadsheet cut short by a full disk used to look like a complete run, and
// stayed behind with status 0: the failure is told once, the file goes, the output is lost.
TEST(Libbif, WriteFailureIsReportedOnce)
{
    scoped_temp_dir dir;
    const std::string path = dir.file("limited.xls");
    auto result = run_in_child([&] {
        // Without this the first write past the limit would kill the child with SIGXFSZ. With the
        // signal ignored the write fails with EFBIG, the "File too large" of the expected message.
        signal(SIGXFSZ, SIG_IGN);
        // The header and two labels take 8 + 2 * 268 = 544 bytes, so the third label crosses the
        // limit and the later rows have no room either. The exact comparison of the error text
        // below shows that they add no further message.
        struct rlimit limit = {600, 600};
        setrlimit(RLIMIT_FSIZE, &limit);
        int fd = create_xls(path.c_str());
        for (int row = 0; row < 10; row++)
            do_label(fd, "a label that does not fit", row, 0);
        close_xls(fd);
        exit(status_after_output_checks(EXIT_OK));
    });
    EXPECT_EQ(result.exit_status, EXIT_OUTPUT_LOST);
    EXPECT_EQ(result.err, "cannot write spreadsheet file '" + path + "': File too large\n" +
                              "tamrok: the spreadsheet file '" + path + "' is incomplete and removed\n");
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "the incomplete file is left";
}

// How a host of each byte order holds a 64-bit value: the bit position of each memory byte.
struct host_order {
    const char* name;
    int order;
    int shift[8];
};

// For 0x0102030405060708 the third row gives the memory bytes 04 03 02 01 08 07 06 05 and the
// fourth 02 01 04 03 06 05 08 07.
const host_order host_orders[] = {
    {"little-endian", 1, {0, 8, 16, 24, 32, 40, 48, 56}},
    {"big-endian", 2, {56, 48, 40, 32, 24, 16, 8, 0}},
    {"little-endian halves, high half first", 3, {32, 40, 48, 56, 0, 8, 16, 24}},
    {"big-endian order of little-endian 16-bit words", 4, {48, 56, 32, 40, 16, 24, 0, 8}},
};

void memory_image(const host_order& host, uint64_t value, unsigned char image[8])
{
    for (int i = 0; i < 8; i++)
        image[i] = static_cast<unsigned char>(value >> host.shift[i]);
}

// The 32-bit image follows from the 64-bit one: the low half of the value in the same layout.
void memory_image32(const host_order& host, uint32_t value, unsigned char image[4])
{
    // Each layout has exactly four shifts below 32, so at ends at 4 and the image is full. The
    // first and third layouts give the same four bytes, so only the 64-bit image can tell these
    // two apart.
    int at = 0;
    for (int i = 0; i < 8; i++)
        if (host.shift[i] < 32)
            image[at++] = static_cast<unsigned char>(value >> host.shift[i]);
}

TEST(Libbif, ByteOrderIsClassified)
{
    for (const host_order& host : host_orders) {
        unsigned char image64[8];
        unsigned char image32[4];
        memory_image(host, 0x0102030405060708ULL, image64);
        memory_image32(host, 0x12345678U, image32);
        EXPECT_EQ(classify_byte_order(image64, image32), host.order) << host.name;
    }
    // The 32-bit image here is a valid little-endian one, so it is the 64-bit image that makes the
    // answer -1.
    const unsigned char unknown64[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const unsigned char unknown32[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(classify_byte_order(unknown64, unknown32), -1) << "unknown";
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(endian(), 1);
    } else if constexpr (std::endian::native == std::endian::big) {
        EXPECT_EQ(endian(), 2);
    }
}

// Lays the bits of each double out as the host would hold them and expects byte i of the result to
// be bits 8i to 8i + 7. In the fourth layout 4.0 is 10 40 and six zeros in memory, and must become
// six zeros and 10 40 in the file.
TEST(Libbif, NumberBytesAreLeastSignificantFirstOnEveryHost)
{
    const double values[] = {4.0, 3.141592653589793, -1234567.875};
    for (const host_order& host : host_orders) {
        for (double value : values) {
            uint64_t bits;
            memcpy(&bits, &value, sizeof bits);
            unsigned char memory[8];
            memory_image(host, bits, memory);
            unsigned char file[8];
            EXPECT_EQ(double_file_bytes(host.order, memory, file), 0) << host.name;
            for (int i = 0; i < 8; i++)
                EXPECT_EQ(file[i], static_cast<unsigned char>(bits >> (8 * i)))
                    << host.name << " value " << value << " byte " << i;
        }
    }
    // An unknown order must return -1 and also fill the result with zeros; file starts
    // uninitialized, so they have to come from the call.
    unsigned char memory[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char file[8];
    EXPECT_EQ(double_file_bytes(-1, memory, file), -1);
    EXPECT_EQ(bytes(file, file + 8), bytes(8, 0)) << "unknown order";
}

}  // namespace
