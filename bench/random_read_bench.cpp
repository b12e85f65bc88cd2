// Random read of a page-cached file: tamrok's own random read pass (-i 2, read-only with -+E)
// against a bare lseek+read loop over the same visiting order (the calls the test makes per
// record), alternated round by round in one run so both see the same cache and machine state.
// Prints the figures; never a test.
// Usage: random_read_bench [ROUNDS [DIR]]   (defaults 7, $TMPDIR or /tmp; 256 MiB, 4 KiB records)
#include "harness/statistics.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "data/buffers.h"

namespace {

constexpr long long FILE_KB = 262144;
constexpr long long RECORD_BYTES = 4096;
constexpr long long RECORDS = FILE_KB * 1024 / RECORD_BYTES;

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void make_file(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0) {
        fprintf(stderr, "cannot create '%s': %s\n", path.c_str(), strerror(errno));
        exit(2);
    }
    std::vector<char> chunk(1 << 20, '\xA5');
    for (long long written = 0; written < FILE_KB * 1024; written += chunk.size())
        if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
            fprintf(stderr, "cannot write '%s': %s\n", path.c_str(), strerror(errno));
            exit(2);
        }
    close(fd);
}

// KB/s of one pass of seeks and reads over the order, the way tamrok reports it.
double bare_seek_read_rate(const std::string& path, const std::vector<long long>& order)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) exit(2);
    alignas(4096) static char record[RECORD_BYTES];
    double start = now_seconds();
    for (long long k = 0; k < RECORDS; k++)
        if (lseek(fd, order[k] * RECORD_BYTES, SEEK_SET) < 0 ||
            read(fd, record, RECORD_BYTES) != RECORD_BYTES)
            exit(3);
    double elapsed = now_seconds() - start;
    close(fd);
    return static_cast<double>(RECORDS * RECORD_BYTES) / elapsed / 1024.0;
}

// tamrok's random read rate from its result row: KB, reclen, then the two random columns
// (the skipped tests before them print only blanks).
// With latency, the run also records every operation's latency (--latency, into a results
// file that is thrown away).
double tamrok_rate(const std::string& path, bool latency = false)
{
    std::string command = std::string(TAMROK_BIN) +
                          (latency ? " --latency --results " + path + ".results.json" : "") +
                          " -+E -i 2 -s " + std::to_string(FILE_KB) +
                          " -r " + std::to_string(RECORD_BYTES / 1024) + " -f " + path;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) exit(4);
    char line[1024];
    double rate = -1;
    std::string size_prefix = std::to_string(FILE_KB);
    while (fgets(line, sizeof line, out) != nullptr) {
        long long kb = 0, kb_record = 0, random_read = 0, random_write = 0;
        if (sscanf(line, "%lld %lld %lld %lld", &kb, &kb_record, &random_read, &random_write) ==
                4 &&
            kb == FILE_KB && kb_record == RECORD_BYTES / 1024)
            rate = static_cast<double>(random_read);
    }
    if (pclose(out) != 0 || rate < 0) {
        fprintf(stderr, "tamrok run failed: %s\n", command.c_str());
        exit(5);
    }
    if (latency) unlink((path + ".results.json").c_str());
    return rate;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 7;
    if (rounds < 1) rounds = 1;
    const char* tmp = getenv("TMPDIR");
    std::string dir = argc > 2 ? argv[2] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    std::string path = dir + "/random_read_bench." + std::to_string(getpid());

    make_file(path);
    std::vector<long long> order(RECORDS);
    mt64_state generator;
    build_random_order(generator, order.data(), RECORDS);
    bare_seek_read_rate(path, order);  // brings the whole file into the page cache

    std::vector<double> bare, tamrok, latency;
    for (int round = 0; round < rounds; round++) {
        bare.push_back(bare_seek_read_rate(path, order));
        tamrok.push_back(tamrok_rate(path));
        latency.push_back(tamrok_rate(path, true));
        printf("round %d: bare lseek+read %.0f KB/s, tamrok %.0f KB/s, with --latency %.0f KB/s\n", round + 1,
               bare.back(), tamrok.back(), latency.back());
    }
    unlink(path.c_str());
    double bare_median = median(bare), tamrok_median = median(tamrok), latency_median = median(latency);
    printf("random read, %lld KB file, %lld-byte records, page-cached, median of %d rounds:\n",
           FILE_KB, RECORD_BYTES, rounds);
    printf("  bare lseek+read loop %12.0f KB/s\n  tamrok -i 2          %12.0f KB/s\n  ratio %.3f (goal 0.97)\n",
           bare_median, tamrok_median, tamrok_median / bare_median);
    printf("  with --latency       %12.0f KB/s\n  ratio to tamrok without it %.3f (goal 0.85 at 4 KiB)\n",
           latency_median, latency_median / tamrok_median);
    return 0;
}
