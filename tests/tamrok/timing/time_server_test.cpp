// The remote time service against a real TCP time server on loopback, started by the test: a
// few lines of Python that answer "Are you there?" with a scripted reply.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <arpa/inet.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/settings.h"
#include "support/test_support.h"
#include "timing/timing.h"

namespace {

// Listens on address argv[3] and replies with argv[2] (a Python string literal, "" to close
// without a reply) to every client that sends the 14-byte request; writes its port to argv[1]
// once listening.
const char* server_program = R"(
import socket, sys
reply = sys.argv[2].encode().decode('unicode_escape').encode()
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[3], 0))
s.listen(16)
with open(sys.argv[1] + '.tmp', 'w') as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
while True:
    c, _ = s.accept()
    got = b''
    while len(got) < 14:
        part = c.recv(14 - len(got))
        if not part:
            break
        got += part
    if got == b'Are you there?' and reply:
        c.sendall(reply)
    c.close()
)";

struct time_server {
    pid_t pid = -1;
    std::string port;
    tamrok_test::scoped_temp_dir dir;
    std::string port_file = dir.file("port");

    explicit time_server(const char* reply, const char* address = "127.0.0.1")
    {
        pid = fork();
        if (pid == 0) {
            execl("/usr/bin/python3", "python3", "-c", server_program, port_file.c_str(), reply,
                  address, static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && port.empty(); i++) {
            std::ifstream in(port_file);
            if (!(in >> port))
                usleep(10000);
        }
    }
    ~time_server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct scoped_time_server_setting {
    tamrok_test::saved_globals saved{pit_hostname, pit_service};
    scoped_time_server_setting(const char* host, const char* service)
    {
        snprintf(pit_hostname, sizeof pit_hostname, "%s", host);
        snprintf(pit_service, sizeof pit_service, "%s", service);
    }
};

// A loopback port with nobody listening: bound, never listened on, so connects are refused.
struct refused_port {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    std::string port;
    refused_port()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = std::to_string(ntohs(a.sin_port));
    }
    ~refused_port() { close(fd); }
};

TEST(TimeServer, ReplyInMicrosecondsIsSplitIntoSecondsAndMicroseconds)
{
    time_server server("1700000000123456\\n");
    ASSERT_FALSE(server.port.empty()) << "time server did not start";
    long long s = 0, us = 0;
    ASSERT_EQ(pit_gettimeofday(&s, &us, "127.0.0.1", server.port.c_str()), 0);
    EXPECT_EQ(s, 1700000000);
    EXPECT_EQ(us, 123456);
}

TEST(TimeServer, ConfiguredServerIsTheWallClock)
{
    time_server server("1700000000250000\\n");
    ASSERT_FALSE(server.port.empty()) << "time server did not start";
    scoped_time_server_setting setting("127.0.0.1", server.port.c_str());
    long long s = 0, us = 0;
    ASSERT_EQ(pit_gettimeofday(&s, &us), 0);
    EXPECT_EQ(s, 1700000000);
    EXPECT_DOUBLE_EQ(time_so_far(), 1700000000.25);
    EXPECT_DOUBLE_EQ(time_so_far1(), 1700000000250000.0);
}

TEST(TimeServer, EmptyHostReadsTheLocalTimeOfDay)
{
    timeval before{};
    gettimeofday(&before, nullptr);
    long long s = 0, us = 0;
    ASSERT_EQ(pit_gettimeofday(&s, &us, "", "0"), 0);
    EXPECT_GE(s, before.tv_sec);
    EXPECT_LE(s, before.tv_sec + 2);
}

TEST(TimeServer, RefusedConnectionIsReportedAndTheClockGoesOn)
{
    refused_port nobody;
    scoped_time_server_setting setting("127.0.0.1", nobody.port.c_str());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    double t = time_so_far();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Sorry... a connectionless socket could not be set up.\n");
    EXPECT_EQ(out, "pit_gettimeofday: Connection refused\n");
    timeval now{};
    gettimeofday(&now, nullptr);
    EXPECT_NEAR(t, static_cast<double>(now.tv_sec), 2.0) << "falls back to the time of day";
}

TEST(TimeServer, LookupErrorIsReportedWithItsText)
{
    testing::internal::CaptureStderr();
    long long s = 0, us = 0;
    int result = pit_gettimeofday(&s, &us, "127.0.0.1", "nosuchsvc");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int code = getaddrinfo("127.0.0.1", "nosuchsvc", &hints, &list);
    ASSERT_NE(code, 0);
    EXPECT_EQ(err, std::string("(line 22949): ERROR - ") + gai_strerror(code) +
                       ".\nSorry... a connectionless socket could not be set up.\n");
}

TEST(TimeServer, MissingOrNonNumericReplyIsAFailure)
{
    struct case_t {
        const char* name;
        const char* reply;
    } cases[] = {{"no reply", ""}, {"not a number", "hello\\n"}};
    for (const auto& c : cases) {
        time_server server(c.reply);
        ASSERT_FALSE(server.port.empty()) << c.name;
        long long s = -7, us = -7;
        EXPECT_EQ(pit_gettimeofday(&s, &us, "127.0.0.1", server.port.c_str()), -1) << c.name;
    }
}

TEST(TimeServer, LaterAddressIsTriedWhenTheFirstRefuses)
{
    // A private /etc/hosts (in a mount namespace of a child process) gives one name two
    // addresses: 127.0.0.1 first, where nothing listens on the port, then 127.0.0.2, where the
    // server is.
    time_server server("42000001\\n", "127.0.0.2");
    ASSERT_FALSE(server.port.empty());
    tamrok_test::scoped_temp_dir dir;
    std::string hosts = dir.file("hosts");
    std::ofstream(hosts) << "127.0.0.1 tamrok-time-server\n127.0.0.2 tamrok-time-server\n";
    constexpr int skipped = 77;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            _exit(skipped);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* list = nullptr;
        if (getaddrinfo("tamrok-time-server", server.port.c_str(), &hints, &list) != 0 ||
            list->ai_next == nullptr ||
            reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr != inet_addr("127.0.0.1"))
            _exit(skipped);
        freeaddrinfo(list);
        long long s = 0, us = 0;
        int result = pit_gettimeofday(&s, &us, "tamrok-time-server", server.port.c_str());
        _exit(result == 0 && s == 42 && us == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == skipped)
        GTEST_SKIP() << "no private mount namespace or the name does not resolve in order";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
