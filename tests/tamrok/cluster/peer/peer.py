#!/usr/bin/python3
"""A conformance peer of tamrok's cluster protocol, built on the record tables of wire.py only.

  peer.py selfcheck                        the tables tile their records; encode/decode agree
  peer.py against-master SCENARIO ...      a real master drives peer clients (see SCENARIOS)
  peer.py against-client ...               this peer is the master of one real client
  peer.py client --expect FILE ARGS...     the peer client (the program a master's shell starts)
  peer.py forge ..., stranger-connect ..., stale-join ..., time-server PORT   helpers run on
                                           other hosts

Every check prints or logs one line naming the case, the field, what was expected and what
came; a command ends with status 0 only when no check failed.
"""

import argparse
import ctypes
import errno
import json
import os
import select
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wire  # noqa: E402

PEER = os.path.abspath(__file__)
PYTHON = "/usr/bin/python3"
CLIENT_OPTIONS = ["-+s", "-t", "1", "-r", "4", "-s", "4", "-+c"]
# Bound of every wait for the other side, seconds; PEER_WAIT changes it (a quick failure).
WAIT = float(os.environ.get("PEER_WAIT", "60"))


# ---------------------------------------------------------------- settings a master sends


def start_up_pattern():
    """The default pattern: the byte the C library's generator gives after seeding with 2322,
    in all four bytes, as the 32-bit signed value that "%d" prints."""
    libc = ctypes.CDLL("libc.so.6")
    libc.srand(2322)
    byte = libc.rand() & 0xFF
    value = byte * 0x01010101
    return value - 2**32 if value >= 2**31 else value


def default_settings():
    """Every setting row of Client_neutral_command at the value a master without options has."""
    settings = {name: 0 for name in wire.CLIENT_SETTINGS}
    settings.update({
        "pit_hostname": "", "pit_service": "", "write_traj_filename": "",
        "read_traj_filename": "", "verify": 1, "sverify": 1, "dedup_mseed": 1, "stride": 17,
        "fetchon": 1, "multiplier": 2, "pattern": start_up_pattern(), "compute_time": 0.0,
    })
    return settings


def clock_readings():
    """Whole seconds of the clocks a master's wall clock may be built on."""
    return {"monotonic": int(time.clock_gettime(time.CLOCK_MONOTONIC)),
            "time of day": int(time.time())}


def fake_figures(kind, slot, kilobytes):
    """The results a peer client reports: distinct per phase and slot, exact as 32-bit floats.
    The cleanup worker reports the zeroed record of a fresh client."""
    if kind == 12:
        return {"throughput": 0.0, "actual": 0.0, "cpu_time": 0.0, "wall_time": 0.0}
    return {"throughput": 1000.0 * kind + 250.25 * (slot + 1),
            "actual": float(kilobytes - 8 * slot),
            "cpu_time": 0.125 * (slot + 1), "wall_time": 0.5 + 0.25 * slot}


# Scenarios of a real master with peer clients. `args` is the master's command line after
# "-+m CLIENTS"; `settings` the settings it must send that differ from the defaults.
SCENARIOS = {
    # Two slots, three phases (write, read, cleanup), most flags set away from their default;
    # a stranger's forged R_STAT_DATA for slots 0 and 300 in the write and read phases, and
    # slot 1 sending records that fail the master's checks in the read and cleanup phases.
    "settings": {
        "args": ["-t", "2", "-i", "0", "-i", "1", "-+n", "-s", "96", "-r", "8", "-o", "-c",
                 "-e", "-j", "5", "-W", "-K", "-J", "20", "-d", "1000", "-+p", "30", "-+x", "3",
                 "-+w", "10", "-+y", "5", "-+C", "7", "-+S", "9", "-+l", "-+B", "-+K", "2",
                 "-+D", "-+T", "-Q", "-+u", "-C", "-V", "165", "-p", "-m", "-D", "-Z", "-+N"],
        "settings": {
            "num_child": 2, "noretest": 1, "oflag": 1, "include_close": 1, "include_flush": 1,
            "stride": 5, "stride_flag": 1, "file_lock": 1, "disrupt_flag": 1,
            "compute_time": wire.float32(0.02), "compute_flag": 1, "jflag": 1,
            "delay_start": 1000, "pct_read": 30, "multiplier": 3, "dedup": 10,
            "dedup_interior": 5, "dedup_compress": 7, "dedup_mseed": 9, "rlocking": 1,
            "seq_mix": 1, "Kplus_readers": 2, "Kplus_flag": 1, "odsync": 1, "L_flag": 1,
            "Q_flag": 1, "cpuutilflag": 1, "delay": "measured", "sverify": 0, "verify": 1,
            "pattern": -1515870811,  # 0xA5A5A5A5 printed by "%d"
            "purge": 1, "pflag": 1, "fetchon": 0, "mflag": 1, "mmapflag": 1, "mmapasflag": 1,
            "mmap_mix": 1, "notruncate": 1,
            # Both client-file entries name a file; the record's one-digit field carries 1.
            "mfflag": 1,
        },
        "numrecs64": 12, "reclen": 8192, "kinds": [1, 3, 12], "file_names": True,
        "forge_kinds": [1, 3], "bad_kinds": [3, 12], "proto": 23, "stop": True, "unit": "KB", "cflag": True,
        "clients": 2,
        # Slot 1 sends its read phase's result record twice: reported as a second record.
        "dup_kinds": [3],
    },
    # One slot whose peer speaks protocol 22: warned about and used. The other flags.
    "old-protocol": {
        "args": ["-t", "1", "-i", "0", "-+n", "-w", "-x", "-s", "48", "-r", "16", "-O", "-B",
                 "-+q", "1", "-+L", "-+d", "-+H", "MASTER", "-+P", "7777"],
        "settings": {
            "num_child": 1, "noretest": 1, "no_unlink": 1, "xflag": 1, "OPS_flag": 1,
            "mmapflag": 1, "mmapnsflag": 1, "rest_val": 1, "restf": 1, "share_file": 1,
            "rlocking": 1, "diag_v": 1, "sverify": 0, "pit_hostname": "MASTER",
            "pit_service": "7777",
        },
        "numrecs64": 3, "reclen": 16384, "kinds": [1], "file_names": False, "forge_kinds": [],
        "bad_kinds": [],
        "proto": 22, "stop": False, "unit": "ops", "cflag": False, "clients": 1,
    },
    # Six slots on two hosts started at once: the peers of the first host wait before they
    # join, so the joins come out of slot order; every peer still sees the sequence of a start
    # one after another, and the starts overlap.
    "parallel": {
        "args": ["-t", "6", "-i", "0", "-i", "1", "-+n", "-s", "32", "-r", "8"],
        "settings": {"num_child": 6, "noretest": 1},
        "numrecs64": 4, "reclen": 8192, "kinds": [1, 3, 12], "file_names": False,
        "forge_kinds": [], "bad_kinds": [], "proto": 23, "stop": True, "unit": "KB",
        "cflag": False, "clients": 2, "slots": 6, "join_delay": {"0": 1.0},
    },
    # Three slots, the one on the second host never joins: the run ends within the bound
    # naming that slot, and the two that are ready hear R_DEATH in place of the go.
    "never-joins": {
        "args": ["-t", "3", "-i", "0", "-+n", "-s", "32", "-r", "8"],
        "settings": {"num_child": 3, "noretest": 1},
        "numrecs64": 4, "reclen": 8192, "kinds": [1], "file_names": False,
        "forge_kinds": [], "bad_kinds": [], "proto": 23, "stop": False, "unit": "KB",
        "cflag": False, "clients": 2, "slots": 3, "silent": ["1"],
        "env": {"TAMROK_CLUSTER_WAIT": "3"}, "status": 213,
        "message": "tamrok: cluster client 1 on host {1} did not join within 3 seconds\n",
    },
}

