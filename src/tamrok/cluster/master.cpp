// The master's side of cluster mode: starting each slot's client through the remote shell and
// taking it through the join and who-am-I handshake, the listener process that mirrors the
// clients' reports into the status records, the release, the stop, the end of a phase, and
// R_DEATH to every started client when the master is interrupted or a client is lost.
//
// Rules kept here: every wait for a client is bounded (TAMROK_CLUSTER_WAIT) or watches the
// client's command channel; a record counts only when it comes from the address and port the
// slot's client joined from and every number in it is one the protocol allows.
#include "cluster/cluster.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/exit_status.h"
#include "run/run.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

int master_listen_socket = 0;
int current_client_number = 0;
int master_listen_port = 0;
pid_t master_listen_pid = 0;

namespace {

int master_send_sockets[MAXSTREAMS];
int master_send_async_sockets[MAXSTREAMS];
int c_port, a_port;  // the ports of the latest R_JOIN
char master_rcv_buf[MASTER_COMMAND_BYTES];
char remote_shell[REMOTE_SHELL_BYTES];
pid_t remote_shell_pid = 0;  // the remote shell of the client being started, while it runs

host_addresses slot_host[MAXSTREAMS];  // what each slot's client_name resolves to
sockaddr_in slot_source[MAXSTREAMS];   // where each slot's client sends its datagrams from
bool dropped_this_phase = false;

// In the listener only.
int master_join_count = 0;
char sent_stop = 0;
bool slot_reported[MAXSTREAMS];
double slot_ended_at[MAXSTREAMS];  // when its command channel ended; 0 while it lives

const char* slot_name(long long slot)
{
    return child_idents[slot].client_name;
}

bool driver_process()
{
    return getpid() == myid;
}

// The end of a failed cluster run: the started clients are told to go (and to remove their
// files) before the master exits. The listener only exits: its driver does the rest.
[[noreturn]] void master_fail(int status)
{
    fflush(stdout);
    if (driver_process()) {
        cleanup_children();
        end_process(status);
    }
    _exit(status);
}

// One of our own failures with a client: the line names slot and host.
[[noreturn]] void client_failed(int status, long long slot, const char* what)
{
    printf("\ntamrok: cluster client %lld on host %s %s\n", slot, slot_name(slot), what);
    if (driver_process())
        printf("tamrok: throughput test stopped\n");
    master_fail(status);
}

void note_dropped(const sockaddr_in& from, const char* why)
{
    if (dropped_this_phase)
        return;
    dropped_this_phase = true;
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    fprintf(stderr,
            "tamrok: dropped a cluster record from %s:%u (%s); later ones of this phase are "
            "dropped without a word\n",
            address, static_cast<unsigned>(ntohs(from.sin_port)), why);
}

bool same_source(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Receives one datagram of the listen channel into master_rcv_buf: 1 with its sender, 0 when
// the wait of ms milliseconds ends first. A datagram of another size is dropped (0).
int master_listen(int socket, int ms, sockaddr_in& from)
{
    pollfd p{socket, POLLIN, 0};
    int ready = poll(&p, 1, ms);
    if (ready <= 0)
        return 0;
    memset(master_rcv_buf, 0, sizeof master_rcv_buf);
    socklen_t from_size = sizeof from;
    ssize_t got = recvfrom(socket, master_rcv_buf, sizeof master_rcv_buf, MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED)
            return 0;
        report_error("Read failed\n");
        master_fail(EXIT_RECEIVE_FAILED);
    }
    if (got != MASTER_COMMAND_BYTES) {
        note_dropped(from, "not a record of 744 bytes");
        return 0;
    }
    return 1;
}

// Decodes master_rcv_buf and checks every number the master uses. Null when the record may
// be used, else why it is dropped.
const char* check_record(master_command& record)
{
    if (!decode_master_command(master_rcv_buf, record))
        return "a field that is not a number";
    if (record.command < R_JOIN || record.command > R_DEATH)
        return "an unknown command";
    if (record.state < CHILD_IDLE || record.state > CHILD_GO)
        return "an unknown state";
    if (record.stop_value != 0 && record.stop_value != 1)
        return "a stop value other than 0 or 1";
    return nullptr;
}

// The slot of a record from one of this phase's started clients, else -1 (and dropped).
long long record_slot(const master_command& record, const sockaddr_in& from)
{
    if (record.client_number < 0 || record.client_number >= current_client_number) {
        note_dropped(from, "a client number outside this phase's slots");
        return -1;
    }
    if (!same_source(from, slot_source[record.client_number])) {
        note_dropped(from, "not from the address of that slot's client");
        return -1;
    }
    return record.client_number;
}

void master_send(int socket, const client_command& command)
{
    char record[CLIENT_COMMAND_BYTES];
    const char* misfit = encode_client_command(command, record);
    if (misfit != nullptr) {
        // The start-up check refuses every setting that cannot travel; this is a last guard.
        printf("tamrok: %s does not fit its field of the cluster record\n", misfit);
        master_fail(EXIT_CLUSTER_SETTING_TOO_LONG);
    }
    if (!send_record(socket, record, CLIENT_COMMAND_BYTES)) {
        report_error("write failed\n");
        master_fail(EXIT_SEND_FAILED);
    }
}

// A message of the master that carries only a command and the slot (and the state or stop).
client_command short_command(int command, long long slot)
{
    client_command c;
    c.command = command;
    c.client_number = slot;
    return c;
}

// A stream socket bound from first_port upward and connected to (address, port) within the
// usual attempts.
int connect_channel(in_addr address, int port, int first_port, const char* socket_message,
                    const char* connect_message, bool error_line)
{
    int attempts = 0;
    for (;;) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            report_error(socket_message);
            master_fail(EXIT_SOCKET_FAILED);
        }
        if (bind_first_free_port(s, first_port) < 0) {
            report_error(socket_message);
            close(s);
            master_fail(EXIT_SOCKET_FAILED);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = address;
        to.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            keep_alive(s);
            return s;
        }
        int saved = errno;
        close(s);
        if (++attempts >= CONNECT_ATTEMPTS) {
            errno = saved;
            report_error(connect_message);
            if (error_line)
                printf("Error %d\n", saved);
            master_fail(EXIT_CONNECT_FAILED);
        }
        sleep(1);
    }
}

