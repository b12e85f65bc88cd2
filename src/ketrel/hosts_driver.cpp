// The driver of a run across hosts: reads the client file, starts every worker through the
// launcher's remote shells (at most SHELLS_PER_HOST logins to one host not yet joined), takes
// their joins, releases each pass on all of them together and merges what they send. Every wait
// is bounded: a worker joins within KETREL_WORKER_WAIT seconds of its shell's start, and says
// something at least every KETREL_WORKER_GRACE seconds; at every end each worker is told to go
// (removing its tree) and its shell is waited for, within the grace.
#include "hosts.h"

#include "harness/launcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

std::string clients_file;
int layout_shared = 0;
int shift_workers = 0;
std::vector<worker_slot> worker_slots;

namespace {

enum worker_step { STEP_WAITING, STEP_SHELL, STEP_JOINED, STEP_GONE };

struct worker_link {
    worker_step step = STEP_WAITING;
    remote_shell shell;
    int fd = -1;
    std::string input;
    double deadline = 0;    // joined by then
    double last_heard = 0;  // its latest line
    bool pass_done = false;
    tree_extent made{};  // what its file create pass made
    bool lost = false;  // joined, then killed or stopped: its tree may be left on its host
    remote_shell remover;
};

std::vector<worker_link> links;
struct stranger {
    int fd;
    in_addr peer;
    double since;
    std::string input;
};
std::vector<stranger> strangers;  // connections that have not shown the token yet
std::vector<host_addresses> slot_hosts;
int listen_socket = -1;
int listen_port = 0;
char token[33];
char own_host[256];
double join_bound = 60, grace_bound = 5;
volatile sig_atomic_t interrupted = 0;

void on_interrupt(int sig)
{
    if (interrupted == 0)
        interrupted = sig;
}

void make_token()
{
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        fprintf(stderr, "ketrel: no random bytes for the run's token: %s\n", strerror(errno));
        exit(status_failed);
    }
    for (int b = 0; b < 16; b++)
        snprintf(token + 2 * b, 3, "%02x", bytes[b]);
}

