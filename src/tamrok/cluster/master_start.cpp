// The start of a phase's clients on the master: every slot's remote shell (a bounded number at
// a time), the joins taken in any order and each handshake completed as soon as its client
// joined; and, when the master is interrupted or fails, the same steps finishing every start so
// that each client hears R_DEATH and removes its file.
//
// Rules kept here: each client sees what a start one after another showed it (its command
// channel, then its async channel, then R_WHO_AM_I; the go only once every client is ready); a
// join goes to a started slot of the host it comes from, and the slots of one host that wait
// for a join at the same time run the same program, so which of them takes it makes no
// difference; every wait is bounded by TAMROK_CLUSTER_WAIT, the connects included.
#include "cluster/cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "report/report.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "throughput/throughput.h"
#include "timing/timing.h"

namespace {

enum start_step {
    STEP_IDLE,        // not started in this phase
    STEP_SHELL,       // its remote shell started, no join taken yet
    STEP_COMMAND,     // joined: connecting the command channel
    STEP_ASYNC,       // connecting the async channel
    STEP_READY_WAIT,  // identity sent, waiting for the ready record
    STEP_READY,       // at the start line
    STEP_TOLD,        // ending: R_DEATH sent on its channels
    STEP_GIVEN_UP,    // ending: nothing more to do for it
};

struct slot_start {
    start_step step = STEP_IDLE;
    remote_shell shell;   // its remote shell (shells started for the slot in this phase)
    double deadline = 0;  // shell start + the wait bound: the shell, the join, the connects
    double ready_deadline = 0;
    long long join_proto = 0;
    int command_port = 0, async_port = 0;
    int connecting = -1;    // the socket of a connect in progress
    double retry_at = 0;    // the next connect attempt
    int connect_error = 0;  // why the last attempt failed
    double ended = 0;       // its command channel ended while it was getting ready
    int ended_how = CHANNEL_OPEN;
    bool told = false;  // R_DEATH went out on its async channel
    std::string facts;  // its file-system facts line as far as it came
    bool facts_done = false;
    // --interval: the master's ends of the join's round trip (CLOCK_MONOTONIC seconds), and
    // the series line after the phase as far as it came.
    double join_taken = 0, identity_sent = 0;
    std::string series;
    bool series_done = false;
};

constexpr double CONNECT_RETRY = 0.005;  // seconds between connects to a listener not up yet

slot_start starts[MAXSTREAMS];
long long start_slots = 0;  // slots of the phase being started (or last started)
long long picks = 0;        // pick_client calls of this phase
int phase_code = 0;
long long phase_numrecs = 0, phase_record_bytes = 0;
bool phase_known = false;     // a phase has been started in this run
bool files_on_hosts = false;  // a finished phase left test files on the clients' hosts
bool ending = false;          // finishing the starts for R_DEATH
bool slot_in_results[MAXSTREAMS];

const char* slot_name(long long slot)
{
    return child_idents[slot].client_name;
}

bool same_slot_host(long long a, long long b)
{
    return same_host(slot_host[a], slot_host[b]);
}

// A slot may start its shell unless a slot of the same host running another program waits for
// its join: the join could not tell the two apart.
bool may_start(long long slot)
{
    for (long long other = 0; other < start_slots; other++)
        if (other != slot && starts[other].step == STEP_SHELL && same_slot_host(slot, other) &&
            strcmp(child_idents[slot].execute_path, child_idents[other].execute_path) != 0)
            return false;
    return true;
}

void start_shell(long long slot, double now)
{
    slot_start& s = starts[slot];
    client_entry& entry = child_idents[slot];
    char command[REMOTE_COMMAND_BYTES];
    remote_client_command(entry, master_listen_port, command, sizeof command);
    fflush(stdout);
    fflush(stderr);
    // The shell is recorded before an interrupt can look for it; it gets the mask the master
    // had, so an interrupted master's shells do not die of a second Ctrl-C.
    sigset_t block = ending_signals(), old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    bool started = start_remote_shell(s.shell, command, old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!started) {
        if (ending) {
            s.step = STEP_GIVEN_UP;
            return;
        }
        printf("\nFork failed");
        master_fail(EXIT_FORK_WRITE);
    }
    s.step = STEP_SHELL;
    s.deadline = now + cluster_wait_bound();
    if (entry.launch_state < 1)
        entry.launch_state = 1;
}

int shells_on_host(long long slot)
{
    int running = 0;
    for (long long other = 0; other < start_slots; other++)
        if (starts[other].shell.pid > 0 && same_slot_host(slot, other))
            running++;
    return running;
}

void start_waiting_shells(double now)
{
    int bound = cluster_shell_bound();
    for (long long slot = 0; slot < start_slots && remote_shells_running < bound; slot++)
        if (starts[slot].step == STEP_IDLE && may_start(slot) &&
            shells_on_host(slot) < SHELLS_PER_HOST)
            start_shell(slot, now);
}

void reap_shells(double now)
{
    for (long long slot = 0; slot < start_slots; slot++)
        if (reap_remote_shell(starts[slot].shell, now) && child_idents[slot].launch_state < 2)
            child_idents[slot].launch_state = 2;
}

void close_connecting(slot_start& s)
{
    if (s.connecting >= 0)
        close(s.connecting);
    s.connecting = -1;
}

void give_up(long long slot)
{
    slot_start& s = starts[slot];
    stop_remote_shell(s.shell, SIGKILL);
    close_connecting(s);
    s.step = STEP_GIVEN_UP;
}

// A failure of a slot's start: it ends the run, or, while ending, leaves the slot alone.
void start_failed(long long slot, int status, const char* what)
{
    if (ending) {
        give_up(slot);
        return;
    }
    stop_remote_shell(starts[slot].shell, SIGKILL);
    client_failed(status, slot, what);
}

// A join from a host goes to the lowest started slot of that host still waiting for one, one
// whose shell did not fail first; else it replaces the join of a slot of that host whose client
// could not be reached yet (a stale join taken before it).
long long slot_for_join(const sockaddr_in& from)
{
    long long best = -1;
    bool best_failed = true;
    for (long long slot = 0; slot < start_slots; slot++) {
        const slot_start& s = starts[slot];
        if (s.step != STEP_SHELL || !host_has_address(slot_host[slot], from.sin_addr))
            continue;
        bool failed = s.shell.ended > 0 && s.shell.status != 0;
        if (best < 0 || (best_failed && !failed)) {
            best = slot;
            best_failed = failed;
        }
    }
    if (best >= 0)
        return best;
    for (long long slot = 0; slot < start_slots; slot++)
        if (starts[slot].step == STEP_COMMAND && host_has_address(slot_host[slot], from.sin_addr))
            return slot;
    return -1;
}

void take_join(const master_command& join, const sockaddr_in& from, double now)
{
    if (join.child_port < 1 || join.child_port > 65535 || join.child_async_port < 1 ||
        join.child_async_port > 65535) {
        note_dropped(from, "a port outside 1..65535");
        return;
    }
    long long slot = slot_for_join(from);
    if (slot < 0) {
        note_dropped(from, "not from the host of a client being started");
        return;
    }
    slot_start& s = starts[slot];
    if (join.proto_version != proto_version)
        printf("Client > %s < is not running the same version of Tamrok !!\n", slot_name(slot));
    close_connecting(s);
    s.step = STEP_COMMAND;
    s.join_taken = intervals_clock_now();
    s.join_proto = join.proto_version;
    s.command_port = static_cast<int>(join.child_port);
    s.async_port = static_cast<int>(join.child_async_port);
    s.retry_at = now;
    s.connect_error = 0;
    slot_source[slot] = from;
    if (child_idents[slot].launch_state < 2)
        child_idents[slot].launch_state = 2;
}

// A non-blocking connect of one channel from the first free local port upward; the socket, or
// -1 with connect_error set when it failed at once.
int begin_connect(long long slot, int port, int first_port, bool async)
{
    slot_start& st = starts[slot];
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0 || bind_first_free_port(s, first_port) < 0) {
        if (s >= 0)
            close(s);
        if (ending) {
            give_up(slot);
            return -1;
        }
        report_error(async ? "Master: async socket failed" : "Master: socket failed");
        master_fail(EXIT_SOCKET_FAILED);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = slot_host[slot].address[0];
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS)
        return s;
    st.connect_error = errno;
    close(s);
    return -1;
}

