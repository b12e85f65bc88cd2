#!/usr/bin/python3
"""A faulty client of the network speed check, started by the master's remote shell in place of
tamrok: `speed_client_fault.py MODE -+s -t 1 -r KB -s KB -+c MASTER -+t`. It plays the client's
part up to its fault:

  short     sends a result record of 100 bytes instead of 1024, then ends
  garbage   sends a whole record whose rate is not a number ("1024 nan")
  early     sends its first result, then only half of its data and ends
  stranger  has a forged record ("999 1.0") sent from host $SPEED_STRANGER (through
            $HOSTS_NSRSH) before its own, then finishes the check as a sound client does

Ports are the defaults the master uses: it listens on 31000 for the master's data and sends to
the master's 31020 (data) and 31040 (results).
"""
import os
import socket
import subprocess
import sys
import time

RECORD = 1024


def record(text):
    data = text.encode()
    return data + b"\0" * (RECORD - len(data))


def connect(host, port):
    deadline = time.monotonic() + 20
    while True:
        try:
            return socket.create_connection((host, port), timeout=5)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def send_to(host, port, data):
    with connect(host, port) as s:
        s.sendall(data)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "send-forged":
        try:
            send_to(args[0], 31040, record("999 1.0"))
        except OSError:
            pass  # the master may reset the connection before all of it is sent
        return
    msize = int(args[args.index("-r") + 1]) * 1024
    total = int(args[args.index("-s") + 1]) * 1024 // msize * msize
    master = args[args.index("-+c") + 1]
    os.close(0)
    os.open(os.devnull, os.O_RDWR)

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", 31000))
    listener.listen(1)
    listener.settimeout(20)
    conn, _ = listener.accept()
    listener.close()
    got = 0
    while got < total:
        chunk = conn.recv(min(1 << 20, total - got))
        if not chunk:
            break
        got += len(chunk)
    conn.close()
    kbytes = got // 1024
    time.sleep(0.5)

    if mode == "short":
        send_to(master, 31040, record(f"{kbytes} 5.000000")[:100])
        return
    if mode == "garbage":
        send_to(master, 31040, record(f"{kbytes} nan"))
        return
    if mode == "stranger":
        subprocess.run([os.environ["HOSTS_NSRSH"], os.environ["SPEED_STRANGER"], "-n",
                        f"/usr/bin/python3 {os.path.abspath(__file__)} send-forged {master}"],
                       check=True, timeout=20)
        time.sleep(0.5)
    send_to(master, 31040, record(f"{kbytes} 1000.000000"))
    time.sleep(0.5)
    with connect(master, 31020) as s:
        s.sendall(b"\0" * (total // 2 if mode == "early" else total))
    if mode == "early":
        return
    time.sleep(0.5)
    send_to(master, 31040, record(f"{kbytes} 1000.000000"))


if __name__ == "__main__":
    main()
