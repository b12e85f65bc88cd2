// Throughput mode against bare loops: 4 workers writing and then reading page-cached files of
// 64 MiB in 1 MiB records, once in a directory on tmpfs and once on the disk file system, and
// the same writes and reads done by 4 bare processes released together. Then how far apart the
// start line releases its workers, for processes and for threads.
//
// Usage: throughput_bench [tmpfs-dir [disk-dir]]   (defaults /dev/shm and /var/tmp)
// Prints figures only; it asserts nothing.
#include "harness/statistics.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "run/settings.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

namespace {

// The tamrok command line and the labels read back in run_tamrok spell out 4 workers, 64 MiB and 1
// MiB as text, so a change to these constants has to be made there too or the two sides no longer
// do the same work.
constexpr int workers = 4;
constexpr long long record_bytes = 1 << 20;
constexpr long long records = 64;
constexpr int repeats = 9;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct figures {
    double children_write = 0, parent_write = 0, children_read = 0, parent_read = 0;
};

// Takes the first line that holds the label and reads the number behind the next equals sign. A
// label that is absent gives 0, which run_tamrok treats as a run without figures.
double figure_after(const std::string& out, const std::string& start)
{
    size_t at = out.find(start);
    if (at == std::string::npos)
        return 0;
    return atof(out.c_str() + out.find('=', at) + 1);
}

std::string file_name(const std::string& dir, int slot)
{
    return dir + "/bench_f" + std::to_string(slot);
}

figures run_tamrok(const std::string& dir)
{
    // Without stone-walling (-x): the bare loops count every worker's whole file too, and the
    // parent figure sums what the workers moved. -w skips the cleanup phase and its pauses.
    std::string command = std::string(TAMROK_BIN) + " -t 4 -s 64m -r 1m -i 0 -i 1 -+n -x -w -F";
    for (int slot = 0; slot < workers; slot++)
        command += " " + file_name(dir, slot);
    // Error output joins the pipe, so a failed run's own message is part of the text printed
    // below.
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char chunk[4096];
    size_t got;
    // Reads to end of file before pclose waits for the command; tamrok could otherwise block on a
    // full pipe.
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, got);
    pclose(pipe);
    // With the cleanup phase skipped the files are removed here, which also leaves the directory
    // empty for the rmdir in main.
    for (int slot = 0; slot < workers; slot++)
        unlink(file_name(dir, slot).c_str());
    figures f;
    // The labels must match the output to the character, including the leading tab and the two
    // spaces before the 4.
    f.children_write = figure_after(out, "\tChildren see throughput for  4 initial writers");
    f.parent_write = figure_after(out, "\tParent sees throughput for  4 initial writers");
    f.children_read = figure_after(out, "\tChildren see throughput for  4 readers");
    f.parent_read = figure_after(out, "\tParent sees throughput for  4 readers");
    if (f.children_write == 0 || f.children_read == 0)
        fprintf(stderr, "tamrok run gave no figures:\n%s\n", out.c_str());
    return f;
}

// The bare loops: 4 processes that open their file, wait on one shared flag, then do the 64
// transfers and nothing else. Each reports its own rate; the parent times release to last exit.
struct bare_shared {
    // Both flags live in a shared mapping, so a store by one process is seen by the others after
    // fork.
    std::atomic<int> ready;
    std::atomic<int> go;
    // Each child writes only its own slot, and the parent reads the slots after it has waited for
    // every child, so they need no atomics.
    double rate_kb[workers];
};