void send_identity(long long slot)
{
    client_entry& entry = child_idents[slot];
    client_command who;
    fill_command_settings(who);
    who.command = R_WHO_AM_I;
    who.client_number = slot;
    who.code = phase_code;
    who.numrecs = phase_numrecs;
    who.record_bytes = phase_record_bytes;
    who.proto_version = proto_version;
    // The client reaches its master through its command line; this field only informs, so a
    // long host name travels cut to the field.
    who.master_host.assign(controlling_host_name, strnlen(controlling_host_name, 39));
    who.client_name = entry.client_name;
    who.workdir = entry.workdir;
    who.file_name = entry.file_name;
    who.series = interval_setting_text();
    if (!ending) {
        master_send(entry.send_socket, who);
        starts[slot].identity_sent = intervals_clock_now();
        return;
    }
    char record[CLIENT_COMMAND_BYTES];
    if (encode_client_command(who, record) == nullptr)
        send_record(entry.send_socket, record, CLIENT_COMMAND_BYTES);
}

// R_DEATH on both channels of a slot whose channels are connected.
void tell_death(long long slot)
{
    slot_start& s = starts[slot];
    char record[CLIENT_COMMAND_BYTES];
    encode_client_command(short_command(R_DEATH, slot), record);
    if (master_send_sockets[slot] > 0)
        send_record(master_send_sockets[slot], record, CLIENT_COMMAND_BYTES);
    if (master_send_async_sockets[slot] > 0)
        s.told = send_record(master_send_async_sockets[slot], record, CLIENT_COMMAND_BYTES);
    s.step = STEP_TOLD;
}

