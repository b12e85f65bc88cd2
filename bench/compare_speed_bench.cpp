// The time and memory of fsbench-compare and fsbench-plot on large results files: 10^4 figures
// of 10 samples a side (goal: under 1 s), 10^6 figures of one sample a side (goal: under 10 s
// and 1 GiB), in JSON as tamrok writes it (with each figure's summary and detail) and in CSV
// (with the summary rows); fsbench-plot on 10^5 figures of each shape a file can hold (a sweep,
// repeated sweep with each repetition's figures, throughput worker counts, ketrel force
// factors; goal: under 1 GiB, gnuplot included). The
// largest resident set is the command's or its largest child's (gnuplot), as wait4 reports it.
// Prints the figures; never a test.
//
// Usage: compare_speed_bench [DIR [COMPARE PLOT]]   (defaults $TMPDIR or /tmp, this build's)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

uint64_t state = 42;
double uniform()
{
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53;
}

struct run_result {
    int status;
    double seconds;
    long max_rss_kb;
};

run_result run(const std::vector<std::string>& args)
{
    timespec start, end;
    fflush(stdout);
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9,
            usage.ru_maxrss};
}

std::string number(double v)
{
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// One figure as tamrok writes it into a run's JSON (or a repeated run's top-level figures).
std::string json_figure(const char* mode, const char* test, long long file_kb, long long record_kb,
                        long long workers, long long force_factor, const char* unit,
                        const std::vector<double>& samples)
{
    std::string s =
        std::string("{\"mode\": \"") + mode + "\", \"test\": \"" + test +
        "\", \"phase\": " + (std::string(mode) == "throughput" ? "\"Initial write\"" : "null") +
        ", \"file_kb\": " + (file_kb < 0 ? "null" : std::to_string(file_kb)) +
        ", \"record_kb\": " + (record_kb < 0 ? "null" : std::to_string(record_kb)) +
        ", \"workers\": " + std::to_string(workers) +
        ", \"force_factor\": " + (force_factor < 0 ? "null" : std::to_string(force_factor)) +
        ", \"value\": " + number(samples[0]) + ", \"unit\": \"" + unit + "\", \"samples\": [";
    for (size_t k = 0; k < samples.size(); k++)
        s += (k ? ", " : "") + number(samples[k]);
    s += "], \"summary\": {\"n\": " + std::to_string(samples.size()) +
         ", \"median\": " + number(samples[0]) + ", \"min\": " + number(samples[0]) +
         ", \"max\": " + number(samples[0]) + ", \"mean\": " + number(samples[0]) +
         ", \"stddev\": null, \"cv\": null}";
    if (samples.size() == 1)
        s += ", \"wall_s\": 0.00012, \"cpu_s\": null, \"latency\": null";
    return s + "}";
}

const char header[] = "{\"schema\": 2, \"program\": \"tamrok\", \"version\": \"3.343\", "
                      "\"host\": {\"hostname\": \"h\", \"test_directory\": {\"fs_type\": "
                      "\"ext4\"}}, \"notes\": [], \"figures\": [\n";

// A sweep of figures cells (write, file sizes from 64 KB by 1 KB, 4 KB records), n samples each.
void write_sweep(const std::string& path, long long figures, int n, bool csv)
{
    std::ofstream out(path);
    if (csv)
        out << "program,mode,test,phase,stat,file_kb,record_kb,workers,worker,force_factor,"
               "repetition,value,unit,wall_s,cpu_s,min_ns,p50_ns,p90_ns,p99_ns,p99_9_ns,max_ns,"
               "mean_ns,stddev_ns,detail\n";
    else
        out << header;
    for (long long k = 0; k < figures; k++) {
        std::vector<double> samples;
        for (int s = 0; s < n; s++)
            samples.push_back(std::floor(1000000 * (1 + 0.05 * (uniform() - 0.5))));
        if (!csv) {
            out << (k ? ",\n" : "")
                << json_figure("sweep", "write", 64 + k, 4, 1, -1, "KB/s", samples);
            continue;
        }
        for (int s = 0; s < n; s++)
            out << "tamrok,sweep,write,,value," << 64 + k << ",4,1,,," << s + 1 << ","
                << number(samples[s]) << ",KB/s,0.00012" << std::string(10, ',') << "\n";
        for (const char* stat : {"median", "mean", "sample_min", "sample_max"})
            out << "tamrok,sweep,write,," << stat << "," << 64 + k << ",4,1,,,0,"
                << number(samples[0]) << ",KB/s" << std::string(11, ',') << "\n";
        for (const char* stat : {"stddev", "cv"})
            out << "tamrok,sweep,write,," << stat << "," << 64 + k << ",4,1,,,0"
                << std::string(13, ',') << "\n";
        out << "tamrok,sweep,write,,sample_count," << 64 + k << ",4,1,,,0," << n
            << std::string(12, ',') << "\n";
    }
    if (!csv)
        out << "]}\n";
}

// A sweep of figures cells repeated `repetitions` times, as tamrok --repeat writes it: the
// figures with their samples, then every repetition's own figures with their detail.
void write_repeated_sweep(const std::string& path, long long figures, int repetitions)
{
    std::ofstream out(path);
    out << header;
    std::vector<std::vector<double>> values(static_cast<size_t>(figures));
    for (long long k = 0; k < figures; k++) {
        for (int r = 0; r < repetitions; r++)
            values[k].push_back(1000000 * (1 + 0.05 * uniform()));
        out << (k ? ",\n" : "")
            << json_figure("sweep", "write", 1024 + k / 250, 4 + k % 250, 1, -1, "KB/s", values[k]);
    }
    out << "],\n\"repetitions\": [";
    for (int r = 0; r < repetitions; r++) {
        out << (r ? ",\n" : "") << "{\"repetition\": " << r + 1
            << ", \"complete\": true, \"exit_status\": 0, \"notes\": [], \"figures\": [\n";
        for (long long k = 0; k < figures; k++)
            out << (k ? ",\n" : "")
                << json_figure("sweep", "write", 1024 + k / 250, 4 + k % 250, 1, -1, "KB/s",
                               {values[k][r]});
        out << "]}";
    }
    out << "]}\n";
}

// 10^5 figures of one shape for the plot command.
void write_plot_file(const std::string& path, const char* shape, long long figures)
{
    if (std::string(shape) == "repeated") {
        write_repeated_sweep(path, figures, 5);
        return;
    }
    std::ofstream out(path);
    out << (std::string(shape) == "ketrel"
                ? std::string(header).replace(std::string(header).find("tamrok"), 6, "ketrel")
                : std::string(header));
    for (long long k = 0; k < figures; k++) {
        double v = 1000000 * (1 + uniform());
        std::string s(shape);
        out << (k ? ",\n" : "");
        if (s == "sweep")  // 400 file sizes x 250 record sizes
            out << json_figure("sweep", "write", 1024 + k / 250, 4 + k % 250, 1, -1, "KB/s", {v});
        else if (s == "throughput")
            out << json_figure("throughput", "write", 64, 16, k + 1, -1, "KB/s", {v});
        else {
            static const char* const calls[] = {"mkdir", "chdir",   "rmdir", "create", "write",
                                                "close", "stat",    "open",  "read",   "access",
                                                "chmod", "readdir", "delete"};
            out << json_figure("metadata", calls[k % 13], -1, -1, 1, 1 + k / 13, "ops/s", {v});
        }
    }
    out << "]}\n";
}

void report(const char* what, const run_result& r)
{
    printf("%-58s %8.2f s %9.0f MiB  (status %d)\n", what, r.seconds, r.max_rss_kb / 1024.0,
           r.status);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* tmp = getenv("TMPDIR");
    std::string dir = argc > 1 ? argv[1] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    std::string compare = argc > 3 ? argv[2] : FSBENCH_COMPARE_BIN;
    std::string plot = argc > 3 ? argv[3] : FSBENCH_PLOT_BIN;
    std::string base = dir + "/speed_bench.base", next = dir + "/speed_bench.new";
    printf("fsbench-compare %s, fsbench-plot %s\n", compare.c_str(), plot.c_str());

    struct {
        const char* what;
        long long figures;
        int n;
        bool csv;
    } compares[] = {
        {"compare 10^4 figures x 10 samples, JSON (goal < 1 s)", 10000, 10, false},
        {"compare 10^4 figures x 10 samples, CSV (goal < 1 s)", 10000, 10, true},
        {"compare 10^6 figures x 1 sample, JSON (goal < 10 s, 1 GiB)", 1000000, 1, false},
        {"compare 10^6 figures x 1 sample, CSV (goal < 10 s, 1 GiB)", 1000000, 1, true},
    };
    for (const auto& c : compares) {
        std::string suffix = c.csv ? ".csv" : ".json";
        write_sweep(base + suffix, c.figures, c.n, c.csv);
        write_sweep(next + suffix, c.figures, c.n, c.csv);
        report(c.what, run({compare, base + suffix, next + suffix}));
        unlink((base + suffix).c_str());
        unlink((next + suffix).c_str());
    }
    for (const char* shape : {"sweep", "repeated", "throughput", "ketrel"}) {
        std::string path = dir + "/speed_bench.plot.json", out = dir + "/speed_bench.charts";
        write_plot_file(path, shape, 100000);
        std::string what = std::string("plot 10^5 figures, ") +
                           (std::string(shape) == "repeated" ? "sweep of 5 repetitions" : shape) +
                           " (goal < 1 GiB)";
        report(what.c_str(), run({plot, path, out}));
        std::string command = "rm -rf '" + out + "'";
        if (system(command.c_str()) != 0)
            perror("rm");
        unlink(path.c_str());
    }
    return 0;
}
