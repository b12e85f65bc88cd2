// Implementation of the shared test helpers; children report through temporary files so a
// chatty child can never block on a full pipe.
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ketrel_test {

namespace {

// Folds a wait status into one number: an exit code as it is, a death by signal as 128 plus the
// signal, so SIGTERM (15) becomes 143.
int decode_status(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

// Runs in_child in a forked process with descriptors 1 and 2 sent to files, waits for it, then
// reads the files back. The capture directory lives until the return value has been built.
child_result run_forked(const std::function<void()>& in_child)
{
    scratch_dir capture;
    std::string out_path = capture / "out", err_path = capture / "err";
    // Text still buffered at the fork would be copied into the child and written a second time
    // from there.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0)
            _exit(126);
        // Redirecting the descriptors rather than the stdio streams also catches direct writes and
        // carries over an exec.
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        in_child();
        // _exit does not flush stdio, so this is done by hand. It also skips destructors, which
        // keeps the child from deleting scratch directories the parent still uses.
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    int raw = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR starts it again.
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return {decode_status(raw), read_file(out_path), read_file(err_path)};
}

}  // namespace

scratch_dir::scratch_dir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ketrel_test.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

scratch_dir::~scratch_dir()
{
    std::error_code ec;
    // A test may leave directories without owner permissions, which would stop the removal. Each
    // one is opened up before the increment that descends into it. Errors go to ec, so the
    // destructor does not throw.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

child_result run_in_child(const std::function<void()>& body)
{
    return run_forked(body);
}

const char* ketrel_binary()
{
    return KETREL_BIN;
}

// The child changes directory, then sets the environment, then calls before_exec, so the hook sees
// both and what it sets, such as a resource limit, passes to the program. A relative program path
// is resolved from the new directory. Setup failures end with 125 for the directory and 124 for
// the exec.
child_result run_program(const std::string& program, const std::vector<std::string>& args,
                         const run_options& options)
{
    return run_forked([&] {
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(125);
        // putenv keeps the pointer it is given, so each entry needs a copy of its own.
        for (const std::string& entry : options.extra_env)
            putenv(strdup(entry.c_str()));
        if (options.before_exec)
            options.before_exec();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(124);
    });
}

child_result run_ketrel(const std::vector<std::string>& args, const run_options& options)
{
    child_result r = run_program(KETREL_BIN, args, options);
    // Whether the clock looks coarse against the fastest call depends on the machine and its
    // load, not on what a test checks: its note is taken out of standard error.
    static const std::regex clock_note("ketrel: note: the clock \\(a step of [^\n]*\n");
    r.err = std::regex_replace(r.err, clock_note, "");
    return r;
}

std::string working_line(const std::string& dir, int size)
{
    return "\nKetrel:  Working in " + dir + ", File size is " + std::to_string(size) +
           ",  Output is in Ops/sec. (A=Avg, B=Best, W=Worst)\n";
}

const std::string header =
    " .       mkdir   chdir   rmdir  create    open    read   write   close    stat  access   "
    "chmod readdir  delete  Total_files\n";

// Builds a regular expression for one row without its newline: the letter and factor, thirteen
// right-aligned whole rates, the file count. For 'A' and 2 it starts with "A    2 " and ends with
// "         8 ". A nan or inf cell does not match. The cube is an int, so the factor must not
// exceed 1290.
std::string row_pattern(char letter, int factor)
{
    char head[16];
    snprintf(head, sizeof head, "%c %4d ", letter, factor);
    char files[16];
    snprintf(files, sizeof files, "%10d ", factor * factor * factor);
    return std::string(head) + "( {0,6}[0-9]{1,7} ){13}" + files;
}

// Only the parent is resolved, so it must exist while the last name need not, and a symbolic link
// in that last place is kept.
std::string real_path(const std::string& path)
{
    fs::path p(path);
    return (fs::canonical(p.parent_path()) / p.filename()).string();
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string platform_nan(const char* format)
{
    // volatile makes the division happen at run time, as in the code under test; a folded NaN
    // could differ in sign and so in its printed form.
    volatile double zero = 0;
    char buf[64];
    snprintf(buf, sizeof buf, format, zero / zero);
    return buf;
}

std::string platform_inf(const char* format)
{
    volatile double zero = 0;
    char buf[64];
    snprintf(buf, sizeof buf, format, 1 / zero);
    return buf;
}

std::vector<std::string> tree_of(const std::string& dir)
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        paths.push_back(fs::relative(entry.path(), dir).string());
    // Directory iteration has no fixed order, so sorting is what lets tests compare whole lists.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace ketrel_test