// Both channels are up: the identity (with files to remove on an ending master too), then the
// ready wait, or at once R_DEATH while ending.
void channels_connected(long long slot, double now)
{
    client_entry& entry = child_idents[slot];
    slot_start& s = starts[slot];
    entry.client_number = static_cast<int>(slot);
    entry.client_port = s.command_port;
    entry.client_async_port = s.async_port;
    if (!ending || (files_on_hosts && !no_unlink)) {
        send_identity(slot);
        entry.launch_state = 3;
    }
    if (ending) {
        tell_death(slot);
        return;
    }
    s.step = STEP_READY_WAIT;
    s.ready_deadline = now + cluster_wait_bound();
    s.ended = 0;
}

void connect_failed(long long slot, bool async, int error)
{
    errno = error;
    if (ending) {
        give_up(slot);
        return;
    }
    report_error(async ? "Master: async connect failed\n" : "Master: connect failed\n");
    if (!async)
        printf("Error %d\n", error);
    const slot_start& s = starts[slot];
    char what[200];
    snprintf(what, sizeof what,
             "could not be reached: its %s channel (port %d) did not connect within %g seconds "
             "(%s)",
             async ? "async" : "command", async ? s.async_port : s.command_port,
             cluster_wait_bound(), strerror(error));
    client_failed(EXIT_CONNECT_FAILED, slot, what);
}

// One connect attempt finished (error 0: connected).
void connect_done(long long slot, int error, double now)
{
    slot_start& s = starts[slot];
    bool async = s.step == STEP_ASYNC;
    if (error == 0) {
        int c = s.connecting;
        s.connecting = -1;
        fcntl(c, F_SETFL, fcntl(c, F_GETFL) & ~O_NONBLOCK);
        keep_alive(c);
        // A record is longer than one segment: its tail must not wait for the first part's
        // acknowledgement, or every go and stop would reach its client late.
        int on = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        client_entry& entry = child_idents[slot];
        if (!async) {
            entry.send_socket = master_send_sockets[slot] = c;
            s.step = STEP_ASYNC;
            s.retry_at = now;
        } else {
            entry.send_async_socket = master_send_async_sockets[slot] = c;
            channels_connected(slot, now);
        }
        return;
    }
    close_connecting(s);
    s.connect_error = error;
    // A join of another protocol version whose client cannot be reached is not used: the
    // slot waits for another join.
    if (!async && error == ECONNREFUSED && s.join_proto != proto_version) {
        note_dropped(slot_source[slot], "a join of another protocol version whose client "
                                        "cannot be reached");
        s.step = STEP_SHELL;
        return;
    }
    s.retry_at = now + CONNECT_RETRY;
}

void attempt_connects(double now)
{
    for (long long slot = 0; slot < start_slots; slot++) {
        slot_start& s = starts[slot];
        if ((s.step != STEP_COMMAND && s.step != STEP_ASYNC) || s.connecting >= 0 ||
            now < s.retry_at)
            continue;
        bool async = s.step == STEP_ASYNC;
        s.connecting = begin_connect(slot, async ? s.async_port : s.command_port,
                                     async ? MASTER_ASYNC_SEND_PORT : MASTER_SEND_PORT, async);
        if (s.step == STEP_GIVEN_UP)
            continue;
        if (s.connecting < 0)
            connect_done(slot, s.connect_error, now);
    }
}