CHILDREN_LINES = {
    1: "\tChildren see throughput for %2d initial writers \t= %10.2f %s/sec\n",
    3: "\tChildren see throughput for %2d readers \t\t= %10.2f %s/sec\n",
}


def expected_summary(kind, figures, unit, cpu, cflag):
    """The summary lines a master prints for one phase from the slots' reported figures."""
    slots = len(figures)
    throughputs = [wire.float32(f["throughput"]) for f in figures]
    actuals = [wire.float32(f["actual"]) for f in figures]
    cpus = [wire.float32(f["cpu_time"]) for f in figures]
    walls = [max(wire.float32(f["wall_time"]), c) for f, c in zip(figures, cpus)]
    total = sum(throughputs)
    text = CHILDREN_LINES[kind] % (slots, total, unit)
    text += "\tMin throughput per process \t\t\t= %10.2f %s/sec \n" % (min(throughputs), unit)
    text += "\tMax throughput per process \t\t\t= %10.2f %s/sec\n" % (max(throughputs), unit)
    text += "\tAvg throughput per process \t\t\t= %10.2f %s/sec\n" % (total / slots, unit)
    text += "\tMin xfer \t\t\t\t\t= %10.2f %s\n" % (min(actuals), unit)
    if cpu:
        wall, cpu_total = max(walls), sum(cpus)
        word = "Utilization" if kind == 1 and wall != 0 else "utilization"
        text += ("\tCPU %s: Wall time %8.3f    CPU time %8.3f    CPU utilization %6.2f %%\n\n"
                 % (word, wall, cpu_total, cpu_total * 100.0 / wall if wall else 0.0))
    if cflag:
        for slot in range(slots):
            if cpu:
                util = 100.0 * cpus[slot] / walls[slot] if walls[slot] > 0 and cpus[slot] > 0 else 0
                text += ("\tChild[%d] xfer count = %10.2f %s, Throughput = %10.2f %s/sec, "
                         "wall=%6.3f, cpu=%6.3f, %%=%6.2f\n"
                         % (slot, actuals[slot], unit, throughputs[slot], unit, walls[slot],
                            cpus[slot], util))
            else:
                text += ("\tChild[%d] xfer count = %10.2f %s, Throughput = %10.2f %s/sec\n"
                         % (slot, actuals[slot], unit, throughputs[slot], unit))
    return text


# ---------------------------------------------------------------- sockets


def bind_first_free(kind, base, host=""):
    """A socket bound to the first free port from base upward: the protocol's port rule."""
    for port in range(base, base + 1000):
        sock = socket.socket(socket.AF_INET, kind)
        try:
            sock.bind((host, port))
            return sock, port
        except OSError as error:
            sock.close()
            if error.errno != errno.EADDRINUSE:
                raise
    raise OSError("no free port from %d" % base)


def recv_exact(sock, size, deadline):
    """Reads until size bytes have come; fewer when the other side ends or the bound passes."""
    data = b""
    while len(data) < size:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([sock], [], [], left)
        if not ready:
            break
        try:
            chunk = sock.recv(size - len(data))
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data


def recv_line(sock, limit, deadline):
    """Reads until a "\n" has come (returned without it); None when the other side ends, the
    bound passes or limit bytes come without one."""
    data = b""
    while b"\n" not in data and len(data) <= limit:
        chunk = recv_exact(sock, 1, deadline)
        if not chunk:
            return None
        data += chunk
    return data[:-1] if data.endswith(b"\n") else None


def describe_socket(fd):
    """"udp 0.0.0.0:20000" or "tcp 10.0.0.1:20256 -> 10.0.0.11:21024" for a descriptor."""
    try:
        sock = socket.socket(fileno=os.dup(fd))
    except OSError as error:
        return "socket (%s)" % error
    with sock:
        kind = "udp" if sock.type == socket.SOCK_DGRAM else "tcp"
        try:
            text = "%s %s:%d" % ((kind,) + sock.getsockname()[:2])
        except (OSError, TypeError):
            return kind
        try:
            text += " -> %s:%d" % sock.getpeername()[:2]
        except OSError:
            pass
        return text