void open_listener()
{
    listen_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    socklen_t size = sizeof at;
    if (listen_socket < 0 || bind(listen_socket, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
        listen(listen_socket, 1024) != 0 ||
        getsockname(listen_socket, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        fprintf(stderr, "ketrel: cannot listen for the workers: %s\n", strerror(errno));
        exit(status_failed);
    }
    listen_port = ntohs(at.sin_port);
    if (gethostname(own_host, sizeof own_host) != 0 || !shell_safe_word(own_host)) {
        fprintf(stderr, "ketrel: this host's name cannot be given to the workers\n");
        exit(status_failed);
    }
}

std::string worker_command(int slot)
{
    char rsh[REMOTE_SHELL_BYTES];
    find_remote_shell(rsh);
    const worker_slot& w = worker_slots[slot];
    // A shared tree is the one in the first line's work directory.
    const std::string& directory = layout_shared ? worker_slots[0].workdir : w.workdir;
    char worker[1024];
    snprintf(worker, sizeof worker,
             "%s --as-worker %s:%d:%s:%d:%d:%d:%d:%d:%d:%.9g:%.9g -s %d 1>&2", w.program.c_str(),
             own_host, listen_port, token, slot, static_cast<int>(worker_slots.size()),
             latency_flag, layout_shared, shift_workers, upper, stonewall, time_limit, sz);
    // A work directory that is not there (tamrok-clients names one per slot) is made for the
    // run and removed after it, when empty.
    const char* d = directory.c_str();
    char command[4096];
    // The shared tree's directory is made by the first worker, which the others follow.
    if (layout_shared && slot != 0) {
        snprintf(command, sizeof command, "%s %s -n 'cd %s && exec %s'", rsh, w.host.c_str(), d,
                 worker);
        return command;
    }
    snprintf(command, sizeof command,
             "%s %s -n 'if cd %s 2>/dev/null; then exec %s; fi; mkdir %s && cd %s || exit; %s; "
             "s=$?; cd / && rmdir %s; exit $s'",
             rsh, w.host.c_str(), d, worker, d, d, worker, d);
    return command;
}

int joined_count()
{
    int n = 0;
    for (const worker_link& l : links)
        n += l.step == STEP_JOINED;
    return n;
}

void start_shells(double now)
{
    for (size_t slot = 0; slot < links.size(); slot++) {
        if (links[slot].step != STEP_WAITING)
            continue;
        if (layout_shared && slot != 0 && links[0].step != STEP_JOINED)
            continue;
        int pending = 0;
        for (size_t other = 0; other < links.size(); other++)
            pending += links[other].step == STEP_SHELL &&
                       same_host(slot_hosts[slot], slot_hosts[other]);
        if (pending >= SHELLS_PER_HOST)
            continue;
        std::string command = worker_command(static_cast<int>(slot));
        fflush(stdout);
        fflush(stderr);
        sigset_t none;
        sigemptyset(&none);
        if (!start_remote_shell(links[slot].shell, command.c_str(), none)) {
            fprintf(stderr, "ketrel: worker %zu on %s: cannot start the remote shell: %s\n", slot,
                    worker_slots[slot].host.c_str(), strerror(errno));
            exit(status_worker_start);
        }
        links[slot].step = STEP_SHELL;
        links[slot].deadline = now + join_bound;
    }
}

// The first line of a connection: the token, a slot that waits for its join, from its host.
void take_hello(int fd, const std::string& line, in_addr peer, double now)
{
    char got[64];
    int slot = -1, pid = 0;
    if (sscanf(line.c_str(), "hello %63s %d %d", got, &slot, &pid) != 3 ||
        strcmp(got, token) != 0 || slot < 0 || slot >= static_cast<int>(links.size()) ||
        links[slot].step != STEP_SHELL || !host_has_address(slot_hosts[slot], peer)) {
        close(fd);
        return;
    }
    links[slot].step = STEP_JOINED;
    links[slot].fd = fd;
    if (shift_workers != 0 && !layout_shared) {
        int n = static_cast<int>(links.size());
        std::string peer = "peer " + worker_slots[(slot + shift_workers) % n].workdir + "\n";
        if (send(fd, peer.data(), peer.size(), MSG_NOSIGNAL) < 0) {
            close(fd);
            links[slot].fd = -1;
        }
    }
    links[slot].last_heard = now;
    worker_slots[slot].pid = pid;
}

// ---- The end of the run, whichever it is ----

void tell_all(const char* line)
{
    for (worker_link& l : links)
        if (l.fd >= 0 && send(l.fd, line, strlen(line), MSG_NOSIGNAL) < 0) {
            close(l.fd);
            l.fd = -1;
        }
}

// SIGTERM lets a remote shell end its remote side cleanly (tamrok-srun cancels its step); a
// shell that is stopped, or ignores it, is killed a second later.
void stop_shell(remote_shell& shell)
{
    if (shell.pid <= 0)
        return;
    kill(shell.pid, SIGTERM);
    double until = time_now() + 1;
    while (!reap_remote_shell(shell, time_now()) && time_now() < until)
        usleep(10000);
    stop_remote_shell(shell, SIGKILL);
}

// Each worker has been told, and its connection closed: one between passes ends at once, one
// in a pass as soon as its next "alive" finds the driver gone. Its shell gets the grace to end;
// a joined worker whose shell is still there then is taken for stopped.
void wait_for_shells()
{
    double until = time_now() + grace_bound;
    for (;;) {
        bool running = false;
        double now = time_now();
        for (worker_link& l : links) {
            reap_remote_shell(l.shell, now);
            running = running || l.shell.pid > 0;
        }
        if (!running || now >= until)
            break;
        usleep(10000);
    }
    for (worker_link& l : links) {
        if (l.fd >= 0)
            close(l.fd);
        l.fd = -1;
        if (l.shell.pid > 0) {
            l.lost = l.lost || l.step == STEP_JOINED;
            stop_shell(l.shell);
        }
    }
}

// A worker that was killed or stopped removed nothing: a shell of its own ends it (when it
// still runs) and removes its tree, by the names the run gave it.
void remove_lost_trees()
{
    sigset_t none;
    sigemptyset(&none);
    char rsh[REMOTE_SHELL_BYTES];
    find_remote_shell(rsh);
    for (size_t slot = 0; slot < links.size(); slot++) {
        worker_link& l = links[slot];
        if (!l.lost)
            continue;
        const worker_slot& w = worker_slots[slot];
        const std::string& directory = layout_shared ? worker_slots[0].workdir : w.workdir;
        char command[2048];
        snprintf(command, sizeof command,
                 "%s %s -n 'cd %s && exec %s --as-worker remove:%d:%d:%zu:%d:%s -s 1 1>&2'", rsh,
                 w.host.c_str(), directory.c_str(), w.program.c_str(), upper, layout_shared, slot,
                 w.pid, token);
        fprintf(stderr, "ketrel: worker %zu on %s: ending it and removing its tree\n", slot,
                w.host.c_str());
        start_remote_shell(l.remover, command, none);
    }
    double until = time_now() + join_bound;
    for (worker_link& l : links) {
        while (l.remover.pid > 0 && time_now() < until) {
            reap_remote_shell(l.remover, time_now());
            usleep(10000);
        }
        stop_shell(l.remover);
    }
}

[[noreturn]] void end_run(int status, const char* message)
{
    fflush(stdout);
    if (message != nullptr) {
        fprintf(stderr, "%s\n", message);
        results_note_message(message);
    }
    tell_all("abort\n");
    for (worker_link& l : links)
        if (l.fd >= 0) {
            close(l.fd);
            l.fd = -1;
        }
    wait_for_shells();
    remove_lost_trees();
    if (interrupted != 0)
        results_note_signal(interrupted);
    exit(status);
}

[[noreturn]] void slot_fault(int status, int slot, const char* what)
{
    char message[512];
    snprintf(message, sizeof message, "ketrel: worker %d on %s (%s): %s", slot,
             worker_slots[slot].host.c_str(), worker_slots[slot].workdir.c_str(), what);
    end_run(status, message);
}

// ---- What the workers say ----

struct pass_merge {
    int index = -1;
    int answers = 0;
    double last_end = 0;
};
pass_merge merging;

void take_done(int slot, const std::string& line, double now)
{
    if (links[slot].pass_done || merge_done_line(slot, line) != merging.index)
        slot_fault(status_worker_ended, slot, "sent figures of a pass it was not running");
    links[slot].pass_done = true;
    merging.answers++;
    merging.last_end = now;
}

void take_line(int slot, const std::string& line, double now)
{
    links[slot].last_heard = now;
    long long l1, l2, files;
    if (line.compare(0, 4, "lat ") == 0)
        merge_latency_line(line);
    else if (sscanf(line.c_str(), "made %lld %lld %lld", &l1, &l2, &files) == 3)
        links[slot].made = {l1, l2, files};
    else if (line.compare(0, 5, "done ") == 0)
        take_done(slot, line, now);
}

// Reads what a joined worker sent; its end before the run's is a fault.
void read_worker(int slot, double now)
{
    worker_link& l = links[slot];
    char chunk[4096];
    ssize_t n = recv(l.fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        close(l.fd);
        l.fd = -1;
        l.step = STEP_GONE;
        l.lost = true;
        // Its shell's status, when it has ended already, says more.
        usleep(50000);
        reap_remote_shell(l.shell, time_now());
        char what[128];
        if (l.shell.pid == 0 && l.shell.status >= 0)
            snprintf(what, sizeof what, "ended before the run did (status %d)", l.shell.status);
        else
            snprintf(what, sizeof what, "ended before the run did");
        slot_fault(status_worker_ended, slot, what);
    }
    l.input.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = l.input.find('\n')) != std::string::npos) {
        std::string line = l.input.substr(0, end);
        l.input.erase(0, end + 1);
        take_line(slot, line, now);
    }
}

