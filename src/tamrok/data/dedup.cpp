// Deduplicable record contents: the random source buffer and the record layout whose regions
// repeat across all files, within one worker's file, at one record number, or nowhere.
// The content depends only on the settings, the worker and the record number, so a check can
// regenerate it. All layout arithmetic is 32-bit, as records written by earlier runs expect.
#include "data/buffers.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "run/settings.h"

namespace {

constexpr unsigned int touch_seed = 40997730;

// A 32-bit word of the layout at byte offset at; the part at or beyond end is neither read nor
// written (the layout's last word is cut at the record end).
void put_word(char* buf, int at, uint32_t value, int end)
{
    if (at >= end)
        return;
    size_t bytes = end - at < 4 ? static_cast<size_t>(end - at) : 4;
    memcpy(buf + at, &value, bytes);
}

uint32_t get_word(const char* buf, int at, int end)
{
    uint32_t value = 0;
    if (at < end)
        memcpy(&value, buf + at, end - at < 4 ? static_cast<size_t>(end - at) : 4);
    return value;
}

uint32_t first_value_after(uint32_t seed)
{
    thread_srand(seed);
    return static_cast<uint32_t>(thread_rand());
}

// The cursor after stepping 4 bytes at a time from from while below to.
int step_past(int from, int to)
{
    return from < to ? from + 4 * ((to - from + 3) / 4) : from;
}

// Builds the record layout into target, writing no target byte at or beyond write_end (the
// record size for a fill, 4 for the check of a record's first word). The source receives the
// shared constant over the bytes the written part depends on.
int build_record(char* source, char* target, long seed, int size, int percent, int interior,
                 int compress, int full, int write_end)
{
    if (source == nullptr || target == nullptr || size <= 0 || percent < 0 || percent > 100)
        return -1;
    uint32_t mseed = static_cast<uint32_t>(dedup_mseed);
    // Worker threads replaying a telemetry file set the record count meanwhile (to one value).
    uint32_t records = static_cast<uint32_t>(
        std::atomic_ref<long long>(numrecs64).load(std::memory_order_relaxed));
    uint32_t worker = static_cast<uint32_t>(chid);
    uint32_t record = static_cast<uint32_t>(seed);
    const uint32_t shared_constant = mseed + 0xDEADBEEFu;
    write_end = write_end < size ? write_end : size;

    uint32_t x = first_value_after(records * mseed + record + 1);
    int dedup_bytes = percent * size / 100;
    int interior_bytes = dedup_bytes * interior / 100;
    int compress_start = interior_bytes - interior_bytes * compress / 100;
    if (!full)
        dedup_bytes = 4;

    // Shared by all records of all files. The source is rewritten too, so later regions XOR
    // against the constant; only what the written part reads needs it.
    int shared_end = interior_bytes;
    if (write_end + 4 < shared_end)
        shared_end = write_end + 4;
    for (int at = 0; at < shared_end; at += 4) {
        put_word(target, at, shared_constant, write_end);
        put_word(source, at, shared_constant, size);
    }

    // Shared by all records of one worker's file.
    int cursor = compress_start;
    if (cursor < interior_bytes) {
        uint32_t y = first_value_after(worker + mseed + 1);
        for (int at = cursor; at < interior_bytes && at < write_end; at += 4)
            put_word(target, at, y ^ get_word(source, at, size), write_end);
        cursor = step_past(cursor, interior_bytes);
    }

    // Shared by the same record number in every file.
    int record_words = dedup_bytes > interior_bytes ? (dedup_bytes - interior_bytes + 3) / 4 : 0;
    for (int k = 0; k < record_words && cursor + 4 * k < write_end; k++) {
        int at = cursor + 4 * k;
        put_word(target, at, x ^ get_word(source, at, size), write_end);
    }
    cursor += 4 * record_words;

    // Unique to this record of this file.
    if (full && percent < 100) {
        uint32_t z = first_value_after(mseed * (worker + 1) * records + 1 + record);
        for (int counted = interior_bytes + 4 * record_words; counted < size;
             counted += 4, cursor += 4)
            put_word(target, cursor, z ^ get_word(source, cursor, size), write_end);
    }
    return 0;
}

}  // namespace

void touch_dedup(char* buf, int size)
{
    thread_srand(touch_seed);
    for (int at = 0; at + 4 <= size; at += 4) {
        uint32_t value = static_cast<uint32_t>(thread_rand());
        memcpy(buf + at, &value, sizeof value);
    }
}

int gen_new_buf(char* source, char* target, long seed, int size, int percent, int interior,
                int compress, int full)
{
    return build_record(source, target, seed, size, percent, interior, compress, full, size);
}

int dedup_first_word(char* source, char* first_word, long seed, int size, int percent,
                     int interior, int compress)
{
    return build_record(source, first_word, seed, size, percent, interior, compress, 0, 4);
}