def wait_eof(sock, seconds):
    """True when the other side ends the connection within the bound (no data before)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            return False
        try:
            if not sock.recv(1):
                return True
        except OSError:
            return True
        return False
    return False


# ---------------------------------------------------------------- the peer client


class Checks:
    """Failure lines of one peer run, each prefixed with the case."""

    def __init__(self, case):
        self.case = case
        self.failures = []

    def fail(self, text):
        self.failures.append("%s: %s" % (self.case, text))

    def expect(self, what, expected, got):
        if expected != got:
            self.fail("%s: expected %r, got %r" % (what, expected, got))

    def decoded(self, what, problems):
        for problem in problems:
            self.fail("%s: %s" % (what, problem))


def check_client_record(checks, what, values, problems, command, filled_values):
    """A Client_neutral_command that must be `command` with exactly these filled values."""
    checks.decoded(what, problems)
    if not values:
        return
    checks.expect("%s: command" % what, command, values.get("command"))
    for name, expected in filled_values.items():
        checks.expect("%s: field %s" % (what, name), expected, values.get(name))
    for problem in wire.unfilled_problems(wire.CLIENT_FIELDS, values, wire.CLIENT_FILLS[command]):
        checks.fail("%s: %s" % (what, problem))


def check_who_am_i(checks, values, expect, slot, now):
    settings = dict(default_settings())
    settings.update(expect["settings"])
    entry = expect["slots"][slot]
    wanted = {"controlling_host_name": expect["master_host"], "client_name": entry["host"],
              "workdir": entry["workdir"], "file_name": entry["file_name"], "reserved_1": "",
              "reserved_2": "", "stop_value": 0, "state": 0, "client_number": slot,
              "command": wire.R_WHO_AM_I,
              "proto_version": wire.PROTO_VERSION, "numrecs64": expect["numrecs64"],
              "reclen": expect["reclen"]}
    for name in wire.CLIENT_SETTINGS:
        wanted[name] = settings[name]
    for offset, _width, _encoding, name in wire.CLIENT_FIELDS:
        got = values.get(name)
        if name == "worker_kind":
            if got not in expect["kinds"]:
                checks.fail("R_WHO_AM_I: field %s@%d: expected one of %r, got %r"
                            % (name, offset, expect["kinds"], got))
        elif name == "base_time":
            # Whole seconds of the master's wall clock at its start: a monotonic clock or the
            # time of day, read on this machine before the master started and now.
            clocks = [(expect["started"][clock], now[clock]) for clock in sorted(now)]
            if got is None or not any(start - 1 <= got <= end + 1 for start, end in clocks):
                checks.fail("R_WHO_AM_I: field base_time@%d: expected the master's start in "
                            "seconds (monotonic or time of day), one of %r, got %r"
                            % (offset, clocks, got))
        elif wanted[name] == "measured":
            if got is None or got < 0:
                checks.fail("R_WHO_AM_I: field %s@%d: expected a measured count >= 0, got %r"
                            % (name, offset, got))
        elif _encoding == "f" and got is not None:
            if wire.field_text("f", got) != wire.field_text("f", wanted[name]):
                checks.fail("R_WHO_AM_I: field %s@%d: expected %r, got %r"
                            % (name, offset, wire.field_text("f", wanted[name]),
                               wire.field_text("f", got)))
        elif got != wanted[name]:
            checks.fail("R_WHO_AM_I: field %s@%d: expected %r, got %r"
                        % (name, offset, wanted[name], got))


def run_client(args):
    """The peer client: started by a master's remote shell with the client options."""
    with open(args.expect) as f:
        expect = json.load(f)
    checks = Checks("peer client on %s (protocol %d)" % (socket.gethostname(), expect["proto"]))
    if args.options[:-1] != CLIENT_OPTIONS or len(args.options) != len(CLIENT_OPTIONS) + 1:
        checks.fail("command line: expected %r HOST[:PORT], got %r" % (CLIENT_OPTIONS, args.options))
    operand = args.options[-1] if args.options else ""
    inherited = []
    for fd in sorted(int(n) for n in os.listdir("/proc/self/fd")):
        try:
            target = os.readlink("/proc/self/fd/%d" % fd)
        except OSError:
            continue
        if fd > 2 and target.startswith("socket:"):
            inherited.append("fd %d: %s" % (fd, describe_socket(fd)))
    # Detach as a client does: the remote shell's process ends at once with status 0.
    if os.fork():
        os._exit(0)
    os.setsid()
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    log = {"host": socket.gethostname(), "pid": os.getpid(), "started": time.time(),
           "operand": operand, "inherited": inherited}
    try:
        client_life(checks, expect, operand, log)
    except Exception as error:  # a peer that breaks must say so, not vanish
        checks.fail("peer error: %r" % (error,))
    log["failures"] = checks.failures
    name = os.path.join(expect["run_dir"], "log", "%s-%d.json" % (log["host"], os.getpid()))
    with open(name + ".tmp", "w") as f:
        json.dump(log, f)
    os.rename(name + ".tmp", name)
    os._exit(0)


