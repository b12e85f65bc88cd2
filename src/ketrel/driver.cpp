// The settings, the command line and the sweep: for each force factor, the ten passes in a fixed
// order, each after the cache purge, then the rows (or, with -t, the blocks after each pass).
// Numbers are read as atoi reads them; letters outside the option string are ignored.
#include "ketrel.h"

#include "hosts.h"

#include "harness/intervals.h"
#include "harness/long_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

int x = 0;
int lower = 0;
int upper = 0;
int range = 0;
int sz = 1;
char thedir[thedir_size] = ".";
int dirlen = 0;
const char* mountname = nullptr;
int verbose = 0;
int excel = 0;
int best = 0;
int worst = 0;
char* mbuffer = nullptr;
int i = 0;
const char* version = "        $Revision: 1.53 $";

op_stat stats[kind_count];

namespace {

// Holds the absolute form of a relative -U argument for the life of the process.
std::string absolute_mountname;

using pass = metadata_pass;

}  // namespace

const pass passes[] = {
    {dir_create, "directory create", {kind_mkdir}, 1, {3, 3, 1}},
    {dir_traverse, "directory traverse", {kind_chdir}, 1, {2, 2, 2}},
    {dir_delete, "directory delete", {kind_rmdir}, 1, {3, 3, 1}},
    {file_create, "file create", {kind_create, kind_write, kind_close}, 3, {3, 3, 3}},
    {file_stat, "file stat", {kind_stat}, 1, {2, 2, 1}},
    {file_read, "file read", {kind_open, kind_read}, 2, {2, 2, 3}},
    {file_access, "file access", {kind_access}, 1, {2, 2, 1}},
    {file_chmod, "file chmod", {kind_chmod}, 1, {2, 2, 1}},
    {file_readdir, "file readdir", {kind_readdir}, 1, {2, 4, 1}},
    {file_delete, "file delete", {kind_delete}, 1, {3, 3, 1}},
};
const int pass_count = 10;
static_assert(sizeof passes / sizeof passes[0] == 10, "pass_count counts the table");

namespace {

// The work of a pass at force factor X, for the progress estimate.
double pass_work(const pass& p, int factor)
{
    double x = factor;
    return p.calls[0] * x + p.calls[1] * x * x + p.calls[2] * x * x * x;
}

int at_least_one(int n)
{
    return n < 0 ? 1 : n;
}

void keep_starting_directory(const char* arg)
{
    size_t len = strlen(arg);
    // A lone "/" keeps its slash: dropping it would leave no directory at all.
    if (len > 1 && arg[len - 1] == '/')
        len--;
    if (len > static_cast<size_t>(thedir_size - 1)) {
        fprintf(stderr, "ketrel: starting directory is longer than %d characters\n",
                thedir_size - 1);
        exit(status_failed);
    }
    memcpy(thedir, arg, len);
    thedir[len] = '\0';
    dirlen = static_cast<int>(len);
}

// The remount runs from "/" so that the mount point is not busy; a relative mount point must
// therefore be fixed against the directory it was typed in.
void keep_mountname(const char* arg)
{
    if (arg[0] == '/') {
        mountname = arg;
        return;
    }
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
        fprintf(stderr, "ketrel: cannot read the current directory for mount point '%s': %s\n", arg,
                strerror(errno));
        exit(status_failed);
    }
    absolute_mountname = std::string(cwd) + "/" + arg;
    free(cwd);
    mountname = absolute_mountname.c_str();
}

}  // namespace

int parse_number(const char* text)
{
    // atoi is strtol narrowed to int; narrowing wraps instead of being undefined.
    return static_cast<int>(strtol(text, nullptr, 10));
}

