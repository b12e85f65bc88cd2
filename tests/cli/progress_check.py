"""Progress checks (see progress.sh)."""
import os
import pty
import subprocess
import sys
import tempfile

TAMROK, KETREL = os.environ["TAMROK_BIN"], os.environ["KETREL_BIN"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def on_terminal(args, cwd):
    """Runs args with standard error on a pseudo-terminal; returns (stdout, terminal bytes)."""
    master, slave = pty.openpty()
    with open(os.path.join(cwd, "stdout"), "wb") as out:
        p = subprocess.Popen(args, cwd=cwd, stdout=out, stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal closes with the last writer
            break
        if not chunk:
            break
        seen += chunk
    status = p.wait(timeout=120)
    os.close(master)
    return status, open(os.path.join(cwd, "stdout"), "rb").read(), seen


with tempfile.TemporaryDirectory(prefix="fsbench-progress-") as tmp:
    sweep = [TAMROK, "-a", "-n", "64", "-g", "128", "-i", "0", "-f", os.path.join(tmp, "p.tmp")]
    status, out, term = on_terminal(sweep, tmp)
    check(status == 0, f"tamrok sweep on a terminal: status {status}")
    check(b"tamrok: sweep: file 64 KB, record 4 KB (1 of 11), elapsed" in term, "tamrok progress shown")
    check(b"(11 of 11)" in term and term.endswith(b"\r\x1b[K"), "tamrok progress counted and cleared")
    check(b"sweep:" not in out and b"\x1b" not in out, "tamrok progress on standard output")

    status, out, term = on_terminal([KETREL, "-f", "1", "-d", tmp], tmp)
    check(status == 0, f"ketrel on a terminal: status {status}")
    check(b"ketrel: force factor 1, file delete (10 of 10)" in term and term.endswith(b"\r\x1b[K"),
          "ketrel progress shown and cleared")
    check(b"force factor" not in out, "ketrel progress on standard output")

    # A terminal shared with standard output shows the rows themselves: no progress line there.
    for args, name in ((sweep, "tamrok"), ([KETREL, "-f", "1", "-d", tmp], "ketrel")):
        master, slave = pty.openpty()
        p = subprocess.Popen(args, cwd=tmp, stdout=slave, stderr=slave, stdin=subprocess.DEVNULL)
        os.close(slave)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        p.wait(timeout=120)
        os.close(master)
        check(b"elapsed" not in seen and b"\x1b[K" not in seen, f"{name} progress on a shared terminal")

    for args, name in ((sweep, "tamrok"), ([KETREL, "-f", "1", "-d", tmp], "ketrel")):
        p = subprocess.run(args, cwd=tmp, capture_output=True)
        check(b"elapsed" not in p.stderr, f"{name} progress with standard error in a file")
        p = subprocess.run(args[:1] + ["--progress"] + args[1:], cwd=tmp, capture_output=True)
        lines = [l for l in p.stderr.decode().splitlines() if "elapsed" in l]
        check(len(lines) in (10, 11) and b"\x1b" not in p.stderr, f"{name} --progress into a file: {lines[:2]}")
print("progress checks:", "all passed" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