def client_life(checks, expect, operand, log):
    proto = expect["proto"]
    host, _, port_text = operand.partition(":")
    master_port = int(port_text) if port_text else wire.MASTER_LISTEN_BASE
    checks.expect("-+c operand host", expect["master_host"], host)
    if not wire.MASTER_LISTEN_BASE <= master_port < wire.MASTER_SEND_BASE:
        checks.fail("-+c operand port: expected %d..%d, got %d"
                    % (wire.MASTER_LISTEN_BASE, wire.MASTER_SEND_BASE - 1, master_port))
    if log["inherited"]:
        checks.fail("the master's sockets reach the client through the remote shell (they are "
                    "not close-on-exec): %s" % "; ".join(log["inherited"]))
    master_address = socket.gethostbyname(host)
    own_name = socket.gethostname()

    listen, child_port = bind_first_free(socket.SOCK_STREAM, wire.CHILD_LISTEN_BASE)
    listen_async, child_async_port = bind_first_free(socket.SOCK_STREAM, wire.CHILD_LISTEN_ASYNC_BASE)
    for sock in (listen, listen_async):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        sock.listen(10)
    udp, _ = bind_first_free(socket.SOCK_DGRAM, wire.CHILD_SEND_BASE)
    udp.connect((master_address, master_port))

    def send(values):
        values = dict(values, proto_version=proto)
        udp.send(wire.encode_master(values))

    if own_name in expect.get("silent_hosts", []):
        log["silent"] = True  # this peer never joins
        return
    time.sleep(expect.get("join_delay", {}).get(own_name, 0))
    send({"command": wire.R_JOIN, "master_host_name": host, "client_host_name": own_name,
          "child_port": child_port, "child_async_port": child_async_port})
    log["joined"] = time.time()

    channels = []
    for what, sock, low in (("command channel", listen, wire.MASTER_SEND_BASE),
                            ("async channel", listen_async, wire.MASTER_SEND_ASYNC_BASE)):
        deadline = time.monotonic() + WAIT
        while True:  # a connection from any other address is not the master's: refuse it
            ready, _, _ = select.select([sock], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                checks.fail("%s: the master did not connect within %d s" % (what, WAIT))
                return
            conn, peer = sock.accept()
            if peer[0] == master_address:
                break
            log.setdefault("strangers", []).append("%s:%d" % peer)
            conn.close()
        if not low <= peer[1] < low + 256:
            checks.fail("%s: the master's local port: expected %d..%d, got %d"
                        % (what, low, low + 255, peer[1]))
        sock.close()
        channels.append(conn)
    command, async_channel = channels

    record = recv_exact(command, wire.CLIENT_RECORD_BYTES, time.monotonic() + WAIT)
    log["identity"] = time.time()
    values, problems = wire.decode_client(record)
    checks.decoded("R_WHO_AM_I", problems)
    if values.get("command") != wire.R_WHO_AM_I:
        checks.fail("R_WHO_AM_I: command: expected %d, got %r" % (wire.R_WHO_AM_I, values.get("command")))
        return
    slot = values["client_number"]
    slots = [i for i, s in enumerate(expect["slots"]) if s["host"] == own_name]
    if slot not in slots:
        checks.fail("R_WHO_AM_I: field client_number: expected %r (this host's entries), got %r"
                    % (slots, slot))
        return
    checks.case += " slot %d" % slot
    check_who_am_i(checks, values, expect, slot, clock_readings())
    kind = values["worker_kind"]
    log.update(slot=slot, kind=kind, who_am_i=values)
    settings = values

    # Work in the working directory; a failure travels in the error field as a client's would.
    client_error = 0
    try:
        os.chdir(settings["workdir"])
    except OSError as error:
        client_error = error.errno
    file_name = settings["file_name"] if settings["mfflag"] else "tamrok.DUMMY.%d" % slot
    kilobytes = settings["numrecs64"] * settings["reclen"] // 1024

    async_records = []

    def async_listener():
        while True:
            data = recv_exact(async_channel, wire.CLIENT_RECORD_BYTES, time.monotonic() + 3 * WAIT)
            if len(data) < wire.CLIENT_RECORD_BYTES:
                async_records.append(("end", len(data)))
                return
            got, problems = wire.decode_client(data)
            async_records.append((got, problems))
            if got.get("command") in (wire.R_TERMINATE, wire.R_DEATH):
                return

    listener = threading.Thread(target=async_listener, daemon=True)
    listener.start()

    if kind == 12 and not settings["no_unlink"] and os.path.isfile(file_name):
        os.unlink(file_name)
    if kind == 3 and os.path.getsize(file_name) != kilobytes * 1024:
        checks.fail("read phase: %s holds %d bytes, expected %d"
                    % (file_name, os.path.getsize(file_name), kilobytes * 1024))

    send({"command": wire.R_FLAG_DATA, "client_number": slot, "error": client_error,
          "state": wire.CHILD_READY})
    record = recv_exact(command, wire.CLIENT_RECORD_BYTES, time.monotonic() + WAIT)
    go, problems = wire.decode_client(record)
    if expect.get("death"):
        # A master that cannot release every slot tells this one to end, on both channels.
        check_client_record(checks, "R_DEATH in place of the go", go, problems, wire.R_DEATH,
                            {"client_number": slot})
        listener.join(WAIT)
        commands = [r[0].get("command") if isinstance(r[0], dict) else "end of channel"
                    for r in async_records]
        checks.expect("async channel: the records' commands", [wire.R_DEATH], commands)
        command.shutdown(socket.SHUT_WR)
        async_channel.shutdown(socket.SHUT_WR)
        for what, sock in (("command channel", command), ("async channel", async_channel)):
            if not wait_eof(sock, WAIT):
                checks.fail("%s: the master did not close it after R_DEATH" % what)
            sock.close()
        log["death"] = time.time()
        return
    check_client_record(checks, "the go", go, problems, wire.R_FLAG_DATA,
                        {"client_number": slot, "state": wire.CHILD_GO})
    if go.get("command") != wire.R_FLAG_DATA:
        return

    marker = os.path.join(expect["run_dir"], "markers")
    if slot == 0:
        with open(os.path.join(marker, "go-%d" % kind), "w") as f:
            f.write("%s %d\n" % (master_address, master_port))
    if kind in expect["forge_kinds"]:
        forged = os.path.join(marker, "forged-%d" % kind)
        deadline = time.monotonic() + WAIT
        while not os.path.exists(forged) and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(forged):
            checks.fail("the stranger did not send its datagrams within %d s" % WAIT)

    if kind in expect["bad_kinds"] and slot == len(expect["slots"]) - 1:
        # From this client's own address: records a master must drop, having checked them.
        for values in ({"command": wire.R_STAT_DATA, "client_number": 300, "worker_kind": kind,
                        "throughput": 987654.0, "actual": 4.0, "stop_value": 1},
                       {"command": 42, "client_number": slot},
                       {"command": wire.R_FLAG_DATA, "client_number": slot, "state": 7}):
            send(values)
        nan = bytearray(wire.encode_master({"command": wire.R_STAT_DATA, "client_number": slot,
                                            "worker_kind": kind, "proto_version": proto,
                                            "actual": 4.0, "stop_value": 1}))
        nan[344:348] = b"nan\0"
        udp.send(bytes(nan))
        udp.send(bytes(100))

    if kind == 1:
        with open(file_name, "wb") as f:
            f.write(b"\xa5" * (kilobytes * 1024))
    elif kind == 3:
        with open(file_name, "rb") as f:
            f.read()

    stops = settings["xflag"] == 0 or kind == 12
    if stops:
        send({"command": wire.R_STOP_FLAG, "client_number": slot, "error": client_error})
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and not any(
                isinstance(r[0], dict) and r[0].get("command") == wire.R_STOP_FLAG
                for r in async_records):
            time.sleep(0.01)
    figures = fake_figures(kind, slot, kilobytes)
    stats = dict(figures, command=wire.R_STAT_DATA, client_number=slot, error=client_error,
                 worker_kind=kind, stop_value=1 if stops else 0, state=wire.CHILD_IDLE)
    doubled = os.path.join(marker, "doubled-%d" % kind)
    if kind in expect.get("dup_kinds", []) and slot == 0:
        # The other slot's second record must reach a listener that still waits for this one.
        deadline = time.monotonic() + WAIT
        while not os.path.exists(doubled) and time.monotonic() < deadline:
            time.sleep(0.02)
    send(stats)
    if kind in expect.get("dup_kinds", []) and slot == len(expect["slots"]) - 1:
        send(stats)  # the same result record again, from this client's own address and port
        time.sleep(0.2)
        open(doubled, "w").close()
    # The worker's end closes its side of the command channel, the listener's end (after
    # R_TERMINATE) that of the async channel; half-closed, so the master's close stays visible.
    command.shutdown(socket.SHUT_WR)
    listener.join(3 * WAIT)
    async_channel.shutdown(socket.SHUT_WR)
    # On the async channel: one stop (when a worker stopped) and then the phase's end.
    expected = ([wire.R_STOP_FLAG] if stops else []) + [wire.R_TERMINATE]
    commands = [r[0].get("command") if isinstance(r[0], dict) else "end of channel"
                for r in async_records]
    checks.expect("async channel: the records' commands", expected, commands)
    for got, problems in async_records:
        if not isinstance(got, dict):
            continue
        if got.get("command") == wire.R_STOP_FLAG:
            check_client_record(checks, "async R_STOP_FLAG", got, problems, wire.R_STOP_FLAG,
                                {"client_number": slot, "stop_value": 1})
        elif got.get("command") == wire.R_TERMINATE:
            check_client_record(checks, "async R_TERMINATE", got, problems, wire.R_TERMINATE,
                                {"client_number": slot})
    for what, sock in (("command channel", command), ("async channel", async_channel)):
        if not wait_eof(sock, WAIT):
            checks.fail("%s: the master did not close it after the phase" % what)
        sock.close()
    udp.close()
    log["ended"] = time.time()


# ---------------------------------------------------------------- against a real master


def on_host(args, host, *command):
    return [args.on_host, host] + list(command)


def run_against_master(args):
    scenario = SCENARIOS[args.scenario]
    case = "real master, scenario %s" % args.scenario
    failures = []
    run_dir = os.path.join(args.dir, args.scenario)
    for sub in ("log", "markers", "master"):
        os.makedirs(os.path.join(run_dir, sub))
    clients = args.clients[:scenario["clients"]]
    slots = []
    for slot in range(scenario.get("slots", len(clients))):
        host = clients[slot % len(clients)]
        workdir = os.path.join(run_dir, "work%d" % slot)
        os.makedirs(workdir)
        slots.append({"host": host, "workdir": workdir,
                      "file_name": "peer%d.dat" % slot if scenario["file_names"] else ""})
    wrapper = os.path.join(run_dir, "peer-client")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec %s %s client --expect %s/expect.json \"$@\"\n"
                % (PYTHON, PEER, run_dir))
    os.chmod(wrapper, 0o755)
    client_file = os.path.join(run_dir, "clients")
    with open(client_file, "w") as f:
        f.write("# host workdir program [file]\n")
        for s in slots:
            f.write("%s %s %s %s\n" % (s["host"], s["workdir"], wrapper, s["file_name"]))
    settings = {k: (args.master if v == "MASTER" else v) for k, v in scenario["settings"].items()}
    master_args = [args.master if a == "MASTER" else a for a in scenario["args"]]
    expect = {"master_host": args.master,
              "slots": slots, "settings": settings, "numrecs64": scenario["numrecs64"],
              "reclen": scenario["reclen"], "kinds": scenario["kinds"],
              "forge_kinds": scenario["forge_kinds"], "bad_kinds": scenario["bad_kinds"],
              "proto": scenario["proto"],
              "run_dir": run_dir, "started": clock_readings(),
              "join_delay": {clients[int(i)]: d for i, d in scenario.get("join_delay", {}).items()},
              "silent_hosts": [clients[int(i)] for i in scenario.get("silent", [])],
              "death": "status" in scenario, "dup_kinds": scenario.get("dup_kinds", [])}
    with open(os.path.join(run_dir, "expect.json"), "w") as f:
        json.dump(expect, f)

    forger = time_server = None
    if scenario["forge_kinds"]:
        forger = subprocess.Popen(on_host(args, args.stranger, PYTHON, PEER, "forge", run_dir,
                                          ",".join(map(str, scenario["forge_kinds"]))))
    if "pit_service" in settings:
        time_server = subprocess.Popen(on_host(args, args.master, PYTHON, PEER, "time-server",
                                               settings["pit_service"]))
        time.sleep(0.3)
    out_name, err_name = os.path.join(run_dir, "master.out"), os.path.join(run_dir, "master.err")
    command = on_host(args, args.master, "env", "RSH=" + args.nsrsh,
                      *["%s=%s" % kv for kv in scenario.get("env", {}).items()],
                      args.tamrok, "-+m", client_file) + master_args
    with open(out_name, "w") as out, open(err_name, "w") as err:
        master = subprocess.Popen(command, cwd=os.path.join(run_dir, "master"), stdout=out,
                                  stderr=err, stdin=subprocess.DEVNULL)
        try:
            status = master.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            master.kill()
            master.wait()
            status = "killed after %d s" % args.timeout
    if time_server:
        time_server.kill()
        time_server.wait()
    if forger:
        try:
            forger.wait(timeout=5)
        except subprocess.TimeoutExpired:
            forger.kill()
            forger.wait()
    with open(out_name, errors="replace") as f:
        stdout = f.read()
    with open(err_name, errors="replace") as f:
        stderr = f.read()
    wanted_status = scenario.get("status", 0)
    if status != wanted_status:
        failures.append("%s: master exit status: expected %d, got %s" % (case, wanted_status, status))
    # The master's line about the client is one of its own: on standard error alone.
    message = scenario["message"].format(*clients) if "message" in scenario else None
    if message is not None and message in stdout:
        failures.append("%s: the line %r on the master's standard output" % (case, message))

    # The peers' own checks, and the phases each slot was given.
    deadline = time.monotonic() + 10
    wanted_logs = len(slots) * len(scenario["kinds"])
    while time.monotonic() < deadline and len(os.listdir(os.path.join(run_dir, "log"))) < wanted_logs:
        time.sleep(0.1)
    logs = []
    for name in os.listdir(os.path.join(run_dir, "log")):
        if name.endswith(".json"):
            with open(os.path.join(run_dir, "log", name)) as f:
                logs.append(json.load(f))
    logs.sort(key=lambda entry: entry["started"])
    peer_failures = [line for entry in logs for line in entry["failures"]]
    for slot, s in enumerate(slots):
        kinds = [e.get("kind") for e in logs if e.get("slot") == slot]
        silent = s["host"] in expect["silent_hosts"]
        if kinds != ([] if silent else scenario["kinds"]):
            failures.append("%s: slot %d: worker-kind codes per phase: expected %r, got %r"
                            % (case, slot, [] if silent else scenario["kinds"], kinds))
        left = sorted(os.listdir(s["workdir"]))
        wanted = [] if 12 in scenario["kinds"] or wanted_status else [
            s["file_name"] or "tamrok.DUMMY.%d" % slot]
        if left != wanted:
            failures.append("%s: slot %d: files left in the working directory: expected %r, got %r"
                            % (case, slot, wanted, left))
    if len(logs) != wanted_logs:
        failures.append("%s: peer clients started: expected %d, got %d"
                        % (case, wanted_logs, len(logs)))
    if expect["death"]:
        told = sorted(e["slot"] for e in logs if "death" in e)
        joined = sorted(e["slot"] for e in logs if "slot" in e)
        if told != joined or not joined:
            failures.append("%s: slots told R_DEATH in place of the go: expected %r, got %r"
                            % (case, joined, told))
    if scenario.get("join_delay"):
        failures += parallel_failures(case, scenario, logs)

    # The master's summaries are the sums of the figures the peers reported.
    if wanted_status:
        err_lines = [line for line in stderr.splitlines() if not line.startswith("tamrok: note: ")]
        wanted_err = [] if message is None else [message.rstrip("\n"),
                                                 "tamrok: throughput test stopped"]
        if err_lines != wanted_err:
            failures.append("%s: standard error: expected %r, got %r" % (case, wanted_err, err_lines))
        return report(case, peer_failures + failures, stdout if failures else None, stderr)
    kilobytes = scenario["numrecs64"] * scenario["reclen"] // 1024
    cpu = settings.get("cpuutilflag", 0)
    for kind in scenario["kinds"]:
        if kind not in CHILDREN_LINES:
            continue
        figures = [fake_figures(kind, slot, kilobytes) for slot in range(len(slots))]
        text = expected_summary(kind, figures, scenario["unit"], cpu, scenario["cflag"])
        if text not in stdout:
            first = text.splitlines()[0]
            near = [line for line in stdout.splitlines() if line.startswith(first[:30])]
            failures.append("%s: phase %d summary: expected\n%s\n  got near it: %r"
                            % (case, kind, text, near))
    if "Parent sees" in stdout:
        failures.append("%s: a cluster master printed a parent line" % case)
    old = scenario["proto"] != wire.PROTO_VERSION
    joins = stdout.count("Client > %s < is not running the same version of Tamrok !!\n" % clients[0])
    records = stdout.count("Client # 0 is not running the same version of Tamrok !\n")
    # The listener sees R_STAT_DATA, and R_STOP_FLAG when the worker stops the others.
    listener_records = len(scenario["kinds"]) * (2 if scenario["stop"] else 1)
    if (joins, records) != ((len(scenario["kinds"]), listener_records) if old else (0, 0)):
        failures.append("%s: protocol warnings (R_JOIN, listener): expected %r, got %r"
                        % (case, (len(scenario["kinds"]), listener_records) if old else (0, 0),
                           (joins, records)))
    if "tamrok test complete." not in stdout:
        failures.append("%s: the master did not complete its run" % case)
    # Notes on honest numbers may come as the run's timing gives them; no other words.
    err_lines = [line for line in stderr.splitlines() if not line.startswith("tamrok: note: ")]
    doubled = ("tamrok: cluster client %d on host %s sent a second result record in this phase "
               "(a duplicate or a forgery); it is dropped" % (len(slots) - 1, slots[-1]["host"]))
    for kind in scenario.get("dup_kinds", []):
        if doubled not in err_lines:
            failures.append("%s: phase %d: no line %r on standard error" % (case, kind, doubled))
        else:
            err_lines.remove(doubled)
    dropping = len(set(scenario["forge_kinds"]) | set(scenario["bad_kinds"]))
    if len(err_lines) != dropping:
        failures.append("%s: standard error: expected one line per phase with records to drop "
                        "(%d), got %d: %r" % (case, dropping, len(err_lines), err_lines))
    if scenario["forge_kinds"]:
        forged = sorted(m for m in os.listdir(os.path.join(run_dir, "markers"))
                        if not m.startswith("doubled-"))
        want = sorted(["go-%d" % k for k in scenario["kinds"]] +
                      ["forged-%d" % k for k in scenario["forge_kinds"]])
        if forged != want:
            failures.append("%s: stranger's rounds: expected %r, got %r" % (case, want, forged))
    # The master's output goes with failures of the master's own run, not with the peers'.
    return report(case, peer_failures + failures, stdout if failures else None, stderr)


