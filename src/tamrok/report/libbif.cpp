// libbif: writes an Excel 2.x (BIFF2) worksheet record by record. Every multi-byte field is
// stored least significant byte first whatever the host, so the bytes of a record are built
// explicitly; only the double of a number cell needs the host's byte order (endian()).
#include "report/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "run/exit_status.h"
#include "run/run.h"

const char libbif_version[] = "Libbif Version $Revision: 3.22 $";
int bif_fd = 0;
int bif_row = 0;
int bif_column = 0;

namespace {

constexpr uint16_t BIF_INTEGER = 0x0002;
constexpr uint16_t BIF_NUMBER = 0x0003;
constexpr uint16_t BIF_LABEL = 0x0004;
constexpr uint16_t BIF_BOF = 0x0009;
constexpr uint16_t BIF_EOF = 0x000A;

constexpr uint16_t BOF_VERSION = 2;
constexpr uint16_t BOF_WORKSHEET = 0x0010;

// A label always carries its whole text field, so every label record has the same size.
constexpr int LABEL_TEXT_FIELD = 256;
constexpr size_t LABEL_LONGEST = 255;     // a text up to this length is stored whole
constexpr size_t LABEL_CUT_LENGTH = 254;  // a longer text keeps this many characters

// Name of the file create_xls opened, for the write-failure message.
std::string open_path;
// Set after the first failed write on the current file, so the failure is told once.
bool write_failed = false;

void put16(unsigned char* at, unsigned value)
{
    at[0] = static_cast<unsigned char>(value & 0xff);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

// Record type, data length, row, column and the three (unused) cell attribute bytes.
constexpr size_t CELL_PREFIX = 11;
void put_cell_prefix(unsigned char* at, uint16_t type, uint16_t length, int row, int column)
{
    put16(at, type);
    put16(at + 2, length);
    put16(at + 4, static_cast<unsigned>(row));
    put16(at + 6, static_cast<unsigned>(column));
    at[8] = at[9] = at[10] = 0;
}

// Writes all of bytes, retrying interrupted and partial writes. A spreadsheet that silently
// comes out short looks valid to its reader, so the first failure is reported.
void write_record(int fd, const unsigned char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t done = write(fd, bytes, count);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (!write_failed) {
                int saved = errno;
                print_own_line("cannot write spreadsheet file '%s': %s\n", open_path.c_str(),
                               done < 0 ? strerror(saved) : "nothing written");
                write_failed = true;
            }
            return;
        }
        bytes += done;
        count -= static_cast<size_t>(done);
    }
}

}  // namespace

int classify_byte_order(const unsigned char image64[8], const unsigned char image32[4])
{
    static const unsigned char little[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    static const unsigned char big[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    static const unsigned char swapped_halves[8] = {4, 3, 2, 1, 8, 7, 6, 5};
    static const unsigned char swapped_words[4] = {0x34, 0x12, 0x78, 0x56};
    if (memcmp(image64, little, 8) == 0)
        return 1;
    if (memcmp(image64, big, 8) == 0)
        return 2;
    if (memcmp(image64, swapped_halves, 8) == 0)
        return 3;
    if (memcmp(image32, swapped_words, 4) == 0)
        return 4;
    return -1;
}

int endian()
{
    const uint64_t probe64 = 0x0102030405060708ULL;
    const uint32_t probe32 = 0x12345678U;
    unsigned char image64[8];
    unsigned char image32[4];
    memcpy(image64, &probe64, sizeof image64);
    memcpy(image32, &probe32, sizeof image32);
    return classify_byte_order(image64, image32);
}

int double_file_bytes(int order, const unsigned char memory[8], unsigned char file[8])
{
    switch (order) {
    case 1:
        for (int i = 0; i < 8; i++)
            file[i] = memory[i];
        return 0;
    case 2:
        for (int i = 0; i < 8; i++)
            file[i] = memory[7 - i];
        return 0;
    case 3:
        for (int i = 0; i < 4; i++) {
            file[i] = memory[i + 4];
            file[i + 4] = memory[i];
        }
        return 0;
    case 4:
        // 16-bit words most significant first, each word low byte first: reverse the words.
        for (int word = 0; word < 4; word++) {
            file[2 * word] = memory[6 - 2 * word];
            file[2 * word + 1] = memory[7 - 2 * word];
        }
        return 0;
    default:
        memset(file, 0, 8);
        return -1;
    }
}

int create_xls(const char* path)
{
    // Replace the old file rather than write into it: a link is removed, never followed. Other
    // kinds of entry (directories, devices, pipes) are not removed and the create below fails.
    struct stat old;
    if (lstat(path, &old) == 0 && (S_ISREG(old.st_mode) || S_ISLNK(old.st_mode)))
        unlink(path);
    int fd;
    do {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fatal(EXIT_BIF_OPEN, "Error opening file %s\n", path);
    open_path = path;
    write_failed = false;
    do_header(fd);
    return fd;
}

void do_header(int fd)
{
    unsigned char record[8];
    put16(record, BIF_BOF);
    put16(record + 2, 4);
    put16(record + 4, BOF_VERSION);
    put16(record + 6, BOF_WORKSHEET);
    write_record(fd, record, sizeof record);
}

void do_label(int fd, const char* text, int row, int column)
{
    unsigned char record[CELL_PREFIX + 1 + LABEL_TEXT_FIELD] = {};
    put_cell_prefix(record, BIF_LABEL, sizeof record - 4, row, column);
    size_t length = strlen(text);
    if (length > LABEL_LONGEST)
        length = LABEL_CUT_LENGTH;
    record[CELL_PREFIX] = static_cast<unsigned char>(length);
    memcpy(record + CELL_PREFIX + 1, text, length);
    write_record(fd, record, sizeof record);
}

void do_float(int fd, double value, int row, int column)
{
    unsigned char prefix[CELL_PREFIX];
    put_cell_prefix(prefix, BIF_NUMBER, CELL_PREFIX - 4 + 8, row, column);
    unsigned char memory[8];
    unsigned char file[8];
    memcpy(memory, &value, sizeof memory);
    if (double_file_bytes(endian(), memory, file) < 0)
        printf("Excel output not supported on this architecture.\n");
    write_record(fd, prefix, sizeof prefix);
    write_record(fd, file, sizeof file);
}

void do_int(int fd, int value, int row, int column)
{
    unsigned char record[CELL_PREFIX + 2];
    put_cell_prefix(record, BIF_INTEGER, sizeof record - 4, row, column);
    put16(record + CELL_PREFIX, static_cast<unsigned>(value));
    write_record(fd, record, sizeof record);
}

void do_eof(int fd)
{
    unsigned char record[4];
    put16(record, BIF_EOF);
    put16(record + 2, 0);
    write_record(fd, record, sizeof record);
}

void close_xls(int fd)
{
    do_eof(fd);
    if (close(fd) != 0 && !write_failed) {
        print_own_line("cannot write spreadsheet file '%s': %s\n", open_path.c_str(),
                       strerror(errno));
        write_failed = true;
    }
    // A short worksheet still opens, and shows what looks like the whole result: it goes, and
    // the run ends with the status of lost output.
    if (write_failed) {
        unlink(open_path.c_str());
        print_own_line("tamrok: the spreadsheet file '%s' is incomplete and removed\n",
                       open_path.c_str());
        note_output_lost();
    }
}
