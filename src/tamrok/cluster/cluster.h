// Cluster mode: the client file and client table, the messages and channels between master
// and clients, the master and client roles, and the network speed check.
//
// A master copy (-+m) starts one client copy (-+c) per worker slot through the remote shell,
// sends each its task and settings over two TCP channels and gathers their readiness, stop
// notices and results as UDP datagrams into the worker status records. Every wait of either
// side is bounded or watches the other side's channels, so a lost peer ends the run clearly.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "harness/launcher.h"
#include "run/settings.h"

// ---- Client file and client table ----
constexpr int CLIENT_NAME_BYTES = 100;    // client_name, NUL included
constexpr int CLIENT_PATH_BYTES = 200;    // workdir, execute_path, file_name, NUL included
constexpr int CLIENT_LINE_BYTES = 200;    // a longer line of the client file reads as several

struct client_entry {
    char client_name[CLIENT_NAME_BYTES];   // host the client's remote shell runs on
    char workdir[CLIENT_PATH_BYTES];       // directory the client works in
    char execute_path[CLIENT_PATH_BYTES];  // path of tamrok on that host
    char file_name[CLIENT_PATH_BYTES];     // the slot's test file (optional; used with mfflag)
    int launch_state;       // 0 not started, 1 remote shell starting, 2 started, 3 identity sent
    int client_number;      // the slot number
    int client_port;        // the client's command-channel port
    int client_async_port;  // the client's async-channel port
    int send_socket;        // master's command-channel connection
    int send_async_socket;  // master's async-channel connection
};
extern client_entry child_idents[MAXSTREAMS];  // entry i serves worker slot i

// Reads client_filename into child_idents and returns the entries read. Exits with 176 when
// the file cannot be opened, 7 at the 256th entry, and through parse_client_line.
int get_client_info();
// Parses one client-file line into child_idents[index]: 1 when the line took the entry, 0 for
// a comment or an empty line. Three words: host, workdir, program; a fourth word (the slot's
// file name) also increments mfflag; words after the fourth are ignored. Exits with 203 for
// one or two words, and with 211 for a word longer than its field or holding a character that
// is not safe in a shell command (the words go into the remote command).
int parse_client_line(const char* line, int index);

// ---- Ports (also used by the network speed check) ----
// The remote shell (RSH), the hosts' addresses and the shells themselves: harness/launcher.h.
// Binds socket (IPv4) to the first free port from first_port upward on all local addresses
// and returns that port; -1 (errno from the last bind) when no port up to 65535 is free.
int bind_first_free_port(int socket, int first_port);

// ---- Bounds of the waits between master and clients ----
// Read from the environment, as RSH is, so a site with slow logins can raise them:
// TAMROK_CLUSTER_WAIT: seconds the master waits for a client's remote shell and R_JOIN and
//   again for its ready record, and a client waits for its master's connections and identity.
// TAMROK_CLUSTER_GRACE: seconds the master still waits for a client's results after the
//   client's command channel ended (the datagram may be on its way).
//   It is also how long a client whose remote shell failed may still join, and how long a
//   peer host may leave the keepalive probes of a channel unanswered before it counts as lost.
// TAMROK_CLUSTER_SHELLS: remote shells the master runs at a time when it starts a phase's
//   clients (default 64), at most SHELLS_PER_HOST of them to one host: sshd drops logins
//   beyond its MaxStartups (10 by default) that are not authenticated yet.
// A measured phase has no time bound: each side watches the other's channels instead.
constexpr double DEFAULT_CLUSTER_WAIT = 120;
constexpr double DEFAULT_CLUSTER_GRACE = 5;
constexpr int DEFAULT_CLUSTER_SHELLS = 64;
// Seconds an interrupted or failed master spends at most on finishing its clients' starts,
// and again on waiting for the told clients to remove their files and end.
constexpr double CLUSTER_END_BOUND = 10;
// The bound in seconds: the variable's value, the default when unset, -1 when it is set but
// not a number above 0 (the master refuses that at start-up; a client takes the default).
double cluster_wait_bound();
double cluster_grace_bound();
// The remote shells at a time: the variable's value, the default when unset, -1 when it is set
// but not a whole number from 1 to 256 (refused at start-up).
int cluster_shell_bound();