def parallel_failures(case, scenario, logs):
    """A start at once: in every phase a peer started before another one, started earlier,
    had its identity (one after another, each start waits for the one before to be ready), and
    the delayed joins came out of slot order."""
    failures = []
    for kind in scenario["kinds"]:
        phase = sorted((e for e in logs if e.get("kind") == kind), key=lambda e: e["started"])
        if len(phase) < 2:
            continue
        if not any(later["started"] < earlier["identity"]
                   for i, earlier in enumerate(phase) for later in phase[i + 1:]):
            failures.append("%s: phase %d: the clients were started one after another" % (case, kind))
        by_join = [e["slot"] for e in sorted(phase, key=lambda e: e["joined"])]
        if by_join == sorted(by_join):
            failures.append("%s: phase %d: the joins came in slot order %r, not out of it"
                            % (case, kind, by_join))
    return failures


def report(case, failures, stdout=None, stderr=None):
    for line in failures:
        print("FAIL " + line)
    if failures and stdout is not None:
        print("---- master stdout ----\n%s---- master stderr ----\n%s----" % (stdout, stderr))
    if not failures:
        print("ok   " + case)
    return 1 if failures else 0


def run_forge(args):
    """The stranger: in each listed phase, once slot 0 has its go, two well-formed R_STAT_DATA
    records (slot 0 and slot 300) to the master's listen port, then a marker."""
    markers = os.path.join(args.run_dir, "markers")
    for kind in [int(k) for k in args.kinds.split(",")]:
        go = os.path.join(markers, "go-%d" % kind)
        deadline = time.monotonic() + 2 * WAIT
        while not os.path.exists(go) and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(go):
            return 1
        time.sleep(0.05)
        with open(go) as f:
            address, port = f.read().split()
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for slot in (0, 300):
            sock.sendto(wire.encode_master({
                "command": wire.R_STAT_DATA, "client_number": slot, "worker_kind": kind,
                "proto_version": wire.PROTO_VERSION, "throughput": 987654.0, "actual": 4.0,
                "cpu_time": 9.0, "wall_time": 9.5, "stop_value": 1, "state": 0}),
                (address, int(port)))
        sock.close()
        time.sleep(0.3)
        open(os.path.join(markers, "forged-%d" % kind), "w").close()
    return 0


