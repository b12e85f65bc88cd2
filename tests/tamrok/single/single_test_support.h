// Fixtures of the single-stream tests beyond the shared ones: a snapshot that puts
// process-wide settings back after a test, and the lines of a run's output.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace single_test {

// Copies the bytes of each given global and writes them back when it goes out of scope.
class Snapshot {
public:
    template <typename... T>
    explicit Snapshot(T&... globals)
    {
        (save(&globals, sizeof(T)), ...);
    }
    ~Snapshot()
    {
        for (auto& copy : copies_) memcpy(copy.where, copy.bytes.data(), copy.bytes.size());
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

private:
    struct copy {
        void* where;
        std::vector<char> bytes;
    };
    void save(void* where, size_t size)
    {
        const char* start = static_cast<const char*>(where);
        copies_.push_back({where, std::vector<char>(start, start + size)});
    }
    std::vector<copy> copies_;
};

inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace single_test
