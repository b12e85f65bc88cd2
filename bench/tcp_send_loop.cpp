// The bare TCP loop the network speed check is measured against: one connection, COUNT writes
// of SIZE zero bytes, and a reader that reads until it has them all. Each side prints its own
// rate in KB/s the way the check measures it (clock around the loop, no set-up, default socket
// options), so speed_check_bench can set the check's figures beside it.
//   tcp_send_loop receive PORT SIZE COUNT     (prints "received KB KB/s")
//   tcp_send_loop send ADDRESS PORT SIZE COUNT (prints "sent KB KB/s")
// TCP_LOOP_RCVBUF=BYTES gives the receiver's listener that receive buffer, as the check's have.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

[[noreturn]] void die(const char* what)
{
    perror(what);
    exit(1);
}

int receive(int port, long size, long count)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (const char* bytes = getenv("TCP_LOOP_RCVBUF")) {
        int value = atoi(bytes);
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0)
        die("listen");
    printf("listening\n");
    fflush(stdout);
    int s = accept(listener, nullptr, nullptr);
    if (s < 0)
        die("accept");
    std::vector<char> buffer(static_cast<size_t>(size));
    long long total = 0;
    double start = now();
    for (long i = 0; i < count; i++) {
        long got = 0;
        while (got < size) {
            ssize_t done = read(s, buffer.data() + got, static_cast<size_t>(size - got));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                die("read");
            got += done;
        }
        total += got;
    }
    double seconds = now() - start;
    close(s);
    printf("received %lld %.2f\n", total / 1024, static_cast<double>(total / 1024) / seconds);
    return 0;
}

int send_loop(const char* host, int port, long size, long count)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1)
        die("address");
    int s = -1;
    for (int attempt = 0; attempt < 100; attempt++) {
        s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        close(s);
        s = -1;
        usleep(50000);
    }
    if (s < 0)
        die("connect");
    std::vector<char> buffer(static_cast<size_t>(size), 0);
    long long total = 0;
    double start = now();
    for (long i = 0; i < count; i++) {
        ssize_t done = write(s, buffer.data(), static_cast<size_t>(size));
        if (done <= 0)
            die("write");
        total += done;
    }
    double seconds = now() - start;
    close(s);
    printf("sent %lld %.2f\n", total / 1024, static_cast<double>(total / 1024) / seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && strcmp(argv[1], "receive") == 0)
        return receive(atoi(argv[2]), atol(argv[3]), atol(argv[4]));
    if (argc == 6 && strcmp(argv[1], "send") == 0)
        return send_loop(argv[2], atoi(argv[3]), atol(argv[4]), atol(argv[5]));
    fprintf(stderr, "usage: tcp_send_loop receive PORT SIZE COUNT | send ADDRESS PORT SIZE COUNT\n");
    return 2;
}