def run_stale_join(args):
    """A stale client: one well-sized R_JOIN to the master named like a client's -+c operand,
    with ports nothing listens on, then nothing more."""
    host, _, port = args.operand.partition(":")
    dead = []
    for _ in range(2):
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.bind(("", 0))
        dead.append(probe.getsockname()[1])
        probe.close()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.connect((socket.gethostbyname(host), int(port) if port else wire.MASTER_LISTEN_BASE))
    udp.send(wire.encode_master({"command": wire.R_JOIN, "master_host_name": host,
                                 "client_host_name": socket.gethostname(), "child_port": dead[0],
                                 "child_async_port": dead[1], "proto_version": int(args.proto)}))
    udp.close()
    return 0


def run_time_server(args):
    """A time server: answers "Are you there?" with its time in microseconds and a newline."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("", int(args.port)))
    server.listen(64)
    while True:
        conn, _ = server.accept()
        with conn:
            conn.settimeout(5)
            try:
                conn.recv(14)
                conn.sendall(b"%d\n" % int(time.time() * 1e6))
            except OSError:
                pass


# ---------------------------------------------------------------- against a real client


def run_stranger_connect(args):
    """Connects to a client's command channel from a host that is not the master's and sends
    an R_DEATH; prints what became of the connection."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(5)
    try:
        sock.connect((args.host, int(args.port)))
        sock.sendall(wire.encode_client({"command": wire.R_DEATH, "client_number": 0}))
    except OSError as error:
        print("refused (%s)" % error)
        return 0
    print("closed" if wait_eof(sock, 5) else "kept open")
    return 0