// One timed pass over all files. The writing pass has to come first, since the reading pass opens
// the files without creating them and expects 64 full records in each.
void bare_pass(const std::string& dir, bool writing, bare_shared* shared, double* children,
               double* parent)
{
    shared->ready = 0;
    shared->go = 0;
    // Allocated and filled before the fork, so every child inherits a ready buffer and none of
    // that work falls into its timing.
    char* buf = static_cast<char*>(aligned_alloc(4096, record_bytes));
    memset(buf, 0xa5, record_bytes);
    std::vector<pid_t> pids;
    for (int slot = 0; slot < workers; slot++) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string name = file_name(dir, slot);
            int fd = writing ? open(name.c_str(), O_RDWR | O_CREAT, 0640) : open(name.c_str(), O_RDONLY);
            if (fd < 0)
                _exit(1);
            // Counted only after the open succeeded, which keeps the cost of opening or creating
            // the file out of both rates.
            shared->ready.fetch_add(1);
            while (shared->go.load(std::memory_order_acquire) == 0)
                usleep(1);
            double start = now();
            for (long long i = 0; i < records; i++) {
                ssize_t done = writing ? write(fd, buf, record_bytes) : read(fd, buf, record_bytes);
                if (done != record_bytes)
                    _exit(2);
            }
            // The clock stops before fsync, so this is the rate into the page cache: 64 records
            // are 65536 KB, and 0.05 s for them gives 1310720 KB/s.
            shared->rate_kb[slot] = records * record_bytes / 1024.0 / (now() - start);
            // The flush is missing from the child's rate but not from the parent's, because the
            // parent's clock runs until the child has exited.
            if (writing)
                fsync(fd);
            close(fd);
            // _exit skips the stdio flush; a plain exit would print again whatever the parent had
            // buffered on stdout at the fork.
            _exit(0);
        }
        pids.push_back(pid);
    }
    // No release until every child has its file open, so that all of them start together.
    while (shared->ready.load() < workers)
        usleep(1);
    shared->go.store(1, std::memory_order_release);
    double start = now();
    // Waiting in slot order is enough: the loop ends when the last child is gone, whichever that
    // is.
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    double elapsed = now() - start;
    *children = 0;
    for (int slot = 0; slot < workers; slot++)
        *children += shared->rate_kb[slot];
    *parent = workers * records * record_bytes / 1024.0 / elapsed;
    free(buf);
}

// Removing the files first makes the writing pass create new ones, as an initial write needs, and
// removing them afterwards gives the tamrok run that follows the same start.
figures run_bare(const std::string& dir, bare_shared* shared)
{
    for (int slot = 0; slot < workers; slot++)
        unlink(file_name(dir, slot).c_str());
    figures f;
    bare_pass(dir, true, shared, &f.children_write, &f.parent_write);
    bare_pass(dir, false, shared, &f.children_read, &f.parent_read);
    for (int slot = 0; slot < workers; slot++)
        unlink(file_name(dir, slot).c_str());
    return f;
}

// Each of the four figures gets its own median, so the result may combine values from different
// rounds.
figures median_of(const std::vector<figures>& runs)
{
    std::vector<double> cw, pw, cr, pr;
    for (const figures& f : runs) {
        cw.push_back(f.children_write);
        pw.push_back(f.parent_write);
        cr.push_back(f.children_read);
        pr.push_back(f.parent_read);
    }
    // The order must follow the declaration order of the fields in figures, since they are filled
    // by position.
    return {median(cw), median(pw), median(cr), median(pr)};
}

void compare(const char* where, const std::string& dir, bare_shared* shared)
{
    std::vector<figures> ours, bare;
    // Interleaved, so a change of machine load touches both sides alike.
    for (int i = 0; i < repeats; i++) {
        bare.push_back(run_bare(dir, shared));
        ours.push_back(run_tamrok(dir));
    }
    figures o = median_of(ours), b = median_of(bare);
    printf("%s (%s), 4 workers x 64 MiB, 1 MiB records, median of %d, KB/s:\n", where, dir.c_str(),
           repeats);
    printf("  %-26s %14s %14s %8s\n", "", "tamrok", "bare loops", "ratio");
    // The ratio is taken between the two medians, not as a median of ratios per round; above 1
    // means tamrok was faster. A bare value of 0 prints a ratio of 0 instead of dividing by it.
    auto row = [](const char* name, double ours_value, double bare_value) {
        printf("  %-26s %14.0f %14.0f %8.3f\n", name, ours_value, bare_value,
               bare_value > 0 ? ours_value / bare_value : 0);
    };
    row("initial write (children)", o.children_write, b.children_write);
    row("initial write (parent)", o.parent_write, b.parent_write);
    row("read (children)", o.children_read, b.children_read);
    row("read (parent)", o.parent_read, b.parent_read);
}

