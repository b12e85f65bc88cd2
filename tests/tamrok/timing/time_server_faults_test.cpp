// Time servers that would hang a run: one that never answers, answers late, answers in pieces
// and stops, or answers with a number that does not move or is no reading. Each is a real TCP
// server on loopback started by the test; every run must end within a bound, say once on
// standard error that it gave the server up, and go on with the local clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "run/exit_status.h"
#include "run/settings.h"
#include "support/test_support.h"
#include "timing/timing.h"

namespace {

using tamrok_test::run_result;
using tamrok_test::scoped_temp_dir;

// argv[1]: file to write the port to once listening; argv[2]: how to answer. Every connection
// is served by a thread of its own, so a server that holds one back holds up no other.
const char* server_program = R"(
import socket, sys, threading, time
mode = sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0))
s.listen(64)
import os
with open(sys.argv[1] + '.tmp', 'w') as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
held = []
def serve(c):
    got = b''
    while len(got) < 14:
        part = c.recv(14 - len(got))
        if not part:
            c.close()
            return
        got += part
    now = b'%d\n' % int(time.time() * 1000000)
    if mode == 'moving':
        c.sendall(now)
    elif mode == 'constant':
        c.sendall(b'1700000000123456\n')
    elif mode == 'silent':
        held.append(c)
        return
    elif mode == 'slow':
        time.sleep(3)
        c.sendall(now)
    elif mode == 'split':
        c.sendall(now[:6])
        held.append(c)
        return
    elif mode == 'split-complete':
        c.sendall(b'1700000')
        time.sleep(0.05)
        c.sendall(b'000123456\n')
    elif mode == 'huge':
        c.sendall(b'99999999999999999999\n')
    elif mode == 'negative':
        c.sendall(b'-1700000000123456\n')
    elif mode == 'junk':
        c.sendall(now[:-1] + b'xyz\n')
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

// Runs server_program in a Python child for as long as the object lives. Callers read port to
// reach it; an empty port means the server never came up, so each test asserts on it first.
struct fake_time_server {
    pid_t pid = -1;
    std::string port;
    // Holds the port file. As a member it exists before the constructor body forks and is removed
    // only after the destructor body has killed the child.
    scoped_temp_dir dir;

    // Blocks until the server is listening or about 5 s have passed (500 tries, 10 ms apart). The
    // server binds to port 0, so the kernel picks a free port and the file is the only way to
    // learn it.
    explicit fake_time_server(const char* mode)
    {
        std::string port_file = dir.file("port");
        pid = fork();
        if (pid == 0) {
            execl("/usr/bin/python3", "python3", "-c", server_program, port_file.c_str(), mode,
                  static_cast<char*>(nullptr));
            // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied
            // from the test process, which would otherwise run or be flushed twice.
            _exit(127);
        }
        for (int i = 0; i < 500 && port.empty(); i++) {
            // Opened afresh on each try because the file is missing at first. The server writes a
            // .tmp file and renames it, so a successful read gets the whole port number, not its
            // first digits.
            std::ifstream in(port_file);
            if (!(in >> port))
                usleep(10000);
        }
    }
    ~fake_time_server()
    {
        // A failed fork leaves -1 here, and kill(-1, SIGKILL) would hit every process this user
        // may signal. The server loops on accept for ever, so it has to be killed, and waitpid
        // then reaps it.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Builds the complete line expected on standard error, newline included, so it can be compared for
// equality.
std::string given_up_line(const std::string& port, const char* why)
{
    return "tamrok: time server 127.0.0.1 port " + port + ": " + why +
           "; the local clock is used instead\n";
}

TEST(TimeServerFaults, EveryFaultyServerIsGivenUpOnceAndTheRunGoesOn)
{
    struct case_t {
        const char* name;
        const char* mode;
        const char* why;  // null: the server is kept
    } cases[] = {
        {"reply that moves (kept)", "moving", nullptr},
        {"the same reply every time", "constant", "its readings do not move"},
        {"accepts and never answers", "silent", "no answer within 1 s"},
        {"answers after 3 s", "slow", "no answer within 1 s"},
        {"reply stops after its first segment", "split", "no answer within 1 s"},
        {"saturated number", "huge", "its reply is not a time in microseconds"},
        {"negative number", "negative", "its reply is not a time in microseconds"},
        {"digits followed by junk", "junk", "its reply is not a time in microseconds"},
    };
    for (const auto& c : cases) {
        fake_time_server server(c.mode);
        ASSERT_FALSE(server.port.empty()) << c.name << ": time server did not start";
        // Separate from the server's own directory, so the port file does not show up in the
        // listing checked at the end of the case.
        scoped_temp_dir dir;
        // sh -c takes the argument after the command as $0, so the binary's path needs no quoting
        // here. exec replaces the shell, which makes the exit status and any kill on time-out
        // apply to tamrok itself. Standard error goes to a file to be checked apart from the
        // normal output.
        std::string command = std::string("exec \"$0\" -+H 127.0.0.1 -+P ") + server.port +
                              " -i 0 -s 64 -r 4 -f \"" + dir.file("file") + "\" 2>\"" +
                              dir.file("err") + "\"";
        auto started = std::chrono::steady_clock::now();
        run_result outcome =
            tamrok_test::run_program(dir.path(), "/bin/sh", {"-c", command, tamrok_test::tamrok_bin()}, 60);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_FALSE(outcome.timed_out) << c.name;
        // A run that waited out the 1 s limit again for twenty or more readings would break this
        // bound; one that gives up once stays far below it.
        EXPECT_LT(seconds, 20.0) << c.name << ": a hang guard, not a speed";
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, EXIT_OK) << c.name;
        EXPECT_NE(outcome.out.find("\ntamrok test complete.\n"), std::string::npos) << c.name;
        std::string err = tamrok_test::without_notes(tamrok_test::read_file(dir.file("err")));
        // Equality rather than a search: a second give-up line would fail the case, and so would
        // any such line for the server that is kept.
        EXPECT_EQ(err, c.why ? given_up_line(server.port, c.why) : "") << c.name;
        // The run was started without -w, so its data file must be gone and only the redirected
        // standard error remains.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"err"})) << c.name;
    }
}

TEST(TimeServerFaults, ReplyDeliveredInTwoPiecesIsOneReading)
{
    // The pieces "1700000" and, 50 ms later, "000123456\n" join to 1700000000123456 microseconds.
    // Taking the first piece alone would give 1 s and 700000 us instead.
    fake_time_server server("split-complete");
    ASSERT_FALSE(server.port.empty());
    long long s = 0, us = 0;
    ASSERT_EQ(pit_gettimeofday(&s, &us, "127.0.0.1", server.port.c_str()), 0);
    EXPECT_EQ(s, 1700000000);
    EXPECT_EQ(us, 123456);
}

TEST(TimeServerFaults, SilentServerCostsOneBoundedWait)
{
    // This mode reads the request and keeps the connection open, so no close can end the wait;
    // only the time limit can.
    fake_time_server server("silent");
    ASSERT_FALSE(server.port.empty());
    long long s = 0, us = 0;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pit_gettimeofday(&s, &us, "127.0.0.1", server.port.c_str()), -1);
    // Checked straight after the call, before the clock reading below or another library call can
    // change errno.
    EXPECT_EQ(errno, ETIMEDOUT);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 10.0) << "a hang guard, not a speed";
}