// Runs the remote shell command and waits for it within deadline. Its status, or -1 when it
// was ended by a signal.
int run_remote_shell(const char* command, long long slot, double deadline, double bound)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        printf("\nFork failed");
        master_fail(EXIT_FORK_WRITE);
    }
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    remote_shell_pid = pid;
    for (;;) {
        int status;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            remote_shell_pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 && errno != EINTR) {
            remote_shell_pid = 0;
            return -1;
        }
        if (time_so_far() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            remote_shell_pid = 0;
            char what[128];
            snprintf(what, sizeof what,
                     "was not started: its remote shell did not return within %g seconds", bound);
            client_failed(EXIT_CLIENT_NOT_STARTED, slot, what);
        }
        Poll(5000);
    }
}

// Step 4 of a start: the client's R_JOIN, from an address of its host, within deadline.
void wait_for_join(long long slot, double deadline, double bound, int shell_status)
{
    for (;;) {
        double left = deadline - time_so_far();
        if (left <= 0) {
            char what[160];
            if (shell_status != 0)
                snprintf(what, sizeof what,
                         "did not join within %g seconds (its remote shell ended with status %d)",
                         bound, shell_status);
            else
                snprintf(what, sizeof what, "did not join within %g seconds", bound);
            client_failed(EXIT_CLIENT_NOT_STARTED, slot, what);
        }
        sockaddr_in from{};
        if (!master_listen(master_listen_socket, static_cast<int>(left * 1000) + 1, from))
            continue;
        master_command join;
        const char* why = check_record(join);
        if (why == nullptr && join.command != R_JOIN)
            why = "not the R_JOIN of the client being started";
        if (why == nullptr && !host_has_address(slot_host[slot], from.sin_addr))
            why = "not from the host of the client being started";
        if (why == nullptr && (join.child_port < 1 || join.child_port > 65535 ||
                               join.child_async_port < 1 || join.child_async_port > 65535))
            why = "a port outside 1..65535";
        if (why != nullptr) {
            note_dropped(from, why);
            continue;
        }
        if (join.proto_version != proto_version)
            printf("Client > %s < is not running the same version of Tamrok !!\n", slot_name(slot));
        c_port = static_cast<int>(join.child_port);
        a_port = static_cast<int>(join.child_async_port);
        slot_source[slot] = from;
        return;
    }
}

