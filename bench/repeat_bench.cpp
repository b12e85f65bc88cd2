// What --repeat costs and what it shows. First, tamrok --repeat 1 against the same run without
// it, on the reread of a page-cached 256 MiB file (4 KiB and 1 MiB records) and on its random
// read (4 KiB records), alternated round by round (goal: at least 0.98). Then the spread five
// repetitions of the reread show on this machine, the change two such runs find with 80 %
// power at 95 % by the summary's figure (change_found: the exact rank test that
// fsbench-compare decides by), and the smallest change fsbench-compare calls real when the five
// samples are held against the same five scaled by 1 + d. Prints the figures; never a test.
// Usage: repeat_bench [ROUNDS [DIR]]   (defaults 7, $TMPDIR or /tmp)
#include "harness/document.h"
#include "harness/statistics.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/report.h"

namespace {

constexpr long long FILE_KB = 262144;

// Standard output of program run with args; exits when it does not end with a status in ok.
std::string run_program(const char* program, const std::vector<std::string>& args,
                        std::vector<int> ok = {0})
{
    int out[2];
    if (pipe(out) != 0)
        exit(2);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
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
    if (!WIFEXITED(status) || std::find(ok.begin(), ok.end(), WEXITSTATUS(status)) == ok.end()) {
        fprintf(stderr, "%s failed:\n%s\n", program, text.c_str());
        exit(2);
    }
    return text;
}

std::string run_tamrok(const std::vector<std::string>& args)
{
    return run_program(TAMROK_BIN, args);
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

// The re-read figure of a results document alone, its samples (and median) scaled by factor.
nlohmann::json scaled_reread(const nlohmann::json& doc, double factor)
{
    nlohmann::json copy = doc;
    copy.erase("repetitions");
    nlohmann::json figures = nlohmann::json::array();
    for (nlohmann::json f : doc["figures"]) {
        if (f["test"] != "re-read")
            continue;
        for (auto& v : f["samples"])
            v = v.get<double>() * factor;
        f["value"] = f["value"].get<double>() * factor;
        f["summary"] = samples_summary(nlohmann::ordered_json(f["samples"]));
        figures.push_back(f);
    }
    copy["figures"] = figures;
    return copy;
}

// The smallest change d (in steps of 0.25 %, up to 50 %) for which fsbench-compare, given the
// re-read samples of doc against the same samples times 1 + d (or divided by it: slower), says
// anything but "no change" with no threshold; -1 when it says nothing else.
double smallest_change_called_real(const nlohmann::json& doc, const std::string& dir, bool slower)
{
    std::string base = dir + "/repeat_bench.base.json", next = dir + "/repeat_bench.new.json";
    write_file(base, scaled_reread(doc, 1).dump());
    double found = -1;
    for (int step = 1; step <= 200 && found < 0; step++) {
        double change = step * 0.0025;
        write_file(next, scaled_reread(doc, slower ? 1 / (1 + change) : 1 + change).dump());
        std::string out =
            run_program(FSBENCH_COMPARE_BIN, {"--threshold", "0", base, next}, {0, 1});
        size_t row = out.find("re-read");
        if (row != std::string::npos && out.find("no change", row) > out.find('\n', row))
            found = change;
    }
    unlink(base.c_str());
    unlink(next.c_str());
    return found;
}

// The two rates of the row of file size and record size: reread's read and reread, or the
// random test's random read and random write (the skipped tests before them print blanks).
double row_rate(const std::string& output, long long record_kb, int column)
{
    char prefix[48];
    snprintf(prefix, sizeof prefix, "%16lld%8lld", FILE_KB, record_kb);
    size_t row = output.find(prefix);
    long long kb = 0, reclen = 0, first = 0, second = 0;
    if (row == std::string::npos ||
        sscanf(output.c_str() + row, "%lld %lld %lld %lld", &kb, &reclen, &first, &second) != 4) {
        fprintf(stderr, "no result row in:\n%s\n", output.c_str());
        exit(2);
    }
    return static_cast<double>(column == 0 ? first : second);
}

struct kind {
    const char* name;
    std::vector<std::string> args;  // letter options; -f is added
    long long record_kb;
    int column;  // of the two rates in the row
};

void make_plain_file(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0)
        exit(2);
    std::vector<char> chunk(1 << 20, '\xA5');
    for (long long written = 0; written < FILE_KB * 1024;
         written += static_cast<long long>(chunk.size()))
        if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
            exit(2);
    close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 7;
    if (rounds < 1)
        rounds = 1;
    const char* tmp = getenv("TMPDIR");
    std::string dir = argc > 2 ? argv[2] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    std::string reread_file = dir + "/repeat_bench.reread." + std::to_string(getpid());
    std::string random_file = dir + "/repeat_bench.random." + std::to_string(getpid());
    std::string results = dir + "/repeat_bench." + std::to_string(getpid()) + ".json";

    // The reread file carries tamrok's pattern, so its read test checks every record as usual;
    // the random read reads a file of its own read-only (-+E), as random_read_bench does.
    run_tamrok(
        {"-i", "0", "-w", "-+n", "-s", std::to_string(FILE_KB), "-r", "1024", "-f", reread_file});
    make_plain_file(random_file);
    const kind kinds[] = {
        {"reread 4 KiB",
         {"-i", "1", "-w", "-s", std::to_string(FILE_KB), "-r", "4", "-f", reread_file},
         4,
         1},
        {"reread 1 MiB",
         {"-i", "1", "-w", "-s", std::to_string(FILE_KB), "-r", "1024", "-f", reread_file},
         1024,
         1},
        {"random read 4 KiB",
         {"-+E", "-i", "2", "-s", std::to_string(FILE_KB), "-r", "4", "-f", random_file},
         4,
         0},
    };

    printf("--repeat 1 against a run without it, page-cached %lld MiB files in %s, median of %d "
           "rounds\n",
           FILE_KB / 1024, dir.c_str(), rounds);
    printf("%-18s %16s %16s %8s  (goal 0.98)\n", "pass", "plain KB/s", "--repeat 1 KB/s", "ratio");
    for (const kind& k : kinds) {
        std::vector<double> plain, repeated;
        for (int round = 0; round < rounds; round++) {
            plain.push_back(row_rate(run_tamrok(k.args), k.record_kb, k.column));
            std::vector<std::string> args{"--repeat", "1"};
            args.insert(args.end(), k.args.begin(), k.args.end());
            repeated.push_back(row_rate(run_tamrok(args), k.record_kb, k.column));
        }
        printf("%-18s %16.0f %16.0f %8.3f\n", k.name, median(plain), median(repeated),
               median(repeated) / median(plain));
    }

    printf("\nfive repetitions of the reread (--repeat 5, pause 1 s): the change two such runs "
           "find with 80 %%\npower at 95 %% by the summary's figure (%.3f x CV), and the smallest "
           "change fsbench-compare calls\nreal (--threshold 0, the samples against themselves "
           "scaled up or down; -1: not within 50 %%)\n",
           change_found(1, 5, 5, 1));
    printf("%-18s %12s %12s %12s %8s %9s %9s %9s\n", "pass", "median KB/s", "min KB/s", "max KB/s",
           "CV", "80% power", "faster", "slower");
    for (const kind& k : {kinds[0], kinds[1]}) {
        std::vector<std::string> args{"--repeat", "5", "--results", results};
        args.insert(args.end(), k.args.begin(), k.args.end());
        run_tamrok(args);
        std::ifstream in(results);
        std::stringstream text;
        text << in.rdbuf();
        nlohmann::json doc = nlohmann::json::parse(text.str());
        for (const auto& f : doc["figures"]) {
            if (f["test"] != "re-read")
                continue;
            const auto& s = f["summary"];
            double cv = s["cv"].get<double>();
            double faster = smallest_change_called_real(doc, dir, false);
            double slower = smallest_change_called_real(doc, dir, true);
            printf("%-18s %12.0f %12.0f %12.0f %7.2f%% %8.2f%% %8.2f%% %8.2f%%\n", k.name,
                   s["median"].get<double>(), s["min"].get<double>(), s["max"].get<double>(),
                   cv * 100, change_found(cv, s["n"].get<long long>(), s["n"].get<long long>(), 1) * 100,
                   faster * 100, slower * 100);
            printf("%-18s samples:", "");
            for (const auto& v : f["samples"])
                printf(" %.0f", v.get<double>());
            printf("\n");
        }
        unlink(results.c_str());
    }
    unlink(reread_file.c_str());
    unlink(random_file.c_str());
    return 0;
}