// The bounds of every slot's start.
void check_bounds(double now)
{
    double grace = cluster_grace_bound();
    double bound = cluster_wait_bound();
    char what[200];
    for (long long slot = 0; slot < start_slots; slot++) {
        slot_start& s = starts[slot];
        switch (s.step) {
        case STEP_SHELL:
            if (s.shell.pid > 0 && now > s.deadline) {
                snprintf(what, sizeof what,
                         "was not started: its remote shell did not return within %g seconds",
                         bound);
                start_failed(slot, EXIT_CLIENT_NOT_STARTED, what);
            } else if (s.shell.ended > 0 && s.shell.status != 0 && now - s.shell.ended > grace) {
                // An ending master gives a slot whose files are on its host a second try.
                if (ending && s.shell.runs < 2 && files_on_hosts && !no_unlink) {
                    s.step = STEP_IDLE;
                    break;
                }
                snprintf(what, sizeof what,
                         "did not join within %g seconds after its remote shell ended with "
                         "status %d",
                         grace, s.shell.status);
                start_failed(slot, EXIT_CLIENT_NOT_STARTED, what);
            } else if (now > s.deadline) {
                snprintf(what, sizeof what, "did not join within %g seconds", bound);
                start_failed(slot, EXIT_CLIENT_NOT_STARTED, what);
            }
            break;
        case STEP_COMMAND:
        case STEP_ASYNC:
            if (now > s.deadline)
                connect_failed(slot, s.step == STEP_ASYNC,
                               s.connecting >= 0 || s.connect_error == 0 ? ETIMEDOUT
                                                                         : s.connect_error);
            break;
        case STEP_READY_WAIT:
            if (s.ended > 0 && s.ended_how == CHANNEL_NO_ANSWER) {
                snprintf(what, sizeof what, "is lost: no answer from host %.99s", slot_name(slot));
                start_failed(slot, EXIT_CLIENT_LOST, what);
            } else if (s.ended > 0 && now - s.ended > grace) {
                start_failed(slot, EXIT_CLIENT_LOST, "ended before it was ready");
            } else if (now > s.ready_deadline) {
                snprintf(what, sizeof what, "was not ready within %g seconds", bound);
                start_failed(slot, EXIT_CLIENT_NOT_STARTED, what);
            }
            break;
        default: break;
        }
    }
}

void take_ready(const master_command& ready, const sockaddr_in& from)
{
    long long slot = record_slot(ready, from);
    if (slot < 0 || starts[slot].step != STEP_READY_WAIT)
        return;
    // Only the ready record moves the start on; a state of 0 would leave the start line
    // waiting for ever.
    if (ready.command != R_FLAG_DATA || ready.state == CHILD_IDLE)
        return;
    child_stat = status_record(slot);
    set_state(child_stat, ready.state);
    starts[slot].step = STEP_READY;
}

// A client's file-system facts line, once it is whole, goes to the results; one that will not
// fit is not facts.
void take_facts(long long slot)
{
    slot_start& s = starts[slot];
    if (s.facts_done)
        return;
    size_t end = s.facts.find('\n');
    if (end != std::string::npos)
        results_cluster_slot_facts(slot, s.facts.substr(0, end));
    if (end != std::string::npos || s.facts.size() > static_cast<size_t>(FACTS_LINE_BYTES)) {
        s.facts_done = true;
        s.facts.clear();
    }
}

// What a client sent on its command channel, and whether the channel still lives.
int read_command_channel(long long slot)
{
    slot_start& s = starts[slot];
    int state = channel_state(master_send_sockets[slot], s.facts_done ? nullptr : &s.facts,
                              FACTS_LINE_BYTES + 1);
    take_facts(slot);
    return state;
}

// Facts that came after their client's ready record: taken once every client is ready.
void take_late_facts()
{
    for (long long slot = 0; slot < start_slots; slot++) {
        slot_start& s = starts[slot];
        if (s.step == STEP_READY && !s.facts_done && s.ended == 0 && master_send_sockets[slot] > 0)
            read_command_channel(slot);
    }
}

bool all_done()
{
    for (long long slot = 0; slot < start_slots; slot++) {
        start_step step = starts[slot].step;
        if (ending ? step != STEP_TOLD && step != STEP_GIVEN_UP : step != STEP_READY)
            return false;
    }
    return true;
}