// ---- The two records ----
// Both are plain text in fixed-width fields, so hosts need not share byte order or layout:
// each field holds the NUL-terminated text of a string, of "%d" / "%lld" of an integer, or of
// "%f" of a 32-bit float, at most width - 1 characters. Numeric fields a message does not use
// hold "0", text fields it does not use are empty.
constexpr int CLIENT_COMMAND_BYTES = 1598;  // Client_neutral_command: master to client (TCP)
constexpr int MASTER_COMMAND_BYTES = 744;   // Master_neutral_command: client to master (UDP)

// Command codes of both records.
constexpr int R_JOIN = 1;       // client: its host name and two listening ports
constexpr int R_STAT_DATA = 2;  // client: its results at the end of its phase
constexpr int R_FLAG_DATA = 3;  // client: ready (state 1); master: the go (state 2)
constexpr int R_WHO_AM_I = 4;   // master: identity, task and every setting
constexpr int R_STOP_FLAG = 5;  // client: its worker finished first; master: raise the stop byte
constexpr int R_TERMINATE = 6;  // master: the phase is over
constexpr int R_DEATH = 7;      // master: interrupted or failed; remove your file and end

// Client_neutral_command fields that carry a setting of the same name, (offset, width, kind,
// setting); the client stores each received value into its own setting. Kinds: text, int32
// ("%d"), int64 ("%lld"), real ("%f").
// clang-format off
#define CLIENT_COMMAND_SETTINGS(X)                                                              \
    X(40, 40, text, pit_hostname) X(80, 8, text, pit_service)                                  \
    X(588, 100, text, write_traj_filename) X(688, 100, text, read_traj_filename)               \
    X(788, 2, int32, oflag) X(790, 2, int32, mfflag) X(792, 2, int32, unbuffered)              \
    X(794, 2, int32, noretest) X(796, 2, int32, notruncate) X(798, 2, int32, read_sync)        \
    X(800, 2, int32, jflag) X(802, 2, int32, async_flag) X(804, 2, int32, k_flag)              \
    X(806, 2, int32, h_flag) X(808, 2, int32, mflag) X(810, 2, int32, pflag)                   \
    X(812, 2, int32, stride_flag) X(814, 2, int32, verify) X(816, 2, int32, sverify)           \
    X(818, 2, int32, odsync) X(820, 2, int32, diag_v) X(822, 4, int32, dedup)                  \
    X(826, 4, int32, dedup_interior) X(830, 4, int32, dedup_compress)                          \
    X(834, 4, int32, dedup_mseed) X(838, 2, int32, Q_flag) X(840, 2, int32, L_flag)            \
    X(842, 2, int32, OPS_flag) X(844, 2, int32, mmapflag) X(846, 2, int32, mmapasflag)         \
    X(848, 2, int32, mmapnsflag) X(850, 2, int32, mmapssflag) X(852, 2, int32, no_copy_flag)   \
    X(854, 2, int32, include_close) X(856, 2, int32, include_flush)                            \
    X(858, 2, int32, disrupt_flag) X(860, 2, int32, compute_flag) X(864, 2, int32, xflag)      \
    X(866, 2, int32, MS_flag) X(868, 2, int32, mmap_mix) X(870, 2, int32, Kplus_flag)          \
    X(872, 2, int32, w_traj_flag) X(874, 2, int32, r_traj_flag) X(876, 2, int32, direct_flag)  \
    X(878, 2, int32, cpuutilflag) X(880, 2, int32, seq_mix) X(882, 10, int64, stride)          \
    X(892, 10, int64, rest_val) X(902, 10, int64, purge) X(912, 10, int64, fetchon)            \
    X(922, 10, int32, multiplier) X(932, 10, int32, share_file) X(942, 10, int32, file_lock)   \
    X(952, 10, int32, rlocking) X(962, 10, int32, Kplus_readers) X(1032, 4, int32, no_unlink)  \
    X(1036, 4, int32, no_write) X(1040, 20, int32, pattern) X(1080, 20, int32, base_time)      \
    X(1100, 20, int32, num_child) X(1120, 6, int32, pct_read) X(1126, 4, int32, advise_op)     \
    X(1130, 4, int32, advise_flag) X(1134, 4, int32, restf) X(1138, 20, int64, depth)          \
    X(1198, 80, int64, delay) X(1438, 80, int64, delay_start) X(1518, 80, real, compute_time)