void accept_workers(double now)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        int fd = accept4(listen_socket, reinterpret_cast<sockaddr*>(&peer), &size,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        strangers.push_back({fd, peer.sin_addr, now, ""});
    }
}

void read_strangers(double now)
{
    for (size_t k = 0; k < strangers.size();) {
        stranger& s = strangers[k];
        char chunk[256];
        ssize_t n = recv(s.fd, chunk, sizeof chunk, 0);
        if (n > 0)
            s.input.append(chunk, static_cast<size_t>(n));
        size_t end = s.input.find('\n');
        bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        if (end != std::string::npos) {
            int fd = s.fd;
            std::string line = s.input.substr(0, end), rest = s.input.substr(end + 1);
            in_addr peer = s.peer;
            strangers.erase(strangers.begin() + static_cast<long>(k));
            take_hello(fd, line, peer, now);
            for (size_t slot = 0; slot < links.size(); slot++)
                if (links[slot].fd == fd)
                    links[slot].input = rest;
            continue;
        }
        if (closed || s.input.size() > 200 || now - s.since > join_bound) {
            close(s.fd);
            strangers.erase(strangers.begin() + static_cast<long>(k));
            continue;
        }
        k++;
    }
}

// One round of waiting: up to 10 ms for anything from the listener or the workers.
void serve()
{
    std::vector<pollfd> fds;
    fds.push_back({listen_socket, POLLIN, 0});
    for (const stranger& s : strangers)
        fds.push_back({s.fd, POLLIN, 0});
    for (const worker_link& l : links)
        if (l.fd >= 0)
            fds.push_back({l.fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 10);
    double now = time_now();
    if (interrupted != 0) {
        char message[96];
        snprintf(message, sizeof message, "ketrel: interrupted (signal %d): the workers are told to end",
                 static_cast<int>(interrupted));
        end_run(128 + interrupted, message);
    }
    accept_workers(now);
    read_strangers(now);
    for (size_t slot = 0; slot < links.size(); slot++)
        if (links[slot].fd >= 0)
            for (const pollfd& p : fds)
                if (p.fd == links[slot].fd && (p.revents & (POLLIN | POLLHUP | POLLERR)))
                    read_worker(static_cast<int>(slot), now);
    for (size_t slot = 0; slot < links.size(); slot++) {
        worker_link& l = links[slot];
        if (l.step == STEP_SHELL && reap_remote_shell(l.shell, now)) {
            char what[128];
            snprintf(what, sizeof what, "the remote shell ended (status %d) before the worker joined",
                     l.shell.status);
            slot_fault(status_worker_start, static_cast<int>(slot), what);
        }
        if (l.step == STEP_SHELL && now > l.deadline) {
            char what[128];
            snprintf(what, sizeof what, "did not join within %g seconds", join_bound);
            slot_fault(status_worker_start, static_cast<int>(slot), what);
        }
        if (l.step == STEP_JOINED && now - l.last_heard > grace_bound) {
            char what[128];
            snprintf(what, sizeof what, "stopped answering (nothing for %g seconds)", grace_bound);
            slot_fault(status_worker_silent, static_cast<int>(slot), what);
        }
    }
}

// ---- The run ----

void start_workers()
{
    double started = time_now();
    for (worker_slot& w : worker_slots)
        slot_hosts.push_back(resolve_host(w.host.c_str()));
    for (size_t slot = 0; slot < worker_slots.size(); slot++)
        if (slot_hosts[slot].count == 0) {
            fprintf(stderr, "ketrel: worker %zu: the host %s does not resolve\n", slot,
                    worker_slots[slot].host.c_str());
            exit(status_client_file);
        }
    links.resize(worker_slots.size());
    while (joined_count() < static_cast<int>(links.size())) {
        start_shells(time_now());
        serve();
    }
    int hosts = 0;
    for (size_t slot = 0; slot < slot_hosts.size(); slot++) {
        bool first = true;
        for (size_t other = 0; other < slot && first; other++)
            first = !same_host(slot_hosts[slot], slot_hosts[other]);
        hosts += first;
    }
    fprintf(stderr, "ketrel: %zu workers started on %d host%s in %.3f s, layout %s, shift %d\n",
            links.size(), hosts, hosts == 1 ? "" : "s", time_now() - started, layout_shared ? "shared" : "unique",
            shift_workers);
}

// Releases the pass on every worker and waits for all their figures; the span is from the go
// to the last answer, on this host's clock.
void run_everywhere(int index, int factor)
{
    const metadata_pass& p = passes[index];
    for (int k = 0; k < p.kind_count; k++)
        start_record(stats[p.kinds[k]]);
    merging = pass_merge();
    merging.index = index;
    for (worker_link& l : links)
        l.pass_done = false;
    char go[64];
    snprintf(go, sizeof go, "go %d %d\n", index, factor);
    double start = time_now();
    tell_all(go);
    while (merging.answers < static_cast<int>(links.size()))
        serve();
    for (int k = 0; k < p.kind_count; k++)
        stats[p.kinds[k]].total_time = merging.last_end - start;
    bool cut = false;
    for (int k = 0; k < p.kind_count; k++)
        cut = cut || kind_cut[p.kinds[k]];
    if (cut && (index == 0 || index == 3))
        note_cut_create(p.name);
    // The reading passes of a shifted worker visit what its peer made.
    if (index == 3 && shift_workers != 0) {
        int n = static_cast<int>(links.size());
        for (int slot = 0; slot < n; slot++) {
            const tree_extent& e = links[(slot + shift_workers) % n].made;
            char line[96];
            snprintf(line, sizeof line, "read %lld %lld %lld\n", static_cast<long long>(e.l1),
                     static_cast<long long>(e.l2), static_cast<long long>(e.files));
            if (send(links[slot].fd, line, strlen(line), MSG_NOSIGNAL) < 0)
                slot_fault(status_worker_ended, slot, "cannot be told what its peer made");
        }
    }
}

}  // namespace

