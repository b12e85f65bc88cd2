// Helpers shared by ketrel's tests: a scratch directory that always goes away, running a piece
// of code or the real binary in a child process with its output captured, and the texts the C
// library prints for a NaN and an infinity on this platform.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ketrel_test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction, even
// when a test has made parts of it read-only.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const
    {
        return path_;
    }
    std::string operator/(const std::string& name) const
    {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

struct child_result {
    int status;       // exit status; 128 + signal number when killed by a signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs body in a forked child (which then exits 0 unless body ends the process itself), with
// standard output and error captured. Keeps the parent's settings and working directory intact.
child_result run_in_child(const std::function<void()>& body);

struct run_options {
    std::string cwd;                     // working directory of the run; empty: unchanged
    std::vector<std::string> extra_env;  // NAME=value entries added to the environment
    std::function<void()> before_exec;   // runs in the child just before exec (limits, uid)
};

// Runs program (found on PATH unless it holds a slash) with the given arguments.
child_result run_program(const std::string& program, const std::vector<std::string>& args,
                         const run_options& options = {});
// Runs the ketrel binary with the given arguments.
child_result run_ketrel(const std::vector<std::string>& args, const run_options& options = {});
const char* ketrel_binary();  // its path

// ketrel's working-in line for a starting directory and file size, and its column header.
std::string working_line(const std::string& dir, int size);
extern const std::string header;
// A row of measured figures as a regex: letter, factor, 13 whole rates and the file count.
std::string row_pattern(char letter, int factor);
// path with its directory as getcwd names it (symbolic links resolved): what failure lines show.
std::string real_path(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
std::vector<std::string> split_lines(const std::string& text);  // without the newlines

// "%7.0f" of a NaN made by a run-time 0/0 and of a run-time 1/0, as ketrel computes them.
std::string platform_nan(const char* format);
std::string platform_inf(const char* format);

// The sorted relative paths of everything below dir ("a", "a/b", ...).
std::vector<std::string> tree_of(const std::string& dir);

}  // namespace ketrel_test
