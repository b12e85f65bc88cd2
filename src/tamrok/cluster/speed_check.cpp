// The network speed check (-+t): the master starts a copy of tamrok on each client host through
// the remote shell, sends it sp_count transfers of sp_msize bytes, lets it send them back, and
// prints each direction's rate as measured by the sender and by the receiver. Every wait for the
// other side is bounded (TAMROK_CLUSTER_WAIT); a client whose check fails is named, the others
// are still checked, and the run then ends with EXIT_SPEED_CHECK_FAILED.
#include "cluster/cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/report.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "timing/timing.h"

int sp_msfd = 0;
int sp_mrfd = 0;

namespace {

int sp_msize;                   // bytes per transfer (reclen)
int sp_count;                   // transfers per direction
char* sp_buf;                   // sp_msize zero bytes
char sp_master_host[HOST_NAME_BYTES];
char sp_remote_host[CLIENT_NAME_BYTES];
char sp_location[CLIENT_PATH_BYTES];
const char* sp_dest;            // host of the other side
int sp_child_mode;
int sp_once;
double sp_start_time, sp_finish_time;
int sp_csfd;                    // the client's data connection

double sp_wait;                 // seconds: the bound of every wait for the other side
remote_shell sp_remote_shell;   // master: the current remote shell
host_addresses sp_peer;         // the addresses a listener accepts connections from

// A remote shell whose check failed gets this long to return before it is killed.
constexpr double FAILED_SHELL_GRACE = 2;

// Deadlines use the local monotonic clock even when time_so_far() reads a time server.
double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void sleep_seconds(double seconds)
{
    if (seconds <= 0)
        return;
    timespec t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void set_timeout(int socket, int option, double seconds)
{
    timeval t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(t.tv_sec)) * 1e6);
    if (t.tv_sec == 0 && t.tv_usec == 0)
        t.tv_usec = 1000;
    setsockopt(socket, SOL_SOCKET, option, &t, sizeof t);
}

// Milliseconds to poll for within a wait of left seconds: at most a second at a time, so a
// bound of any size neither overflows the poll timeout nor delays the deadline check.
int poll_slice(double left)
{
    return static_cast<int>((left < 1 ? left : 1) * 1000) + 1;
}

// The transfer buffer starts on a page of its own and every page of it is written before the
// first transfer: the kernel's copies to and from a buffer off the page alignment that malloc
// gives a large block ran at half speed, and sending untouched pages (all the one shared zero
// page, always in cache) made the first direction look faster than any real data would move.
char* alloc_transfer_buffer(int bytes)
{
    long page = sysconf(_SC_PAGESIZE);
    size_t alignment = page > 0 ? static_cast<size_t>(page) : 4096;
    size_t size = (static_cast<size_t>(bytes) + alignment - 1) / alignment * alignment;
    void* buffer = nullptr;
    if (posix_memalign(&buffer, alignment, size) != 0)
        return nullptr;
    memset(buffer, 0, size);
    return static_cast<char*>(buffer);
}

double rate_of(long long kilobytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(kilobytes) / seconds : 0.0;
}

// A failed call of the check's own (not one of the established connection messages): its
// report goes to standard error, and is the results file's as a call's report is.
void report_own_error(const char* call)
{
    int saved = errno;
    print_own_line("%s: %s\n", call, strerror(saved));
    char text[300];
    snprintf(text, sizeof text, "%s: %s", call, strerror(saved));
    results_note_call_error(text);
    errno = saved;
}

// ---- The remote shell's process (master) ----

// Waits up to seconds for the remote shell to return; then ends its whole process group.
// Either way the process is collected, so no check leaves it behind.
void reap_check_shell(double seconds)
{
    double deadline = now() + seconds;
    while (sp_remote_shell.pid > 0 && !reap_remote_shell(sp_remote_shell, now())) {
        if (now() >= deadline) {
            killpg(sp_remote_shell.pid, SIGKILL);
            stop_remote_shell(sp_remote_shell, SIGKILL);
            break;
        }
        sleep_seconds(0.02);
    }
}