int run_across_hosts()
{
    join_bound = seconds_from_environment("KETREL_WORKER_WAIT", 60);
    grace_bound = seconds_from_environment("KETREL_WORKER_GRACE", 5);
    if (join_bound < 0 || grace_bound < 0 || remote_shell_too_long()) {
        fprintf(stderr, "ketrel: KETREL_WORKER_WAIT and KETREL_WORKER_GRACE want seconds above "
                        "0, RSH fewer than %d characters\n",
                REMOTE_SHELL_BYTES);
        return status_failed;
    }
    if (mountname != nullptr) {
        fprintf(stderr, "ketrel: -U remounts this host's file system only: not with --clients\n");
        return status_failed;
    }
    read_client_file();
    if (shift_workers < 0 || shift_workers >= static_cast<int>(worker_slots.size()))
        shift_workers %= static_cast<int>(worker_slots.size());
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    if (x == 0)
        x = 1;
    if (!range)
        lower = upper = x;
    make_token();
    open_listener();
    start_workers();
    for (i = lower; i <= upper; i++) {
        clear_stats();
        memset(call_time, 0, sizeof call_time);
        x = i;
        results_iteration_begins(x);
        for (int index = 0; index < pass_count; index++) {
            run_everywhere(index, x);
            if (verbose)
                print_blocks(passes[index].kinds, passes[index].kind_count);
        }
        results_iteration_done(x);
        if (!verbose)
            print_rows(x);
    }
    tell_all("end\n");
    wait_for_shells();
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "ketrel: the results could not be written to standard output\n");
        return status_output_lost;
    }
    results_run_complete();
    return status_ok;
}
