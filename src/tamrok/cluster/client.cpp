// The client's side of cluster mode: a copy started by the master's remote shell detaches,
// joins, takes its identity and every setting from the master, runs one worker routine as
// its slot and reports back; its async listener takes the master's stop, terminate and death.
//
// Rules kept here: the waits for the master's connections and identity are bounded
// (TAMROK_CLUSTER_WAIT); only connections from the master's host are accepted; a master that
// is gone (its channels end) stops the worker, and the slot's file is removed.
#include "cluster/cluster.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/buffers.h"
#include "report/report.h"
#include "harness/host_facts.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "single/single.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

namespace {

int l_sock = -1;        // command channel: the listener, then the master's connection
int l_async_sock = -1;  // async channel: likewise
int s_sock = -1;        // datagrams to the master's listen channel
int child_port = 0;
int child_async_port = 0;
char child_rcv_buf[CLIENT_COMMAND_BYTES];
char child_async_rcv_buf[CLIENT_COMMAND_BYTES];
pid_t client_listen_pid = 0;
char sent_stop = 0;
host_addresses master_host;
double join_sent = 0, identity_came = 0;  // the client's ends of the join's round trip
char slot_file_name[CLIENT_PATH_BYTES];  // the client-file name of the slot (mfflag)

[[noreturn]] void client_exit(int status)
{
    fflush(stdout);
    _exit(status);
}

// The two listening sockets: stream, 65536-byte receive buffer, first free port upward.
int start_listen(int first_port, int& port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        report_error("socket failed");
        client_exit(EXIT_LISTEN_SOCKET);
    }
    set_receive_buffer(s, 65536);
    port = bind_first_free_port(s, first_port);
    if (port < 0) {
        report_error("socket failed");
        client_exit(EXIT_LISTEN_SOCKET);
    }
    return s;
}

