// Per-call timing overhead of ketrel: over one tree, ketrel's own stat, open and access passes
// against bare loops of the same calls timed once per directory. Prints figures; never a test.
// Usage: ketrel_bench [FACTOR [ROUNDS [DIR]]]   (defaults 20, 7, $TMPDIR or /tmp)
#include "ketrel.h"

#include "harness/statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The order matches the names array in main, which is indexed by these values.
enum bare_call { bare_stat, bare_open, bare_access };

// Walks the tree like the passes do; the names of a directory's files are made before its
// batch of calls is timed, and opened descriptors are closed after it.
double bare_rate(int factor, bare_call call) {
    std::vector<std::string> names(factor);
    std::vector<int> fds(factor);
    double total = 0;
    int64_t count = 0;
    char name[100];
    for (int l1 = 0; l1 < factor; l1++) {
        snprintf(name, sizeof name, "ketrel_L1_%d", l1);
        // The walk moves the working directory, so the timed calls look up a plain file name. Each
        // level steps back up afterwards, leaving the process where it began for the next pass.
        if (chdir(name) != 0)
            exit(2);
        for (int l2 = 0; l2 < factor; l2++) {
            snprintf(name, sizeof name, "ketrel_L1_%d_L2_%d", l1, l2);
            if (chdir(name) != 0)
                exit(2);
            for (int f = 0; f < factor; f++)
                names[f] =
                    "ketrel_file_" + std::to_string(l1) + "_" + std::to_string(l2) + "_" + std::to_string(f);
            struct stat st;
            // Failures are only added up inside the timed loops and checked once after the clock
            // stops, which keeps a branch to exit out of the measurement.
            int failures = 0;
            double start = time_now();
            switch (call) {
            case bare_stat:
                for (int f = 0; f < factor; f++)
                    failures += stat(names[f].c_str(), &st) != 0;
                break;
            case bare_open:
                // All descriptors of a directory stay open until its batch is timed, so the
                // process must be allowed at least factor more open files.
                for (int f = 0; f < factor; f++)
                    failures += (fds[f] = open(names[f].c_str(), O_RDONLY)) < 0;
                break;
            case bare_access:
                for (int f = 0; f < factor; f++)
                    failures += access(names[f].c_str(), W_OK) != 0;
                break;
            }
            // One pair of clock readings covers factor calls: at factor 20, 400 pairs for 8000
            // calls.
            total += time_now() - start;
            count += factor;
            if (failures != 0)
                exit(3);
            if (call == bare_open)
                for (int fd : fds)
                    close(fd);
            if (chdir("..") != 0)
                exit(2);
        }
        if (chdir("..") != 0)
            exit(2);
    }
    return static_cast<double>(count) / total;
}

// Runs one of ketrel's own passes and takes the rate from the statistics it gathers. They are
// cleared first, so earlier passes and the creation of the tree do not count. For open the pass is
// file_read, of which only the kind_open entry is used.
double ketrel_rate(int factor, bare_call call) {
    clear_stats();
    op_kind kind = call == bare_stat ? kind_stat : call == bare_open ? kind_open : kind_access;
    if (call == bare_stat)
        file_stat(factor);
    if (call == bare_open)
        file_read(factor);
    if (call == bare_access)
        file_access(factor);
    return static_cast<double>(stats[kind].op_count) / stats[kind].total_time;
}

} // namespace

int main(int argc, char **argv) {
    int factor = argc > 1 ? atoi(argv[1]) : 20;
    int rounds = argc > 2 ? atoi(argv[2]) : 7;
    const char *tmp = getenv("TMPDIR");
    std::string base = argc > 3 ? argv[3] : (tmp && *tmp ? tmp : "/tmp");
    if (factor < 1 || rounds < 1) {
        fprintf(stderr, "usage: ketrel_bench [FACTOR [ROUNDS [DIR]]]\n");
        return 2;
    }
    std::string pattern = base + "/ketrel_bench.XXXXXX";
    // mkdtemp fills in the name in place, hence a writable copy with its own terminating zero.
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr || chdir(dir.data()) != 0) {
        perror("ketrel_bench: scratch directory");
        return 2;
    }
    sz = 1;
    alloc_mbuffer();
    clear_stats();
    // Builds the tree in the scratch directory, now the working directory; both sides walk this
    // same tree in every round.
    file_create(factor);

    const char *names[] = {"stat", "open", "access"};
    printf("ketrel_bench: X = %d (%d files) in %s, %d rounds, median ops/s\n", factor,
           factor * factor * factor, base.c_str(), rounds);
    printf("%-8s %14s %14s %8s\n", "kind", "ketrel avg", "bare loop", "ratio");
    for (bare_call call : {bare_stat, bare_open, bare_access}) {
        std::vector<double> own, bare;
        for (int r = 0; r < rounds; r++) {
            // Alternate the order so that neither side always runs on the warmer cache.
            if (r % 2 == 0) {
                own.push_back(ketrel_rate(factor, call));
                bare.push_back(bare_rate(factor, call));
            } else {
                bare.push_back(bare_rate(factor, call));
                own.push_back(ketrel_rate(factor, call));
            }
        }
        double a = median(own), b = median(bare);
        // A ratio below 1 means ketrel's pass is slower: 900000 against 1000000 ops/s prints
        // 0.900.
        printf("%-8s %14.0f %14.0f %8.3f\n", names[call], a, b, a / b);
    }
    // Has to come before rmdir, which removes only an empty directory.
    file_delete(factor);
    // Steps out of the scratch directory before removing it. A failure here is reported but does
    // not change the exit status, as the figures are already printed.
    if (chdir("/") != 0 || rmdir(dir.data()) != 0)
        perror("ketrel_bench: removing the scratch directory");
    return 0;
}
