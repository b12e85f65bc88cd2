// Data buffers and patterns: the long-lived aligned I/O buffers, the data pattern every test
// writes and checks, the processor-cache helpers, the file-system cache purge by remount,
// deduplicable buffer contents and the generator of the random visiting orders.
#pragma once

#include <cstdint>
#include <cstring>

#include "run/settings.h"

// ---- Buffers (allocated once at start-up, never freed) ----
extern char* buffer;       // record buffer of every test, aligned to cache_size
extern char* mainbuffer;   // the aligned start of buffer
extern char* buffer1;      // source of deduplicable data, aligned like buffer
// The source of the deduplicable data this thread builds records from: buffer1, or a worker
// thread's own copy of it (every build rewrites part of its source).
extern thread_local char* dedup_ibuf;
extern char* dedup_temp;   // = mainbuffer; nothing is regenerated into it (a check builds its
                           // expected first word in a scratch word of its own)
extern char* pbuffer;      // purge area of -p, aligned to cache_size; null without -p

// A block of at least size bytes (raised to page_size). With shared set, in cluster mode or in
// throughput mode with worker processes, the block is a shared mapping that forked processes
// keep in common; otherwise heap memory. Null when the heap is exhausted; the shared path ends
// the run itself (121, 122).
char* alloc_mem(long long size, int shared);
// Allocates and aligns pbuffer (3 x cache_size); exits with 9 on failure.
void alloc_pbuf();
// Moves p up to the next multiple of alignment above it (p + alignment, rounded down).
char* align_up(char* p, long long alignment);
// Start-up: allocates buffer and buffer1 (2 x cache_size + 16 MiB each, aligned to cache_size),
// sets mainbuffer, dedup_ibuf and dedup_temp, and prepares buffer1 with touch_dedup. Prints
// "Memory allocation failed:" with the system error text and exits with 1 on failure.
void alloc_main_buffers();

long long l_max(long long a, long long b);
long long l_min(long long a, long long b);

// ---- The standard library generator, per thread ----
// The same sequence as srand/rand, but each thread owns its state, so worker threads that
// reseed it for every record do not disturb one another.
void thread_srand(unsigned int seed);
int thread_rand();

// ---- Pattern and verification ----
// The start-up pattern byte: 0xBB with -+X, 0xA5 with -+Z, else a value of the standard generator.
char get_pattern();
// Fills length bytes for record_number at depth level (see verify_buffer).
void fill_buffer(char* buf, long long length, long long pattern_value, char level,
                 long long record_number);
// Checks a record read back; prints the mismatch report and returns 1 on a difference, else 0.
// level 0 checks every word of every whole cache line, 1 one word per page, 2 nothing.
long long verify_buffer(volatile char* buf, long long length, long long record_number,
                        long long record_length, unsigned long long pattern_value, char level);
// verify_buffer for the record loop of a timed pass, with the same result and report. The
// default depth's one word per page is compared here, in the caller's loop: a call into the
// general check per record costs a fast pass (a mapped 4 KB record copies in a few hundred
// nanoseconds) several per cent of its rate. Every other depth, deduplicable data, a length
// that is not a whole number of words, and any mismatch (for its report) go to verify_buffer.
inline long long check_record(char* buf, long long length, long long record_number,
                              long long record_length, unsigned long long pattern_value, char level)
{
    if (level == 1 && !dedup && length % 8 == 0) {
        const uint64_t expected = (static_cast<uint64_t>(pattern_value) << 32) | pattern_value;
        bool same = true;
        for (long long offset = 0; offset < length; offset += page_size) {
            uint64_t found;
            memcpy(&found, buf + offset, sizeof found);
            same &= found == expected;
        }
        if (same) return 0;
    }
    return verify_buffer(buf, length, record_number, record_length, pattern_value, level);
}

// ---- Processor-cache helpers (one byte per cache line) ----
void fetchit(char* buf, long long length);   // bring a record into the processor cache
void purgeit(char* buf, long long reclen);   // evict it by reading its alias in pbuffer
void prepage(char* buf, long long reclen);   // touch every cache line of a worker's buffer

// ---- File-system cache ----
// Unmounts and mounts mountname (-U, always absolute), each with up to 9 attempts (a failed
// attempt k waits k seconds), from "/" and back to the working directory. Says so in one line
// when every umount failed and the file system is still mounted (then nothing is mounted
// again); ends the run with EXIT_REMOUNT_FAILED when the mount point is not mounted after the
// remount, or when the working directory cannot be left or re-entered. SIGINT, SIGTERM and
// SIGHUP end the waits between attempts and take effect once the run is back in its working
// directory; a signal that arrives while a command runs waits for it.
void purge_buffer_cache();
// True when path is the root of a mounted file system: it lies on another device than its
// parent, or this process's mount table names it (a bind mount on the same device).
bool is_mount_point(const char* path);
// Runs "command -- mountname" (fork and exec from PATH, no shell); true when it exits with 0.
bool run_mount_command(const char* command);
// The two commands of purge_buffer_cache with their retries and messages, where the caller
// stands; the runner, the wait and the mount check can be replaced (tests). The wait returns 0
// after its full time, or the ending signal that cut it short. Returns 0, or that signal (the
// retries stop there; the caller delivers it once back in the working directory).
using mount_command_runner = bool (*)(const char* command);
using mount_wait = int (*)(unsigned int seconds);
int remount_mount_point(mount_command_runner run, mount_wait pause,
                        bool (*mounted)(const char* path) = is_mount_point);

// ---- Deduplicable data ----
// Fills size / 4 words of buf from the standard generator seeded with a fixed value.
void touch_dedup(char* buf, int size);
// Builds (full = 1) or starts (full = 0, for a check) the deduplicable record seed into target.
// Returns 0, or -1 for a null buffer, a size of 0 or a percentage outside 0..100.
int gen_new_buf(char* source, char* target, long seed, int size, int percent, int interior,
                int compress, int full);
// What gen_new_buf(source, ..., full = 0) would leave in the first 4 bytes of its target,
// written to first_word[0..3] only (the source is updated the same way). verify_buffer uses it so
// that the expected record never overwrites the record under check. Returns 0 or -1 as above.
int dedup_first_word(char* source, char* first_word, long seed, int size, int percent,
                     int interior, int compress);

// ---- Random visiting orders (MT19937-64) ----
// One generator state. Each throughput worker thread owns one; the single-stream tests use
// the process-wide one below through the classic functions.
struct mt64_state {
    uint64_t mt[312];
    int mti = 313;  // 313 means never seeded
};
void init_genrand64(mt64_state& state, uint64_t seed);
void init_by_array64(mt64_state& state, const uint64_t key[], uint64_t key_length);
uint64_t genrand64_int64(mt64_state& state);
int64_t genrand64_int63(mt64_state& state);
double genrand64_real1(mt64_state& state);
double genrand64_real2(mt64_state& state);
double genrand64_real3(mt64_state& state);

extern mt64_state process_mt64;  // the process-wide state
void init_genrand64(uint64_t seed);
void init_by_array64(const uint64_t key[], uint64_t key_length);
uint64_t genrand64_int64();

// The seed key of every random visiting order.
extern const uint64_t random_order_key[4];
// Fills order[0..n-1] with the visiting order of n records: 0..n-1 shuffled by the generator
// after seeding it with random_order_key.
void build_random_order(mt64_state& state, long long* order, long long n);
