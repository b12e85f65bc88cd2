// The master's side of cluster mode once its clients are started (master_start.cpp starts
// them): the records of the listen channel and their checks, the listener process that mirrors
// the clients' reports into the status records, the release, the stop and the end of a phase.
//
// Rules kept here: every wait for a client is bounded (TAMROK_CLUSTER_WAIT) or watches the
// client's command channel; a record counts only when it comes from the address and port the
// slot's client joined from and every number in it is one the protocol allows.
#include "cluster/cluster.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/report.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "run/time_limit.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

int master_listen_socket = 0;
int current_client_number = 0;
int master_listen_port = 0;
pid_t master_listen_pid = 0;

int master_send_sockets[MAXSTREAMS];
int master_send_async_sockets[MAXSTREAMS];
host_addresses slot_host[MAXSTREAMS];
sockaddr_in slot_source[MAXSTREAMS];

namespace {

char master_rcv_buf[MASTER_COMMAND_BYTES];
char remote_shell_name[REMOTE_SHELL_BYTES];
bool dropped_this_phase = false;
long long kernel_drops_told = 0;  // of the phase's listen channel
double phase_first_go = 0;
// What the listener process leaves for the driver in memory they share, read after the
// listener has been waited for: the time of the phase's last result record, and the client
// that ended the phase, which the driver names (its standard output is the one whose open
// line the name must not be glued to).
struct listener_report {
    double last_end;
    long long failed_slot;  // -1: none
    char failed_what[200];
};
listener_report unshared_report;
listener_report* from_listener = nullptr;
char go_records[MAXSTREAMS][CLIENT_COMMAND_BYTES];  // each slot's go, encoded before the release

// In the listener only.
int master_join_count = 0;
char sent_stop = 0;
bool slot_reported[MAXSTREAMS];
bool slot_doubled[MAXSTREAMS];     // a second result record of the slot has been reported
double slot_ended_at[MAXSTREAMS];  // when its command channel ended; 0 while it lives
int slot_ended_how[MAXSTREAMS];    // CHANNEL_ENDED or CHANNEL_NO_ANSWER

const char* slot_name(long long slot)
{
    return child_idents[slot].client_name;
}

bool driver_process()
{
    return getpid() == myid;
}

bool same_source(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

void master_fail(int status)
{
    fflush(stdout);
    if (driver_process()) {
        cleanup_children();
        end_process(status);
    }
    _exit(status);
}

void client_failed(int status, long long slot, const char* what)
{
    if (!driver_process() && from_listener != nullptr && from_listener != &unshared_report) {
        from_listener->failed_slot = slot;
        snprintf(from_listener->failed_what, sizeof from_listener->failed_what, "%s", what);
        master_fail(status);
    }
    char line[300];
    snprintf(line, sizeof line, "tamrok: cluster client %lld on host %s %s", slot, slot_name(slot),
             what);
    print_own_line("%s\n", line);
    // The results file names the client that ended the run, as it names a failed worker.
    results_note_message(line);
    // A record the kernel dropped is the likeliest reason for a client that seemed silent.
    note_kernel_drops();
    if (driver_process())
        print_own_line("tamrok: throughput test stopped\n");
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

void note_kernel_drops()
{
    if (master_listen_socket <= 0)
        return;
    long long dropped = dropped_datagrams(master_listen_socket);
    if (dropped <= kernel_drops_told)
        return;
    kernel_drops_told = dropped;
    print_own_line("tamrok: %lld cluster records were dropped by the kernel: the receive buffer "
                   "is full\n",
                   dropped);
}

int receive_master_record(int socket, int ms, sockaddr_in& from, master_command& record)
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
    record = master_command{};
    const char* why = nullptr;
    if (!decode_master_command(master_rcv_buf, record))
        why = "a field that is not a number";
    else if (record.command < R_JOIN || record.command > R_DEATH)
        why = "an unknown command";
    else if (record.state < CHILD_IDLE || record.state > CHILD_GO)
        why = "an unknown state";
    else if (record.stop_value != 0 && record.stop_value != 1)
        why = "a stop value other than 0 or 1";
    if (why != nullptr) {
        note_dropped(from, why);
        return 0;
    }
    return 1;
}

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
        print_own_line("tamrok: %s does not fit its field of the cluster record\n", misfit);
        master_fail(EXIT_CLUSTER_SETTING_TOO_LONG);
    }
    if (!send_record(socket, record, CLIENT_COMMAND_BYTES)) {
        report_error("write failed\n");
        master_fail(EXIT_SEND_FAILED);
    }
}