// A failure of the master's own that the check cannot go on from: the exit statuses of the
// connection helpers, after the remote shell has been collected.
[[noreturn]] void master_exit(int status)
{
    reap_check_shell(FAILED_SHELL_GRACE);
    fflush(stdout);
    exit(status);
}

[[noreturn]] void side_exit(int status)
{
    if (sp_child_mode) {
        fflush(stdout);
        _exit(status);
    }
    master_exit(status);
}

// ---- Connections ----

// Binds a connecting socket to the first free port from port upward that is none of our
// listeners' ports: a check's connection left in TIME_WAIT there would move that listener in
// a later check to a port the other side does not know.
int bind_send_port(int s, int port)
{
    for (; port <= 65535; port++) {
        if (port == sp_child_listen_port || port == sp_master_listen_port ||
            port == sp_master_results_port)
            continue;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
            return port;
        if (errno != EADDRINUSE && errno != EACCES)
            break;
    }
    return -1;
}

// Resolves host, creates a stream socket with its local side bound from esend_port upward and
// connects to port, one attempt a second until sp_wait has passed. Returns the connection, or
// -1 after the "connect failed" lines (the caller decides what a refused client means).
int sp_start_send(const char* host, int port, int esend_port, in_addr* address)
{
    const char* who = sp_child_mode ? "Child" : "Master";
    host_addresses found = resolve_host(host);
    if (found.count == 0) {
        printf("%s: Bad hostname >%s<\n", who, host);
        side_exit(EXIT_BAD_HOSTNAME);
    }
    *address = found.address[0];
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = *address;
    target.sin_port = htons(static_cast<uint16_t>(port));
    double deadline = now() + sp_wait;
    for (int attempt = 1;; attempt++) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) {
            report_error(sp_child_mode ? "child: socket failed:" : "Master: socket failed:");
            side_exit(EXIT_SOCKET_FAILED);
        }
        if (bind_send_port(s, esend_port) < 0) {
            report_own_error(sp_child_mode ? "child: bind failed" : "Master: bind failed");
            close(s);
            side_exit(EXIT_SOCKET_FAILED);
        }
        // A connect to a silent host must not outlast the bound.
        double left = deadline - now();
        set_timeout(s, SO_SNDTIMEO, left > 1 ? left : 1);
        if (connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0)
            return s;
        int saved = errno;
        close(s);
        if (attempt >= CONNECT_ATTEMPTS || now() + 1 > deadline) {
            errno = saved;
            report_error(sp_child_mode ? "child: connect failed\n" : "Master: connect failed\n");
            printf("Error %d\n", saved);
            return -1;
        }
        sleep_seconds(1);
    }
}

// Whether address is one of this host's own (a socket can be bound to it here).
bool is_local_address(in_addr address)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    bool found = bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    close(s);
    return found;
}

// Whether a connection from peer comes from the other side of the check: one of its addresses,
// or, when the other side is this very host (a client named localhost, say), any address of
// this host, since the connection's source is then whichever local address the route picked.
bool from_other_side(in_addr peer)
{
    if (host_has_address(sp_peer, peer))
        return true;
    if (!is_local_address(peer))
        return false;
    for (int i = 0; i < sp_peer.count; i++)
        if (is_local_address(sp_peer.address[i]))
            return true;
    return false;
}