// clang-format on

using wire_text = std::string;
using wire_int32 = long long;  // held wide; the encoder refuses a value outside 32 bits
using wire_int64 = long long;
using wire_real = float;

// Client_neutral_command in memory. The fields that are not settings, with (offset, width):
struct client_command {
    wire_text master_host;        // (0, 40) the master's controlling_host_name; R_WHO_AM_I only
    wire_text client_name;        // (88, 100) the client's host as the client file names it
    wire_text workdir;            // (188, 100) its working directory
    wire_text file_name;          // (288, 100) its test file (used when mfflag is set)
    wire_text series;             // (388, 100) R_WHO_AM_I with --interval: "NS,L", the
                                  // interval's length in ns and 1 with --latency, else 0;
                                  // empty without --interval
                                  // (488, 100) reserved, always empty
    long long stop_value = 0;     // (862, 2) R_STOP_FLAG: 1
    long long client_number = 0;  // (972, 20) the slot, in every message
    long long command = 0;        // (992, 20)
    long long code = 0;           // (1012, 20) worker-kind code of the phase
    long long proto_version = 0;  // (1060, 20)
    long long state = 0;          // (1158, 40, %lld) the go: 2
    long long numrecs = 0;        // (1278, 80, %lld) records per worker in this phase
    long long record_bytes = 0;   // (1358, 80, %lld) record length in this phase
#define CLUSTER_SETTING_MEMBER(offset, width, kind, name) wire_##kind name{};
    CLIENT_COMMAND_SETTINGS(CLUSTER_SETTING_MEMBER)
#undef CLUSTER_SETTING_MEMBER
};

// Master_neutral_command in memory, with (offset, width) of each field.
struct master_command {
    wire_text master_host;           // (0, 100) the master's host as the client knows it; R_JOIN
    wire_text client_host;           // (100, 100) the client's own host name; R_JOIN
    long long client_number = 0;     // (200, 20) the slot (0 in R_JOIN)
    long long error = 0;             // (220, 20) client_error: a system error number or 0
    long long stop_value = 0;        // (240, 4) the client's stop byte; R_STAT_DATA
    long long child_port = 0;        // (244, 20) command-channel port; R_JOIN
    long long child_async_port = 0;  // (264, 20) async-channel port; R_JOIN
    long long command = 0;           // (284, 20)
    long long code = 0;              // (304, 20) worker-kind code of the finished routine
    long long proto_version = 0;     // (324, 20)
    float throughput = 0;            // (344, 80) the fields of the status record; R_STAT_DATA
    float cpu_time = 0;              // (424, 80)
    float wall_time = 0;             // (504, 80)
    float actual = 0;                // (584, 80)
    long long state = 0;             // (664, 80, %lld) R_FLAG_DATA: 1; R_STAT_DATA: the state
};