# Phases of the peer master against real clients, one new client each, in this order.
CLIENT_PHASES = [
    # A write phase in operations (OPS_flag): the client counts records, not kilobytes.
    {"name": "write", "kind": 1, "file": "peer.file", "settings": {"OPS_flag": 1},
     "stranger": True},
    # The cleanup worker removes the file and stops the others even with stone-walling off.
    {"name": "cleanup", "kind": 12, "file": "peer.file", "settings": {"xflag": 1}},
    # R_DEATH instead of the go: the client ends and its listener removes the file.
    {"name": "death", "kind": 1, "file": "death.file", "settings": {}, "death": True},
    # A master gone between the two connections (its command channel ends before it connects
    # the async one): the client ends within seconds, not at its own bound.
    {"name": "gone between connections", "kind": 1, "file": "gone.file", "settings": {},
     "vanish": True},
]
NUMRECS, RECLEN = 6, 8192


def run_against_client(args):
    """This peer as master of real clients: per phase a client started through the remote
    shell, the handshake, the phase, the end."""
    failures = []
    # Port 20000 taken, so the listen channel is 20001 and the client is told "HOST:20001".
    blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    blocker.bind(("", wire.MASTER_LISTEN_BASE))
    for phase in CLIENT_PHASES:
        checks = Checks("real client on %s, %s phase" % (args.client, phase["name"]))
        listen, listen_port = bind_first_free(socket.SOCK_DGRAM, wire.MASTER_LISTEN_BASE)
        listen.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 262144)
        checks.expect("the peer master's listen port", wire.MASTER_LISTEN_BASE + 1, listen_port)
        try:
            client_phase(args, checks, phase, listen, listen_port, blocker)
        except Exception as error:
            checks.fail("peer error: %r" % (error,))
        listen.close()
        failures += checks.failures
        if not checks.failures:
            print("ok   " + checks.case)
    return report("real client on %s" % args.client, failures) if failures else 0