// Splits name at its first colon (name keeps the host) and returns the datagram socket
// connected to the master's listen channel.
int start_child_send(char* name)
{
    int port = MASTER_LISTEN_PORT;
    char* colon = strchr(name, ':');
    if (colon != nullptr) {
        *colon = '\0';
        char* end = nullptr;
        long value = strtol(colon + 1, &end, 10);
        if (end == colon + 1 || value < 1 || value > 65535)
            client_exit(EXIT_BAD_HOSTNAME);
        port = static_cast<int>(value);
    }
    master_host = resolve_host(name);
    if (master_host.count == 0) {
        printf("Child: Bad hostname >%s<\n", name);
        client_exit(EXIT_BAD_HOSTNAME);
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0 || bind_first_free_port(s, CHILD_SEND_PORT) < 0) {
        report_error("Child: socket failed");
        client_exit(EXIT_SOCKET_FAILED);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = master_host.address[0];
    to.sin_port = htons(static_cast<uint16_t>(port));
    for (int attempt = 1; connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0; attempt++) {
        if (attempt >= CONNECT_ATTEMPTS) {
            report_error("Child: connect failed\n");
            client_exit(EXIT_CONNECT_FAILED);
        }
        sleep(1);
    }
    return s;
}

// Listens and accepts the master's connection, refusing any from another host, within deadline.
// While it waits, the channel already accepted (command, -1 for none) is watched: a master that
// ends it is gone, and the client ends too instead of waiting out its bound.
int child_attach(int socket, double deadline, int command = -1)
{
    if (listen(socket, 10) != 0) {
        report_error("socket failed");
        client_exit(EXIT_LISTEN_SOCKET);
    }
    for (;;) {
        double left = deadline - time_so_far();
        if (left <= 0)
            client_exit(EXIT_CLIENT_NO_MASTER);
        pollfd p[2] = {{socket, POLLIN, 0}, {command, POLLRDHUP, 0}};
        if (poll(p, command >= 0 ? 2 : 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        if ((p[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            client_exit(1);
        if ((p[0].revents & POLLIN) == 0)
            continue;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        int accepted = accept4(socket, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (accepted < 0)
            continue;
        if (!host_has_address(master_host, peer.sin_addr)) {
            close(accepted);
            continue;
        }
        close(socket);
        keep_alive(accepted);
        return accepted;
    }
}

void child_send(int socket, const master_command& command)
{
    char record[MASTER_COMMAND_BYTES];
    encode_master_command(command, record);
    ssize_t sent;
    do
        sent = send(socket, record, MASTER_COMMAND_BYTES, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != MASTER_COMMAND_BYTES) {
        report_error("write failed\n");
        client_exit(EXIT_SEND_FAILED);
    }
}

master_command to_master(int command, long long slot)
{
    master_command c;
    c.command = command;
    c.client_number = slot;
    c.error = client_error;
    c.proto_version = proto_version;
    return c;
}

// Receives one record of the command channel: a master that has gone ends the client.
void child_listen(int socket, double deadline)
{
    memset(child_rcv_buf, 0, sizeof child_rcv_buf);
    int got = receive_record(socket, child_rcv_buf, CLIENT_COMMAND_BYTES, deadline);
    if (got == -2)
        client_exit(EXIT_CLIENT_NO_MASTER);
    if (got == 0)
        client_exit(1);
    if (got < 0) {
        report_error("Read failed\n");
        client_exit(EXIT_RECEIVE_FAILED);
    }
}

// Whether the identity can be used: a slot, a record length and counts this build can run.
bool usable_identity(const client_command& c)
{
    return c.command == R_WHO_AM_I && c.client_number >= 0 && c.client_number < MAXSTREAMS &&
           c.record_bytes >= 1 && c.record_bytes <= MAX_BUFFER_BYTES && c.numrecs >= 0 &&
           c.num_child >= 1 && c.num_child <= MAXSTREAMS && take_interval_setting(c.series);
}

// The file-system facts of the slot's test file's directory, on the command channel before the
// ready record, so that the master's results name the file system this client writes to. Its
// end of the channel carries nothing else; a master that does not read it loses nothing.
void send_file_system_facts()
{
    std::string directory = filearray[chid];
    size_t slash = directory.rfind('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    std::string line = file_system_facts_line(directory.c_str());
    if (line.size() <= FACTS_LINE_BYTES)
        send_record(l_sock, line.data(), static_cast<int>(line.size()));
}

void apply_identity(const client_command& c)
{
    chid = c.client_number;
    numrecs64 = c.numrecs;
    reclen = c.record_bytes;
    kilobytes64 = numrecs64 * reclen / 1024;
    apply_command_settings(c);
    if (mfflag) {
        snprintf(slot_file_name, sizeof slot_file_name, "%s", c.file_name.c_str());
        filearray[chid] = slot_file_name;
    }
}

// The worker is the listener's parent while it lives; it is stopped (it may be writing the
// file) before the file goes.
void stop_worker(pid_t worker)
{
    set_stop_byte(1);
    if (getppid() != worker)
        return;
    kill(worker, SIGTERM);
    for (int i = 0; i < 500 && getppid() == worker; i++)
        Poll(10000);
    if (getppid() == worker)
        kill(worker, SIGKILL);
    for (int i = 0; i < 500 && getppid() == worker; i++)
        Poll(10000);
}

[[noreturn]] void run_async_listener(pid_t worker)
{
    bool terminated = false;
    for (;;) {
        int got = receive_record(l_async_sock, child_async_rcv_buf, CLIENT_COMMAND_BYTES, 0);
        if (got != 1) {
            // The master is gone.
            stop_worker(worker);
            child_remove_files(chid);
            break;
        }
        client_command c;
        if (!decode_client_command(child_async_rcv_buf, c))
            continue;
        if (c.command == R_STOP_FLAG) {
            set_stop_byte(static_cast<char>(c.stop_value));
            sent_stop = 1;
        } else if (c.command == R_TERMINATE) {
            terminated = true;
            break;
        } else if (c.command == R_DEATH) {
            stop_worker(worker);
            child_remove_files(
                c.client_number >= 0 && c.client_number < MAXSTREAMS ? c.client_number : chid);
            break;
        }
    }
    if (terminated)
        sleep(2);
    close(l_async_sock);
    client_exit(0);
}

void start_child_listen_loop()
{
    pid_t worker = getpid();
    pid_t pid = fork();
    if (pid < 0)
        client_exit(EXIT_FORK_WRITE);
    if (pid == 0) {
        // The command channel and the datagrams belong to the worker alone, so that its end
        // ends the command channel the master watches.
        close(l_sock);
        close(s_sock);
        run_async_listener(worker);
    }
    client_listen_pid = pid;
    close(l_async_sock);
    l_async_sock = -1;
}

}  // namespace

void become_client()
{
    fflush(stdout);
    fflush(stderr);
    bool foreground = client_stays_in_foreground();
    if (foreground)
        adopt_client_processes();
    pid_t pid = fork();
    if (pid < 0)
        client_exit(EXIT_FORK_WRITE);
    if (pid > 0) {
        if (foreground)
            wait_for_client(pid);
        _exit(0);  // the remote shell returns
    }
    if (!foreground)
        setsid();
    char own_name[HOST_NAME_BYTES];
    if (gethostname(own_name, sizeof own_name) != 0)
        own_name[0] = '\0';
    own_name[sizeof own_name - 1] = '\0';
    // A client prints nothing; the streams point at /dev/null so no later descriptor (a
    // socket) can take their numbers and receive stray output.
    int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; fd++)
        if (null_fd >= 0 && null_fd != fd)
            dup2(null_fd, fd);
    if (null_fd > 2)
        close(null_fd);

    double bound = cluster_wait_bound();
    if (bound <= 0)
        bound = DEFAULT_CLUSTER_WAIT;
    double deadline = time_so_far() + bound;
    l_sock = start_listen(CHILD_LISTEN_PORT + static_cast<int>(chid), child_port);
    l_async_sock = start_listen(CHILD_ASYNC_LISTEN_PORT, child_async_port);
    s_sock = start_child_send(controlling_host_name);

    master_command join = to_master(R_JOIN, 0);
    join.error = 0;
    join.master_host = controlling_host_name;
    join.client_host = own_name;
    join.child_port = child_port;
    join.child_async_port = child_async_port;
    join_sent = intervals_clock_now();
    child_send(s_sock, join);

    l_sock = child_attach(l_sock, deadline);
    l_async_sock = child_attach(l_async_sock, deadline, l_sock);
    child_listen(l_sock, deadline);
    identity_came = intervals_clock_now();
    client_command identity;
    bool decoded = decode_client_command(child_rcv_buf, identity);
    if (identity.command == R_TERMINATE || identity.command == R_DEATH)
        client_exit(1);
    if (!decoded || !usable_identity(identity))
        client_exit(EXIT_CLIENT_NO_MASTER);
    apply_identity(identity);

    if (purge)
        alloc_pbuf();
    // A slot's own directory under an existing one (tamrok-clients names them) is made on use.
    const char* workdir = identity.workdir.c_str();
    if (chdir(workdir) != 0 && (errno != ENOENT || mkdir(workdir, 0777) != 0 || chdir(workdir) != 0))
        client_error = errno;
    send_file_system_facts();
    start_child_listen_loop();
    if (w_traj_flag)
        w_traj_size();
    if (r_traj_flag)
        r_traj_size();
    // Without the memory the client runs without a series and the master says it sent none.
    if (!prepare_client_intervals(chid))
        interval_ns = 0;
    worker_routine routine = worker_for_code(static_cast<int>(identity.code));
    if (routine != nullptr)
        routine(0);
    close(l_sock);
    close(s_sock);
    client_exit(0);
}

void tell_master_ready(long long slot)
{
    master_command ready = to_master(R_FLAG_DATA, slot);
    ready.state = CHILD_READY;
    child_send(s_sock, ready);
}

void wait_for_master_go(long long)
{
    child_listen(l_sock, 0);
    client_command go;
    decode_client_command(child_rcv_buf, go);
    if (go.command == R_TERMINATE || go.command == R_DEATH)
        client_exit(1);
}

void send_stop()
{
    child_send(s_sock, to_master(R_STOP_FLAG, chid));
    client_error = 0;
}

void tell_master_stats(int code, long long slot, double throughput, double actual, double cpu_time,
                       double wall_time, char stop_value, long long state)
{
    master_command stats = to_master(R_STAT_DATA, slot);
    stats.code = code;
    stats.throughput = static_cast<float>(throughput);
    stats.actual = static_cast<float>(actual);
    stats.cpu_time = static_cast<float>(cpu_time);
    stats.wall_time = static_cast<float>(wall_time);
    stats.stop_value = stop_value;
    stats.state = state;
    child_send(s_sock, stats);
}

void send_client_series()
{
    if (interval_ns == 0)
        return;
    // The master asks once every result of the phase is in: nothing of it travels while any
    // client is still measured.
    child_listen(l_sock, 0);
    client_command ask;
    if (!decode_client_command(child_rcv_buf, ask) || ask.command != R_TERMINATE)
        return;
    std::string line = client_series_line(chid, join_sent, identity_came);
    if (line.empty() || line.size() > static_cast<size_t>(SERIES_LINE_BYTES))
        line = "\n";
    send_record(l_sock, line.data(), static_cast<int>(line.size()));
}

void child_remove_files(long long slot)
{
    char name[NAME_BYTES];
    if (mfflag)
        snprintf(name, sizeof name, "%s", filearray[slot]);
    else
        snprintf(name, sizeof name, "%s.DUMMY.%d", filearray[slot], static_cast<int>(slot));
    if (check_filename(name))
        unlink(name);
}
