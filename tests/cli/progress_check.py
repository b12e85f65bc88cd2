"""Progress checks (see progress.sh). A real pseudo-terminal; what it shows is rendered by a
terminal emulator (pyte) after every chunk the programs write, with the time it arrived."""
import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import tempfile
import termios
import time

import pyte

TAMROK, KETREL = os.environ["TAMROK_BIN"], os.environ["KETREL_BIN"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def on_terminal(args, cwd, shared, columns=200):
    """Runs args with standard error (and, when shared, standard output) on a pseudo-terminal of
    the given width. Returns (status, stdout bytes or None, terminal bytes, [(time, screen lines)]
    after each chunk)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 100, columns, 0, 0))
    out_path = os.path.join(cwd, "stdout")
    with open(out_path, "wb") as out:
        p = subprocess.Popen(args, cwd=cwd, stdout=slave if shared else out, stderr=slave,
                             stdin=subprocess.DEVNULL)
    os.close(slave)
    screen = pyte.Screen(columns, 100)
    stream = pyte.ByteStream(screen)
    seen, frames = b"", []
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closes with the last writer
            break
        if not chunk:
            break
        seen += chunk
        stream.feed(chunk)
        frames.append((time.monotonic(), list(screen.display)))
    status = p.wait(timeout=120)
    os.close(master)
    return status, None if shared else open(out_path, "rb").read(), seen, frames


def visible_share(frames, marker, start_marker):
    """The share of the time from the first frame that shows start_marker to the last frame
    during which some line of the screen shows marker."""
    start = next((i for i, (_, lines) in enumerate(frames) if any(start_marker in l for l in lines)), None)
    if start is None or start + 1 >= len(frames):
        return 0.0
    shown = 0.0
    for (t, lines), (t_next, _) in zip(frames[start:], frames[start + 1:]):
        if any(marker in l for l in lines):
            shown += t_next - t
    whole = frames[-1][0] - frames[start][0]
    return shown / whole if whole > 0 else 0.0


ROW = re.compile(r"^ +\d+ +\d+( +\d+)* *$")

with tempfile.TemporaryDirectory(prefix="fsbench-progress-") as tmp:
    # 5 ms of compute before each record: every cell runs for a while (11 cells, about 3 s).
    sweep = [TAMROK, "-a", "-n", "64", "-g", "128", "-i", "0", "-J", "5", "-f", os.path.join(tmp, "p.tmp")]

    # Standard output in a file: the line is rewritten in place. It used to be drawn and erased
    # within a tenth of a millisecond per cell, so the terminal showed nothing.
    status, out, term, frames = on_terminal(sweep, tmp, shared=False)
    check(status == 0, f"tamrok sweep on a terminal: status {status}")
    check(b"tamrok: sweep: file 64 KB, record 4 KB (1 of 11), elapsed" in term, "tamrok progress shown")
    check(b"(11 of 11)" in term, "tamrok progress counted")
    share = visible_share(frames, "tamrok: sweep:", "tamrok: sweep:")
    check(share > 0.8, f"tamrok progress visible for most of the sweep: {share:.2f} of the time")
    check(not any("sweep:" in l for l in frames[-1][1]), "tamrok progress cleared at the end")
    check(b"sweep:" not in out and b"\x1b" not in out, "tamrok progress on standard output")

    # Standard output on the same terminal, 80 columns wide, so the rows (wider) wrap: the line
    # stands below the row being printed; no row ever holds a piece of it.
    status, _, term, frames = on_terminal(sweep, tmp, shared=True, columns=80)
    check(status == 0, f"tamrok sweep on a shared terminal: status {status}")
    share = visible_share(frames, "tamrok: sweep:", "tamrok: sweep:")
    check(share > 0.8, f"tamrok progress visible on a shared terminal: {share:.2f} of the time")
    final = [l.rstrip() for l in frames[-1][1] if l.strip()]
    rows = [l for l in final if ROW.match(l)]
    check(len(rows) == 11, f"tamrok rows on a shared terminal: {len(rows)} of 11")
    left = [l for l in final if re.search(r"sweep|elapsed|left|of 11\)", l)]
    check(not left, f"tamrok progress left in the rows: {left[:2]}")
    check("tamrok test complete." in final, "tamrok completion line on a shared terminal")
    for args, name, count in (([KETREL, "-f", "1", "-d", tmp], "ketrel", 10),):
        status, out, term, frames = on_terminal(args, tmp, shared=False)
        check(status == 0, f"{name} on a terminal: status {status}")
        check(b"ketrel: force factor 1, file delete (10 of 10)" in term and term.endswith(b"\r\x1b[K"),
              "ketrel progress shown and cleared")
        check(b"force factor" not in out, "ketrel progress on standard output")
        # ketrel's rows are whole lines: the line stands where the next row goes, taken away first.
        status, _, term, frames = on_terminal(args, tmp, shared=True)
        final = [l.rstrip() for l in frames[-1][1] if l.strip()]
        check(status == 0 and b"file delete (10 of 10)" in term, f"{name} progress on a shared terminal")
        check(len(final) == 3 and final[2].startswith("A    1") and not any("factor" in l for l in final),
              f"{name} rows on a shared terminal: {final}")

    for args, name, count in ((sweep, "tamrok", 11), ([KETREL, "-f", "1", "-d", tmp], "ketrel", 10)):
        p = subprocess.run(args, cwd=tmp, capture_output=True)
        check(b"elapsed" not in p.stderr, f"{name} progress with standard error in a file")
        p = subprocess.run(args[:1] + ["--progress"] + args[1:], cwd=tmp, capture_output=True)
        lines = [l for l in p.stderr.decode().splitlines() if "elapsed" in l]
        check(len(lines) == count and b"\x1b" not in p.stderr, f"{name} --progress into a file: {lines[:2]}")

    # Throughput mode counts the phases this run executes: it said "of 9" whatever ran.
    for args, total in ((["-t", "2", "-i", "0", "-i", "1"], 4),  # write, rewrite, read, re-read
                        (["-l", "1", "-u", "2", "-i", "0", "-+n"], 2)):  # the write, for 1 and 2 workers
        p = subprocess.run([TAMROK, "--progress", "-s", "64", "-r", "4"] + args, cwd=tmp, capture_output=True)
        lines = [l for l in p.stderr.decode().splitlines() if "elapsed" in l]
        want = [f"({k + 1} of {total})" for k in range(total)]
        check(p.returncode == 0 and len(lines) == total and all(w in l for w, l in zip(want, lines)),
              f"throughput {' '.join(args)}: {lines}")
    # Under --repeat every line names its repetition, the elapsed time is the whole run's, and
    # while the first runs the estimate covers the second (which takes a pause of 1 s at least):
    # it said "about 0s left" with seconds to go.
    for args, name in ((sweep, "tamrok"), ([KETREL, "-f", "1", "-d", tmp], "ketrel")):
        p = subprocess.run(args[:1] + ["--progress", "--repeat", "2", "--repeat-pause", "1"] + args[1:], cwd=tmp,
                           capture_output=True)
        lines = [l for l in p.stderr.decode().splitlines() if "elapsed" in l]
        first = [l for l in lines if f"{name}: repetition 1 of 2, " in l]
        second = [l for l in lines if f"{name}: repetition 2 of 2, " in l]
        check(p.returncode == 0 and len(first) + len(second) == len(lines) and len(first) == len(second) > 1,
              f"{name} --repeat progress names the repetitions: {lines[:2]}")
        # An estimate may wait for the cells that show how the time grows; once there, it holds
        # the second repetition.
        left = [int(m.group(1)) for m in (re.search(r"about (\d+)s left", l) for l in first) if m]
        check(first and "left" in first[-1] and all(s >= 1 for s in left),
              f"{name} --repeat estimate covers the rest: {first}")
        seconds = [int(re.search(r"elapsed (\d+)s", l).group(1)) for l in second]
        check(seconds and seconds[0] >= 1, f"{name} --repeat elapsed counts from the run's start: {second[:1]}")
print("progress checks:", "all passed" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
