// tamrok-clients: prints a cluster client file (the file tamrok -+m reads), one line per slot,
// from the Slurm allocation it runs in (its nodes and tasks per node) or from a list of hosts
// with a number of slots each. Each slot gets a working directory of its own under BASE.
#include <getopt.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "run/run.h"

// posix_spawnp takes the environment as an argument; passing this one lets scontrol see the same
// PATH and SLURM_ variables as this program.
extern char** environ;

namespace {

// Exit statuses (also in tamrok-clients(1)).
constexpr int CLIENTS_OK = 0;
constexpr int CLIENTS_USAGE = 2;        // a bad or missing option
constexpr int CLIENTS_NO_SLURM = 3;     // --slurm outside an allocation, or its node list unreadable
constexpr int CLIENTS_NO_HOSTS = 4;     // --hosts: the file cannot be read, or names no host
constexpr int CLIENTS_UNUSABLE = 5;     // a line tamrok would refuse, or more slots than it takes
constexpr int CLIENTS_OUTPUT_LOST = 6;  // the client file could not be written

const char usage_text[] =
    "usage: tamrok-clients --slurm --workdir BASE --program PATH [--distribution block|cyclic]\n"
    "       tamrok-clients --hosts FILE|HOST,HOST,... --slots-per-host N --workdir BASE\n"
    "                      --program PATH [--distribution block|cyclic]\n"
    "       tamrok-clients --help | --version\n";

// The attribute makes the compiler check the arguments against the format; it sits on a separate
// declaration because GCC does not accept it there on a definition.
[[noreturn]] void fail(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fail(int status, const char* format, ...)
{
    fputs("tamrok-clients: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    exit(status);
}

// Does not return, so the option checks can call it in the middle of a condition and go on as if
// the value were good.
[[noreturn]] void usage(const char* why)
{
    fprintf(stderr, "tamrok-clients: %s\n%s", why, usage_text);
    exit(CLIENTS_USAGE);
}

// The node names of a Slurm node list ("node[01-04,07]"), expanded by Slurm's own scontrol.
std::vector<std::string> expand_node_list(const char* node_list)
{
    int out[2];
    if (pipe(out) != 0)
        fail(CLIENTS_NO_SLURM, "cannot run scontrol: %s", strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in the order they were added: the pipe's write end has to become
    // stdout before the original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // No shell is involved, so the brackets of a node list reach scontrol as they stand instead of
    // being taken as a file pattern.
    const char* argv[] = {"scontrol", "show", "hostnames", node_list, nullptr};
    pid_t pid;
    int spawned = posix_spawnp(&pid, "scontrol", &actions, nullptr, const_cast<char**>(argv),
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the loop below, or read would never see
    // the end of the stream and would wait for ever.
    close(out[1]);
    // posix_spawnp returns its error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0)
        fail(CLIENTS_NO_SLURM, "cannot run scontrol: %s", strerror(spawned));
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    // Waiting comes after the output has been read to its end: a child blocked on a full pipe
    // would never exit. An interrupted wait is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(CLIENTS_NO_SLURM, "scontrol show hostnames '%s' failed", node_list);
    std::vector<std::string> nodes;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts. "n1\nn2\n" gives n1 from 0 to 2 and n2 from
        // 3 to 5, then start is 6, the size, and the loop ends.
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            nodes.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return nodes;
}

// Counted before any slot is made: an allocation's counts may add up to billions.
void refuse_too_many_slots(const std::vector<int>& counts)
{
    // Wider than the counts themselves: two of 2000000000 add up to 4000000000, which a 32-bit int
    // cannot hold.
    long long slots = 0;
    for (int count : counts)
        slots += count;
    if (slots >= MAXSTREAMS)
        fail(CLIENTS_UNUSABLE, "%lld slots: a client file holds at most %d", slots, MAXSTREAMS - 1);
}

// Fills two parallel vectors, counts[i] being the tasks on hosts[i]. Each failure exits, so on
// return both have the same length, as main needs for slot_hosts.
void slurm_hosts(std::vector<std::string>& hosts, std::vector<int>& counts)
{
    const char* node_list = getenv("SLURM_JOB_NODELIST");
    // The second name is tried only when the first is unset; a variable that is set but empty is
    // used as it is.
    if (node_list == nullptr)
        node_list = getenv("SLURM_NODELIST");
    const char* tasks = getenv("SLURM_TASKS_PER_NODE");
    if (node_list == nullptr || tasks == nullptr)
        fail(CLIENTS_NO_SLURM,
             "not inside a Slurm allocation (SLURM_JOB_NODELIST or SLURM_TASKS_PER_NODE is not set)");
    if (!parse_tasks_per_node(tasks, counts))
        fail(CLIENTS_NO_SLURM, "SLURM_TASKS_PER_NODE '%s' is not a list of task counts", tasks);
    // Done here as well as in main so that an oversized allocation is refused before scontrol is
    // run.
    refuse_too_many_slots(counts);
    hosts = expand_node_list(node_list);
    // Counts and names are matched by position, so a differing length would put tasks on the wrong
    // nodes. "node[01-04,07]" is five names and needs five counts.
    if (hosts.size() != counts.size())
        fail(CLIENTS_NO_SLURM, "SLURM_TASKS_PER_NODE '%s' gives %zu nodes, the node list '%s' %zu",
             tasks, counts.size(), node_list, hosts.size());
}

// A host file names one host per line (its first word); '#' starts a comment line.
std::vector<std::string> read_host_file(const char* name)
{
    FILE* file = fopen(name, "r");
    if (file == nullptr)
        fail(CLIENTS_NO_HOSTS, "cannot read host file '%s': %s", name, strerror(errno));
    std::vector<std::string> hosts;
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) {
        // Leading blanks are skipped before the test for a comment, and carriage returns count as
        // blanks. "  node1 8" gives node1, but "node1#x" is one word and is kept whole.
        char* p = line + strspn(line, " \t\r\n");
        if (*p == '\0' || *p == '#')
            continue;
        hosts.emplace_back(p, strcspn(p, " \t\r\n"));
    }
    // fgets returns null at the end and on an error alike; only ferror tells them apart, and it
    // has to be asked before fclose.
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed)
        fail(CLIENTS_NO_HOSTS, "cannot read host file '%s'", name);
    return hosts;
}

std::vector<std::string> listed_hosts(const char* argument)
{
    // An existing file is read; anything else is a comma-separated list of names.
    struct stat st;
    // A directory is passed over, so one that happens to be called node1 does not hide the host
    // node1.
    if (stat(argument, &st) == 0 && !S_ISDIR(st.st_mode)) {
        std::vector<std::string> hosts = read_host_file(argument);
        if (hosts.empty())
            fail(CLIENTS_NO_HOSTS, "host file '%s' names no host", argument);
        return hosts;
    }
    std::vector<std::string> hosts;
    if (!parse_host_list(argument, hosts))
        fail(CLIENTS_NO_HOSTS, "'%s' is neither a host file nor a list of host names", argument);
    return hosts;
}

// What the command line asks for.
struct request {
    bool slurm = false;
    // This and the next two point into argv, which outlives the request; nothing here is owned or
    // freed.
    const char* host_argument = nullptr;
    const char* workdir = nullptr;
    const char* program = nullptr;
    // 0 means not given: slots_operand refuses 0, so check_request can tell the two apart.
    long slots_per_host = 0;
    bool cyclic = false;
};

// Takes a whole decimal number only: "8x" stops at the x, "" leaves end at text, and an overflow
// shows in errno, which strtol does not clear itself. The upper bound also lets main narrow the
// result to int.
long slots_operand(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long slots = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || slots < 1 || slots >= MAXSTREAMS)
        usage("--slots-per-host needs a number from 1 to 255");
    return slots;
}

// The options into what they ask for; -1 to go on, else the exit status (--help, --version).
int read_options(int argc, char** argv, request& r)
{
    // Numbered from 1 to 8, clear of the -1 and '?' that getopt_long returns for the end and for
    // an error.
    enum {
        opt_slurm = 1,
        opt_hosts,
        opt_slots,
        opt_workdir,
        opt_program,
        opt_distribution,
        opt_help,
        opt_version
    };
    static const option options[] = {
        {"slurm", no_argument, nullptr, opt_slurm},
        {"hosts", required_argument, nullptr, opt_hosts},
        {"slots-per-host", required_argument, nullptr, opt_slots},
        {"workdir", required_argument, nullptr, opt_workdir},
        {"program", required_argument, nullptr, opt_program},
        {"distribution", required_argument, nullptr, opt_distribution},
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt_long's own message; the default case below reports the problem together with
    // the usage text.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (c) {
        case opt_slurm: r.slurm = true; break;
        case opt_hosts: r.host_argument = optarg; break;
        case opt_slots: r.slots_per_host = slots_operand(optarg); break;
        case opt_workdir: r.workdir = optarg; break;
        case opt_program: r.program = optarg; break;
        case opt_distribution:
            if (strcmp(optarg, "block") == 0)
                r.cyclic = false;
            else if (strcmp(optarg, "cyclic") == 0)
                r.cyclic = true;
            else
                usage("--distribution is block or cyclic");
            break;
        case opt_help: fputs(usage_text, stdout); return CLIENTS_OK;
        case opt_version:
            printf("       'Tamrok' Filesystem Benchmark Program: tamrok-clients\n \n%s\n",
                   version_text);
            printf("Build revision: %s\n", build_revision());
            return CLIENTS_OK;
        default: {
            char why[256];
            snprintf(why, sizeof why, "an unknown option, or one without its operand: %s",
                     argv[optind - 1]);
            usage(why);
        }
        }
    }
    // GNU getopt_long moves operands behind the options, so one given between options is found
    // here too.
    if (optind < argc)
        usage("operands after the options");
    return -1;
}

void check_request(const request& r)
{
    // Equal in both wrong cases: both options given (true and true) or neither (false and false).
    if (r.slurm == (r.host_argument != nullptr))
        usage("give either --slurm or --hosts");
    if (r.host_argument != nullptr && r.slots_per_host == 0)
        usage("--hosts needs --slots-per-host");
    if (r.slurm && r.slots_per_host != 0)
        usage("--slots-per-host goes with --hosts (under Slurm each task is a slot)");
    // Only their presence is checked here; their content is judged slot by slot through
    // client_line_problem.
    if (r.workdir == nullptr || r.program == nullptr)
        usage("--workdir and --program are needed");
}

}  // namespace