// Release spread through the real start line: every worker notes when it left the barrier.
void release_spread(bool threads)
{
    use_thread = threads ? 1 : 0;
    trflag = 1;
    num_child = workers;
    // Shared memory, so that the times noted by forked workers reach this process; threads would
    // see ordinary memory as well.
    double* woke = static_cast<double*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                             MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    std::vector<double> spreads, delays;
    for (int round = 0; round < 200; round++) {
        // The loop below waits for the records to leave CHILD_IDLE, so each round has to begin
        // with fresh ones.
        reset_status_region(workers);
        std::vector<pid_t> pids;
        std::vector<std::thread> team;
        for (int slot = 0; slot < workers; slot++) {
            auto body = [slot, woke]() {
                wait_at_start_line(slot);
                woke[slot] = time_so_far();
            };
            if (threads) {
                team.emplace_back(body);
            } else {
                pid_t pid = fork();
                if (pid == 0) {
                    body();
                    _exit(0);
                }
                pids.push_back(pid);
            }
        }
        // Every worker must have reported in before the first is released, or the spread would
        // measure how long workers take to start.
        for (int slot = 0; slot < workers; slot++)
            while (read_state(status_record(slot)) == CHILD_IDLE)
                Poll(1);
        // The workers are released one after another, so the time this loop takes is part of the
        // spread.
        for (int slot = 0; slot < workers; slot++)
            set_state(status_record(slot), CHILD_GO);
        // Read after the last release, so a worker let go early may carry a time before this one.
        double released = time_so_far();
        // One of the two lists is empty, depending on the mode. The times in woke are complete
        // only once all workers have ended.
        for (pid_t pid : pids)
            waitpid(pid, nullptr, 0);
        for (std::thread& t : team)
            t.join();
        double first = *std::min_element(woke, woke + workers);
        double last = *std::max_element(woke, woke + workers);
        spreads.push_back(last - first);
        delays.push_back(last - released);
    }
    std::sort(spreads.begin(), spreads.end());
    std::sort(delays.begin(), delays.end());
    // Picks an element of the sorted list by rounding the position down: of 200 values, 0.5 gives
    // index 99, 0.99 gives 197 and 1.0 gives 199. The factor turns seconds into microseconds.
    auto at = [](const std::vector<double>& v, double q) {
        return v[static_cast<size_t>(q * (v.size() - 1))] * 1e6;
    };
    printf("start line, 4 %s, 200 releases: last worker after the first: median %.0f us, "
           "99th %.0f us, max %.0f us; last worker after the release: median %.0f us, max %.0f us\n",
           threads ? "threads" : "processes", at(spreads, 0.5), at(spreads, 0.99),
           at(spreads, 1.0), at(delays, 0.5), at(delays, 1.0));
    munmap(woke, 4096);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string tmpfs = argc > 1 ? argv[1] : "/dev/shm";
    std::string disk = argc > 2 ? argv[2] : "/var/tmp";
    auto* shared = static_cast<bare_shared*>(mmap(nullptr, sizeof(bare_shared), PROT_READ | PROT_WRITE,
                                                  MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    // mkdtemp writes the final name over the X characters, so it needs writable arrays, not the
    // strings.
    char tmpfs_dir[4096], disk_dir[4096];
    snprintf(tmpfs_dir, sizeof tmpfs_dir, "%s/tamrok_bench_XXXXXX", tmpfs.c_str());
    snprintf(disk_dir, sizeof disk_dir, "%s/tamrok_bench_XXXXXX", disk.c_str());
    if (mkdtemp(tmpfs_dir) == nullptr || mkdtemp(disk_dir) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    compare("tmpfs", tmpfs_dir, shared);
    compare("disk file system", disk_dir, shared);
    // rmdir removes only an empty directory, which is why both sides unlink their files after each
    // run.
    rmdir(tmpfs_dir);
    rmdir(disk_dir);
    release_spread(false);
    release_spread(true);
    return 0;
}