// Runs every slot's start until all are ready (or, ending, told or given up, or end_by passes).
void run_starts(double end_by)
{
    static pollfd watch[MAXSTREAMS + 1];
    static long long watched[MAXSTREAMS + 1];
    for (;;) {
        double now = time_so_far();
        reap_shells(now);
        start_waiting_shells(now);
        attempt_connects(now);
        check_bounds(now);
        if (all_done()) {
            if (!ending)
                take_late_facts();
            return;
        }
        if (end_by > 0 && now > end_by) {
            for (long long slot = 0; slot < start_slots; slot++)
                if (starts[slot].step != STEP_TOLD)
                    give_up(slot);
            return;
        }
        nfds_t count = 0;
        watch[count++] = {master_listen_socket, POLLIN, 0};
        bool soon = remote_shells_running > 0;
        for (long long slot = 0; slot < start_slots; slot++) {
            slot_start& s = starts[slot];
            if (s.connecting >= 0) {
                watched[count] = slot;
                watch[count++] = {s.connecting, POLLOUT, 0};
            } else if ((s.step == STEP_READY_WAIT || (s.step == STEP_READY && !s.facts_done)) &&
                       s.ended == 0) {
                watched[count] = slot;
                watch[count++] = {master_send_sockets[slot], POLLIN, 0};
            } else if (s.step == STEP_COMMAND || s.step == STEP_ASYNC) {
                soon = true;  // a retry is due
            }
        }
        // Shells are reaped and connects retried at short intervals; otherwise the records and
        // connections wake the loop, and the bounds are looked at every 100 ms.
        if (poll(watch, count, soon ? 2 : 100) <= 0)
            continue;
        now = time_so_far();
        for (nfds_t i = 1; i < count; i++) {
            if (watch[i].revents == 0)
                continue;
            long long slot = watched[i];
            slot_start& s = starts[slot];
            if (watch[i].events == POLLOUT) {
                int error = 0;
                socklen_t size = sizeof error;
                if (getsockopt(s.connecting, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
                connect_done(slot, error, now);
            } else {
                int state = read_command_channel(slot);
                if (state != CHANNEL_OPEN) {
                    s.ended = now;
                    s.ended_how = state;
                }
            }
        }
        if ((watch[0].revents & POLLIN) == 0)
            continue;
        sockaddr_in from{};
        master_command record;
        if (!receive_master_record(master_listen_socket, 0, from, record))
            continue;
        if (record.command == R_JOIN)
            take_join(record, from, now);
        else if (record.command == R_FLAG_DATA)
            take_ready(record, from);
        else
            (void)record_slot(record, from);  // a client's other records mean nothing yet
    }
}

// Waits (bounded) until every client told to go has closed its async channel, which it does
// after removing its file.
void wait_for_clients_gone(double seconds)
{
    double deadline = time_so_far() + seconds;
    for (long long slot = 0; slot < start_slots; slot++) {
        if (!starts[slot].told)
            continue;
        int s = master_send_async_sockets[slot];
        while (channel_state(s) == CHANNEL_OPEN) {
            double left = deadline - time_so_far();
            if (left <= 0)
                return;
            pollfd p{s, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left * 1000) + 1);
        }
    }
}

void start_phase_clients(int code, long long numrecs, long long record_bytes)
{
    double now = time_so_far();
    reap_shells(now);  // a shell of the last phase that has ended since
    start_slots = num_child < MAXSTREAMS ? num_child : MAXSTREAMS;
    phase_code = code;
    phase_numrecs = numrecs;
    phase_record_bytes = record_bytes;
    phase_known = true;
    picks = 0;
    remote_shells_running = 0;
    current_client_number = static_cast<int>(start_slots);
    for (long long slot = 0; slot < start_slots; slot++) {
        starts[slot] = slot_start{};
        slot_source[slot] = sockaddr_in{};
        client_entry& entry = child_idents[slot];
        entry.launch_state = 0;
        slot_host[slot] = resolve_host(entry.client_name);
        if (slot_host[slot].count == 0) {
            printf("Master: Bad hostname >%s<\n", entry.client_name);
            master_fail(EXIT_BAD_HOSTNAME);
        }
        if (!slot_in_results[slot]) {
            slot_in_results[slot] = true;
            results_cluster_slot(slot, entry.client_name, entry.workdir, entry.execute_path);
        }
    }
    run_starts(0);
}

}  // namespace

long long pick_client(int code, long long numrecs, long long record_bytes)
{
    if (current_client_number == 0)
        start_phase_clients(code, numrecs, record_bytes);
    return picks < start_slots ? ++picks : start_slots;
}

