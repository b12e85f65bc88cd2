// The calibration table of fsbench-compare (docs/man/fsbench-compare.1): simulated pairs of runs
// with no change and with known changes (normal, log-normal and busy-machine noise, see
// tests/fsbench/calibration.h), written as results files and decided as the command decides
// them, with more pairs per cell than the calibration test. Prints the figures; never a test.
//
// Usage: compare_calibration_bench [PAIRS [BINARY]]
//   PAIRS   pairs per cell (default 50000; the comparisons of 100 figures take PAIRS / 50)
//   BINARY  an fsbench-compare to run on the files instead of this build's code in process,
//           for the figures of another version. Each run compares many figures at once, so only
//           a version that decides each figure on its own (with no correction for the number
//           compared) measures the one-figure cells right.
#include "../tests/fsbench/calibration.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using calibration::noise_kind;

// Set once by main before the first cell is run. decide_batch writes its two results files here,
// and main removes the whole directory at the end.
std::string work_dir;
// Null means the verdicts are computed in this process. Otherwise it goes to execv as it stands,
// which does not search PATH.
const char* binary = nullptr;

// Returns what the child writes to standard output; its standard error is left alone. The exit
// status is dropped, so a run that fails shows up as missing rows, which the count check in run
// catches.
std::string run_binary(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        exit(2);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv{const_cast<char*>(binary)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary, argv.data());
        // Reached only when execv fails. _exit leaves the stdio buffers copied from the parent
        // unflushed; a plain exit would write them into the pipe as if they were output.
        _exit(127);
    }
    // The parent has to give up its own write end, or the read loop would never see the end of the
    // output.
    close(out[1]);
    std::string text;
    char chunk[65536];
    ssize_t got;
    // The pipe is drained before waitpid: a child with more output than the pipe holds would block
    // in its write while the parent waited for it to end.
    while ((got = read(out[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    waitpid(child, nullptr, 0);
    return text;
}

// Whether each figure of the output of the binary is called slower, in file order.
std::vector<bool> slower_rows(const std::string& out)
{
    std::vector<bool> rows;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        // Only lines with this 12-character prefix count as figures; headings and other text add
        // no row.
        if (line.compare(0, 12, "sweep write ") == 0) {
            // The word must stand as a column of its own: two spaces before it, and the line's end
            // or two more spaces after its 8 characters. "slower" followed by a single space or by
            // more letters does not count.
            size_t found = line.find("  slower");
            rows.push_back(found != std::string::npos &&
                           (found + 8 == line.size() || line.compare(found + 8, 2, "  ") == 0));
        }
        at = end + 1;
    }
    return rows;
}

struct cell {
    noise_kind kind;
    double cv;
    int n;
    size_t figures;
    size_t comparisons;
    // The first this many figures of each comparison are drawn with factor, the rest with 1.
    size_t slowed;
    double factor;
    // A fraction: 0.05 is 5 %. The binary is given it in per cent.
    double threshold;
};

// Sums while run is counting, turned into averages before it returns: slower is the share of
// unchanged figures called slower, exits the share of comparisons with at least one slower figure,
// and named the mean number of slowed figures found per comparison.
struct measured {
    double slower = 0, exits = 0, named = 0;
};

// The sets of one batch of comparisons, decided in process or by the binary.
std::vector<bool> decide_batch(const std::vector<std::vector<double>>& base,
                               const std::vector<std::vector<double>>& next, size_t figures,
                               double threshold)
{
    std::string base_path = work_dir + "/base.json", next_path = work_dir + "/new.json";
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before anything reads it.
    std::ofstream(base_path) << calibration::results_text(base, true);
    std::ofstream(next_path) << calibration::results_text(next, true);
    std::vector<bool> slower_verdicts;
    if (binary != nullptr) {
        char t[32];
        snprintf(t, sizeof t, "%g", threshold * 100);
        // One run per comparison, unless the binary decides figures alone (figures == 1).
        if (figures == 1)
            return slower_rows(run_binary({"--threshold", t, base_path, next_path}));
        // Comparison k owns the entries from k * figures up to (k + 1) * figures. Each slice
        // overwrites the two files, so the runs must stay one after another.
        for (size_t start = 0; start < base.size(); start += figures) {
            std::vector<std::vector<double>> b(base.begin() + static_cast<long>(start),
                                               base.begin() + static_cast<long>(start + figures));
            std::vector<std::vector<double>> n(next.begin() + static_cast<long>(start),
                                               next.begin() + static_cast<long>(start + figures));
            std::ofstream(base_path) << calibration::results_text(b, true);
            std::ofstream(next_path) << calibration::results_text(n, true);
            std::vector<bool> rows =
                slower_rows(run_binary({"--threshold", t, base_path, next_path}));
            slower_verdicts.insert(slower_verdicts.end(), rows.begin(), rows.end());
        }
        return slower_verdicts;
    }
    results_file b, n;
    std::string error;
    // The files are read back even in process, so the samples take the same way through text as
    // they do for the command.
    if (!read_results(base_path, b, error) || !read_results(next_path, n, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(2);
    }
    // The threshold is a global rather than an argument, so it is changed around the verdicts and
    // then put back.
    double saved = compare_threshold;
    compare_threshold = threshold;
    for (verdict_kind v : calibration::verdicts(b, n, figures))
        slower_verdicts.push_back(v == slower);
    compare_threshold = saved;
    return slower_verdicts;
}

// Simulates one cell in batches and averages the verdicts. One generator seeded here runs on
// through all batches, so the same cell and seed draw the same samples.
measured run(const cell& c, uint64_t seed)
{
    calibration::rng r{seed};
    measured m;
    size_t unchanged = 0, done = 0;
    // Batches of at most 5000 figures keep the files small.
    size_t per_batch = std::max<size_t>(1, 5000 / c.figures);
    while (done < c.comparisons) {
        size_t batch = std::min(per_batch, c.comparisons - done);
        std::vector<std::vector<double>> base, next;
        for (size_t k = 0; k < batch; k++)
            for (size_t f = 0; f < c.figures; f++) {
                // Figures are appended comparison by comparison, which is the layout that v[k *
                // c.figures + f] relies on below.
                base.push_back(calibration::draws(r, c.kind, c.cv, c.n));
                next.push_back(
                    calibration::draws(r, c.kind, c.cv, c.n, f < c.slowed ? c.factor : 1));
            }
        std::vector<bool> v = decide_batch(base, next, c.figures, c.threshold);
        // A missing or extra row would shift every later verdict onto the wrong figure, so the
        // bench stops instead.
        if (v.size() != batch * c.figures) {
            fprintf(stderr, "%zu verdicts for %zu figures\n", v.size(), batch * c.figures);
            exit(2);
        }
        for (size_t k = 0; k < batch; k++) {
            bool any = false;
            for (size_t f = 0; f < c.figures; f++) {
                bool s = v[k * c.figures + f];
                any = any || s;
                if (f < c.slowed) {
                    m.named += s;
                } else {
                    m.slower += s;
                    unchanged++;
                }
            }
            m.exits += any;
        }
        done += batch;
    }
    // With one figure that is itself slowed there are no unchanged ones, and the share is 0 rather
    // than 0 / 0.
    m.slower = unchanged ? m.slower / static_cast<double>(unchanged) : 0;
    m.exits /= static_cast<double>(c.comparisons);
    m.named /= static_cast<double>(c.comparisons);
    return m;
}

const noise_kind kinds[] = {calibration::normal_noise, calibration::lognormal_noise,
                            calibration::busy_noise};

}  // namespace

int main(int argc, char** argv)
{
    size_t pairs = argc > 1 ? strtoull(argv[1], nullptr, 10) : 50000;
    binary = argc > 2 ? argv[2] : nullptr;
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/compare-calibration-XXXXXX";
    work_dir = mkdtemp(dir);
    printf("fsbench-compare calibration, %zu pairs per cell (%s)\n\n", pairs,
           binary ? binary : "this build, in process");
    // Raised for every cell, so each has its own draws; the two threshold columns of a row are
    // separate simulations too.
    uint64_t seed = 1;

    printf("No change, one figure: share called slower (goal <= 2.5 %% from 5 samples on)\n");
    printf("%-10s %6s  %3s  %14s  %16s\n", "noise", "CV", "n", "threshold 0", "threshold 5%");
    for (noise_kind kind : kinds)
        for (double cv : {0.01, 0.05, 0.15})
            for (int n : {2, 3, 5, 10}) {
                measured none = run({kind, cv, n, 1, pairs, 0, 1, 0}, seed++);
                measured five = run({kind, cv, n, 1, pairs, 0, 1, 0.05}, seed++);
                printf("%-10s %5.0f%%  %3d  %13.2f%%  %15.2f%%\n", calibration::noise_name(kind),
                       cv * 100, n, none.slower * 100, five.slower * 100);
                fflush(stdout);
            }

    printf("\nNo change in 100 figures: share of comparisons with status 1 (goal <= 5 %% from 8 "
           "samples on)\n");
    printf("%-10s %6s  %3s  %14s  %16s\n", "noise", "CV", "n", "threshold 0", "threshold 5%");
    for (noise_kind kind : kinds)
        for (int n : {3, 5, 8, 10}) {
            // The default 50000 pairs become 1000 comparisons, or 100000 figures a side for each
            // cell.
            measured none = run({kind, 0.05, n, 100, pairs / 50, 0, 1, 0}, seed++);
            measured five = run({kind, 0.05, n, 100, pairs / 50, 0, 1, 0.05}, seed++);
            printf("%-10s %5.0f%%  %3d  %13.2f%%  %15.2f%%\n", calibration::noise_name(kind), 5.0,
                   n, none.exits * 100, five.exits * 100);
            fflush(stdout);
        }

    printf("\nA real 10 %% slowdown, CV 5 %%, 10 samples, one figure: share called slower (goal "
           ">= 80 %%)\n");
    for (noise_kind kind : kinds) {
        // The only figure is slowed, to 0.9 of its value, so named is directly the share of pairs
        // called slower.
        measured m = run({kind, 0.05, 10, 1, pairs, 1, 0.9, 0.05}, seed++);
        printf("%-10s %6.2f%%\n", calibration::noise_name(kind), m.named * 100);
        fflush(stdout);
    }

    printf("\nA real 20 %% slowdown of 10 figures among 100, CV 5 %%, 10 samples: status 1 (goal "
           ">= 95 %%), slowed figures named, unchanged ones called slower\n");
    for (noise_kind kind : kinds) {
        // Figures 0 to 9 are slowed to 0.8. named is therefore a mean out of 10, and slower covers
        // the other 90.
        measured m = run({kind, 0.05, 10, 100, pairs / 50, 10, 0.8, 0.05}, seed++);
        printf("%-10s %6.2f%%  %5.2f of 10  %6.3f%%\n", calibration::noise_name(kind),
               m.exits * 100, m.named, m.slower * 100);
        fflush(stdout);
    }

    printf("\nNo change in 10^4 figures of 10 and of 12 samples: figures called slower\n");
    for (int n : {10, 12}) {
        // A single comparison, so the share times 10000 is the plain count of figures called
        // slower.
        measured m = run({calibration::normal_noise, 0.05, n, 10000, 1, 0, 1, 0.05}, seed++);
        printf("n = %2d: %.0f\n", n, m.slower * 10000);
        fflush(stdout);
    }
    // Removes the files together with the directory; if that fails the program ends with 1.
    std::string command = "rm -rf '" + work_dir + "'";
    return system(command.c_str()) == 0 ? 0 : 1;
}
