// Client side of the remote time service: every reading resolves the server, connects over TCP,
// asks "Are you there?" and reads the server's time as decimal microseconds. Copies of tamrok
// on several hosts that name the same server read one clock.
//
// A reading is bounded: the connect and the whole reply each get TIME_SERVER_LIMIT_MS, so a
// server that never answers, or answers in pieces and stops, costs at most that. A reply counts
// only when it is one whole decimal number of microseconds, not negative and in range.
#include "timing/timing.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "run/settings.h"

namespace {

constexpr char request[] = "Are you there?";
constexpr size_t request_bytes = sizeof request - 1;  // 14, sent without terminator
constexpr size_t reply_bytes = 256;
constexpr int lookup_error_line = 22949;

struct address_list {
    addrinfo* head = nullptr;
    ~address_list()
    {
        if (head != nullptr)
            freeaddrinfo(head);
    }
};

struct socket_holder {
    int fd = -1;
    ~socket_holder()
    {
        if (fd >= 0)
            close(fd);
    }
};

void report_no_connection()
{
    int saved = errno;  // the caller reports the failed call's error after this message
    fprintf(stderr, "Sorry... a connectionless socket could not be set up.\n");
    errno = saved;
}

long long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for events on fd until deadline_ms (monotonic); false (errno ETIMEDOUT) when it passes.
bool wait_for(int fd, short events, long long deadline_ms)
{
    for (;;) {
        long long left = deadline_ms - monotonic_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd ready = {fd, events, 0};
        int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled > 0)
            return true;
        if (polled < 0 && errno != EINTR)
            return false;
    }
}

// connect within the limit; false with errno set when it fails or takes too long.
bool connect_bounded(int fd, const sockaddr* address, socklen_t length)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    if (connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return false;
        if (!wait_for(fd, POLLOUT, monotonic_ms() + TIME_SERVER_LIMIT_MS))
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return false;
        if (error != 0) {
            errno = error;
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse_time_reply(const char* reply, long long* value)
{
    const char* p = reply;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;  // also a sign: a negative time is no reading
    errno = 0;
    char* end = nullptr;
    long long parsed = strtoll(p, &end, 10);
    if (errno == ERANGE)
        return false;  // saturated
    while (*end == '\r' || *end == '\n' || *end == ' ' || *end == '\t')
        end++;
    if (*end != '\0')
        return false;  // digits followed by anything else
    *value = parsed;
    return true;
}

int pit(int socket, long long* seconds, long long* microseconds)
{
    long long deadline = monotonic_ms() + TIME_SERVER_LIMIT_MS;
    size_t sent = 0;
    while (sent < request_bytes) {
        ssize_t n = send(socket, request + sent, request_bytes - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && wait_for(socket, POLLOUT, deadline))
                continue;
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    // The reply ends with its newline or when the server closes; TCP may deliver it in pieces.
    char reply[reply_bytes + 1];
    size_t received = 0;
    while (received < reply_bytes && memchr(reply, '\n', received) == nullptr) {
        if (!wait_for(socket, POLLIN, deadline))
            return -1;
        ssize_t n = recv(socket, reply + received, reply_bytes - received, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        received += static_cast<size_t>(n);
    }
    reply[received] = '\0';
    long long value = 0;
    if (received == 0 || memchr(reply, '\0', received) != nullptr || !parse_time_reply(reply, &value)) {
        errno = EPROTO;
        return -1;
    }
    *seconds = value / 1000000;
    *microseconds = value % 1000000;
    return 0;
}

int pit_gettimeofday(long long* seconds, long long* microseconds, const char* host,
                     const char* service)
{
    if (host == nullptr || host[0] == '\0') {
        timeval tv{};
        int result = gettimeofday(&tv, nullptr);
        *seconds = tv.tv_sec;
        *microseconds = tv.tv_usec;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    address_list addresses;
    int lookup = getaddrinfo(host, service, &hints, &addresses.head);
    if (lookup != 0) {
        fprintf(stderr, "(line %d): ERROR - %s.\n", lookup_error_line, gai_strerror(lookup));
        report_no_connection();
        errno = EHOSTUNREACH;
        return -1;
    }
    for (addrinfo* a = addresses.head; a != nullptr; a = a->ai_next) {
        socket_holder connection;
        connection.fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (connection.fd < 0)
            continue;
        if (!connect_bounded(connection.fd, a->ai_addr, a->ai_addrlen))
            continue;
        return pit(connection.fd, seconds, microseconds);
    }
    report_no_connection();
    return -1;
}

int pit_gettimeofday(long long* seconds, long long* microseconds)
{
    return pit_gettimeofday(seconds, microseconds, pit_hostname, pit_service);
}