// Encodes into record (zero-filled first). Returns null, or the name of the first field whose
// value does not fit (too long, a blank in a text, an int32 outside 32 bits): nothing of such
// a record may be sent.
const char* encode_client_command(const client_command& command, char* record);
const char* encode_master_command(const master_command& command, char* record);
// Decodes every field the way "%d", "%lld", "%f" and "%s" read them from the field's first
// byte, never past its end. False when a numeric field holds no number, an int32 field a value
// outside 32 bits, or a real field no finite value.
bool decode_client_command(const char* record, client_command& command);
bool decode_master_command(const char* record, master_command& command);
// The master's settings into command (mfflag travels as 1 when set), and on a client the
// received ones into its settings (sverify is 0 when diag_v is set).
void fill_command_settings(client_command& command);
void apply_command_settings(const client_command& command);

// ---- Channels ----
constexpr int MASTER_LISTEN_PORT = 20000;       // master's datagram listener, searched upward
constexpr int MASTER_SEND_PORT = 20256;         // local port of the master's command channels
constexpr int MASTER_ASYNC_SEND_PORT = 20512;   // local port of the master's async channels
constexpr int CHILD_SEND_PORT = 20768;          // local port of a client's datagram socket
constexpr int CHILD_LISTEN_PORT = 21024;        // a client's command-channel listener
constexpr int CHILD_ASYNC_LISTEN_PORT = 21280;  // a client's async-channel listener
constexpr int CONNECT_ATTEMPTS = 301;           // one second apart
// The receive buffer of the master's listen channel. Every client of a phase sends its join,
// its ready record and its results within moments of the others; with 255 slots a buffer of
// 256 KB overflowed and the kernel dropped records. The master asks for 4 MiB (past the
// system's limit where it may), else the largest the system allows.
constexpr int MASTER_LISTEN_BUFFER = 4 << 20;

// Turns on TCP keepalive (and a bound on unacknowledged data) so that a peer host that stops
// answering ends the connection with ETIMEDOUT within about 1 + TAMROK_CLUSTER_GRACE seconds;
// a peer that is only idle answers the probes from its kernel and is never taken for lost.
void keep_alive(int socket);
// What became of a stream channel whose peer sends nothing on it: CHANNEL_OPEN, CHANNEL_ENDED
// (the peer process ended it, or the connection was reset) or CHANNEL_NO_ANSWER (its host
// stopped answering). Reads whatever data is waiting, never blocking: appended to *kept while
// it holds fewer than limit bytes, else discarded.
constexpr int CHANNEL_OPEN = 0;
constexpr int CHANNEL_ENDED = 1;
constexpr int CHANNEL_NO_ANSWER = 2;
int channel_state(int socket, std::string* kept = nullptr, size_t limit = 0);
// The same from poll's revents (watching POLLRDHUP) without reading what waits on the channel.
int channel_hangup_state(int socket, short revents);
// Sets the receive buffer; a failure prints "Error in setsockopt\n" with the system error text.
void set_receive_buffer(int socket, int bytes);
// Asks for a receive (or send) buffer of bytes past the system's limit where the user may
// (SO_RCVBUFFORCE), else up to the limit (net.core.rmem_max or wmem_max holds SO_RCVBUF there).
// Returns what the kernel holds for it (twice the bytes granted, its bookkeeping included), or
// -1 after "Error in setsockopt\n".
int set_large_buffer(int socket, int bytes, bool receive);
// The datagrams the kernel dropped for this socket since it was opened (its buffer was full);
// -1 where the kernel does not tell.
long long dropped_datagrams(int socket);
// Writes all bytes (EINTR retried, no SIGPIPE); false on failure, errno set.
bool send_record(int socket, const char* record, int bytes);
// Reads exactly bytes: 1 done, 0 the peer ended first, -1 failure (errno set). With a
// deadline (a time_so_far() value, 0 for none) -2 when it passes first.
int receive_record(int socket, char* record, int bytes, double deadline);

