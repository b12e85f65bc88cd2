// Runs the real tamrok binary in a scratch directory for the throughput tests: a scoped temp
// dir that always goes, a started run whose output goes to a file, its worker processes, and
// a bounded wait so a hang fails the test instead of blocking it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tamrok_test {

class scoped_temp_dir {
public:
    scoped_temp_dir()
    {
        char pattern[] = "/tmp/tamrok_tp_XXXXXX";
        char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~scoped_temp_dir()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    scoped_temp_dir(const scoped_temp_dir&) = delete;
    scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct run_result {
    bool timed_out = false;
    int exit_status = -1;  // the status of a normal exit, else -1
    int signal = 0;        // the signal that ended it, else 0
    std::string out;
};

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A tamrok started with its working directory in dir and its output in dir/../<pid>.out.
class tamrok_run {
public:
    tamrok_run(const std::string& dir, const std::vector<std::string>& args)
        : output_(dir + ".out")
    {
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv;
            static std::string binary = TAMROK_BIN;
            argv.push_back(binary.data());
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
    }
    ~tamrok_run()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(output_.c_str());
    }
    pid_t pid() const { return pid_; }
    std::string output() const { return read_file(output_); }

    // Waits at most timeout_seconds; a run still going then is killed and marked timed out.
    run_result wait(double timeout_seconds)
    {
        run_result result;
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
        int status = 0;
        for (;;) {
            pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                result.timed_out = true;
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        waited_ = true;
        if (WIFEXITED(status))
            result.exit_status = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        result.out = output();
        return result;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    std::string output_;
};

// Runs to the end (bounded) and returns what it printed and how it ended.
inline run_result run_tamrok(const std::string& dir, const std::vector<std::string>& args,
                             double timeout_seconds = 120)
{
    tamrok_run run(dir, args);
    return run.wait(timeout_seconds);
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

inline bool file_exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

inline long long file_size(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// Entries of dir other than . and ..
inline std::vector<std::string> dir_entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Lines of text that start with prefix, in order.
inline std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

inline size_t count_of(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return count;
}

}  // namespace tamrok_test
