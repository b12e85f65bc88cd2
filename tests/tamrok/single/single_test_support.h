// Fixtures of the single-stream tests: a scoped scratch directory, a snapshot that puts
// process-wide settings back after a test, file helpers, and a runner of the real binary with
// its standard output captured.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace single_test {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tamrok-single-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        path_ = name.data();
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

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

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline long long file_size(const std::string& path)
{
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) return -1;
    return static_cast<long long>(status.st_size);
}

inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

struct run_result {
    int status = -1;     // exit status, or 128 + signal number when a signal ended it
    std::string output;  // standard output (standard error goes to the test's own)
};

// Runs program with args in directory dir.
inline run_result run_program(const std::string& dir, const std::string& program,
                              const std::vector<std::string>& args)
{
    run_result result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    char chunk[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(chunk, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

inline run_result run_tamrok(const std::string& dir, const std::vector<std::string>& args)
{
    const char* bin = getenv("TAMROK_BIN");
    return run_program(dir, bin && *bin ? bin : TAMROK_BIN, args);
}

}  // namespace single_test
