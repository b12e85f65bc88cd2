// Fixtures of the run-control tests: a scoped scratch directory, a forked child that runs a
// piece of run control with its standard output captured (settings are process-wide and
// many paths end in exit, so each case gets a fresh copy of the process), and a runner of
// the real binary.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace run_test {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tamrok-run-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp: " << strerror(errno);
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
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline bool file_exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

inline std::string read_fd(int fd)
{
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

struct Outcome {
    bool exited = false;  // ended by exit (not by a signal)
    int status = -1;      // its exit status
    std::string out;      // everything written to standard output
};

inline Outcome outcome_of(pid_t child, int out_fd)
{
    Outcome outcome;
    outcome.out = read_fd(out_fd);
    close(out_fd);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Runs body in a forked child with standard output captured; a body that returns exits 0.
// Standard error stays the test's (getopt's diagnostics show up there).
inline Outcome in_child(const std::function<void()>& body)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[1]);
        setvbuf(stdout, nullptr, _IONBF, 0);
        body();
        fflush(stdout);
        _exit(0);
    }
    close(pipe_fds[1]);
    return outcome_of(child, pipe_fds[0]);
}

inline const char* tamrok_bin()
{
    const char* from_env = getenv("TAMROK_BIN");
    return from_env && *from_env ? from_env : TAMROK_BIN;
}

// Starts the real binary in directory dir with extra environment entries ("NAME=value");
// standard output goes to a pipe returned in out_fd, standard error to /dev/null.
inline pid_t start_tamrok(const std::string& dir, const std::vector<std::string>& args, int* out_fd,
                          const std::vector<std::string>& environment = {})
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[1]);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        for (const std::string& entry : environment)
            putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tamrok_bin()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    *out_fd = pipe_fds[0];
    return child;
}

inline Outcome run_tamrok_bin(const std::string& dir, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment = {})
{
    int out_fd = -1;
    pid_t child = start_tamrok(dir, args, &out_fd, environment);
    if (child < 0) {
        ADD_FAILURE() << "could not start " << tamrok_bin();
        return {};
    }
    return outcome_of(child, out_fd);
}

// Splits text into lines, each keeping its newline (a last line without one is kept too).
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

}  // namespace run_test
