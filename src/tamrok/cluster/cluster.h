// Cluster mode: the client file and client table, the messages and channels between master
// and clients, the master and client roles, and the network speed check.
//
// A master copy (-+m) starts one client copy (-+c) per worker slot through the remote shell,
// sends each its task and settings over two TCP channels and gathers their readiness, stop
// notices and results as UDP datagrams into the worker status records. Every wait of either
// side is bounded or watches the other side's channels, so a lost peer ends the run clearly.
#pragma once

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
// one or two words and with 211 for a word longer than its field.
int parse_client_line(const char* line, int index);

// ---- Remote shell and ports (also used by the network speed check) ----
constexpr int REMOTE_SHELL_BYTES = 256;   // remote_shell, NUL included
// Copies the environment variable RSH into buffer[REMOTE_SHELL_BYTES], or "rsh" when it is
// unset. A longer value is refused at start-up (check_cluster_fields), never cut.
void find_remote_shell(char* buffer);
// Binds socket (IPv4) to the first free port from first_port upward on all local addresses
// and returns that port; -1 (errno from the last bind) when no port up to 65535 is free.
int bind_first_free_port(int socket, int first_port);

// ---- Starting and stopping workers (called by the throughput driver) ----
// Starts one worker process for the current slot (chid): a fork outside cluster mode, the next
// client on a cluster master. -1 on failure, 0 in the new local process, otherwise the process
// id (or, on the master, the client's number + 1).
long long start_child_proc(int code, long long numrecs, long long record_bytes);
// Sends sig to pid, except that with stone-walling off (xflag) it does nothing.
void Kill(long long pid, int sig);
// Stops every cluster client (master only; interruption handler). Nothing when none started.
void cleanup_children();

// ---- Master side ----
extern int master_listen_socket;    // the phase's listen channel
extern int current_client_number;   // client-table entry of the next client start; 0 per phase
int start_master_listen();                          // opens the phase's listen channel
void start_master_listen_loop(long long count);     // forks the listener of the phase's reports
void tell_children_begin(long long slot);           // releases that slot's client
void wait_dist_join();                              // returns when every client has reported
void stop_master_listen(int socket);                // closes the listen channel
void cleanup_comm();                                // closes every slot's two channels
long long pick_client(int code, long long numrecs, long long record_bytes);  // next client

// ---- Client side (a copy started with -+c) ----
[[noreturn]] void become_client();   // the client's whole life
void tell_master_ready(long long slot);
void wait_for_master_go(long long slot);
void send_stop();
void tell_master_stats(int code, long long slot, double throughput, double actual,
                       double cpu_time, double wall_time, char stop_value, long long state);

// ---- Network speed check ----
// Runs the whole network speed check (master, or client when client_flag is set).
void do_speed_check(int client_flag);
// Descriptors of the speed check; 0 when not open.
extern int sp_msfd, sp_mrfd;
