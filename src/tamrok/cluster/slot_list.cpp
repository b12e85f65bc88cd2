// The slots of a client file built from a list of hosts and the slots each holds: Slurm's
// tasks-per-node text, a comma-separated host list, the order of the slots over the hosts and
// each slot's working directory. Every line it yields is one the client-file reader accepts.
#include "cluster/cluster.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A decimal count of 1 or more at p; advances p. False for no digit, a zero or an overflow.
bool read_count(const char*& p, int& value)
{
    if (*p < '0' || *p > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (errno != 0 || v < 1 || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    p = end;
    return true;
}

}  // namespace

bool parse_tasks_per_node(const char* text, std::vector<int>& counts)
{
    std::vector<int> found;
    const char* p = text;
    for (;;) {
        int tasks = 0;
        int repeat = 1;
        if (!read_count(p, tasks))
            return false;
        if (*p == '(') {
            p++;
            if (*p++ != 'x' || !read_count(p, repeat) || *p++ != ')')
                return false;
        }
        // Slurm's counts are per node: more than a client file can hold is a text gone wrong.
        if (static_cast<long long>(repeat) + static_cast<long long>(found.size()) > 65536)
            return false;
        found.insert(found.end(), static_cast<size_t>(repeat), tasks);
        if (*p == '\0')
            break;
        if (*p++ != ',')
            return false;
    }
    counts = found;
    return true;
}

bool parse_host_list(const char* text, std::vector<std::string>& hosts)
{
    std::vector<std::string> found;
    const char* p = text;
    for (;;) {
        const char* comma = strchr(p, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
        if (length == 0)
            return false;
        found.emplace_back(p, length);
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
    hosts = found;
    return true;
}

std::vector<std::string> slot_hosts(const std::vector<std::string>& hosts,
                                    const std::vector<int>& counts, bool cyclic)
{
    std::vector<std::string> slots;
    size_t n = hosts.size() < counts.size() ? hosts.size() : counts.size();
    if (!cyclic) {
        for (size_t h = 0; h < n; h++)
            slots.insert(slots.end(), static_cast<size_t>(counts[h]), hosts[h]);
        return slots;
    }
    for (int round = 0;; round++) {
        bool any = false;
        for (size_t h = 0; h < n; h++)
            if (counts[h] > round) {
                slots.push_back(hosts[h]);
                any = true;
            }
        if (!any)
            return slots;
    }
}

std::string slot_workdir(const std::string& base, int slot)
{
    std::string dir = base;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir != "/")
        dir += '/';
    return dir + "slot" + std::to_string(slot);
}

const char* client_line_problem(const std::string& host, const std::string& workdir,
                                const std::string& program)
{
    if (host.empty() || !shell_safe_word(host.c_str()))
        return "a host name that is empty or holds a character not safe in a shell command";
    // The remote shell would read it as an option.
    if (host[0] == '-')
        return "a host name that starts with '-'";
    if (host.size() >= CLIENT_NAME_BYTES)
        return "a host name longer than 99 characters";
    if (workdir.empty() || !shell_safe_word(workdir.c_str()))
        return "a working directory that is empty or holds a character not safe in a shell command";
    // The who-am-I record carries the working directory in 100 bytes.
    if (workdir.size() >= 100)
        return "a working directory longer than 99 characters";
    if (program.empty() || !shell_safe_word(program.c_str()))
        return "a program path that is empty or holds a character not safe in a shell command";
    if (program.size() >= CLIENT_PATH_BYTES)
        return "a program path longer than 199 characters";
    if (host.size() + workdir.size() + program.size() + 2 >= CLIENT_LINE_BYTES)
        return "a line longer than 199 characters";
    return nullptr;
}