// Whether the peer of a stream socket has ended it (or the connection failed).
bool channel_ended(int socket)
{
    char scratch[64];
    for (;;) {
        ssize_t got = recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0)
            continue;  // a client sends nothing on it: discard
        if (got == 0)
            return true;
        return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
}

// Step 7 of a start: the ready record of the slot's client within the bound, while watching
// its command channel.
void wait_for_ready(long long slot, double bound)
{
    double deadline = time_so_far() + bound;
    double ended_at = 0;
    int command_socket = master_send_sockets[slot];
    for (;;) {
        double now = time_so_far();
        if (ended_at > 0 && now - ended_at > cluster_grace_bound())
            client_failed(EXIT_CLIENT_LOST, slot, "ended before it was ready");
        if (now > deadline) {
            char what[96];
            snprintf(what, sizeof what, "was not ready within %g seconds", bound);
            client_failed(EXIT_CLIENT_NOT_STARTED, slot, what);
        }
        pollfd p[2] = {{master_listen_socket, POLLIN, 0},
                       {ended_at > 0 ? -1 : command_socket, POLLIN, 0}};
        if (poll(p, 2, 200) <= 0)
            continue;
        if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && channel_ended(command_socket))
            ended_at = time_so_far();
        if ((p[0].revents & POLLIN) == 0)
            continue;
        sockaddr_in from{};
        if (!master_listen(master_listen_socket, 0, from))
            continue;
        master_command ready;
        const char* why = check_record(ready);
        if (why != nullptr) {
            note_dropped(from, why);
            continue;
        }
        if (record_slot(ready, from) != slot)
            continue;
        // Only the ready record moves the start on; a state of 0 would leave the start line
        // waiting for ever.
        if (ready.command != R_FLAG_DATA || ready.state == CHILD_IDLE)
            continue;
        child_stat = status_record(slot);
        set_state(child_stat, ready.state);
        return;
    }
}

// --- The listener process ---

void distribute_stop()
{
    if (sent_stop)
        return;
    for (long long slot = 0; slot < num_child; slot++) {
        client_command stop = short_command(R_STOP_FLAG, slot);
        stop.stop_value = 1;
        char record[CLIENT_COMMAND_BYTES];
        encode_client_command(stop, record);
        // A client that cannot be reached is lost; its channel's end reports it.
        if (!send_record(master_send_async_sockets[slot], record, CLIENT_COMMAND_BYTES) &&
            slot_ended_at[slot] == 0)
            slot_ended_at[slot] = time_so_far();
    }
    sent_stop = 1;
}

void listener_record(const sockaddr_in& from)
{
    master_command r;
    const char* why = check_record(r);
    if (why != nullptr) {
        note_dropped(from, why);
        return;
    }
    long long n = record_slot(r, from);
    if (n < 0)
        return;
    if (r.proto_version != proto_version)
        printf("Client # %lld is not running the same version of Tamrok !\n", n);
    if (r.error != 0)
        printf("\nClient # %lld reporting an error %s !\n", n, strerror(static_cast<int>(r.error)));
    child_status_record* record = status_record(n);
    switch (r.command) {
    case R_STAT_DATA:
        // One report per client and phase: a repeated one must not end the phase early.
        if (slot_reported[n])
            return;
        slot_reported[n] = true;
        set_state(record, r.state);
        record->actual = r.actual;
        record->throughput = r.throughput;
        record->cpu_time = r.cpu_time;
        record->wall_time = r.wall_time;
        set_stop_byte(static_cast<char>(r.stop_value));
        master_join_count--;
        break;
    case R_FLAG_DATA: set_state(record, r.state); break;
    case R_STOP_FLAG:
        set_stop_byte(1);
        distribute_stop();
        break;
    default: break;
    }
}

