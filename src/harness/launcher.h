// Starting a program on many hosts: the client file's words, the remote shell named by RSH, the
// hosts' addresses that tell a peer's connection from a stranger's, the bounds read from the
// environment, and the remote shells themselves, started in parallel and reaped without
// blocking. tamrok's cluster mode and ketrel's workers start their copies through these; each
// keeps its own protocol, texts and statuses.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>

// ---- Client files ----
// A line holds up to four words: host, working directory, program path and an optional file
// name; blanks (space, tab, CR, LF, VT, FF) separate them, words past the fourth are not looked
// at, and a line starting with '#' is a comment.
constexpr int CLIENT_FILE_WORDS = 4;
// Returns the words of the line as (start, length) pairs: 0 for a comment or a blank line.
int client_file_words(const char* line, const char* start[CLIENT_FILE_WORDS],
                      size_t length[CLIENT_FILE_WORDS]);
// Whether a word may stand in a shell command as it is: letters, digits and . _ - / : @ + = , %
// Every word of a client file goes into a command that a shell runs on both hosts.
bool shell_safe_word(const char* word);

// ---- The remote shell ----
constexpr int REMOTE_SHELL_BYTES = 256;  // the value of RSH, NUL included
// Copies the environment variable RSH into buffer[REMOTE_SHELL_BYTES], or "rsh" when it is
// unset. Callers refuse a longer value at start-up rather than cut it.
void find_remote_shell(char* buffer);
// Whether RSH is set to a value of REMOTE_SHELL_BYTES characters or more.
bool remote_shell_too_long();

// ---- Bounds from the environment ----
// Read from the environment, as RSH is, so a site with slow logins can raise them.
// Seconds: the variable's value, fallback when it is unset or empty, -1 when it is set but not a
// number above 0 (up to 1e9).
double seconds_from_environment(const char* variable, double fallback);
// A whole number from 1 to most: the variable's value, fallback when unset or empty, -1 else.
int count_from_environment(const char* variable, int fallback, int most);

// ---- Hosts ----
// The IPv4 addresses a host name resolves to; empty when it does not resolve.
struct host_addresses {
    in_addr address[16];
    int count = 0;
    bool loopback = false;  // one of them is a loopback address
};
host_addresses resolve_host(const char* name);
// Whether a peer address belongs to the host: one of its addresses, or a loopback peer of a
// host that is this one (it resolves to a loopback address).
bool host_has_address(const host_addresses& host, in_addr peer);
// Whether two names are the same host as far as a peer's source address can tell.
bool same_host(const host_addresses& x, const host_addresses& y);

// ---- Remote shells ----
// sshd drops logins beyond its MaxStartups (10 by default) that are not authenticated yet, so
// a launcher runs at most this many shells to one host at a time.
constexpr int SHELLS_PER_HOST = 8;
struct remote_shell {
    pid_t pid = 0;     // while it runs
    int status = 0;    // once it ended: its exit status, -1 when a signal ended it
    double ended = 0;  // when it ended (the caller's clock); 0 while it runs or before
    int runs = 0;      // shells started for it
};
// The shells of this process that run now.
extern int remote_shells_running;
// Starts "/bin/sh -c command" with the signal mask mask (a launcher that blocks its ending
// signals while it records the shell hands its own earlier mask on, so that the shells do not
// die of a second Ctrl-C meant for it). With own_group the shell leads a process group of its
// own, which a caller can end whole (killpg). false (errno set) when the shell could not start.
bool start_remote_shell(remote_shell& shell, const char* command, const sigset_t& mask,
                        bool own_group = false);
// Collects the shell when it ended, never blocking: true when it did now (status, ended = now).
bool reap_remote_shell(remote_shell& shell, double now);
// Sends sig to a running shell and waits for it: a second at most, then it is killed (a stopped
// shell is woken to take the signal).
void stop_remote_shell(remote_shell& shell, int sig);
