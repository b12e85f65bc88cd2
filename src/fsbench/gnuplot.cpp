// Running gnuplot: one process per chart, started with fork and exec (no shell), its working
// directory the output directory so every file is a fixed relative name, the script written to
// its standard input and the only free text, the subtitle, handed over as ARG1. gnuplot expands
// backquotes and macros in script text and opens "|cmd" outputs and "<cmd" data through a shell,
// which is why nothing of a results file may ever be script text or a name.
#include "fsbench.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool safe_name(const std::string& name)
{
    if (name.empty() || name[0] == '.' || name[0] == '-')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

void print_indented(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            fprintf(stderr, "  %s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

}  // namespace

bool gnuplot_found()
{
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        std::string candidate = dir + "/gnuplot";
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

// Writes the script to in and reads what gnuplot says from out at the same time, so neither side
// can fill its pipe and wait for the other; closes both. At most 64 KB of output is kept.
void exchange_with_gnuplot(int in, int out, const std::string& script, std::string& output)
{
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK);
    size_t written = 0;
    while (out >= 0) {
        struct pollfd fds[2];
        int n = 0;
        fds[n++] = {out, POLLIN, 0};
        if (in >= 0)
            fds[n++] = {in, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (in >= 0 && fds[1].revents) {
            ssize_t put = write(in, script.data() + written, script.size() - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == script.size()) {
                close(in);
                in = -1;
            }
        }
        if (fds[0].revents) {
            char buffer[4096];
            ssize_t got = read(out, buffer, sizeof buffer);
            if (got > 0) {
                if (output.size() < 65536)
                    output.append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(out);
                out = -1;
            }
        }
    }
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
}

}  // namespace

int run_gnuplot(int dir_fd, const std::string& script, const std::string& subtitle,
                std::string& output)
{
    output.clear();
    // A gnuplot that ends early must not end this program through SIGPIPE: the write fails instead.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return -1;
    }
    // Built before the fork: the child only calls what is safe between fork and exec.
    char program[] = "gnuplot", call[] = "-c", script_file[] = "/dev/stdin";
    std::string argument = subtitle;
    char* argv[] = {program, call, script_file, argument.data(), nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
            close(fd);
        return -1;
    }
    if (pid == 0) {
        struct sigaction default_action = {};
        default_action.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &default_action, nullptr);
        if (dup2(to_child[0], 0) < 0 || dup2(from_child[1], 1) < 0 || dup2(from_child[1], 2) < 0 ||
            fchdir(dir_fd) != 0)
            _exit(126);
        execvp(program, argv);
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    exchange_with_gnuplot(to_child[1], from_child[0], script, output);
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string chart_script(const chart& c)
{
    std::string size = std::to_string(chart_width) + "," + std::to_string(chart_height);
    std::string s = "subtitle = ARG1\n"
                    "set encoding utf8\n"
                    "if (strstrt(GPVAL_TERMINALS, \" pngcairo \") > 0) {\n"
                    "  set terminal pngcairo size " +
                    size +
                    " font \",9\" noenhanced\n"
                    "} else {\n"
                    "  set terminal png size " +
                    size +
                    " noenhanced\n"
                    "}\n"
                    "set output \"" +
                    c.name + ".png\"\n";
    s += c.body;
    s += "set terminal svg size " + size + " dynamic font \",9\" noenhanced\n";
    s += "set output \"" + c.name + ".svg\"\n";
    s += "replot\nunset output\n";
    return s;
}

int open_output_directory(const std::string& dir, std::string& error)
{
    // Make each missing component in turn, as mkdir -p does.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string part = dir.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot make the directory '" + part + "': " + strerror(errno);
            return -1;
        }
        if (slash == std::string::npos)
            break;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the directory '" + dir + "': " + strerror(errno);
        return -1;
    }
    if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        error = "cannot write into '" + dir + "': " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool draw_charts(const char* program, const std::string& dir, int dir_fd,
                 const std::vector<chart>& charts, const std::string& subtitle)
{
    std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    for (const chart& c : charts) {
        if (!safe_name(c.name)) {
            fprintf(stderr, "%s: internal error: chart name '%s'\n", program,
                    shown(c.name).c_str());
            return false;
        }
        std::string output;
        int status = run_gnuplot(dir_fd, chart_script(c), subtitle, output);
        if (status == 127) {
            fprintf(stderr, "%s: gnuplot is not installed (Debian: apt-get install gnuplot-nox)\n",
                    program);
            return false;
        }
        if (status != 0) {
            fprintf(stderr, "%s: gnuplot failed on the chart %s (exit status %d):\n", program,
                    c.name.c_str(), status);
            print_indented(output);
            return false;
        }
        if (!output.empty()) {
            fprintf(stderr, "%s: gnuplot warned on the chart %s:\n", program, c.name.c_str());
            print_indented(output);
        }
        printf("%s%s.png %s%s.svg\n", prefix.c_str(), c.name.c_str(), prefix.c_str(),
               c.name.c_str());
    }
    fflush(stdout);
    return true;
}