int main(int argc, char** argv)
{
    request r;
    // --help and --version leave here with 0, before check_request could ask for the other
    // options.
    if (int status = read_options(argc, argv, r); status >= 0)
        return status;
    check_request(r);

    std::vector<std::string> hosts;
    std::vector<int> counts;
    if (r.slurm) {
        slurm_hosts(hosts, counts);
    } else {
        hosts = listed_hosts(r.host_argument);
        // Every listed host gets the same count: three hosts with 8 slots make {8, 8, 8}, 24 in
        // all.
        counts.assign(hosts.size(), static_cast<int>(r.slots_per_host));
    }
    // Needed for --hosts, where each number may be in range and their product is not.
    refuse_too_many_slots(counts);
    std::vector<std::string> slots = slot_hosts(hosts, counts, r.cyclic);

    // Lines are collected first and printed after the last has passed, so a refused slot leaves
    // stdout empty instead of holding half a client file.
    std::vector<std::string> lines;
    for (size_t slot = 0; slot < slots.size(); slot++) {
        std::string dir = slot_workdir(r.workdir, static_cast<int>(slot));
        const char* problem = client_line_problem(slots[slot], dir, r.program);
        if (problem != nullptr)
            fail(CLIENTS_UNUSABLE, "slot %zu (%s %s %s): %s", slot, slots[slot].c_str(),
                 dir.c_str(), r.program, problem);
        lines.push_back(slots[slot] + " " + dir + " " + r.program);
    }
    // Short: the reader takes a line of 200 characters or more as several.
    printf("# tamrok client file: %zu slots on %zu hosts\n", slots.size(), hosts.size());
    for (const std::string& line : lines)
        printf("%s\n", line.c_str());
    // stdout is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier.
    if (fflush(stdout) != 0 || ferror(stdout))
        fail(CLIENTS_OUTPUT_LOST, "cannot write the client file: %s", strerror(errno));
    return CLIENTS_OK;
}