// A client's file-system facts (the directory of its test file: its path, device, type, mount
// point, block size and free bytes) travel once per phase on its command channel, from the
// client to the master, as one line of JSON text ended by '\n', after the identity and before
// the ready record: outside every measured interval, and on a channel whose client end carries
// nothing else. A master reads at most this many bytes of it; a client that sends none (another
// build) leaves its slot's facts unknown.
constexpr int FACTS_LINE_BYTES = 8192;
// With --interval a client's series travels the same way, after the measured phase: once every
// result record of a measured phase is in, the master sends R_TERMINATE on each command channel
// and each client answers with its series as one line of JSON (an empty line when it has none
// or it would be longer than this), which the master reads within TAMROK_CLUSTER_WAIT.
constexpr int SERIES_LINE_BYTES = 64 << 20;

// ---- Starting and stopping workers (called by the throughput driver) ----
// Starts one worker process for the current slot (chid): a fork outside cluster mode, the next
// client on a cluster master. -1 on failure, 0 in the new local process, otherwise the process
// id (or, on the master, the client's number + 1).
long long start_child_proc(int code, long long numrecs, long long record_bytes);
// Sends sig to pid, except that with stone-walling off (xflag) it does nothing. Never signals
// on a cluster master, whose worker ids are client numbers, not processes.
void Kill(long long pid, int sig);
// Interruption handler and failed runs, cluster master: ends the master's listener, sends
// R_DEATH on both channels to every client that has its identity, takes every client being
// started through its start and tells it too, and, when an earlier phase left test files on
// the hosts (without -w), starts the phase's slots not started yet only to give them their
// identity and R_DEATH, so that each removes its file: all within CLUSTER_END_BOUND seconds
// (or TAMROK_CLUSTER_WAIT when lower). Then it waits (at most CLUSTER_END_BOUND seconds) until
// the told clients have closed their channels, which they do after removing their files. Only
// the driver process acts, once; nothing before the first phase started.
void cleanup_children();

// ---- Start-up check of a cluster master ----
// Refuses, before any client starts, what could not travel or would be cut: a client-file
// working directory or file name that does not fit its record field (EXIT_CLIENT_FIELD_TOO_LONG),
// any setting of the who-am-I record that does not fit its field, an RSH of 256 characters or
// more, a remote command longer than REMOTE_COMMAND_BYTES - 1, a master host name that is not
// safe as a shell word, or a bound that is not a number of seconds (EXIT_CLUSTER_SETTING_TOO_LONG).
void check_cluster_fields();

// ---- Master side ----
constexpr int REMOTE_COMMAND_BYTES = 512;  // the remote command that starts a client
extern int master_listen_socket;    // the phase's listen channel
extern int master_listen_port;      // its port: the first free one from MASTER_LISTEN_PORT
extern int current_client_number;   // client-table entry of the next client start; 0 per phase
extern pid_t master_listen_pid;     // the phase's listener process; 0 when none runs
// The command that starts entry's client: "RSH host -n 'path -+s -t 1 -r 4 -s 4 -+c master '",
// the master's host followed by ":port" when listen_port is not MASTER_LISTEN_PORT. Returns
// the length snprintf reports (size or more: it did not fit).
int remote_client_command(const client_entry& entry, int listen_port, char* buffer, int size);
int start_master_listen();                          // opens the phase's listen channel
void start_master_listen_loop(long long count);     // forks the listener of the phase's reports
void tell_children_begin(long long slot);           // releases that slot's client
// Returns when every client has reported; a listener that failed ends the run with its status.
void wait_dist_join();
// After a measured phase with --interval: asks every client for its series and places each
// on the master's clock (a client that sends none is named on standard error).
void take_client_series();
void stop_master_listen(int socket);                // closes the listen channel
void cleanup_comm();                                // closes every slot's two channels
// The first call of a phase starts every client of the phase at once (at most
// cluster_shell_bound() remote shells at a time), takes their joins in any order and completes
// each handshake as soon as its client joined, and returns when every client is ready; each
// call returns the next slot + 1. A client that does not join or get ready within the bound
// (or within the grace after its remote shell failed), or that ends before it is ready, ends
// the run naming its slot and host.
long long pick_client(int code, long long numrecs, long long record_bytes);
// The phase's span on the master's clock (time_so_far seconds): the first go sent and the
// last result record taken. Valid after wait_dist_join.
void cluster_phase_span(double& first_start, double& last_end);