client_command short_command(int command, long long slot)
{
    client_command c;
    c.command = command;
    c.client_number = slot;
    return c;
}

namespace {

// --- The listener process ---

bool no_answer_error(int error)
{
    return error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH ||
           error == EHOSTDOWN;
}

void note_slot_ended(long long slot, int how, double now)
{
    if (slot_ended_at[slot] != 0)
        return;
    slot_ended_at[slot] = now;
    slot_ended_how[slot] = how;
}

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
        if (!send_record(master_send_async_sockets[slot], record, CLIENT_COMMAND_BYTES))
            note_slot_ended(slot, no_answer_error(errno) ? CHANNEL_NO_ANSWER : CHANNEL_ENDED,
                            time_so_far());
    }
    sent_stop = 1;
}

void listener_record(const sockaddr_in& from, const master_command& r)
{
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
        // One report per client and phase: a repeated one must not end the phase early, and
        // it means a duplicate or a forgery from the client's own address and port.
        if (slot_reported[n]) {
            if (!slot_doubled[n])
                fprintf(stderr,
                        "tamrok: cluster client %lld on host %s sent a second result record in "
                        "this phase (a duplicate or a forgery); it is dropped\n",
                        n, slot_name(n));
            slot_doubled[n] = true;
            return;
        }
        slot_reported[n] = true;
        set_state(record, r.state);
        record->actual = r.actual;
        record->throughput = r.throughput;
        record->cpu_time = r.cpu_time;
        record->wall_time = r.wall_time;
        set_stop_byte(static_cast<char>(r.stop_value));
        master_join_count--;
        from_listener->last_end = time_so_far();
        break;
    case R_FLAG_DATA: set_state(record, r.state); break;
    case R_STOP_FLAG:
        set_stop_byte(1);
        distribute_stop();
        break;
    default: break;
    }
}

void lost_client(long long slot)
{
    char what[160];
    snprintf(what, sizeof what, "is lost: no answer from host %.99s", slot_name(slot));
    client_failed(EXIT_CLIENT_LOST, slot, what);
}

[[noreturn]] void run_listener(pid_t driver)
{
    sent_stop = 0;
    double grace = cluster_grace_bound();
    pollfd watch[MAXSTREAMS + 1];
    watch[0] = {master_listen_socket, POLLIN, 0};
    for (long long slot = 0; slot < num_child; slot++) {
        slot_reported[slot] = false;
        slot_doubled[slot] = false;
        slot_ended_at[slot] = 0;
        // A client's series waits on its channel for the driver after the phase: with
        // --interval only a hang-up is looked for, nothing read.
        watch[slot + 1] = {master_send_sockets[slot],
                           static_cast<short>(interval_ns != 0 ? POLLRDHUP : POLLIN), 0};
    }
    // Results keep coming after the last one is in: a duplicate is still seen in the pause.
    double closing = 0;
    for (;;) {
        if (master_join_count <= 0) {
            if (closing == 0)
                closing = time_so_far() + 2;
            else if (time_so_far() >= closing)
                break;
        }
        int ready = poll(watch, static_cast<nfds_t>(num_child + 1), 250);
        // A driver that is gone (killed) leaves nobody to read what this process would write.
        if (getppid() != driver)
            _exit(EXIT_CLIENT_LOST);
        double now = time_so_far();
        if (ready > 0) {
            for (long long slot = 0; slot < num_child; slot++) {
                pollfd& w = watch[slot + 1];
                if (w.fd < 0 || (w.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) == 0)
                    continue;
                int state = interval_ns != 0 ? channel_hangup_state(w.fd, w.revents)
                                             : channel_state(w.fd);
                if (state == CHANNEL_OPEN)
                    continue;
                w.fd = -1;
                note_slot_ended(slot, state, now);
            }
            if ((watch[0].revents & POLLIN) != 0) {
                sockaddr_in from{};
                master_command record;
                if (receive_master_record(master_listen_socket, 0, from, record))
                    listener_record(from, record);
            }
        }
        if (master_join_count > 0) {
            for (long long slot = 0; slot < num_child; slot++) {
                if (slot_reported[slot] || slot_ended_at[slot] == 0)
                    continue;
                // A host that stopped answering has had its grace in the probes already.
                if (slot_ended_how[slot] == CHANNEL_NO_ANSWER)
                    lost_client(slot);
                if (now - slot_ended_at[slot] > grace) {
                    char what[160];
                    snprintf(what, sizeof what,
                             "closed its command channel, but no result record arrived within "
                             "%g seconds",
                             grace);
                    client_failed(EXIT_CLIENT_LOST, slot, what);
                }
            }
        }
    }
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

}  // namespace

