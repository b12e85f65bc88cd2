// Worker mode: a copy of ketrel that a driver started on some host through its remote shell, in
// the work directory of its client-file line. It joins the driver over TCP, runs each pass when
// the driver says go, and sends its figures at the pass's end. A timer says "alive" four times a
// second, so that the driver tells a stopped worker from a slow pass; when the driver has gone
// away, the timer ends the worker through SIGTERM, whose handler removes the tree. A timer, not
// a thread: the calls of a process with a second thread share its descriptor table and pay for
// it (open and read by some 15 %).
#include "hosts.h"

#include "harness/launcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

std::string worker_contact;
int worker_count = 0;

namespace {

int driver_socket = -1;

[[noreturn]] void worker_fails(const char* what)
{
    fprintf(stderr, "ketrel: worker: %s: %s\n", what, strerror(errno));
    exit(status_failed);
}

sigset_t alive_signal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    return set;
}

// The timer's line never lands inside another one: it waits while a line is sent.
bool send_line(const std::string& line)
{
    sigset_t block = alive_signal(), old;
    sigprocmask(SIG_BLOCK, &block, &old);
    size_t sent = 0;
    bool whole = true;
    while (sent < line.size()) {
        ssize_t n = send(driver_socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            whole = false;
            break;
        }
        sent += static_cast<size_t>(n);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return whole;
}

// The first send to a driver that is gone draws its reset, the next one fails.
void say_alive(int)
{
    int saved = errno;
    static const char line[] = "alive\n";
    if (send(driver_socket, line, sizeof line - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN && errno != EINTR)
        kill(getpid(), SIGTERM);
    errno = saved;
}

void start_alive_timer()
{
    struct sigaction action {};
    action.sa_handler = say_alive;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    itimerval every{{0, 250000}, {0, 250000}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

int connect_to_driver(const std::string& host, int port)
{
    host_addresses addresses = resolve_host(host.c_str());
    if (addresses.count == 0) {
        fprintf(stderr, "ketrel: worker: the driver's host %s does not resolve\n", host.c_str());
        exit(status_failed);
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        worker_fails("socket");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr = addresses.address[0];
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        worker_fails("connect to the driver");
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

// Reads one line from the driver; false when the connection ended.
bool read_line(std::string& buffered, std::string& line)
{
    for (;;) {
        size_t end = buffered.find('\n');
        if (end != std::string::npos) {
            line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            return true;
        }
        char chunk[512];
        ssize_t n = recv(driver_socket, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffered.append(chunk, static_cast<size_t>(n));
    }
}

void append_latency(std::string& text, int kind)
{
    const latency_histogram& h = kind_latency[kind];
    char head[256];
    snprintf(head, sizeof head, "lat %d %llu %llu %llu %llu %llu %llu", kind, h.total, h.min_ns,
             h.max_ns, h.sum_ns, static_cast<unsigned long long>(h.sum_sq_ns >> 64),
             static_cast<unsigned long long>(h.sum_sq_ns));
    text += head;
    for (int b = 0; b < LATENCY_BUCKETS; b++)
        if (h.counts[b] != 0)
            text += " " + std::to_string(b) + ":" + std::to_string(h.counts[b]);
    text += "\n";
}

std::string pass_figures(const metadata_pass& p, int index, double seconds, int cut)
{
    std::string text;
    if (latency_flag)
        for (int k = 0; k < p.kind_count; k++)
            append_latency(text, p.kinds[k]);
    char part[160];
    snprintf(part, sizeof part, "done %d %.9f %d", index, seconds, cut);
    text += part;
    for (int k = 0; k < p.kind_count; k++) {
        const op_stat& s = stats[p.kinds[k]];
        snprintf(part, sizeof part, " %d %lld %.12g %.12g %.12g", p.kinds[k],
                 static_cast<long long>(s.op_count), s.total_time, s.best_time, s.worst_time);
        text += part;
    }
    return text + "\n";
}

std::string own_root, peer_root;  // with --shift in a tree per worker: the peer's directory

// stat, read, access, chmod and readdir: the passes that read what was created.
bool reading_pass(int index)
{
    return index >= 4 && index <= 8;
}

void run_pass(int index, int factor)
{
    if (factor != x) {
        clear_stats();
        x = factor;
        if (latency_flag)
            memset(kind_latency, 0, sizeof kind_latency);
    }
    const metadata_pass& p = passes[index];
    bool elsewhere = reading_pass(index) && !peer_root.empty();
    if (elsewhere && chdir(peer_root.c_str()) != 0)
        fail_call("Peer directory failed", "change to the shifted worker's directory",
                  peer_root.c_str());
    begin_pass_limit(index);
    double start = time_now();
    p.run(factor);
    double seconds = time_now() - start;
    int cut = pass_cut;
    end_pass_limit(index);
    if (elsewhere && chdir(own_root.c_str()) != 0)
        fail_call("Work directory failed", "change back to the work directory", own_root.c_str());
    std::string figures = pass_figures(p, index, seconds, cut);
    if (index == 3) {
        char made[96];
        snprintf(made, sizeof made, "made %lld %lld %lld\n",
                 static_cast<long long>(made_files.l1), static_cast<long long>(made_files.l2),
                 static_cast<long long>(made_files.files));
        figures = made + figures;
    }
    if (!send_line(figures))
        raise(SIGTERM);
}

void name_own_files(int slot)
{
    tree_shared = layout_shared;
    if (!layout_shared)
        return;
    snprintf(own_suffix, sizeof own_suffix, "_w%d", slot);
    int peer = worker_count > 0 ? (slot + shift_workers) % worker_count : slot;
    snprintf(read_suffix, sizeof read_suffix, "_w%d", peer);
}

// Every worker has finished its delete pass: the level-1 and level-2 directories of a shared
// tree that one of them could not remove while another's files were still there go now.
void remove_shared_directories(int largest)
{
    own_suffix[0] = '\0';
    built_l1 = largest;
    built_factor = largest;
    remove_run_tree();
}

// Once joined, every level-1 name of the run's factors in the work directory is the run's, so
// that what a killed worker left can be removed by name.
void refuse_earlier_tree(int largest)
{
    char name[tree_name_size];
    for (int l1 = 0; l1 < largest; l1++) {
        snprintf(name, sizeof name, "ketrel_L1_%d", l1);
        char own[tree_name_size + tree_suffix_size];
        snprintf(own, sizeof own, "%s%s", name, own_suffix);
        struct stat st;
        if (lstat(name, &st) == 0 || lstat(own, &st) == 0) {
            char* cwd = getcwd(nullptr, 0);
            fprintf(stderr, "ketrel: worker: %s/%s is left from an earlier run: remove it first\n",
                    cwd != nullptr ? cwd : ".", lstat(name, &st) == 0 ? name : own);
            free(cwd);
            exit(status_failed);
        }
    }
}

// remove:UPPER:LAYOUT:SLOT:PID:TOKEN: the worker PID of the run TOKEN is ended, when it is
// still there and still that worker, and its tree removed.
[[noreturn]] void remove_lost_worker_tree()
{
    int largest = 0, slot = 0, pid = 0;
    char token[64] = "";
    if (sscanf(worker_contact.c_str(), "remove:%d:%d:%d:%d:%63s", &largest, &layout_shared, &slot,
               &pid, token) != 5 ||
        largest < 1)
        exit(status_failed);
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
    std::ifstream in(path);
    std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (pid > 0 && command.find(std::string(":") + token + ":") != std::string::npos) {
        kill(pid, SIGKILL);
        for (int tries = 0; tries < 500 && access(path, F_OK) == 0; tries++) {
            std::ifstream state(("/proc/" + std::to_string(pid) + "/stat").c_str());
            std::string line;
            std::getline(state, line);
            size_t close_paren = line.rfind(')');
            if (close_paren != std::string::npos && close_paren + 2 < line.size() &&
                line[close_paren + 2] == 'Z')
                break;
            usleep(10000);
        }
    }
    if (layout_shared)
        snprintf(own_suffix, sizeof own_suffix, "_w%d", slot);
    keep_tree_root();
    built_l1 = largest;
    built_factor = largest;
    remove_run_tree();
    _exit(status_ok);
}

}  // namespace

void run_worker()
{
    if (worker_contact.compare(0, 7, "remove:") == 0)
        remove_lost_worker_tree();
    // HOST:PORT:TOKEN:SLOT:WORKERS:LATENCY:LAYOUT:SHIFT:UPPER:STONEWALL:TIME-LIMIT, as the
    // driver put it in the remote command; a worker is still a program a user may start by hand.
    char host[256], token[64];
    int port = 0, slot = 0, latency = 0, largest = 0;
    if (sscanf(worker_contact.c_str(), "%255[^:]:%d:%63[^:]:%d:%d:%d:%d:%d:%d:%lf:%lf", host,
               &port, token, &slot, &worker_count, &latency, &layout_shared, &shift_workers,
               &largest, &stonewall, &time_limit) != 11) {
        fprintf(stderr, "ketrel: --as-worker is given by the driver of a run across hosts\n");
        exit(status_failed);
    }
    latency_flag = latency != 0;
    name_own_files(slot);
    refuse_earlier_tree(largest);
    driver_socket = connect_to_driver(host, port);
    keep_tree_root();
    char* cwd = getcwd(nullptr, 0);
    own_root = cwd != nullptr ? cwd : ".";
    free(cwd);
    signal(SIGPIPE, SIG_IGN);
    start_alive_timer();
    char hello[160];
    snprintf(hello, sizeof hello, "hello %s %d %d\n", token, slot, static_cast<int>(getpid()));
    if (!send_line(hello))
        worker_fails("send to the driver");
    std::string buffered, line;
    while (read_line(buffered, line)) {
        int index = 0, factor = 0;
        if (sscanf(line.c_str(), "go %d %d", &index, &factor) == 2 && index >= 0 &&
            index < pass_count && factor > 0) {
            run_pass(index, factor);
        } else if (line.compare(0, 5, "peer ") == 0) {
            // A relative work directory is taken from where the remote shell started.
            peer_root = line.substr(5);
            const char* start = getenv("OLDPWD");
            if (peer_root[0] != '/' && start != nullptr)
                peer_root = std::string(start) + "/" + peer_root;
        } else if (line.compare(0, 5, "read ") == 0) {
            long long l1 = 0, l2 = 0, files = 0;
            if (sscanf(line.c_str(), "read %lld %lld %lld", &l1, &l2, &files) == 3)
                read_files = {l1, l2, files};
        } else if (line == "end") {
            if (layout_shared && slot == 0)
                remove_shared_directories(largest);
            _exit(status_ok);
        } else if (line == "abort") {
            break;
        }
    }
    // The driver ended the run, or went away: what is left of the tree goes.
    remove_run_tree();
    _exit(status_failed);
}