// ---- Master side: what its start (master_start.cpp) and the rest (master.cpp) share ----
extern int master_send_sockets[MAXSTREAMS];        // command channel of each slot; 0 when none
extern int master_send_async_sockets[MAXSTREAMS];  // async channel of each slot
extern host_addresses slot_host[MAXSTREAMS];       // what each slot's client_name resolves to
extern sockaddr_in slot_source[MAXSTREAMS];        // where each slot's client sends from
// Ends a failed cluster run: tells the started clients (cleanup_children), then exits.
[[noreturn]] void master_fail(int status);
// "tamrok: cluster client SLOT on host HOST WHAT" and, in the driver, "tamrok: throughput
// test stopped", on standard error; then master_fail(status). The phase's listener process
// leaves the line to the driver, which prints it once it has collected the listener.
[[noreturn]] void client_failed(int status, long long slot, const char* what);
// Notes on standard error the first record of a phase that is dropped, and why.
void note_dropped(const sockaddr_in& from, const char* why);
// Names on standard error the records of the phase's listen channel that the kernel dropped
// (its receive buffer was full) since it last did: "tamrok: N cluster records were dropped by
// the kernel: the receive buffer is full".
void note_kernel_drops();
// Receives one datagram of the listen channel within ms milliseconds: 1 with its sender, with
// the record decoded into record, or 0 (nothing came, or it was dropped, and noted, for its
// size or for a number the protocol does not allow).
int receive_master_record(int socket, int ms, sockaddr_in& from, master_command& record);
// The slot of a record from one of this phase's started clients, else -1 (and noted).
long long record_slot(const master_command& record, const sockaddr_in& from);
// Encodes and sends one record; a failure ends the run (26).
void master_send(int socket, const client_command& command);
// The record of a command that carries only the command and the slot.
client_command short_command(int command, long long slot);
// The slots' start machinery after a phase's results are in, and the death of the started
// clients when the master is interrupted or fails (cleanup_children).
void note_phase_ended();
void finish_starts_for_death();

// ---- Client side (a copy started with -+c) ----
// A client started with TAMROK_CLIENT_FOREGROUND=1 (tamrok-srun sets it) does not detach: a job
// step ends every process of its command once the command's first process exits. The first
// process then adopts the client's processes, writes CLIENT_STARTED_LINE to standard output
// where a detaching client would have let its remote shell return, passes SIGINT, SIGTERM and
// SIGHUP on to the client and ends with the client's status once none of its processes is left.
constexpr const char* CLIENT_FOREGROUND_VARIABLE = "TAMROK_CLIENT_FOREGROUND";
#define CLIENT_STARTED_LINE "tamrok: cluster client started\n"
bool client_stays_in_foreground();
void adopt_client_processes();                 // before the fork: become the subreaper
[[noreturn]] void wait_for_client(pid_t client);  // the first process, after the fork
// The client's whole life: detach, join, take its identity and settings, run one worker
// routine as slot chid, report, end. Prints nothing (its standard streams go to /dev/null).
[[noreturn]] void become_client();
void tell_master_ready(long long slot);  // R_FLAG_DATA with state 1
// Waits for the go; R_TERMINATE, R_DEATH or a master that is gone end the client.
void wait_for_master_go(long long slot);
void send_stop();  // R_STOP_FLAG; clears client_error afterwards
// With --interval, after the client's result record: waits for the master's R_TERMINATE on the
// command channel and answers with the slot's series (SERIES_LINE_BYTES).
void send_client_series();
void tell_master_stats(int code, long long slot, double throughput, double actual,
                       double cpu_time, double wall_time, char stop_value, long long state);
