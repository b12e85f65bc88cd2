"""Completion in a real interactive bash on a pseudo-terminal (see completion.sh): a word is
typed, TAB pressed, and the command line bash then shows is read off a terminal emulator."""
import os
import pty
import subprocess
import sys
import tempfile
import time

import pyte

SOURCE = os.environ["SOURCE_DIR"]
failures = []


class Shell:
    def __init__(self, cwd):
        self.master, slave = pty.openpty()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm", "HOME": cwd,
               "PS1": "$ ", "INPUTRC": "/dev/null"}
        self.bash = subprocess.Popen(["bash", "--norc", "--noprofile", "-i"], cwd=cwd, env=env,
                                     stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.screen = pyte.Screen(200, 24)
        self.stream = pyte.ByteStream(self.screen)
        for script in ("tamrok", "ketrel"):
            self.send(f"source {SOURCE}/completion/{script}\n")
        self.send("clear\n")

    def read_until_quiet(self, quiet=0.3, limit=5.0):
        end = time.monotonic() + limit
        last = time.monotonic()
        while time.monotonic() < end and time.monotonic() - last < quiet:
            os.set_blocking(self.master, False)
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            except OSError:
                break
            if not chunk:
                break
            self.stream.feed(chunk)
            last = time.monotonic()

    def send(self, text):
        os.write(self.master, text.encode())
        self.read_until_quiet()

    def complete(self, typed):
        """The command line after typing typed and pressing TAB once."""
        self.send(typed + "\t")
        # Up to the cursor, so the blank bash adds after a whole word is seen.
        line = self.screen.display[self.screen.cursor.y][: self.screen.cursor.x]
        self.send("\x15")  # Ctrl-U: the line is empty again
        self.send("\x0c")  # Ctrl-L: and so is the screen
        return line[2:] if line.startswith("$ ") else line

    def close(self):
        self.bash.kill()
        self.bash.wait()
        os.close(self.master)


with tempfile.TemporaryDirectory(prefix="fsbench-completion-") as tmp:
    for name in ("my data file", "w0 one", "w1 two"):
        open(os.path.join(tmp, name), "w").close()
    os.mkdir(os.path.join(tmp, "a dir with blanks"))
    shell = Shell(tmp)
    cases = [
        # name, typed, the line after TAB
        ("a file name with blanks is one word", "tamrok -f my", "tamrok -f my\\ data\\ file "),
        ("a directory gets its slash", "tamrok -f a", "tamrok -f a\\ dir\\ with\\ blanks/"),
        ("-U offers directories", "tamrok -U a", "tamrok -U a\\ dir\\ with\\ blanks/"),
        ("the first worker's name", "tamrok -t 2 -F w0", "tamrok -t 2 -F w0\\ one "),
        ("the second worker's name", "tamrok -t 2 -F w0\\ one w1", "tamrok -t 2 -F w0\\ one w1\\ two "),
        ("the third of three, after -u", "tamrok -u 3 -F x y my", "tamrok -u 3 -F x y my\\ data\\ file "),
        ("no name past the workers", "tamrok -t 2 -F x y my", "tamrok -t 2 -F x y my"),
        ("options again past the workers", "tamrok -t 2 -F x y --prog", "tamrok -t 2 -F x y --progress "),
        ("--results takes a name", "tamrok --results my", "tamrok --results my\\ data\\ file "),
        ("ketrel -d offers directories", "ketrel -d a", "ketrel -d a\\ dir\\ with\\ blanks/"),
        ("ketrel --results takes a name", "ketrel --results my", "ketrel --results my\\ data\\ file "),
    ]
    for name, typed, want in cases:
        got = shell.complete(typed)
        if got != want:
            failures.append(name)
            print(f"FAIL {name}: typed {typed!r} and TAB, got {got!r}, want {want!r}")
    shell.close()
print("completion in a real bash:", "all passed" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
