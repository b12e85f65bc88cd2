// Reread of a page-cached 256 MiB file: tamrok's read test (-i 1; its reread pass) against a
// bare read() loop over the same file with the same record size and an equally aligned
// buffer, alternated round by round in one run so both see the same cache and machine state.
// Prints the figures; never a test.
// Usage: reread_bench [ROUNDS [DIR]]   (defaults 5, $TMPDIR or /tmp; 4 KiB and 1 MiB records)
#include "harness/statistics.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long FILE_KB = 262144;
constexpr long long FILE_BYTES = FILE_KB * 1024;
constexpr long long ALIGNMENT = 1048576;  // tamrok's record buffer is aligned to the cache size

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Standard output of tamrok run with args; exits when it does not end with status 0.
std::string run_tamrok(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0) exit(2);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv{const_cast<char*>(TAMROK_BIN)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(TAMROK_BIN, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "tamrok failed:\n%s\n", text.c_str());
        exit(2);
    }
    return text;
}

// The reread rate (KB/s) of tamrok's read test over the existing file.
// With latency, every operation's latency is recorded too (--latency into a results file that
// is thrown away).
double tamrok_reread_rate(const std::string& path, long long record_bytes, bool latency = false)
{
    std::vector<std::string> args{"-i", "1", "-w", "-s", std::to_string(FILE_KB), "-r",
                                  std::to_string(record_bytes / 1024), "-f", path};
    if (latency) args.insert(args.begin(), {"--latency", "--results", path + ".results.json"});
    std::string output = run_tamrok(args);
    if (latency) unlink((path + ".results.json").c_str());
    char prefix[48];
    snprintf(prefix, sizeof prefix, "%16lld%8lld", FILE_KB, record_bytes / 1024);
    size_t row = output.find(prefix);
    long long kb = 0, record_kb = 0, read_rate = 0, reread_rate = 0;
    if (row == std::string::npos ||
        sscanf(output.c_str() + row, "%lld %lld %lld %lld", &kb, &record_kb, &read_rate, &reread_rate) != 4) {
        fprintf(stderr, "no result row in:\n%s\n", output.c_str());
        exit(2);
    }
    return static_cast<double>(reread_rate);
}

// KB/s of the second of two read passes, computed the way tamrok reports a rate.
double bare_reread_rate(const std::string& path, long long record_bytes, char* buffer)
{
    double rate = 0;
    for (int pass = 0; pass < 2; pass++) {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) exit(2);
        long long records = FILE_BYTES / record_bytes;
        double start = now_seconds();
        for (long long i = 0; i < records; i++)
            if (read(fd, buffer, static_cast<size_t>(record_bytes)) != record_bytes) exit(3);
        double elapsed = now_seconds() - start;
        close(fd);
        rate = static_cast<double>(FILE_BYTES) / elapsed / 1024.0;
    }
    return rate;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    const char* tmp = getenv("TMPDIR");
    std::string dir = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
    std::string path = dir + "/reread_bench." + std::to_string(getpid());

    // The file carries tamrok's pattern, so its read test checks every record as usual.
    run_tamrok({"-i", "0", "-w", "-+n", "-s", std::to_string(FILE_KB), "-r", "1024", "-f", path});
    void* area = nullptr;
    if (posix_memalign(&area, ALIGNMENT, 16 * 1048576) != 0) return 2;
    char* buffer = static_cast<char*>(area);
    memset(buffer, 0, 16 * 1048576);

    printf("reread of a page-cached %lld MiB file, %d rounds, in %s\n", FILE_KB / 1024, rounds, dir.c_str());
    // median and best: tamrok against the bare loop; latency: tamrok --latency against tamrok
    // without it (goals 0.95 at 1 MiB, 0.85 at 4 KiB records).
    printf("%10s %16s %16s %8s %8s %16s %8s\n", "record", "tamrok KB/s", "bare KB/s", "median", "best",
           "--latency KB/s", "latency");
    for (long long record_bytes : {4096LL, 1048576LL}) {
        std::vector<double> tamrok_rates, bare_rates, latency_rates;
        for (int round = 0; round < rounds; round++) {
            tamrok_rates.push_back(tamrok_reread_rate(path, record_bytes));
            bare_rates.push_back(bare_reread_rate(path, record_bytes, buffer));
            latency_rates.push_back(tamrok_reread_rate(path, record_bytes, true));
        }
        double tamrok_best = *std::max_element(tamrok_rates.begin(), tamrok_rates.end());
        double bare_best = *std::max_element(bare_rates.begin(), bare_rates.end());
        printf("%9lldK %16.0f %16.0f %8.3f %8.3f %16.0f %8.3f\n", record_bytes / 1024, median(tamrok_rates),
               median(bare_rates), median(tamrok_rates) / median(bare_rates), tamrok_best / bare_best,
               median(latency_rates), median(latency_rates) / median(tamrok_rates));
    }
    unlink(path.c_str());
    free(buffer);
    return 0;
}
