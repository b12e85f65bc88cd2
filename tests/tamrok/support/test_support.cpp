// The shared test fixtures. A forked child's output is read from a pipe until every process
// holding it has closed it, so a command the child starts in the background is heard to the
// end. A program's output goes to a file instead: it can be read while the program runs, and
// worker processes that keep the descriptor open cannot hold up the wait.
#include "support/test_support.h"

#include "start/start.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// A test process stands for a run: the ends it exercises take the steps a run registers first
// thing (the test file's removal, the cause of a failed test, the results file).
class run_endings : public ::testing::Environment {
public:
    // googletest calls this ahead of the first test, so the children that run_in_child forks
    // inherit the registered steps.
    void SetUp() override { register_end_steps(); }
};
// The initializer does the work: it adds the environment before main starts the tests. googletest
// owns the object and deletes it.
const ::testing::Environment* const endings = ::testing::AddGlobalTestEnvironment(new run_endings);

}  // namespace

namespace tamrok_test {

namespace {

// An empty TMPDIR counts as unset; otherwise the patterns built from it would name files in the
// root directory.
std::string temp_base()
{
    const char* base = getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

// A new empty file under the temporary directory, open for writing; its name goes to *path.
int make_output_file(std::string* path)
{
    // mkstemp overwrites the six X characters in place, hence the writable, null-terminated copy.
    std::string pattern = temp_base() + "/tamrok-out-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        ADD_FAILURE() << "mkstemp: " << strerror(errno);
    *path = name.data();
    return fd;
}

// Waits for pid at most timeout_seconds, then kills it; fills in everything but the output.
run_result wait_bounded(pid_t pid, double timeout_seconds)
{
    run_result result;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    int status = 0;
    for (;;) {
        // The child is polled before the deadline is looked at, so even a timeout of 0 collects a
        // child that has already ended. WNOHANG returns 0 while it still runs.
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            break;
        if (got < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << strerror(errno);
            return result;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            // The killed child must still be collected, or it would stay as a zombie and status
            // would not be filled in. If it ended just before the signal, the result can be both
            // timed out and exited.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.exited = WIFEXITED(status);
    if (result.exited)
        result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

scoped_temp_dir::scoped_temp_dir(const std::string& base)
{
    std::string pattern = (base.empty() ? temp_base() : base) + "/tamrok-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    path_ = name.data();
}

scoped_temp_dir::~scoped_temp_dir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> scoped_temp_dir::entries() const
{
    return dir_entries(path_);
}

// A final newline does not start another line: "a\n" gives one line and "a\n\nb" gives three, the
// middle one empty. Empty text gives none.
std::vector<std::string> split_lines(const std::string& text, bool keep_newlines)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start + (keep_newlines ? 1 : 0)));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    for (const std::string& line : split_lines(text))
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

// Walks the row once, with at as the first unread character. Each step moves at only over
// characters it has matched, so it never passes the end of the row. On failure, figures keeps what
// was read so far and why tells the place.
bool read_row(const std::string& row, const std::vector<row_field>& fields,
              std::vector<std::string>& figures, std::string& why)
{
    figures.clear();
    size_t at = 0;
    bool after_figure = false;
    auto fail = [&](const std::string& what) {
        why = what + " at " + std::to_string(at) + " in '" + row + "'";
        return false;
    };
    for (const row_field& f : fields) {
        size_t width = static_cast<size_t>(f.width);
        if (!f.figure) {
            if (row.compare(at, width, std::string(width, ' ')) != 0)
                return fail("no " + std::to_string(width) + " blanks");
            at += width;
            after_figure = false;
            continue;
        }
        // This blank is a separator outside the field's width, so it is consumed before the blanks
        // of the padding are counted.
        if (f.blank_before) {
            if (at >= row.size() || row[at] != ' ') return fail("no blank before a field");
            at++;
        }
        size_t blanks = 0, digits = 0;
        while (at + blanks < row.size() && row[at + blanks] == ' ') blanks++;
        while (at + blanks + digits < row.size() && isdigit(static_cast<unsigned char>(row[at + blanks + digits])))
            digits++;
        if (digits == 0) return fail("no figure");
        // A figure shorter than its field must be padded to the exact width: 123 in a field of 5
        // needs 2 blanks. One that fills or exceeds the width has no padding, so it needs exactly
        // one blank right after another figure and none elsewhere: 1234 in a field of 3 after a
        // figure takes 1 blank and 4 digits.
        bool laid_out = digits < width ? blanks + digits == width
                                       : blanks == (after_figure && !f.blank_before ? 1u : 0u);
        if (!laid_out) return fail("not a " + std::to_string(width) + "-wide field");
        figures.push_back(row.substr(at + blanks, digits));
        at += blanks + digits;
        after_figure = true;
    }
    if (at != row.size()) return fail("more after the last field");
    return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string without_notes(const std::string& text)
{
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        // 14 is the length of the prefix, blank included. Since end lies past the newline, a
        // dropped note takes its newline along and leaves no empty line.
        if (text.compare(at, 14, "tamrok: note: ") != 0) kept += text.substr(at, end - at);
        at = end;
    }
    return kept;
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool file_exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// The -1 for a missing file keeps it apart from an empty one, so grows_to can wait for a file that
// does not exist yet.
long long file_size(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

std::vector<std::string> dir_entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // The directory is iterated in no particular order, so sorting lets tests compare the list
    // directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::string capture_stdout(const std::function<void()>& body)
{
    testing::internal::CaptureStdout();
    body();
    // Text still in the stdio buffer has to reach the redirected descriptor before the capture
    // ends.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

run_result run_in_child(const std::function<void()>& body, double timeout_seconds)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    std::string errors;
    int err = make_output_file(&errors);
    // Text left in the buffer would be copied by fork and show up a second time, in the child's
    // output.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        // Descriptor 1 now refers to the pipe; a spare write end would be passed on to programs
        // the child starts.
        close(pipe_fds[1]);
        if (err >= 0) {
            dup2(err, STDERR_FILENO);
            close(err);
        }
        // Without buffering, text printed before a crash or an _exit inside body still reaches the
        // pipe.
        setvbuf(stdout, nullptr, _IONBF, 0);
        body();
        fflush(stdout);
        // _exit keeps the child from running the test process's exit handlers and from going on
        // with the remaining tests.
        _exit(0);
    }
    // While the parent kept its own write end open, read would never report the end of the output.
    close(pipe_fds[1]);
    if (err >= 0)
        close(err);
    if (child < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(pipe_fds[0]);
        unlink(errors.c_str());
        return {};
    }
    // One deadline covers both reading and waiting: if reading takes 2 of 10 seconds, 8 are left
    // for the child to end.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    std::string out;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready = {pipe_fds[0], POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char chunk[4096];
        ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        out.append(chunk, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
    auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
    // When reading used up the time, the wait is 0: a finished child is collected, a running one
    // is killed.
    run_result result = wait_bounded(child, std::max(left.count(), 0.0));
    result.out = out;
    result.err = read_file(errors);
    unlink(errors.c_str());
    return result;
}

program_run::program_run(const std::string& dir, const std::string& program,
                         const std::vector<std::string>& args)
{
    int out = make_output_file(&output_);
    if (out < 0)
        return;
    int err = make_output_file(&errors_);
    if (err < 0) {
        close(out);
        return;
    }
    // The argument list is built before fork, so the child only has to make plain system calls
    // before execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out, STDOUT_FILENO);
        close(out);
        dup2(err, STDERR_FILENO);
        close(err);
        // The directory changes before execv, so a relative program path would be looked up from
        // dir. Status 126 marks a failed chdir, 127 a failed execv, which returns only on failure.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    close(err);
    if (pid_ < 0)
        ADD_FAILURE() << "fork: " << strerror(errno);
}

program_run::~program_run()
{
    // kill with 0 or -1 would signal a whole group of processes instead of one child, and after a
    // wait the number may belong to another process.
    if (pid_ > 0 && !waited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!output_.empty())
        unlink(output_.c_str());
    if (!errors_.empty())
        unlink(errors_.c_str());
}

run_result program_run::wait(double timeout_seconds)
{
    if (pid_ <= 0)
        return {};
    run_result result = wait_bounded(pid_, timeout_seconds);
    // The child has been collected, so the destructor must not signal or wait for it again.
    waited_ = true;
    result.out = output();
    result.err = errors();
    return result;
}

const char* tamrok_bin()
{
    const char* from_env = getenv("TAMROK_BIN");
    // A set, non-empty environment variable overrides the path fixed when the tests were built.
    return from_env && *from_env ? from_env : TAMROK_BIN;
}

run_result run_program(const std::string& dir, const std::string& program,
                       const std::vector<std::string>& args, double timeout_seconds)
{
    program_run run(dir, program, args);
    return run.wait(timeout_seconds);
}

run_result run_tamrok(const std::string& dir, const std::vector<std::string>& args,
                      double timeout_seconds)
{
    program_run run(dir, tamrok_bin(), args);
    return run.wait(timeout_seconds);
}

}  // namespace tamrok_test