// Opens a listener from port upward (receive buffer 65536 bytes, backlog 10) and accepts one
// connection from an address of sp_peer within sp_wait; a stranger's connection is closed and
// the wait goes on. Returns the connection, or -1 when none came in time. *bound gets the port.
int sp_start_listen(int port, int* bound)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        report_error("socket failed:");
        side_exit(EXIT_LISTEN_SOCKET);
    }
    if (port == sp_master_results_port)
        set_receive_buffer(listener, 65536);
    else
        speed_listener_window(listener, sp_child_mode);
    // The results port serves two records per check: the first one's closed connection must
    // not push the second listener onto another port the client does not know.
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int taken = bind_first_free_port(listener, port);
    if (taken < 0 || listen(listener, 10) != 0) {
        report_own_error("bind");
        side_exit(EXIT_LISTEN_SOCKET);
    }
    if (bound != nullptr)
        *bound = taken;
    double deadline = now() + sp_wait;
    bool told = false;
    int connection = -1;
    while (connection < 0) {
        double left = deadline - now();
        if (left <= 0)
            break;
        pollfd p{listener, POLLIN, 0};
        int ready = poll(&p, 1, poll_slice(left));
        if (ready <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int s = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (s < 0)
            continue;
        if (from_other_side(peer.sin_addr)) {
            connection = s;
            break;
        }
        if (!told && !sp_child_mode) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            fprintf(stderr, "tamrok: speed check of %s: refused a connection from %s\n",
                    sp_remote_host, text);
            told = true;
        }
        close(s);
    }
    close(listener);
    return connection;
}

// ---- Transfers: the timed loops ----

// Writes sp_count transfers from sp_buf; returns the bytes moved. Stops at the first failure
// (errno set), so the count is what actually went out.
long long send_transfers(int s)
{
    long long total = 0;
    for (int i = 0; i < sp_count; i++) {
        int sent = 0;
        while (sent < sp_msize) {
            ssize_t done = send(s, sp_buf + sent, static_cast<size_t>(sp_msize - sent), MSG_NOSIGNAL);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return total;
            sent += static_cast<int>(done);
            total += done;
        }
    }
    return total;
}

// Reads sp_count transfers, each until sp_msize bytes have arrived. Returns the bytes moved;
// on a short end *offset is the offset within the transfer and errno is 0 for the peer's end.
long long receive_transfers(int s, int* offset)
{
    long long total = 0;
    for (int i = 0; i < sp_count; i++) {
        int got = 0;
        while (got < sp_msize) {
            ssize_t done = read(s, sp_buf + got, static_cast<size_t>(sp_msize - got));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                if (done == 0)
                    errno = 0;
                *offset = got;
                return total;
            }
            got += static_cast<int>(done);
            total += done;
        }
    }
    return total;
}

// ---- Result records ----

void sp_send_result(int port, int kilobytes, double rate)
{
    char record[SPEED_RESULT_BYTES];
    format_speed_result(record, kilobytes, static_cast<float>(rate));
    in_addr address;
    int s = sp_start_send(sp_dest, port, sp_child_esend_port, &address);
    if (s < 0)
        _exit(EXIT_CONNECT_FAILED);
    set_timeout(s, SO_SNDTIMEO, sp_wait);
    int sent = 0;
    while (sent < SPEED_RESULT_BYTES) {
        ssize_t done = send(s, record + sent, static_cast<size_t>(SPEED_RESULT_BYTES - sent),
                            MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            _exit(EXIT_SPEED_DATA);
        sent += static_cast<int>(done);
    }
    close(s);
}

// Names the client whose check failed and why; the caller ends the check.
void check_failed(const char* format, ...) __attribute__((format(printf, 1, 2)));
void check_failed(const char* format, ...)
{
    char why[300];
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof why, format, args);
    va_end(args);
    print_own_line("tamrok: speed check of %s failed: %s\n", sp_remote_host, why);
}

