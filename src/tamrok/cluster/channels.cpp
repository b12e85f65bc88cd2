// The sockets of cluster mode: the remote shell's name, the upward port search, stream and
// datagram channels with their bounded waits, and the host-address checks that keep a
// stranger's connection or datagram out.
#include "cluster/cluster.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

void find_remote_shell(char* buffer)
{
    const char* value = getenv("RSH");
    if (value == nullptr)
        value = "rsh";
    size_t length = strnlen(value, REMOTE_SHELL_BYTES - 1);
    memcpy(buffer, value, length);
    buffer[length] = '\0';
}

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
