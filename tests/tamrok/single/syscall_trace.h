// Watching a real run's transfers on one file: runs a program under strace and turns the trace
// into the list of reads and writes on that file with the offset each one used (positioned
// calls carry it; plain read and write use the descriptor's position, followed through lseek).
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "single_test_support.h"

namespace single_trace {

struct transfer {
    char op;  // 'R' read, 'W' write
    long long offset;
    long long bytes;  // what the call returned
    bool operator==(const transfer& other) const
    {
        return op == other.op && offset == other.offset && bytes == other.bytes;
    }
};

inline std::ostream& operator<<(std::ostream& out, const transfer& t)
{
    return out << t.op << "@" << t.offset << "+" << t.bytes;
}

struct traced_run {
    tamrok_test::run_result run;
    std::vector<transfer> transfers;    // on the watched file, in call order
    std::vector<std::string> opens;     // the flags of every open of the watched file
    std::vector<std::string> calls;     // every seek and transfer on it: "lseek 8192", "read", ...
};

inline const char* strace_path()
{
    return "/usr/bin/strace";
}

// strace needs ptrace, which some containers refuse: callers skip when this is false.
inline bool strace_usable()
{
    static int usable = -1;
    if (usable < 0) {
        std::string command = std::string(strace_path()) + " -qq -o /dev/null /bin/true 2>/dev/null";
        usable = access(strace_path(), X_OK) == 0 && system(command.c_str()) == 0;
    }
    return usable == 1;
}

inline std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

inline std::vector<transfer> parse_transfers(const std::string& trace, const std::string& file,
                                             std::vector<std::string>* opens = nullptr,
                                             std::vector<std::string>* calls = nullptr)
{
    static const std::regex open_call(R"(^openat\(.*?, (O_[A-Z_|]+)(, \d+)?\) = (\d+)<(.*)>$)");
    static const std::regex fd_call(R"(^(read|write|pread64|pwrite64|lseek)\((\d+)<(.*?)>, (.*)\) += (-?\d+))");
    static const std::regex positioned_args(R"(, (\d+), (\d+)$)");
    static const std::regex seek_args(R"(^(-?\d+), SEEK_)");
    std::map<long long, long long> position;
    std::vector<transfer> transfers;
    for (const std::string& line : single_test::split_lines(trace)) {
        std::smatch m;
        if (std::regex_search(line, m, open_call)) {
            if (m[4] == file) {
                position[std::stoll(m[3])] = 0;
                if (opens != nullptr) opens->push_back(m[1]);
            }
            continue;
        }
        if (!std::regex_search(line, m, fd_call) || m[3] != file) continue;
        const std::string call = m[1];
        const long long fd = std::stoll(m[2]);
        const std::string args = m[4];
        const long long result = std::stoll(m[5]);
        if (calls != nullptr) calls->push_back(call == "lseek" ? call + " " + std::to_string(result) : call);
        if (call == "lseek") {
            if (result >= 0) position[fd] = result;
            continue;
        }
        const char op = call[0] == 'r' || call == "pread64" ? 'R' : 'W';
        if (call == "pread64" || call == "pwrite64") {
            std::smatch a;
            if (std::regex_search(args, a, positioned_args))
                transfers.push_back({op, std::stoll(a[2]), result});
        } else {
            transfers.push_back({op, position[fd], result});
            if (result > 0) position[fd] += result;
        }
    }
    return transfers;
}

// Runs tamrok with args in dir under strace and collects the transfers on file.
inline traced_run trace_tamrok(const std::string& dir, const std::string& file,
                               const std::vector<std::string>& args)
{
    const char* bin = getenv("TAMROK_BIN");
    std::string trace_file = dir + "/strace.out";
    std::vector<std::string> strace_args = {
        "-qq", "-y", "-s", "0", "-e", "trace=openat,read,write,pread64,pwrite64,lseek",
        "-o", trace_file, bin && *bin ? bin : TAMROK_BIN};
    strace_args.insert(strace_args.end(), args.begin(), args.end());
    traced_run traced;
    traced.run = tamrok_test::run_program(dir, strace_path(), strace_args);
    traced.transfers =
        parse_transfers(tamrok_test::read_file(trace_file), real_path(file), &traced.opens, &traced.calls);
    return traced;
}

inline std::vector<transfer> each_record(char op, const std::vector<long long>& records,
                                         long long record_bytes)
{
    std::vector<transfer> transfers;
    for (long long record : records) transfers.push_back({op, record * record_bytes, record_bytes});
    return transfers;
}

inline std::vector<transfer> operator+(std::vector<transfer> a, const std::vector<transfer>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace single_trace