[[noreturn]] void run_listener(pid_t driver)
{
    sent_stop = 0;
    double grace = cluster_grace_bound();
    pollfd watch[MAXSTREAMS + 1];
    watch[0] = {master_listen_socket, POLLIN, 0};
    for (long long slot = 0; slot < num_child; slot++) {
        slot_reported[slot] = false;
        slot_ended_at[slot] = 0;
        watch[slot + 1] = {master_send_sockets[slot], POLLIN, 0};
    }
    while (master_join_count > 0) {
        int ready = poll(watch, static_cast<nfds_t>(num_child + 1), 250);
        // A driver that is gone (killed) leaves nobody to read what this process would write.
        if (getppid() != driver)
            _exit(EXIT_CLIENT_LOST);
        double now = time_so_far();
        if (ready > 0) {
            for (long long slot = 0; slot < num_child; slot++) {
                pollfd& w = watch[slot + 1];
                if (w.fd >= 0 && (w.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                    channel_ended(w.fd)) {
                    w.fd = -1;
                    if (slot_ended_at[slot] == 0)
                        slot_ended_at[slot] = now;
                }
            }
            if ((watch[0].revents & POLLIN) != 0) {
                sockaddr_in from{};
                if (master_listen(master_listen_socket, 0, from))
                    listener_record(from);
            }
        }
        for (long long slot = 0; slot < num_child; slot++)
            if (!slot_reported[slot] && slot_ended_at[slot] > 0 &&
                now - slot_ended_at[slot] > grace)
                client_failed(EXIT_CLIENT_LOST, slot, "ended before it sent its results");
    }
    sleep(2);
    fflush(stdout);
    _exit(0);
}

void terminate_child_async()
{
    for (long long slot = 0; slot < num_child; slot++) {
        child_idents[slot].launch_state = 1;
        master_send(master_send_async_sockets[slot], short_command(R_TERMINATE, slot));
    }
}

// Waits (bounded) until every client told to go has closed its async channel, which it does
// after removing its file.
void wait_for_clients_gone(const bool told[], double seconds)
{
    double deadline = time_so_far() + seconds;
    for (long long slot = 0; slot < num_child && slot < MAXSTREAMS; slot++) {
        if (!told[slot])
            continue;
        int s = master_send_async_sockets[slot];
        while (!channel_ended(s)) {
            double left = deadline - time_so_far();
            if (left <= 0)
                return;
            pollfd p{s, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left * 1000) + 1);
        }
    }
}

}  // namespace

int start_master_listen()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        report_error("socket failed");
        master_fail(EXIT_LISTEN_SOCKET);
    }
    set_receive_buffer(s, 262144);
    int port = bind_first_free_port(s, MASTER_LISTEN_PORT);
    if (port < 0) {
        report_error("socket failed");
        close(s);
        master_fail(EXIT_LISTEN_SOCKET);
    }
    master_listen_port = port;
    dropped_this_phase = false;
    return s;
}

int remote_client_command(const client_entry& entry, int listen_port, char* buffer, int size)
{
    find_remote_shell(remote_shell);
    char port[16] = "";
    if (listen_port != MASTER_LISTEN_PORT)
        snprintf(port, sizeof port, ":%01u", static_cast<unsigned>(listen_port));
    return snprintf(buffer, static_cast<size_t>(size), "%s %s -n '%s -+s -t 1 -r 4 -s 4 -+c %s%s '",
                    remote_shell, entry.client_name, entry.execute_path, controlling_host_name,
                    port);
}