// Removes the slot's test file (the client-file name with mfflag, else "<prefix>.DUMMY.<slot>")
// when it is a regular file.
void child_remove_files(long long slot);

// ---- Client files from an allocation or a host list (tamrok-clients) ----
// The slot counts of Slurm's tasks-per-node text ("2(x3),1": 2, 2, 2, 1); false (counts
// unchanged) for anything else: an empty item, a count below 1, a blank, an overflow.
bool parse_tasks_per_node(const char* text, std::vector<int>& counts);
// The host names of a comma-separated list ("h1,h2"); false for an empty name.
bool parse_host_list(const char* text, std::vector<std::string>& hosts);
// The host of every slot: hosts[i] holds counts[i] slots, taken host by host (block) or one
// from each host in turn (cyclic), as Slurm places tasks.
std::vector<std::string> slot_hosts(const std::vector<std::string>& hosts,
                                    const std::vector<int>& counts, bool cyclic);
// The working directory of a slot under base: "<base>/slot<N>".
std::string slot_workdir(const std::string& base, int slot);
// Why tamrok would refuse the client-file line (host, workdir, program): a word that is empty,
// longer than its field or than the record's, or not safe in a shell command; null when none.
const char* client_line_problem(const std::string& host, const std::string& workdir,
                                const std::string& program);

// ---- Network speed check ----
// Runs the whole network speed check: on the master (client_flag 0) one check per entry of the
// client table, then returns, or exits with EXIT_SPEED_CHECK_FAILED when a client's check
// failed; on a client copy (client_flag set) the client side of one check. A transfer size
// below 1 KB, no transfer, or a bad TAMROK_CLUSTER_WAIT is refused before any client starts.
void do_speed_check(int client_flag);
// The master's sending and receiving data connections; 0 when not open (the interruption
// handler closes them).
extern int sp_msfd, sp_mrfd;
// The window of the check's data connections (--speed-window). By default the listeners ask
// for a receive buffer of SPEED_WINDOW_DEFAULT bytes and the senders hold their send buffer to
// it, which caps the rate of a fast network; SPEED_WINDOW_AUTO leaves both buffers to the
// kernel (it sizes the window as the transfer goes), and a size sets both (past the system's
// limit where the user may). A master passes its window on to its client copies.
constexpr long long SPEED_WINDOW_DEFAULT = 65536;
constexpr long long SPEED_WINDOW_AUTO = 0;
constexpr long long SPEED_WINDOW_MIN = 4096;
constexpr long long SPEED_WINDOW_MAX = 1LL << 30;
extern long long speed_window;  // bytes, or SPEED_WINDOW_AUTO
// Takes the option's operand: "auto", or a size as -r reads it (KB; k, m or g for KB, MB, GB)
// from 4 KB to 1 GB. False for anything else (the setting is unchanged).
bool take_speed_window(const char* text);
// The window on a data connection before its transfer: a sender's send buffer, a listener's
// receive buffer (its connection inherits it), and with a window other than the designed one
// reads of at least a good part of a transfer. quiet: the client copy, which says nothing when
// the system's limit holds a buffer below the size asked.
void speed_send_window(int socket, bool quiet);
void speed_listener_window(int listener, bool quiet);
void speed_batch_reads(int socket, int transfer_bytes);
// Result record: the text of "%d %f" (kilobytes moved, rate in KB/s), zero bytes to the end.
constexpr int SPEED_RESULT_BYTES = 1024;
void format_speed_result(char* record, int kilobytes, float rate);
// Reads a received record: true only when its text is exactly a kilobyte count (0 or more,
// fits an int), one blank and a finite rate of 0 or more, ended by a zero byte.
bool parse_speed_result(const char* record, int* kilobytes, float* rate);