int start_master_listen()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        report_error("socket failed");
        master_fail(EXIT_LISTEN_SOCKET);
    }
    set_large_buffer(s, MASTER_LISTEN_BUFFER, true);
    int port = bind_first_free_port(s, MASTER_LISTEN_PORT);
    if (port < 0) {
        report_error("socket failed");
        close(s);
        master_fail(EXIT_LISTEN_SOCKET);
    }
    master_listen_port = port;
    dropped_this_phase = false;
    kernel_drops_told = 0;
    return s;
}

int remote_client_command(const client_entry& entry, int listen_port, char* buffer, int size)
{
    find_remote_shell(remote_shell_name);
    char port[16] = "";
    if (listen_port != MASTER_LISTEN_PORT)
        snprintf(port, sizeof port, ":%01u", static_cast<unsigned>(listen_port));
    // The clients keep the time limit themselves, from their go.
    char limit[48] = "";
    if (time_limit_set())
        snprintf(limit, sizeof limit, " --time-limit %.9f", time_limit_s);
    return snprintf(buffer, static_cast<size_t>(size),
                    "%s %s -n '%s%s -+s -t 1 -r 4 -s 4 -+c %s%s '", remote_shell_name,
                    entry.client_name, entry.execute_path, limit, controlling_host_name, port);
}

void start_master_listen_loop(long long count)
{
    if (from_listener == nullptr) {
        void* shared = mmap(nullptr, sizeof(listener_report), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        from_listener =
            shared == MAP_FAILED ? &unshared_report : static_cast<listener_report*>(shared);
    }
    from_listener->last_end = 0;
    from_listener->failed_slot = -1;
    for (long long slot = 0; slot < count && slot < MAXSTREAMS; slot++) {
        client_command go = short_command(R_FLAG_DATA, slot);
        go.state = CHILD_GO;
        encode_client_command(go, go_records[slot]);
    }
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
    if (slot == 0)
        phase_first_go = time_so_far();
    // Encoded before the release (start_master_listen_loop), so that the go of one slot
    // follows the last one's by a send alone.
    if (!send_record(master_send_sockets[slot], go_records[slot], CLIENT_COMMAND_BYTES)) {
        report_error("write failed\n");
        master_fail(EXIT_SEND_FAILED);
    }
}

void cluster_phase_span(double& first_start, double& last_end)
{
    first_start = phase_first_go;
    bool known = from_listener != nullptr && from_listener->last_end > 0;
    last_end = known ? from_listener->last_end : time_so_far();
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
        int ended = WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_CLIENT_LOST;
        long long slot = from_listener->failed_slot;
        if (slot >= 0 && slot < MAXSTREAMS)
            client_failed(ended, slot, from_listener->failed_what);
        // Without shared memory the listener has named the client itself.
        print_own_line("tamrok: throughput test stopped\n");
        master_fail(ended);
    }
    // Records lost on the way matter even in a phase that ended well: a stop notice among them
    // let the other clients count on.
    note_kernel_drops();
    take_client_series();
    terminate_child_async();
    current_client_number = 0;
    note_phase_ended();
}

void stop_master_listen(int socket)
{
    if (socket > 0)
        close(socket);
    if (socket == master_listen_socket)
        master_listen_socket = 0;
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
    // The listener inherits the handler; only the driver speaks to the clients, once.
    static bool ending = false;
    if (!driver_process() || ending)
        return;
    ending = true;
    if (master_listen_pid > 0) {
        kill(master_listen_pid, SIGKILL);
        waitpid(master_listen_pid, nullptr, 0);
        master_listen_pid = 0;
    }
    finish_starts_for_death();
}
