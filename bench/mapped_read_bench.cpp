// Mapped reads (-B) of a page-cached file: tamrok's read, reread and stride read passes against
// bare loops that do the same work per record (a read-only private mapping of the whole file,
// one record copied out of it into a buffer aligned like tamrok's record buffer, the first word
// of every page checked against the pattern as the default verification does), alternated round
// by round in one run so both see the same cache and machine state. Each side runs in a process
// of its own, started for the round: tamrok's read is always the first pass of a new process,
// and a long-lived process's later passes come out a few per cent faster. The file is written
// once per record size by tamrok's own mapped write test, as in a -B run. Prints the figures;
// never a test.
// Usage: mapped_read_bench ROUNDS DIR...   (one table per directory; 256 MiB, 4 KiB and 1 MiB
// records). bench/mapped_read_bench.sh runs it on tmpfs and on a loop-mounted ext4 image.
#include "harness/statistics.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long FILE_KB = 262144;
constexpr long long FILE_BYTES = FILE_KB * 1024;
constexpr long long ALIGNMENT = 1048576;  // tamrok's record buffer is aligned to the cache size
constexpr long long PAGE = 4096;
constexpr long long STRIDE = 17;  // tamrok's default stride, in records

enum cell { READ, REREAD, STRIDE_READ, CELLS };
const char* const cell_names[CELLS] = {"read", "reread", "stride"};

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Standard output (and error) of program run with args; exits when it does not end with 0.
std::string run_program(const char* program, const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        exit(2);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(out[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed:\n%s\n", program, text.c_str());
        exit(2);
    }
    return text;
}

std::string run_tamrok(const std::vector<std::string>& args)
{
    return run_program(TAMROK_BIN, args);
}

// The read, reread and stride rates (KB/s) of tamrok's mapped read tests over the existing file.
void tamrok_rates(const std::string& path, long long record_bytes, double rates[CELLS])
{
    std::string output =
        run_tamrok({"-B", "-w", "-i", "1", "-i", "5", "-s", std::to_string(FILE_KB), "-r",
                    std::to_string(record_bytes / 1024), "-f", path});
    char prefix[48];
    snprintf(prefix, sizeof prefix, "%16lld%8lld", FILE_KB, record_bytes / 1024);
    size_t row = output.find(prefix);
    long long kb = 0, record_kb = 0, read_rate = 0, reread_rate = 0, stride_rate = 0;
    if (row == std::string::npos ||
        sscanf(output.c_str() + row, "%lld %lld %lld %lld %lld", &kb, &record_kb, &read_rate,
               &reread_rate, &stride_rate) != 5) {
        fprintf(stderr, "no result row in:\n%s\n", output.c_str());
        exit(2);
    }
    rates[READ] = static_cast<double>(read_rate);
    rates[REREAD] = static_cast<double>(reread_rate);
    rates[STRIDE_READ] = static_cast<double>(stride_rate);
}

// The record numbers of tamrok's stride read, in its order.
std::vector<long long> stride_order(long long records)
{
    std::vector<long long> order;
    long long record = 0, wraps = 0;
    for (long long i = 0; i < records; i++) {
        order.push_back(record);
        if (record + 1 + STRIDE >= records - 1) {
            wraps++;
            record = records <= STRIDE ? 0 : wraps % records;
        } else {
            record += STRIDE;
        }
    }
    return order;
}

// KB/s of one bare pass over a fresh mapping: copy each record of order (all records in file
// order when order is empty) into buffer and check the first word of each of its pages.
double bare_pass_rate(const std::string& path, long long record_bytes,
                      const std::vector<long long>& order, char* buffer, uint64_t pattern_word)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        exit(2);
    void* area = mmap(nullptr, static_cast<size_t>(FILE_BYTES), PROT_READ, MAP_PRIVATE, fd, 0);
    if (area == MAP_FAILED)
        exit(2);
    const char* map = static_cast<const char*>(area);
    const long long records = FILE_BYTES / record_bytes;
    double start = now_seconds();
    for (long long i = 0; i < records; i++) {
        long long record = order.empty() ? i : order[static_cast<size_t>(i)];
        memcpy(buffer, map + record * record_bytes, static_cast<size_t>(record_bytes));
        for (long long offset = 0; offset < record_bytes; offset += PAGE) {
            uint64_t word;
            memcpy(&word, buffer + offset, sizeof word);
            if (word != pattern_word) {
                fprintf(stderr, "record %lld does not hold the pattern\n", record);
                exit(3);
            }
        }
    }
    double elapsed = now_seconds() - start;
    munmap(area, static_cast<size_t>(FILE_BYTES));
    close(fd);
    return static_cast<double>(FILE_BYTES) / elapsed / 1024.0;
}

