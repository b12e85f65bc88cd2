// The data pattern: the start-up pattern byte, filling a record at one of the three depths,
// and checking a record read back with the exact mismatch report users grep for. Both sides
// compute the same words, so whatever fill_buffer wrote verify_buffer accepts.
#include "data/buffers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/settings.h"

namespace {

// The pattern seed is the sum of the character codes of the version text, so a new version
// changes the default data.
constexpr unsigned int text_sum(const char* text)
{
    unsigned int sum = 0;
    while (*text != '\0')
        sum += static_cast<unsigned char>(*text++);
    return sum;
}
constexpr unsigned int pattern_seed = text_sum("        Version $Revision: 3.343 $");
static_assert(pattern_seed == 2322);

constexpr uint64_t diag_first_offset = 0x0102030405060708ULL;
constexpr uint64_t diag_step = 0x0101010101010101ULL;

uint64_t pattern_word(uint64_t pattern_value)
{
    return (pattern_value << 32) | pattern_value;
}

// The first word of the per-record diagnostic sequence. Worker and base time enter the seed so
// that records of different runs and different workers differ; a kept file (no_unlink) must
// verify in a later run, so its records do not depend on the run's start time.
uint64_t diag_first_word(long long record_number)
{
    uint32_t worker = share_file ? 0u : static_cast<uint32_t>(chid);
    uint32_t base = no_unlink ? 0u : static_cast<uint32_t>(base_time);
    uint32_t seed = static_cast<uint32_t>(record_number) + base + worker;
    thread_srand(seed);
    uint64_t r = static_cast<uint32_t>(thread_rand());
    return (r | (r << 16) | (r << 32) | (r << 48)) + diag_first_offset;
}

// Pages store one word each; the word of a page that starts less than a word before the end of
// the record keeps to the record, so neither a fill nor a check reaches past it.
size_t word_bytes_at(long long offset, long long length)
{
    long long left = length - offset;
    return left < 8 ? static_cast<size_t>(left) : 8;
}

uint64_t load_word(const char* at, size_t bytes)
{
    uint64_t word = 0;
    memcpy(&word, at, bytes);
    return word;
}

int dedup_mismatch(const char* buf, long long length, long long record_number,
                   long long record_length)
{
    // The expected start of the record is regenerated into a scratch word of its own: the
    // record under check usually sits in the main buffer, and regenerating over it would
    // compare the record with itself.
    uint32_t expected = 0;
    dedup_first_word(dedup_ibuf, reinterpret_cast<char*>(&expected), static_cast<long>(record_number),
                     static_cast<int>(length), dedup, dedup_interior, dedup_compress);
    uint32_t found = 0;
    memcpy(&found, buf, sizeof found);
    if (found == expected)
        return 0;
    if (!silent)
        printf("\nDedup mis-compare at %lld\n", record_number * record_length);
    printf("Found %.lx Expecting %.lx \n", static_cast<unsigned long>(found),
           static_cast<unsigned long>(expected));
    return 1;
}

}  // namespace

char get_pattern()
{
    thread_srand(pattern_seed);
    char value = static_cast<char>(thread_rand() & 0xff);
    if (Z_flag)
        value = static_cast<char>(0xA5);
    if (X_flag)
        value = static_cast<char>(0xBB);
    return value;
}

void fill_buffer(char* buf, long long length, long long pattern_value, char level,
                 long long record_number)
{
    if (dedup) {
        gen_new_buf(dedup_ibuf, buf, static_cast<long>(static_cast<int32_t>(record_number)),
                    static_cast<int>(length), dedup, dedup_interior, dedup_compress, 1);
        return;
    }
    uint64_t word = pattern_word(static_cast<uint64_t>(pattern_value));
    if (level == 1) {
        for (long long offset = 0; offset < length; offset += page_size)
            memcpy(buf + offset, &word, word_bytes_at(offset, length));
        return;
    }
    if (diag_v)
        word = diag_first_word(record_number);
    long long lines = length / cache_line_size;
    int words_per_line = cache_line_size / 8;
    char* at = buf;
    for (long long c = 0; c < lines; c++) {
        for (int w = 0; w < words_per_line; w++) {
            memcpy(at + static_cast<long long>(w) * 8, &word, sizeof word);
            if (diag_v)
                word += diag_step;
        }
        at += cache_line_size;
    }
}

long long verify_buffer(volatile char* vbuf, long long length, long long record_number,
                        long long record_length, unsigned long long pattern_value, char level)
{
    const char* buf = const_cast<const char*>(vbuf);
    if (level == 2) {
        for (long long offset = 0; offset < length; offset += page_size)
            (void)vbuf[offset];
        return 0;
    }
    if (dedup)
        return dedup_mismatch(buf, length, record_number, record_length);

    uint64_t expected = pattern_word(pattern_value);
    if (level == 1) {
        for (long long i = 0; i < length; i += page_size) {
            size_t bytes = word_bytes_at(i, length);
            uint64_t found = load_word(buf + i, bytes);
            uint64_t want = load_word(reinterpret_cast<const char*>(&expected), bytes);
            if (found == want)
                continue;
            unsigned long address = reinterpret_cast<uintptr_t>(buf + i);
            printf("\n");
            printf("Error in file: Found ?%llx? Expecting ?%llx? addr %lx\n",
                   static_cast<unsigned long long>(found), static_cast<unsigned long long>(expected),
                   address);
            printf("Error in file: Position %lld \n", i + record_number * record_length);
            printf("Record # %lld Record size %lld kb \n", record_number, record_length / 1024);
            printf("where %8.8lx loop %lld\n", address, i);
            return 1;
        }
        return 0;
    }

    if (diag_v)
        expected = diag_first_word(record_number);
    long long lines = length / cache_line_size;
    int words_per_line = cache_line_size / 8;
    for (long long c = 0; c < lines; c++) {
        for (int w = 0; w < words_per_line; w++) {
            const char* at = buf + c * cache_line_size + static_cast<long long>(w) * 8;
            uint64_t found = load_word(at, 8);
            if (found != expected) {
                const char* want = reinterpret_cast<const char*>(&expected);
                int b = 0;
                while (b < 7 && at[b] == want[b])
                    b++;
                signed char found_byte = static_cast<signed char>(at[b]);
                signed char expected_byte = static_cast<signed char>(want[b]);
                printf("\n");
                printf("Error in file: Position %lld %lld %lld \n", c, static_cast<long long>(w),
                       static_cast<long long>(b));
                printf("Error in file: Position %lld \n",
                       c * cache_line_size + static_cast<long long>(w) * 8 + b +
                           record_number * record_length);
                printf("Record # %lld Record size %lld kb \n", record_number, record_length / 1024);
                printf("Found pattern: Char >>%c<< Expecting >>%c<<\n", found_byte, expected_byte);
                printf("Found pattern: Hex >>%x<< Expecting >>%x<<\n", found_byte, expected_byte);
                return 1;
            }
            if (diag_v)
                expected += diag_step;
        }
    }
    return 0;
}