// Accepts one result record and prints the client's figures with format (its received or its
// sent line). False, with the client named, when none came, it was short, or it does not hold
// two sound numbers.
bool sp_get_result(int port, const char* format)
{
    int s = sp_start_listen(port, nullptr);
    if (s < 0) {
        check_failed("no result record within %g seconds", sp_wait);
        return false;
    }
    char record[SPEED_RESULT_BYTES];
    int got = 0;
    double deadline = now() + sp_wait;
    while (got < SPEED_RESULT_BYTES) {
        double left = deadline - now();
        if (left <= 0)
            break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, poll_slice(left)) <= 0)
            continue;
        ssize_t done = recv(s, record + got, static_cast<size_t>(SPEED_RESULT_BYTES - got), 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            break;
        got += static_cast<int>(done);
    }
    close(s);
    if (got < SPEED_RESULT_BYTES) {
        check_failed("its result record ended after %d of %d bytes", got, SPEED_RESULT_BYTES);
        return false;
    }
    int kilobytes;
    float rate;
    if (!parse_speed_result(record, &kilobytes, &rate)) {
        check_failed("its result record does not hold two numbers (kilobytes and rate)");
        return false;
    }
    printf(format, sp_remote_host, kilobytes, static_cast<double>(rate));
    return true;
}

// ---- The two sides ----

bool sp_do_master_t()
{
    in_addr address;
    sp_msfd = sp_start_send(sp_dest, sp_child_listen_port, sp_master_esend_port, &address);
    if (sp_msfd < 0) {
        sp_msfd = 0;
        check_failed("no connection to its listener within %g seconds", sp_wait);
        return false;
    }
    set_timeout(sp_msfd, SO_SNDTIMEO, sp_wait);
    speed_send_window(sp_msfd, false);
    sp_start_time = time_so_far();
    long long written = send_transfers(sp_msfd);
    sp_finish_time = time_so_far();
    int saved = errno;
    close(sp_msfd);
    sp_msfd = 0;
    long long expected = static_cast<long long>(sp_count) * sp_msize;
    if (written < expected) {
        check_failed("sending stopped after %lld of %lld bytes: %s", written, expected,
                     strerror(saved));
        return false;
    }
    if (!sp_get_result(sp_master_results_port,
                       "%-20s received  %10d Kbytes @ %10.2f Kbytes/sec \n"))
        return false;
    int kilobytes = static_cast<int>(written / 1024);
    printf("%-20s  sent     %10d kbytes @ %10.2f Kbytes/sec \n", sp_master_host, kilobytes,
           rate_of(kilobytes, sp_finish_time - sp_start_time));

    sp_mrfd = sp_start_listen(sp_master_listen_port, nullptr);
    if (sp_mrfd < 0) {
        sp_mrfd = 0;
        check_failed("no data connection from it within %g seconds", sp_wait);
        return false;
    }
    set_timeout(sp_mrfd, SO_RCVTIMEO, sp_wait);
    speed_batch_reads(sp_mrfd, sp_msize);
    int offset = 0;
    sp_start_time = time_so_far();
    long long received = receive_transfers(sp_mrfd, &offset);
    sp_finish_time = time_so_far();
    saved = errno;
    if (received < expected) {
        close(sp_mrfd);
        sp_mrfd = 0;
        if (saved != 0) {
            printf("Master error %d offset %d\n", saved, offset);
            check_failed("receiving stopped after %lld of %lld bytes: %s", received, expected,
                         strerror(saved));
        } else {
            check_failed("it closed the data connection after %lld of %lld bytes", received,
                         expected);
        }
        return false;
    }
    if (!sp_get_result(sp_master_results_port,
                       "%-20s  sent     %10d Kbytes @ %10.2f Kbytes/sec \n")) {
        close(sp_mrfd);
        sp_mrfd = 0;
        return false;
    }
    kilobytes = static_cast<int>(received / 1024);
    printf("%-20s received  %10d kbytes @ %10.2f Kbytes/sec \n", sp_master_host, kilobytes,
           rate_of(kilobytes, sp_finish_time - sp_start_time));
    printf("\n");
    reap_check_shell(sp_wait);
    close(sp_mrfd);
    sp_mrfd = 0;
    return true;
}

