// The window of the network speed check's data connections (--speed-window): the listeners'
// receive buffer and the senders' send buffer as designed (64 KB), the kernel's own, or a size
// of the user's; and how the receiving side reads with a window other than the designed one.
#include "cluster/cluster.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "run/run.h"

long long speed_window = SPEED_WINDOW_DEFAULT;

namespace {

// The window a connection's buffer was held to, told once (by the master) when the system's
// limit cut it.
void note_window_held(int held, bool receive, bool quiet)
{
    static bool told = false;
    // The kernel holds twice what it granted (its bookkeeping included).
    if (told || quiet || held < 0 || held / 2 >= speed_window)
        return;
    told = true;
    print_own_line("tamrok: the speed check's %s buffer is %d bytes, not the %lld asked: the "
                   "system's limit (net.core.%s) holds it\n",
                   receive ? "receive" : "send", held / 2, speed_window,
                   receive ? "rmem_max" : "wmem_max");
}

}  // namespace

// As designed, a data connection's send buffer is held to the receive buffer of the listeners
// (65536 bytes): the receiver's window never takes more, and an autotuned send buffer of
// megabytes only lets the data go cold in memory before the receiver copies it out, which a
// link whose two ends share the memory (a veth pair) shows as a third of its rate lost. With a
// window of the user's, the send buffer is that size; with "auto", the kernel's.
void speed_send_window(int socket, bool quiet)
{
    if (speed_window == SPEED_WINDOW_AUTO)
        return;
    if (speed_window != SPEED_WINDOW_DEFAULT) {
        note_window_held(set_large_buffer(socket, static_cast<int>(speed_window), false), false,
                         quiet);
        return;
    }
    int bytes = 65536;
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void speed_listener_window(int listener, bool quiet)
{
    if (speed_window == SPEED_WINDOW_DEFAULT)
        set_receive_buffer(listener, 65536);
    else if (speed_window != SPEED_WINDOW_AUTO)
        note_window_held(set_large_buffer(listener, static_cast<int>(speed_window), true), true,
                         quiet);
}

// With a window of the kernel's or the user's, the receiving side wakes only once a good part
// of a transfer (at most 256 KB) has arrived: waking for every few segments, as a blocking read
// does, cost a fast link a quarter of its rate in the receiver's wake-ups and small copies.
// The designed window keeps the check as it always read.
void speed_batch_reads(int socket, int transfer_bytes)
{
    if (speed_window == SPEED_WINDOW_DEFAULT)
        return;
    int bytes = transfer_bytes < 262144 ? transfer_bytes : 262144;
    setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

bool take_speed_window(const char* text)
{
    if (strcmp(text, "auto") == 0) {
        speed_window = SPEED_WINDOW_AUTO;
        return true;
    }
    if (text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    long long unit = 1024;
    if (*end == 'm' || *end == 'M')
        unit = 1024 * 1024;
    else if (*end == 'g' || *end == 'G')
        unit = 1024 * 1024 * 1024;
    if (*end != '\0' && unit == 1024 && *end != 'k' && *end != 'K')
        return false;
    if (*end != '\0' && end[1] != '\0')
        return false;
    if (errno != 0 || value > SPEED_WINDOW_MAX / unit || value * unit < SPEED_WINDOW_MIN)
        return false;
    speed_window = value * unit;
    return true;
}