// The bare side of one round, in this program started anew (see the top): "--bare PATH RECORD".
void bare_rates_here(const std::string& path, long long record_bytes, char* buffer,
                     uint64_t pattern_word, double rates[CELLS])
{
    static const std::vector<long long> in_file_order;
    std::vector<long long> stride = stride_order(FILE_BYTES / record_bytes);
    rates[READ] = bare_pass_rate(path, record_bytes, in_file_order, buffer, pattern_word);
    rates[REREAD] = bare_pass_rate(path, record_bytes, in_file_order, buffer, pattern_word);
    rates[STRIDE_READ] = bare_pass_rate(path, record_bytes, stride, buffer, pattern_word);
}

void bare_rates(const std::string& path, long long record_bytes, double rates[CELLS])
{
    std::string output =
        run_program("/proc/self/exe", {"--bare", path, std::to_string(record_bytes)});
    if (sscanf(output.c_str(), "%lf %lf %lf", &rates[READ], &rates[REREAD], &rates[STRIDE_READ]) !=
        3) {
        fprintf(stderr, "no bare rates in:\n%s\n", output.c_str());
        exit(2);
    }
}

uint64_t first_word(const std::string& path)
{
    uint64_t word = 0;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || pread(fd, &word, sizeof word, 0) != static_cast<ssize_t>(sizeof word))
        exit(2);
    close(fd);
    return word;
}

const char* file_system_name(const std::string& dir)
{
    struct statfs fs {};
    if (statfs(dir.c_str(), &fs) != 0)
        return "?";
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x01021994UL: return "tmpfs";
    case 0xEF53UL: return "ext4";
    case 0x58465342UL: return "xfs";
    case 0x9123683EUL: return "btrfs";
    default: return "other";
    }
}

void print_cell(long long record_bytes, int c, const std::vector<double>& tamrok,
                const std::vector<double>& bare)
{
    std::vector<double> ratio;
    for (size_t i = 0; i < tamrok.size(); i++)
        ratio.push_back(tamrok[i] / bare[i]);
    auto [t_low, t_high] = std::minmax_element(tamrok.begin(), tamrok.end());
    auto [b_low, b_high] = std::minmax_element(bare.begin(), bare.end());
    auto [r_low, r_high] = std::minmax_element(ratio.begin(), ratio.end());
    printf("%6lldK %-7s %11.0f %11.0f-%-11.0f %11.0f %11.0f-%-11.0f %6.3f %6.3f-%-6.3f\n",
           record_bytes / 1024, cell_names[c], median(tamrok), *t_low, *t_high, median(bare),
           *b_low, *b_high, median(tamrok) / median(bare), *r_low, *r_high);
}

void bench_directory(const std::string& dir, int rounds)
{
    std::string path = dir + "/mapped_read_bench." + std::to_string(getpid());
    printf("\nmapped reads of a page-cached %lld MiB file on %s (%s), %d rounds\n", FILE_KB / 1024,
           file_system_name(dir), dir.c_str(), rounds);
    // ratio: tamrok's median over the bare loop's; its range is that of the rounds' own ratios.
    printf("%7s %-7s %11s %23s %11s %23s %6s %13s\n", "record", "pass", "tamrok KB/s", "range",
           "bare KB/s", "range", "ratio", "range");
    for (long long record_bytes : {4096LL, 1048576LL}) {
        run_tamrok({"-B", "-w", "-i", "0", "-+n", "-s", std::to_string(FILE_KB), "-r",
                    std::to_string(record_bytes / 1024), "-f", path});
        std::vector<double> tamrok[CELLS], bare[CELLS];
        for (int round = 0; round < rounds; round++) {
            double t[CELLS], b[CELLS];
            // Which side goes first alternates, so neither always finds the other's leftovers.
            if (round % 2 == 0) {
                tamrok_rates(path, record_bytes, t);
                bare_rates(path, record_bytes, b);
            } else {
                bare_rates(path, record_bytes, b);
                tamrok_rates(path, record_bytes, t);
            }
            for (int c = 0; c < CELLS; c++) {
                tamrok[c].push_back(t[c]);
                bare[c].push_back(b[c]);
            }
        }
        for (int c = 0; c < CELLS; c++)
            print_cell(record_bytes, c, tamrok[c], bare[c]);
        unlink(path.c_str());
    }
}

char* aligned_buffer()
{
    void* area = nullptr;
    if (posix_memalign(&area, ALIGNMENT, 16 * 1048576) != 0)
        exit(2);
    memset(area, 0, 16 * 1048576);
    return static_cast<char*>(area);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--bare") == 0) {
        double rates[CELLS];
        bare_rates_here(argv[2], atoll(argv[3]), aligned_buffer(), first_word(argv[2]), rates);
        printf("%.0f %.0f %.0f\n", rates[READ], rates[REREAD], rates[STRIDE_READ]);
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: mapped_read_bench ROUNDS DIR...\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    if (rounds < 1)
        rounds = 1;
    for (int i = 2; i < argc; i++)
        bench_directory(argv[i], rounds);
    return 0;
}