// The client copy: its output is gone, so each failure is only its exit status.
void sp_do_child_t()
{
    sp_peer = resolve_host(sp_dest);
    sp_csfd = sp_start_listen(sp_child_listen_port, &sp_child_listen_port);
    if (sp_csfd < 0)
        _exit(EXIT_CLIENT_NO_MASTER);
    set_timeout(sp_csfd, SO_RCVTIMEO, sp_wait);
    speed_batch_reads(sp_csfd, sp_msize);
    int offset = 0;
    sp_start_time = time_so_far();
    long long received = receive_transfers(sp_csfd, &offset);
    sp_finish_time = time_so_far();
    close(sp_csfd);
    long long expected = static_cast<long long>(sp_count) * sp_msize;
    if (received < expected)
        _exit(EXIT_SPEED_DATA);
    int kilobytes = static_cast<int>(received / 1024);
    sleep_seconds(1);
    sp_send_result(sp_master_results_port, kilobytes,
                   rate_of(kilobytes, sp_finish_time - sp_start_time));

    sleep_seconds(1);
    in_addr address;
    sp_csfd = sp_start_send(sp_dest, sp_master_listen_port, sp_child_esend_port, &address);
    if (sp_csfd < 0)
        _exit(EXIT_CONNECT_FAILED);
    set_timeout(sp_csfd, SO_SNDTIMEO, sp_wait);
    speed_send_window(sp_csfd, true);
    sp_start_time = time_so_far();
    long long written = send_transfers(sp_csfd);
    sp_finish_time = time_so_far();
    close(sp_csfd);
    if (written < expected)
        _exit(EXIT_SPEED_DATA);
    kilobytes = static_cast<int>(written / 1024);
    sleep_seconds(1);
    sp_send_result(sp_master_results_port, kilobytes,
                   rate_of(kilobytes, sp_finish_time - sp_start_time));
}

// Runs the remote shell that starts the client copy, in a process group of its own so that a
// failed check can end all of it.
void start_check_shell(long long record_bytes, long long kilobytes)
{
    char shell[REMOTE_SHELL_BYTES];
    find_remote_shell(shell);
    char window[64] = "";
    if (speed_window == SPEED_WINDOW_AUTO)
        snprintf(window, sizeof window, "--speed-window auto ");
    else if (speed_window != SPEED_WINDOW_DEFAULT)
        snprintf(window, sizeof window, "--speed-window %lldk ", speed_window / 1024);
    char command[1024];
    snprintf(command, sizeof command, "%s %s %s -+s -t 1 -r %d -s %d -+c %s -+t %s", shell,
             sp_remote_host, sp_location, static_cast<int>(record_bytes / 1024),
             static_cast<int>(kilobytes), sp_master_host, window);
    fflush(stdout);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (!start_remote_shell(sp_remote_shell, command, mask, true))
        report_own_error("fork");
}

// One check with one client (master), or the client side of one check. False when the
// client's check failed.
bool speed_main(const char* host, const char* path, long long record_bytes, long long kilobytes,
                int client)
{
    snprintf(sp_master_host, sizeof sp_master_host, "%s", controlling_host_name);
    sp_msize = static_cast<int>(record_bytes);
    sp_count = static_cast<int>(kilobytes * 1024 / record_bytes);
    if (client) {
        sp_child_mode = 1;
    } else {
        printf("\n");
        snprintf(sp_remote_host, sizeof sp_remote_host, "%s", host);
        snprintf(sp_location, sizeof sp_location, "%s", path);
    }
    sp_buf = alloc_transfer_buffer(sp_msize);
    if (sp_buf == nullptr)
        fatal_own(EXIT_NO_MEMORY, "tamrok: cannot allocate the speed check's %d-byte buffer\n",
                  sp_msize);
    if (client) {
        // Standard input, output and error go to /dev/null rather than closed, so no socket
        // of the check can take descriptor 1 and receive a stray message.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2)
                close(null);
        }
        sp_dest = sp_master_host;
        sp_do_child_t();
        free(sp_buf);
        return true;
    }
    start_check_shell(record_bytes, kilobytes);
    if (!sp_once) {
        printf("***************************************************\n");
        printf("* >>>>>     Client Network Speed check      <<<<< *\n");
        printf("***************************************************\n\n");
        printf("Master: %s\n", sp_master_host);
        printf("Transfer size %d bytes  \n", sp_msize);
        printf("Count %d\n", sp_count);
        printf("Total size %d kbytes  \n\n",
               static_cast<int>(static_cast<long long>(sp_count) * sp_msize / 1024));
        sp_once = 1;
    }
    sp_dest = sp_remote_host;
    sp_peer = resolve_host(sp_dest);
    sleep_seconds(1);
    bool ok = sp_do_master_t();
    if (!ok) {
        printf("\n");
        reap_check_shell(FAILED_SHELL_GRACE);
    }
    free(sp_buf);
    sp_buf = nullptr;
    return ok;
}