void note_phase_ended()
{
    files_on_hosts = phase_code != WORKER_CLEANUP;
}

void finish_starts_for_death()
{
    if (!phase_known)
        return;
    ending = true;
    double now = time_so_far();
    // Whoever was started (or holds files of an earlier phase) is brought to hear R_DEATH.
    bool remove_files = files_on_hosts && !no_unlink;
    bool work = false;
    for (long long slot = 0; slot < start_slots; slot++) {
        slot_start& s = starts[slot];
        client_entry& entry = child_idents[slot];
        if (entry.launch_state == 3) {
            tell_death(slot);
            continue;
        }
        if (s.step == STEP_READY || s.step == STEP_READY_WAIT || s.step == STEP_TOLD ||
            s.step == STEP_GIVEN_UP) {
            // A slot of the phase that ended: its client is gone or going.
            s = slot_start{};
            s.step = STEP_IDLE;
        }
        if (s.step == STEP_IDLE && !remove_files) {
            s.step = STEP_GIVEN_UP;
            continue;
        }
        if (s.step == STEP_IDLE) {
            s.shell.runs = 0;
            entry.launch_state = 0;
        }
        work = true;
    }
    if (work) {
        if (master_listen_socket <= 0)
            master_listen_socket = start_master_listen();
        current_client_number = static_cast<int>(start_slots);
        double bound = cluster_wait_bound();
        run_starts(now + (bound < CLUSTER_END_BOUND ? bound : CLUSTER_END_BOUND));
    }
    for (long long slot = 0; slot < start_slots; slot++)
        stop_remote_shell(starts[slot].shell, SIGTERM);
    wait_for_clients_gone(CLUSTER_END_BOUND);
}

namespace {

// Reads what waits on a slot's command channel after the phase: facts that came late first
// (the facts line), then the series line. True once the series line is whole or the channel
// ended.
bool read_series(long long slot)
{
    slot_start& s = starts[slot];
    int state = channel_state(master_send_sockets[slot], &s.series,
                              static_cast<size_t>(FACTS_LINE_BYTES + SERIES_LINE_BYTES) + 2);
    if (!s.facts_done) {
        size_t end = s.series.find('\n');
        if (end != std::string::npos) {
            results_cluster_slot_facts(slot, s.series.substr(0, end));
            s.series.erase(0, end + 1);
            s.facts_done = true;
        }
    }
    if (s.facts_done && s.series.find('\n') != std::string::npos)
        return true;
    return state != CHANNEL_OPEN;
}

}  // namespace

void take_client_series()
{
    if (interval_ns == 0 || phase_code == WORKER_CLEANUP)
        return;
    static pollfd watch[MAXSTREAMS];
    static long long watched[MAXSTREAMS];
    char record[CLIENT_COMMAND_BYTES];
    for (long long slot = 0; slot < start_slots; slot++) {
        slot_start& s = starts[slot];
        // Facts not taken yet lead what waits on the channel.
        s.series = s.facts_done ? std::string() : std::move(s.facts);
        s.facts.clear();
        s.series_done = master_send_sockets[slot] <= 0;
        if (s.series_done)
            continue;
        encode_client_command(short_command(R_TERMINATE, slot), record);
        // A client gone already sends nothing; it is named below.
        if (!send_record(master_send_sockets[slot], record, CLIENT_COMMAND_BYTES))
            s.series_done = true;
    }
    double deadline = time_so_far() + cluster_wait_bound();
    for (;;) {
        nfds_t count = 0;
        for (long long slot = 0; slot < start_slots; slot++)
            if (!starts[slot].series_done) {
                watched[count] = slot;
                watch[count++] = {master_send_sockets[slot], POLLIN, 0};
            }
        double left = deadline - time_so_far();
        if (count == 0 || left <= 0)
            break;
        if (poll(watch, count, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        for (nfds_t i = 0; i < count; i++)
            if (watch[i].revents != 0 && read_series(watched[i]))
                starts[watched[i]].series_done = true;
    }
    for (long long slot = 0; slot < start_slots; slot++) {
        slot_start& s = starts[slot];
        size_t end = s.series.find('\n');
        bool placed = s.facts_done && end != std::string::npos && end > 0 &&
                      place_client_series(slot, s.series.substr(0, end), s.join_taken,
                                          s.identity_sent);
        if (!placed)
            fprintf(stderr, "tamrok: cluster client %lld on host %s sent no intervals: its series "
                            "is left out\n",
                    slot, slot_name(slot));
        s.series.clear();
    }
}
