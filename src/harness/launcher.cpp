// The launcher's pieces: client-file words, the remote shell, the environment's bounds, host
// addresses and the remote shells themselves.
#include "harness/launcher.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Prepares and runs the shell commands that start clients on other hosts. Words of the client file
// and settings from the environment are parsed and bounded first, and names are resolved to IPv4
// addresses so that hosts and peers can be compared. Each command then runs under /bin/sh as a
// child process. A positive pid in a remote_shell marks a child not yet waited for:
// start_remote_shell sets it, and reap_remote_shell or stop_remote_shell clears it once the child
// is collected.
extern char** environ;

// Raised for each successful start and lowered once when that child is reaped or stopped, so it
// has to change together with shell.pid.
int remote_shells_running = 0;

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

int client_file_words(const char* line, const char* start[CLIENT_FILE_WORDS],
                      size_t length[CLIENT_FILE_WORDS])
{
    // Only a '#' in the first column makes a comment; after a blank it begins a word.
    if (line[0] == '#')
        return 0;
    int words = 0;
    const char* p = line;
    // Words are pointers into line with lengths, not terminated copies, so line must outlive them.
    // Text after the last word that fits is ignored, and entries past the returned count are not
    // written.
    while (words < CLIENT_FILE_WORDS) {
        while (*p != '\0' && is_blank(*p))
            p++;
        if (*p == '\0')
            break;
        start[words] = p;
        while (*p != '\0' && !is_blank(*p))
            p++;
        length[words] = static_cast<size_t>(p - start[words]);
        words++;
    }
    return words;
}

bool shell_safe_word(const char* word)
{
    for (const char* p = word; *p != '\0'; p++) {
        char c = *p;
        // A list of what may pass, so blanks, quotes, '$', ';' and other characters the shell acts
        // on are refused without being named.
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    strchr("._-/:@+=,%", c) != nullptr;
        if (!safe)
            return false;
    }
    return true;
}

void find_remote_shell(char* buffer)
{
    const char* value = getenv("RSH");
    if (value == nullptr)
        value = "rsh";
    // The buffer must hold REMOTE_SHELL_BYTES. A longer value is cut to fit, which
    // remote_shell_too_long reports separately.
    size_t length = strnlen(value, REMOTE_SHELL_BYTES - 1);
    memcpy(buffer, value, length);
    buffer[length] = '\0';
}

bool remote_shell_too_long()
{
    const char* rsh = getenv("RSH");
    return rsh != nullptr && strlen(rsh) >= REMOTE_SHELL_BYTES;
}

double seconds_from_environment(const char* variable, double fallback)
{
    const char* value = getenv(variable);
    if (value == nullptr || *value == '\0')
        return fallback;
    char* end = nullptr;
    double seconds = strtod(value, &end);
    // The whole text must be a number, so "30s" gives -1. The negated test also refuses NaN, and
    // the upper limit refuses infinity.
    if (end == value || *end != '\0' || !(seconds > 0) || seconds > 1e9)
        return -1;
    return seconds;
}

int count_from_environment(const char* variable, int fallback, int most)
{
    const char* value = getenv(variable);
    if (value == nullptr || *value == '\0')
        return fallback;
    char* end = nullptr;
    long count = strtol(value, &end, 10);
    // -1 marks a bad value, apart from the fallback for an unset or empty one: with most 10, both
    // "12" and "4x" give -1.
    if (end == value || *end != '\0' || count < 1 || count > most)
        return -1;
    return static_cast<int>(count);
}

host_addresses resolve_host(const char* name)
{
    host_addresses host;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return host;
    for (addrinfo* a = found; a != nullptr && host.count < 16; a = a->ai_next) {
        in_addr address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
        bool seen = false;
        for (int i = 0; i < host.count; i++)
            seen = seen || host.address[i].s_addr == address.s_addr;
        if (seen)
            continue;
        host.address[host.count++] = address;
        if ((ntohl(address.s_addr) >> 24) == 127)
            host.loopback = true;
    }
    freeaddrinfo(found);
    return host;
}

bool host_has_address(const host_addresses& host, in_addr peer)
{
    for (int i = 0; i < host.count; i++)
        if (host.address[i].s_addr == peer.s_addr)
            return true;
    // A peer on the same machine may show another 127 address than the one its name resolved to.
    return host.loopback && (ntohl(peer.s_addr) >> 24) == 127;
}

bool same_host(const host_addresses& x, const host_addresses& y)
{
    if (x.loopback && y.loopback)
        return true;
    // One shared address is enough; a name that resolved to nothing matches no host.
    for (int i = 0; i < x.count; i++)
        if (host_has_address(y, x.address[i]))
            return true;
    return false;
}

bool start_remote_shell(remote_shell& shell, const char* command, const sigset_t& mask,
                        bool own_group)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child would otherwise inherit the caller's blocked signals, so it starts with the mask
    // given here.
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group with the child's own pid, so a signal sent to the launcher's
        // group does not reach it.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawnattr_setsigmask(&attributes, &mask);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command),
                    nullptr};
    pid_t pid = 0;
    int failed = posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        // posix_spawn returns its error; it is copied so that callers can read errno as usual.
        errno = failed;
        return false;
    }
    // This overwrites the old pid, so the shell's previous child must have been reaped or stopped
    // before.
    shell.pid = pid;
    shell.status = 0;
    shell.ended = 0;
    shell.runs++;
    remote_shells_running++;
    return true;
}

bool reap_remote_shell(remote_shell& shell, double now)
{
    if (shell.pid <= 0)
        return false;
    int status = 0;
    pid_t done = waitpid(shell.pid, &status, WNOHANG);
    // Still running, or interrupted before an answer: the pid is kept and the caller asks again
    // later.
    if (done == 0 || (done < 0 && errno == EINTR))
        return false;
    shell.pid = 0;
    remote_shells_running--;
    shell.ended = now;
    // An exit with 3 gives 3; death by a signal, or a failed wait, gives -1. True is returned once
    // per child, since pid is now 0.
    shell.status = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

void stop_remote_shell(remote_shell& shell, int sig)
{
    if (shell.pid <= 0)
        return;
    kill(shell.pid, sig);
    // A stopped shell would hold the signal pending for ever, and a shell may outlive a signal
    // it ignores: it is woken, given a second, and then killed.
    if (sig != SIGKILL)
        kill(shell.pid, SIGCONT);
    bool gone = false;
    for (int tries = 0; tries < 100 && !gone; tries++) {
        pid_t done = waitpid(shell.pid, nullptr, WNOHANG);
        // A wait that fails for another reason than an interruption means there is no child left
        // to collect.
        gone = done == shell.pid || (done < 0 && errno != EINTR);
        // 100 tries of 10 ms make the second of grace, during which the caller is blocked.
        if (!gone)
            usleep(10000);
    }
    if (!gone) {
        kill(shell.pid, SIGKILL);
        // SIGKILL cannot be ignored, so this wait may block; it collects the child and leaves no
        // zombie.
        while (waitpid(shell.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // ended and status keep their earlier values: a stopped shell is not recorded as one that
    // finished.
    shell.pid = 0;
    remote_shells_running--;
}