int parse_size(const char* text)
{
    int64_t value = parse_number(text);
    size_t len = strlen(text);
    char last = len > 0 ? text[len - 1] : '\0';
    if (last == 'k' || last == 'K')
        value *= 1024;
    if (last == 'm' || last == 'M')
        value *= 1048576;
    // The size is a 32-bit int: a product beyond it wraps, and 2048m thus becomes negative.
    return at_least_one(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

void reset_settings()
{
    x = lower = upper = range = 0;
    sz = 1;
    snprintf(thedir, sizeof thedir, ".");
    dirlen = 0;
    mountname = nullptr;
    absolute_mountname.clear();
    forget_tree_root();
    verbose = excel = best = worst = 0;
    i = 0;
}

namespace {

const char option_letters[] = "hbwetvf:s:l:u:d:U: ";

// -h or -v among the options, read without acting on any: a text that ends the run at once,
// nothing to measure or repeat.
bool asks_for_text_only(int argc, char** argv)
{
    std::vector<char*> copy(argv, argv + argc + 1);
    int reports = opterr;
    opterr = 0;
    optind = 0;
    bool text_only = false;
    int c;
    while ((c = getopt(argc, copy.data(), option_letters)) != -1)
        text_only = text_only || c == 'h' || c == 'v';
    opterr = reports;
    optind = 0;
    return text_only;
}

}  // namespace

void parse_options(int argc, char** argv)
{
    optind = 0;  // full re-initialisation, so a second parse in the same process starts afresh
    int c;
    while ((c = getopt(argc, argv, option_letters)) != -1) {
        switch (c) {
        case 'h': usage(); exit(status_ok);
        case 'v': splash(); exit(status_ok);
        case 'f': x = at_least_one(parse_number(optarg)); break;
        case 'l':
            lower = at_least_one(parse_number(optarg));
            range = 1;
            break;
        case 'u':
            upper = at_least_one(parse_number(optarg));
            range = 1;
            break;
        case 's': sz = parse_size(optarg); break;
        case 'd': keep_starting_directory(optarg); break;
        case 'U': keep_mountname(optarg); break;
        case 't': verbose = 1; break;
        case 'e': excel = 1; break;
        case 'b': best = 1; break;
        case 'w': worst = 1; break;
        default: break;  // getopt has reported it
        }
    }
}

void alloc_mbuffer()
{
    // malloc(0) may return null, which would read as a failure; one spare byte avoids that.
    mbuffer = static_cast<char*>(malloc(sz > 0 ? static_cast<size_t>(sz) : 1));
    if (mbuffer == nullptr) {
        fprintf(stderr, "ketrel: cannot allocate a file buffer of %d bytes\n", sz);
        exit(status_failed);
    }
    memset(mbuffer, 'a', sz > 0 ? static_cast<size_t>(sz) : 1);
}

int ketrel_main(int argc, char** argv)
{
    // Every line reaches a pipe or file as it is printed, so a killed run keeps what it showed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<char*> typed(argv, argv + argc + 1);
    int typed_count = argc;
    argc = take_long_options(argc, argv);
    results_start(typed_count, typed.data());
    // Without options there is nothing to repeat (the help text, once), nor with -h or -v. A
    // repeated run goes on from here in each of its children.
    if (repeat_count > 0 && argc > 1 && !asks_for_text_only(argc, argv))
        run_repetitions(typed_count, typed.data());
    // After the results path is checked: an interrupt while a pipe named there waits for its
    // reader ends the run before the handler could write a document in the pipe's place.
    install_signal_handlers();
    if (argc == 1) {
        usage();
        exit(status_no_arguments);
    }
    parse_options(argc, argv);
    alloc_mbuffer();
    if (!worker_contact.empty())
        run_worker();
    if (clients_file.empty() && (long_option_given("--layout") || long_option_given("--shift"))) {
        fprintf(stderr, "ketrel: --layout and --shift are for a run across hosts (--clients)\n");
        exit(status_failed);
    }
    // An empty series across hosts would read as workers that did nothing.
    if (!clients_file.empty() && interval_ns != 0) {
        fprintf(stderr, "ketrel: --interval does not run across hosts (--clients): the workers' "
                        "intervals do not travel to the driver\n");
        exit(status_failed);
    }
    if (!excel)
        print_working_line();
    if (!verbose)
        print_header();
    if (!clients_file.empty())
        return run_across_hosts();
    // Running elsewhere than the working-in line says would report the wrong file system.
    if (chdir(thedir) != 0) {
        std::string message = std::string("ketrel: cannot change to starting directory '") +
                              thedir + "': " + strerror(errno);
        fprintf(stderr, "%s\n", message.c_str());
        results_note_message(message.c_str());
        exit(status_failed);
    }
    keep_tree_root();
    results_directory(".");
    if (x == 0)
        x = 1;
    if (!range)
        lower = upper = x;
    double work_total = 0, work_done = 0;
    for (int factor = lower; factor <= upper; factor++)
        for (const pass& p : passes)
            work_total += pass_work(p, factor);
    for (i = lower; i <= upper; i++) {
        clear_stats();
        x = i;
        results_iteration_begins(x);
        for (const pass& p : passes) {
            progress_show(static_cast<long long>(i - lower) * pass_count + (&p - passes),
                          static_cast<long long>(upper - lower + 1) * pass_count, work_done,
                          work_total, x, p.name);
            purge_buffer_cache();
            begin_pass_limit(static_cast<int>(&p - passes));
            p.run(x);
            end_pass_limit(static_cast<int>(&p - passes));
            work_done += pass_work(p, x);
            if (verbose) {
                progress_clear();
                print_blocks(p.kinds, p.kind_count);
            }
        }
        progress_clear();  // the notes of the factor come next, on standard error
        results_iteration_done(x);
        if (!verbose)
            print_rows(x);
    }
    progress_clear();
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "ketrel: the results could not be written to standard output\n");
        return status_output_lost;
    }
    results_run_complete();
    return status_ok;
}
