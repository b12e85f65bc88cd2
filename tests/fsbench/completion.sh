#!/usr/bin/env bash
# The completions of fsbench-plot and fsbench-compare in a real interactive bash on a pseudo
# terminal: Tab pressed after a partial word, the line read back through a key bound to print
# it. A name with blanks completes as one word, a directory gets its slash, and only results
# files and directories are offered where a results file goes.
set -u
src=${SOURCE_DIR:?}
py=/usr/bin/python3
[ -x "$py" ] || { echo "SKIP: $py is needed to drive bash on a pseudo terminal"; exit 77; }
work=$(mktemp -d /tmp/fsbench-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/my runs" "$work/out dir"
touch "$work/my runs/run one.json" "$work/base run.json" "$work/notes.txt"
exec "$py" - "$src" "$work" <<'EOF'
import os, pty, select, sys, time

src, work = sys.argv[1:]
cases = [  # (what is typed before Tab, the line after it)
    ("fsbench-plot my", "fsbench-plot my\\ runs/"),
    ("fsbench-plot my\\ runs/r", "fsbench-plot my\\ runs/run\\ one.json "),
    ("fsbench-plot ba", "fsbench-plot base\\ run.json "),
    ("fsbench-plot no", "fsbench-plot no"),  # not a results file
    ("fsbench-plot base\\ run.json ou", "fsbench-plot base\\ run.json out\\ dir/"),
    ("fsbench-plot --si", "fsbench-plot --size "),
    ("fsbench-compare base\\ run.json my", "fsbench-compare base\\ run.json my\\ runs/"),
    ("fsbench-compare --plot ou", "fsbench-compare --plot out\\ dir/"),
    ("fsbench-compare --thr", "fsbench-compare --threshold"),
    ("fsbench-compare --threshold-", "fsbench-compare --threshold-only "),
    ("fsbench-compare --threshold-only ba", "fsbench-compare --threshold-only base\\ run.json "),
]

pid, fd = pty.fork()
if pid == 0:
    os.chdir(work)
    os.environ.update(PS1="$ ", TERM="dumb", INPUTRC="/dev/null", HOME=work)
    os.execv("/bin/bash", ["bash", "--norc", "--noprofile", "-i"])

def read_until(marker, timeout=10):
    seen, end = b"", time.time() + timeout
    while marker not in seen and time.time() < end:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    return seen

def send(text):
    os.write(fd, text.encode())

send("source '%s/completion/fsbench-plot'; source '%s/completion/fsbench-compare'\n" % (src, src))
send("bind 'set bell-style none'; bind -x '\"\\C-t\": printf \"\\074\\074%s\\076\\076\\n\" \"$READLINE_LINE\"'; echo READY\n")
read_until(b"READY\r\n")
failures = 0
for typed, want in cases:
    send(typed + "\t")
    time.sleep(0.3)
    send("\x14")
    seen = read_until(b">>")
    start = seen.rfind(b"<<")
    got = seen[start + 2:seen.rfind(b">>")].decode(errors="replace") if start >= 0 else "(nothing)"
    if got != want:
        print("FAIL: %r completes to %r, not %r" % (typed, got, want))
        failures += 1
    send("\x15")  # clear the line for the next case
    time.sleep(0.1)
send("exit\n")
os.waitpid(pid, 0)
if failures == 0:
    print("names with blanks complete as one word, directories with their slash")
sys.exit(1 if failures else 0)
EOF