def client_phase(args, checks, phase, listen, listen_port, blocker):
    client_address = socket.gethostbyname(args.client)
    own_name = socket.gethostname()
    command_text = "%s %s %s:%d " % (args.tamrok, " ".join(CLIENT_OPTIONS), own_name, listen_port)
    try:
        shell = subprocess.run([args.nsrsh, args.client, "-n", command_text], timeout=WAIT,
                               stdin=subprocess.DEVNULL)
        checks.expect("the remote shell's status (the client detaches at once)", 0, shell.returncode)
    except subprocess.TimeoutExpired:
        checks.fail("the remote shell did not return within %d s: the client did not detach" % WAIT)

    def receive(what):
        ready, _, _ = select.select([listen, blocker], [], [], WAIT)
        if not ready:
            checks.fail("%s: nothing came within %d s" % (what, WAIT))
            return None
        sock = ready[0]
        data, source = sock.recvfrom(65536)
        if sock is blocker:
            checks.fail("%s: sent to port %d, not to the -+c port %d"
                        % (what, wire.MASTER_LISTEN_BASE, listen_port))
        checks.expect("%s: source address" % what, client_address, source[0])
        if not wire.CHILD_SEND_BASE <= source[1] < wire.CHILD_SEND_BASE + 256:
            checks.fail("%s: source port: expected %d..%d, got %d" % (
                what, wire.CHILD_SEND_BASE, wire.CHILD_SEND_BASE + 255, source[1]))
        values, problems = wire.decode_master(data)
        checks.decoded(what, problems)
        return values

    def check_master_record(what, values, command, filled):
        if values is None:
            return False
        checks.expect("%s: command" % what, command, values.get("command"))
        for name, expected in filled.items():
            checks.expect("%s: field %s" % (what, name), expected, values.get(name))
        for problem in wire.unfilled_problems(wire.MASTER_FIELDS, values, wire.MASTER_FILLS[command]):
            checks.fail("%s: %s" % (what, problem))
        return values.get("command") == command

    join = receive("R_JOIN")
    if not check_master_record("R_JOIN", join, wire.R_JOIN, {
            "master_host_name": own_name, "client_host_name": args.client, "client_number": 0,
            "error": 0, "proto_version": wire.PROTO_VERSION}):
        return
    for name, base in (("child_port", wire.CHILD_LISTEN_BASE),
                       ("child_async_port", wire.CHILD_LISTEN_ASYNC_BASE)):
        if not base <= join[name] < base + 256:
            checks.fail("R_JOIN: field %s: expected %d..%d, got %d" % (name, base, base + 255, join[name]))

    if phase.get("stranger"):
        # A stranger's connection must not become the client's command channel.
        stranger = subprocess.run(on_host(args, args.stranger, PYTHON, PEER, "stranger-connect",
                                          args.client, str(join["child_port"])),
                                  capture_output=True, text=True, timeout=WAIT)
        print("     a stranger's connection to the client's command channel was %s"
              % stranger.stdout.strip())

    def connect(base, port):
        for _ in range(25):
            sock, _ = bind_first_free(socket.SOCK_STREAM, base)
            try:
                sock.connect((client_address, port))
                return sock
            except OSError:
                sock.close()
                time.sleep(0.2)
        return None

    command = connect(wire.MASTER_SEND_BASE, join["child_port"])
    if phase.get("vanish") and command:
        command.close()
        # No process of the client's host may outlive that by more than a few seconds.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            if not live_processes(args.client):
                return
            time.sleep(0.1)
        checks.fail("the client still runs 3 s after its master's command channel ended")
        return
    time.sleep(0.2)
    async_channel = connect(wire.MASTER_SEND_ASYNC_BASE, join["child_async_port"]) if command else None
    if not command or not async_channel:
        checks.fail("cannot connect to the client's %s channel%s"
                    % ("command" if not command else "async",
                       " (after a stranger's R_DEATH)" if phase.get("stranger") else ""))
        return

    kind = phase["kind"]
    who = default_settings()
    who.update({"command": wire.R_WHO_AM_I, "client_number": 0, "worker_kind": kind,
                "controlling_host_name": own_name, "client_name": args.client,
                "workdir": args.workdir, "file_name": phase["file"], "mfflag": 1,
                "cpuutilflag": 1, "include_flush": 1, "num_child": 1, "numrecs64": NUMRECS,
                "reclen": RECLEN, "proto_version": wire.PROTO_VERSION,
                "base_time": int(time.time())})
    who.update(phase["settings"])
    command.sendall(wire.encode_client(who))
    written = os.path.join(args.workdir, phase["file"])

    ready = receive("ready R_FLAG_DATA")
    check_master_record("ready R_FLAG_DATA", ready, wire.R_FLAG_DATA, {
        "client_number": 0, "error": 0, "state": wire.CHILD_READY,
        "proto_version": wire.PROTO_VERSION})
    check_facts(checks, recv_line(command, wire.FACTS_LINE_BYTES, time.monotonic() + WAIT),
                os.path.dirname(os.path.join(args.workdir, phase["file"])))
    if phase.get("death"):
        checks.expect("the client's file after its set-up", True, os.path.exists(written))
        for sock in (command, async_channel):
            sock.sendall(wire.encode_client({"command": wire.R_DEATH, "client_number": 0}))
        deadline = time.monotonic() + WAIT
        while os.path.exists(written) and time.monotonic() < deadline:
            time.sleep(0.05)
        checks.expect("the client's file after R_DEATH", False, os.path.exists(written))
        end_channels(checks, command, async_channel, "R_DEATH")
        return

    command.sendall(wire.encode_client({"command": wire.R_FLAG_DATA, "client_number": 0,
                                        "state": wire.CHILD_GO}))
    stats = None
    stops = 0
    while stats is None:
        got = receive("record after the go")
        if got is None:
            break
        if got.get("command") == wire.R_STOP_FLAG:
            stops += 1
            check_master_record("R_STOP_FLAG", got, wire.R_STOP_FLAG, {
                "client_number": 0, "error": 0, "proto_version": wire.PROTO_VERSION})
            async_channel.sendall(wire.encode_client({"command": wire.R_STOP_FLAG,
                                                      "client_number": 0, "stop_value": 1}))
        elif got.get("command") == wire.R_STAT_DATA:
            stats = got
        else:
            checks.fail("record after the go: command: expected R_STOP_FLAG or R_STAT_DATA, got %r"
                        % got.get("command"))
            break
    checks.expect("R_STOP_FLAG records before R_STAT_DATA", 1, stops)
    if stats is not None:
        if kind == 12:
            figures = {"throughput": 0.0, "actual": 0.0, "cpu_time": 0.0, "wall_time": 0.0}
        else:  # every record counted: operations with OPS_flag, else kilobytes
            figures = {"actual": float(NUMRECS if who["OPS_flag"] else NUMRECS * RECLEN // 1024)}
        check_master_record("R_STAT_DATA", stats, wire.R_STAT_DATA, dict(figures, **{
            "client_number": 0, "error": 0, "worker_kind": kind, "stop_value": 1,
            "state": wire.CHILD_IDLE, "proto_version": wire.PROTO_VERSION}))
        if kind != 12:
            for name in ("throughput", "wall_time"):
                if not (wire.is_finite(stats.get(name)) and stats[name] > 0):
                    checks.fail("R_STAT_DATA: field %s: expected finite and positive, got %r"
                                % (name, stats.get(name)))
            if not (wire.is_finite(stats.get("cpu_time")) and stats["cpu_time"] >= 0):
                checks.fail("R_STAT_DATA: field cpu_time: expected finite, >= 0, got %r"
                            % stats.get("cpu_time"))
            print("     R_STAT_DATA of the %s phase: throughput %s, actual %s, cpu %s, wall %s" % (
                phase["name"], stats["throughput"], stats["actual"], stats["cpu_time"],
                stats["wall_time"]))
    if kind == 12:
        checks.expect("the client's file after the cleanup", False, os.path.exists(written))
    else:
        size = os.path.getsize(written) if os.path.exists(written) else None
        checks.expect("the client's file %s: size" % written, NUMRECS * RECLEN, size)
        checks.expect("files in the working directory", [phase["file"]],
                      sorted(os.listdir(args.workdir)))
    async_channel.sendall(wire.encode_client({"command": wire.R_TERMINATE, "client_number": 0}))
    end_channels(checks, command, async_channel, "R_TERMINATE")


def check_facts(checks, line, directory):
    """The client's file-system facts line: those of the directory its test file is in."""
    if line is None:
        checks.fail("facts line on the command channel: none came within %d s" % WAIT)
        return
    facts, problems = wire.decode_facts(line)
    for problem in problems:
        checks.fail("facts line: %s" % problem)
    if facts is None:
        return
    status = os.stat(directory)
    checks.expect("facts line: path", os.path.realpath(directory), facts.get("path"))
    checks.expect("facts line: device_number",
                  "%d:%d" % (os.major(status.st_dev), os.minor(status.st_dev)), facts.get("device_number"))
    checks.expect("facts line: block_size", os.statvfs(directory).f_bsize, facts.get("block_size"))
    for key in ("fs_type", "mount_point"):
        if not facts.get(key):
            checks.fail("facts line: %s: expected a text, got %r" % (key, facts.get(key)))


def live_processes(host):
    """The processes of a namespace host that have not ended (zombies left out)."""
    pids = subprocess.run(["ip", "netns", "pids", host], capture_output=True, text=True).stdout
    live = []
    for pid in pids.split():
        try:
            with open("/proc/%s/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    live.append(pid)
        except OSError:
            pass
    return live


def end_channels(checks, command, async_channel, after):
    for what, sock in (("command channel", command), ("async channel", async_channel)):
        if not wait_eof(sock, 10):
            checks.fail("%s: the client did not close it after %s" % (what, after))
        sock.close()


def main():
    if sys.argv[1:3] == ["client", "--expect"] and len(sys.argv) > 3:
        # The client's options begin with "-+": no option parser may see them.
        return run_client(argparse.Namespace(expect=sys.argv[3], options=sys.argv[4:]))
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    sub.add_parser("selfcheck")
    p = sub.add_parser("against-master")
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    for name in ("--dir", "--tamrok", "--on-host", "--nsrsh", "--master", "--stranger"):
        p.add_argument(name, required=True)
    p.add_argument("--clients", nargs="+", required=True)
    p.add_argument("--timeout", type=int, default=150)
    p = sub.add_parser("against-client")
    for name in ("--tamrok", "--on-host", "--nsrsh", "--client", "--stranger", "--workdir"):
        p.add_argument(name, required=True)
    p = sub.add_parser("forge")
    p.add_argument("run_dir")
    p.add_argument("kinds")
    p = sub.add_parser("stranger-connect")
    p.add_argument("host")
    p.add_argument("port")
    p = sub.add_parser("stale-join")
    p.add_argument("operand")
    p.add_argument("proto")
    p = sub.add_parser("time-server")
    p.add_argument("port")
    args = parser.parse_args()
    if args.what == "selfcheck":
        failures = wire.self_check()
        if set(default_settings()) != set(wire.CLIENT_SETTINGS):
            failures.append("the default settings do not name every setting row")
        for name, scenario in SCENARIOS.items():
            unknown = set(scenario["settings"]) - set(wire.CLIENT_SETTINGS)
            if unknown:
                failures.append("scenario %s sets unknown settings %r" % (name, unknown))
        return report("record tables: every field tiles its record; encode and decode agree",
                      ["record tables: " + f for f in failures])
    return {"against-master": run_against_master,
            "against-client": run_against_client, "forge": run_forge,
            "stranger-connect": run_stranger_connect, "time-server": run_time_server,
            "stale-join": run_stale_join}[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