TEST(TimeServerFaults, OnlyAWholeNumberInRangeIsAReading)
{
    struct case_t {
        const char* name;
        const char* reply;
        bool reading;
        long long value;
    } cases[] = {
        {"digits and newline", "1700000000123456\n", true, 1700000000123456},
        {"digits at the close", "42", true, 42},
        {"carriage return and blanks", " 42 \r\n", true, 42},
        {"largest 64-bit value", "9223372036854775807\n", true, 9223372036854775807LL},
        {"one past it", "9223372036854775808\n", false, 0},
        {"negative", "-5\n", false, 0},
        {"plus sign", "+5\n", false, 0},
        {"junk after the digits", "42abc\n", false, 0},
        {"a second number", "42 43\n", false, 0},
        {"empty", "", false, 0},
        {"no digits", "hello\n", false, 0},
    };
    for (const auto& c : cases) {
        // No accepted row expects -1, so a parser that returns true without storing a value is
        // caught.
        long long value = -1;
        EXPECT_EQ(parse_time_reply(c.reply, &value), c.reading) << c.name;
        // For a refused reply only the return value is checked; the 0 in those rows is a filler.
        if (c.reading) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
}

// A clock that never moves would have kept the measurement going for ever.
double frozen_clock()
{
    return 1700000000123456.0;
}
int backward_calls = 0;
// Gives 1e12, 1e12 - 1, 1e12 - 2 and so on, all exact in a double, so every step is -1. The
// counter also tells the test how many readings were taken.
double backward_clock()
{
    return 1e12 - backward_calls++;
}

TEST(TimeServerFaults, ResolutionOfAClockThatNeverMovesForwardEndsWithZero)
{
    EXPECT_EQ(measure_resolution(frozen_clock), 0.0);
    backward_calls = 0;
    EXPECT_EQ(measure_resolution(backward_clock), 0.0) << "a step back is no resolution";
    // Allows two readings per try plus the two warm-up readings that are discarded, so the
    // measurement must stop after a fixed number of tries.
    EXPECT_LE(backward_calls, 2 * RESOLUTION_TRIES + 2);
}

// The fraction is dropped and the low 32 bits are kept as a signed number: 2^32 + 5 gives 5, and
// 2^31 gives the smallest int, written as -2147483647 - 1 because 2147483648 does not fit an int.
// Infinity has no such bits and must give 0.
TEST(TimeServerFaults, BaseTimePast2038WrapsToThirtyTwoBits)
{
    struct case_t {
        const char* name;
        double seconds;
        int base;
    } cases[] = {
        {"2023", 1700000000.75, 1700000000},
        {"2^31 - 1", 2147483647.0, 2147483647},
        {"2^31 (2038)", 2147483648.0, -2147483647 - 1},
        {"2^32 + 5", 4294967301.0, 5},
        {"largest server reading", 9223372036854.775807, static_cast<int>(static_cast<uint32_t>(9223372036854LL))},
        {"not finite", 1.0 / 0.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base_time_of(c.seconds), c.base) << c.name;
}

}  // namespace