// Refuses, before any client starts, what would make the check meaningless: no bytes per
// transfer (the client is told the size in whole KB), no transfer at all, a size the record
// or the command line cannot carry, or a wait bound that is not a number of seconds.
void check_speed_settings()
{
    if (reclen < 1024)
        fatal_own(EXIT_SPEED_NO_TRANSFER,
                  "tamrok: the network speed check needs a transfer size (-r) of at least 1 KB\n");
    if (kilobytes64 * 1024 / reclen == 0)
        fatal_own(EXIT_SPEED_NO_TRANSFER,
                  "tamrok: the network speed check needs at least one transfer: -s must not be "
                  "below -r\n");
    if (kilobytes64 > INT_MAX)
        fatal_own(EXIT_SPEED_NO_TRANSFER,
                  "tamrok: the network speed check moves at most %d KB (-s)\n", INT_MAX);
    sp_wait = cluster_wait_bound();
    if (sp_wait < 0)
        fatal_own(EXIT_CLUSTER_SETTING_TOO_LONG,
                  "tamrok: TAMROK_CLUSTER_WAIT must be a number of seconds above 0\n");
}

}  // namespace

void format_speed_result(char* record, int kilobytes, float rate)
{
    memset(record, 0, SPEED_RESULT_BYTES);
    snprintf(record, SPEED_RESULT_BYTES, "%d %f", kilobytes, static_cast<double>(rate));
}

bool parse_speed_result(const char* record, int* kilobytes, float* rate)
{
    const char* end = static_cast<const char*>(memchr(record, '\0', SPEED_RESULT_BYTES));
    if (end == nullptr || record[0] < '0' || record[0] > '9')
        return false;
    char* after = nullptr;
    errno = 0;
    long long k = strtoll(record, &after, 10);
    if (errno != 0 || k > INT_MAX || *after != ' ' || after[1] == ' ' || after[1] == '\0')
        return false;
    const char* number = after + 1;
    float r = strtof(number, &after);
    if (after == number || after != end || !std::isfinite(r) || r < 0)
        return false;
    *kilobytes = static_cast<int>(k);
    *rate = r;
    return true;
}

void do_speed_check(int client)
{
    if (!client && (!distributed || !master_tamrok))
        fatal_own(EXIT_SPEED_CHECK_WITHOUT_CLIENTS,
                  "invalid options: the network speed check (-+t) needs a client file: -+m\n");
    check_speed_settings();
    if (client) {
        speed_main("", "", reclen, kilobytes64, 1);
        return;
    }
    printf("Checking %d clients\n", clients_found);
    int failed = 0;
    for (int i = 0; i < clients_found; i++)
        if (!speed_main(child_idents[i].client_name, child_idents[i].execute_path, reclen,
                        kilobytes64, 0))
            failed++;
    if (failed)
        fatal_own(EXIT_SPEED_CHECK_FAILED,
                  "tamrok: the network speed check failed for %d of %d clients\n", failed,
                  clients_found);
    results_run_complete();
}
