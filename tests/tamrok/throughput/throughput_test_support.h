// Fixtures of the throughput tests beyond the shared ones: the two kinds of worker a case runs
// with, the worker processes of a started run, found and awaited with a bound, and the counts
// of its output.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tamrok_test {

// Workers as processes or as threads (-T).
struct kind_case {
    const char* name;
    bool threads;
};
// Names the case in test listings (the default prints its bytes, addresses included).
inline void PrintTo(const kind_case& c, std::ostream* os)
{
    *os << c.name;
}

inline const kind_case kinds[] = {{"processes", false}, {"threads", true}};

inline std::string kind_name(const ::testing::TestParamInfo<kind_case>& info)
{
    return info.param.name;
}

// Live (not zombie) children of pid, in ascending pid order (the order they were forked in).
inline std::vector<pid_t> live_children(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return children;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::string stat = read_file("/proc/" + std::string(entry->d_name) + "/stat");
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2)
            continue;
        if (ppid == parent && state != 'Z' && state != 'X')
            children.push_back(pid);
    }
    closedir(proc);
    std::sort(children.begin(), children.end());
    return children;
}

// Waits (bounded) until parent has count live children; returns them (empty on time-out).
inline std::vector<pid_t> wait_for_children(pid_t parent, size_t count, double timeout_seconds)
{
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<pid_t> children = live_children(parent);
        if (children.size() == count)
            return children;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

// A process (not a zombie) with that id is running.
inline bool process_alive(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos)
        return false;
    char state = stat[close_paren + 2];
    return state != 'Z' && state != 'X';
}

inline size_t count_of(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return count;
}

}  // namespace tamrok_test