long long pick_client(int code, long long numrecs, long long record_bytes)
{
    long long slot = current_client_number++;
    client_entry& entry = child_idents[slot];
    entry.launch_state = 1;
    slot_host[slot] = resolve_host(entry.client_name);
    if (slot_host[slot].count == 0) {
        printf("Master: Bad hostname >%s<\n", entry.client_name);
        master_fail(EXIT_BAD_HOSTNAME);
    }
    double bound = cluster_wait_bound();
    double deadline = time_so_far() + bound;

    char command[REMOTE_COMMAND_BYTES];
    remote_client_command(entry, master_listen_port, command, sizeof command);
    int shell_status = run_remote_shell(command, slot, deadline, bound);
    entry.launch_state = 2;
    wait_for_join(slot, deadline, bound, shell_status);

    // start_master_send, then start_master_send_async a second later to the same address.
    in_addr address = slot_host[slot].address[0];
    entry.send_socket = connect_channel(address, c_port, MASTER_SEND_PORT, "Master: socket failed",
                                        "Master: connect failed\n", true);
    master_send_sockets[slot] = entry.send_socket;
    sleep(1);
    entry.send_async_socket =
        connect_channel(address, a_port, MASTER_ASYNC_SEND_PORT, "Master: async socket failed",
                        "Master: async connect failed\n", false);
    master_send_async_sockets[slot] = entry.send_async_socket;
    entry.client_number = static_cast<int>(slot);
    entry.client_port = c_port;
    entry.client_async_port = a_port;

    client_command who;
    fill_command_settings(who);
    who.command = R_WHO_AM_I;
    who.client_number = slot;
    who.code = code;
    who.numrecs = numrecs;
    who.record_bytes = record_bytes;
    who.proto_version = proto_version;
    // The client reaches its master through its command line; this field only informs, so a
    // long host name travels cut to the field.
    who.master_host.assign(controlling_host_name, strnlen(controlling_host_name, 39));
    who.client_name = entry.client_name;
    who.workdir = entry.workdir;
    who.file_name = entry.file_name;
    master_send(entry.send_socket, who);
    entry.launch_state = 3;

    wait_for_ready(slot, bound);
    return current_client_number;
}

void start_master_listen_loop(long long count)
{
    master_join_count = static_cast<int>(count);
    pid_t driver = getpid();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        printf("\nFork failed");
        master_fail(EXIT_FORK_WRITE);
    }
    if (pid == 0)
        run_listener(driver);
    master_listen_pid = pid;
}

void tell_children_begin(long long slot)
{
    client_command go = short_command(R_FLAG_DATA, slot);
    go.state = CHILD_GO;
    master_send(master_send_sockets[slot], go);
}

void wait_dist_join()
{
    int status = 0;
    pid_t done;
    do
        done = waitpid(master_listen_pid, &status, 0);
    while (done < 0 && errno == EINTR);
    master_listen_pid = 0;
    if (done > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        // The listener has said why (a lost client names itself).
        printf("tamrok: throughput test stopped\n");
        master_fail(WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_CLIENT_LOST);
    }
    terminate_child_async();
    current_client_number = 0;
}

void stop_master_listen(int socket)
{
    if (socket > 0)
        close(socket);
}

void cleanup_comm()
{
    for (long long slot = 0; slot < num_child && slot < MAXSTREAMS; slot++) {
        if (master_send_sockets[slot] > 0)
            close(master_send_sockets[slot]);
        if (master_send_async_sockets[slot] > 0)
            close(master_send_async_sockets[slot]);
        master_send_sockets[slot] = master_send_async_sockets[slot] = 0;
        child_idents[slot].send_socket = child_idents[slot].send_async_socket = 0;
    }
}

void cleanup_children()
{
    // The listener inherits the handler; only the driver speaks to the clients.
    if (!driver_process())
        return;
    if (master_listen_pid > 0) {
        kill(master_listen_pid, SIGKILL);
        waitpid(master_listen_pid, nullptr, 0);
        master_listen_pid = 0;
    }
    if (remote_shell_pid > 0) {
        kill(remote_shell_pid, SIGTERM);
        waitpid(remote_shell_pid, nullptr, 0);
        remote_shell_pid = 0;
    }
    static bool told[MAXSTREAMS];
    long long slots = num_child < MAXSTREAMS ? num_child : MAXSTREAMS;
    for (long long slot = 0; slot < slots; slot++) {
        told[slot] = false;
        client_entry& entry = child_idents[slot];
        char record[CLIENT_COMMAND_BYTES];
        encode_client_command(short_command(R_DEATH, slot), record);
        // A slot whose command channel is not connected yet gets nothing: its client ends by
        // its own bound.
        if ((entry.launch_state == 2 || entry.launch_state == 3) && master_send_sockets[slot] > 0)
            send_record(master_send_sockets[slot], record, CLIENT_COMMAND_BYTES);
        if (entry.launch_state == 3 && master_send_async_sockets[slot] > 0)
            told[slot] = send_record(master_send_async_sockets[slot], record, CLIENT_COMMAND_BYTES);
    }
    wait_for_clients_gone(told, 10);
}
