// Client side of the remote time service: every reading resolves the server, connects over TCP,
// asks "Are you there?" and reads the server's time as decimal microseconds. Copies of tamrok
// on several hosts that name the same server read one clock.
#include "timing/timing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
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

}  // namespace

int pit(int socket, long long* seconds, long long* microseconds)
{
    size_t sent = 0;
    while (sent < request_bytes) {
        ssize_t n = send(socket, request + sent, request_bytes - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    char reply[reply_bytes + 1];
    ssize_t received;
    do {
        received = recv(socket, reply, reply_bytes, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return -1;
    reply[received] = '\0';
    long long value = 0;
    if (sscanf(reply, "%lld\n", &value) != 1) {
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
        if (connect(connection.fd, a->ai_addr, a->ai_addrlen) != 0)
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
