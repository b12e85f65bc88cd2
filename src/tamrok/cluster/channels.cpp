// The sockets of cluster mode: the upward port search, the bounds of its waits, and stream and
// datagram channels with their bounded waits.
#include "cluster/cluster.h"

#ifdef __linux__
#include <linux/sock_diag.h>
#endif
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "run/run.h"
#include "timing/timing.h"

// Tries ports upward on the same socket and returns the one bound, or -1 with errno set to the
// last failure. A first_port above 65535 skips the loop and fails with EADDRINUSE.
int bind_first_free_port(int socket, int first_port)
{
    int saved = EADDRINUSE;
    for (int port = first_port; port <= 65535; port++) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return port;
        saved = errno;
        // Only a port in use moves the search on; any other failure is the socket's own.
        if (saved != EADDRINUSE && saved != EACCES)
            break;
    }
    errno = saved;
    return -1;
}

double cluster_wait_bound()
{
    return seconds_from_environment("TAMROK_CLUSTER_WAIT", DEFAULT_CLUSTER_WAIT);
}

double cluster_grace_bound()
{
    return seconds_from_environment("TAMROK_CLUSTER_GRACE", DEFAULT_CLUSTER_GRACE);
}

int cluster_shell_bound()
{
    return count_from_environment("TAMROK_CLUSTER_SHELLS", DEFAULT_CLUSTER_SHELLS, MAXSTREAMS);
}

void keep_alive(int socket)
{
    int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    // A probe after 1 s of silence, then one a second: a host that answers none of them for
    // the grace is gone. Records sent to it meanwhile are bounded the same way.
    double grace = cluster_grace_bound();
    if (grace <= 0)
        grace = DEFAULT_CLUSTER_GRACE;
    int idle = 1, interval = 1;
    // A grace of 2.5 s rounds up to 3 probes, and the count stays within 1 and 120. With 10 probes
    // timeout_ms is (1 + 10) * 1000 + 500 = 11500.
    int probes = grace < 1 ? 1 : grace > 120 ? 120 : static_cast<int>(grace + 0.999);
    unsigned timeout_ms = static_cast<unsigned>((1 + probes) * 1000 + 500);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#ifdef TCP_USER_TIMEOUT
    setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout_ms, sizeof timeout_ms);
#endif
#endif
}

// Empties the socket without waiting and judges the connection by how the reading ends. The bytes
// are consumed, kept or not, so a record still wanted must be taken by receive_record first.
int channel_state(int socket, std::string* kept, size_t limit)
{
    char scratch[4096];
    for (;;) {
        ssize_t got = recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0) {
            // With a limit of 5000 and kept empty, a first read of 4096 is kept whole and at most
            // 904 bytes after it; the rest is still read, since the end of the stream shows only
            // behind it.
            if (kept != nullptr && kept->size() < limit)
                kept->append(scratch, std::min(static_cast<size_t>(got), limit - kept->size()));
            continue;
        }
        if (got == 0)
            return CHANNEL_ENDED;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return CHANNEL_OPEN;
        if (errno == ETIMEDOUT || errno == EHOSTUNREACH || errno == ENETUNREACH ||
            errno == EHOSTDOWN)
            return CHANNEL_NO_ANSWER;
        return CHANNEL_ENDED;
    }
}

// Judges by poll's flags and the socket's error without reading, so unread bytes stay queued.
int channel_hangup_state(int socket, short revents)
{
    if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0)
        return CHANNEL_OPEN;
    int error = 0;
    socklen_t size = sizeof error;
    // Fetching SO_ERROR also clears it: a second call may answer CHANNEL_ENDED where the first
    // said CHANNEL_NO_ANSWER.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = 0;
    if (error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN)
        return CHANNEL_NO_ANSWER;
    return CHANNEL_ENDED;
}

void set_receive_buffer(int socket, int bytes)
{
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        report_error("Error in setsockopt\n");
}

int set_large_buffer(int socket, int bytes, bool receive)
{
#if defined(SO_RCVBUFFORCE) && defined(SO_SNDBUFFORCE)
    // The FORCE options can pass the system's limit but need privilege; when refused, the plain
    // option is tried, and only its failure is reported.
    if (setsockopt(socket, SOL_SOCKET, receive ? SO_RCVBUFFORCE : SO_SNDBUFFORCE, &bytes,
                   sizeof bytes) != 0)
#endif
        if (setsockopt(socket, SOL_SOCKET, receive ? SO_RCVBUF : SO_SNDBUF, &bytes, sizeof bytes) !=
            0) {
            report_error("Error in setsockopt\n");
            return -1;
        }
    int held = 0;
    socklen_t size = sizeof held;
    if (getsockopt(socket, SOL_SOCKET, receive ? SO_RCVBUF : SO_SNDBUF, &held, &size) != 0)
        return -1;
    // What the kernel holds, not what was asked: Linux doubles the request, and caps a plain one.
    return held;
}

long long dropped_datagrams(int socket)
{
#if defined(SO_MEMINFO) && defined(__linux__)
    unsigned int counts[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof counts;
    // A kernel may fill fewer counters than asked for; the returned size tells whether the drop
    // counter is among them. -1 means unknown, 0 no drops.
    if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, counts, &size) == 0 &&
        size > SK_MEMINFO_DROPS * sizeof counts[0])
        return counts[SK_MEMINFO_DROPS];
#else
    (void)socket;
#endif
    return -1;
}

// send may take only 60 of 100 bytes; the loop then sends the other 40. After false, part of the
// record may already be out, so the stream no longer stands at a record boundary.
bool send_record(int socket, const char* record, int bytes)
{
    int sent = 0;
    while (sent < bytes) {
        ssize_t done = send(socket, record + sent, static_cast<size_t>(bytes - sent), MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        sent += static_cast<int>(done);
    }
    return true;
}

// Returns 1 for a whole record, 0 when the peer closed first, even midway, -1 on an error and -2
// at the deadline. The deadline is on time_so_far's scale; zero or less waits without limit.
int receive_record(int socket, char* record, int bytes, double deadline)
{
    int got = 0;
    while (got < bytes) {
        if (deadline > 0) {
            double left = deadline - time_so_far();
            if (left <= 0)
                return -2;
            pollfd p{socket, POLLIN, 0};
            // The added millisecond keeps a remainder such as 0.0004 s from becoming a poll of 0
            // ms that spins until the deadline.
            int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
            if (ready < 0 && errno != EINTR)
                return -1;
            if (ready <= 0)
                continue;
        }
        ssize_t done = recv(socket, record + got, static_cast<size_t>(bytes - got), 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return -1;
        if (done == 0)
            return 0;
        got += static_cast<int>(done);
    }
    return 1;
}
