// Fixtures shared by the tamrok tests: a scoped temporary directory, settings put back at the
// end of a scope, the lines of a text, file helpers, standard output captured in this process
// or in a forked child, and the real binary (or any program) run in a directory with a bounded
// wait, so a hang fails the test instead of blocking the suite.
#pragma once

#include <sys/types.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tamrok_test {

// A fresh directory under base (by default TMPDIR, or /tmp), removed with everything in it.
class scoped_temp_dir {
public:
    explicit scoped_temp_dir(const std::string& base = "");
    ~scoped_temp_dir();
    scoped_temp_dir(const scoped_temp_dir&) = delete;
    scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// Copies the bytes of each given global (arrays and tables too) and writes them back when it
// goes out of scope: the one way a test puts process-wide state back.
class saved_globals {
public:
    template <typename... T>
    explicit saved_globals(T&... globals)
    {
        (save(&globals, sizeof(T)), ...);
    }
    ~saved_globals()
    {
        for (auto& copy : copies_)
            memcpy(copy.where, copy.bytes.data(), copy.bytes.size());
    }
    saved_globals(const saved_globals&) = delete;
    saved_globals& operator=(const saved_globals&) = delete;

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

// Sets a process-wide setting for the scope and puts the old value back at its end.
template <typename T>
struct scoped_setting {
    saved_globals saved;
    scoped_setting(T& setting, T value) : saved(setting) { setting = value; }
};

// The lines of text, without their newlines or, with keep_newlines, each with its own (a last
// line without one is kept either way; no empty line follows a final newline).
std::vector<std::string> split_lines(const std::string& text, bool keep_newlines = false);
// The lines of text that start with prefix, in order, without their newlines.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);

// One field of a result row: a figure right-aligned in width characters (after a literal blank
// of its own with blank_before, as " %8lld"), or, with figure false, the width blanks that a
// skipped test prints.
struct row_field {
    bool figure;
    int width;
    bool blank_before = false;
};
// Reads a result row by its fields, as the row writer prints them: a figure that fills its
// field after another figure is led by one blank of its own, so the row is then wider than its
// fields. The figures' digits in order, and true when the row holds exactly the fields; false
// with why saying where it does not. Nothing depends on how many digits a figure has.
bool read_row(const std::string& row, const std::vector<row_field>& fields,
              std::vector<std::string>& figures, std::string& why);

// The whole file ("" when it cannot be read).
std::string read_file(const std::string& path);
// Standard error of a run without its honest-number notes (lines "tamrok: note: ..."), which a
// run of a small file always has and which have tests of their own; for the tests that compare
// standard error exactly.
std::string without_notes(const std::string& text);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
// Its size in bytes, -1 when it does not exist.
long long file_size(const std::string& path);
// Names of the entries of dir other than . and .., sorted.
std::vector<std::string> dir_entries(const std::string& dir);

// A death test of a statement that prints its message on standard output: death-test
// messages are matched on standard error (needs <unistd.h> for dup2).
#define EXPECT_EXIT_STDOUT(statement, status, message)                                             \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            dup2(2, 1);                                                                            \
            statement;                                                                             \
        },                                                                                         \
        testing::ExitedWithCode(status), message)

// What body printed on standard output in this process.
std::string capture_stdout(const std::function<void()>& body);

struct run_result {
    bool timed_out = false;  // still running at the deadline, then killed
    bool exited = false;     // ended by exit (not by a signal)
    int exit_status = -1;    // the status of a normal exit, else -1
    int signal = 0;          // the signal that ended it, else 0
    std::string out;         // everything written to standard output
    std::string err;         // everything written to standard error
};

// Runs body in a forked child with standard output captured (unbuffered, so what it printed
// before an _exit or a signal is kept, and read until every process that inherited it has
// closed it) and standard error captured too; a body that returns exits 0. Settings are
// process-wide and many paths end in exit: a child gets a fresh copy of the process per case.
run_result run_in_child(const std::function<void()>& body, double timeout_seconds = 120);

// A program started with its working directory in dir, its standard output and its standard
// error each in a file of its own.
class program_run {
public:
    program_run(const std::string& dir, const std::string& program,
                const std::vector<std::string>& args);
    ~program_run();  // a run not waited for is killed
    program_run(const program_run&) = delete;
    program_run& operator=(const program_run&) = delete;

    pid_t pid() const { return pid_; }
    // What it has printed so far.
    std::string output() const { return read_file(output_); }
    std::string errors() const { return read_file(errors_); }
    // Waits at most timeout_seconds; a run still going then is killed and marked timed out.
    run_result wait(double timeout_seconds = 120);

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    std::string output_;
    std::string errors_;
};

// The binary under test: $TAMROK_BIN, else the one this build made.
const char* tamrok_bin();

class tamrok_run : public program_run {
public:
    tamrok_run(const std::string& dir, const std::vector<std::string>& args)
        : program_run(dir, tamrok_bin(), args)
    {
    }
};

// Runs to the end (bounded) and returns what it printed and how it ended.
run_result run_program(const std::string& dir, const std::string& program,
                       const std::vector<std::string>& args, double timeout_seconds = 120);
run_result run_tamrok(const std::string& dir, const std::vector<std::string>& args,
                      double timeout_seconds = 120);

}  // namespace tamrok_test
