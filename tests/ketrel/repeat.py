"""Repeated runs of ketrel (--repeat), run for real and read back with real readers (json, csv):
the rows of each block and the samples of the results file agree, the summary lines say what the
samples say, a failing repetition ends the run with its status and keeps the samples of the ones
before, an interrupt inside a repetition or in the pause ends as an interrupt does, and nothing
is left behind. Also: a run without the new options prints what it always printed
(plain_output.expected, numbers masked), and an interrupt while the results pipe waits for its
reader leaves the pipe a pipe. Exit 0 when every check passes.

Usage: repeat.py KETREL [--write-expected]   (the second form rewrites plain_output.expected)"""
import csv
import json
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time

KETREL = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../harness"))
from repeat_checks import check, failures, repetitions_needed, wait_for_pause  # noqa: E402
EXPECTED = os.path.join(HERE, "plain_output.expected")

BANNER = re.compile(r"^==== ketrel repetition (\d+) of (\d+) ====$")
SUMMARY = re.compile(r"^==== ketrel summary of (\d+) repetitions? ====$")
NUMBER = re.compile(r" *\d+(\.\d+)?")
COLUMNS = ["mkdir", "chdir", "rmdir", "create", "open", "read", "write", "close", "stat", "access", "chmod",
           "readdir", "delete"]


def run(args, cwd, env):
    p = subprocess.run([KETREL] + args, cwd=cwd, env=env, capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def scratch_env(tmp):
    """TMPDIR and the tree's directory in the case's own directory, so that what is left is seen."""
    private, work = os.path.join(tmp, "private"), os.path.join(tmp, "work")
    os.mkdir(private)
    os.mkdir(work)
    return dict(os.environ, TMPDIR=private), private, work


def masked(text):
    return [NUMBER.sub("#", line) for line in text.splitlines()]


def blocks(out, case):
    parts, summary, current = [], None, None
    for line in out.splitlines():
        if BANNER.match(line):
            current = []
            parts.append(current)
        elif SUMMARY.match(line):
            summary = current = []
        elif check(current is not None, case, f"output before the first banner: {line!r}"):
            current.append(line)
    return parts, summary


def a_rows(lines):
    """force factor -> {kind: the rate as printed} of each A row."""
    rows = {}
    for line in lines:
        if line.startswith("A "):
            words = line.split()
            rows[int(words[1])] = dict(zip(COLUMNS, words[2:]))
    return rows


def repeated_case(tmp):
    case = "repeated run"
    env, private, work = scratch_env(tmp)
    letters = ["-l", "1", "-u", "2", "-d", work]
    rc, out, err = run(["--repeat", "2", "--repeat-pause", "0", "--results", "k.json"] + letters, tmp, env)
    check(rc == 0, case, f"exit status {rc}: {err}")
    parts, summary = blocks(out, case)
    check(len(parts) == 2 and summary is not None, case, f"{len(parts)} blocks, summary {summary is not None}")
    rc, plain, _ = run(letters, tmp, env)
    for n, p in enumerate(parts):
        check(masked("\n".join(p)) == masked(plain), case, f"block {n + 1} is not a plain run's output")
    rows = [a_rows(p) for p in parts]
    with open(os.path.join(tmp, "k.json"), encoding="utf-8") as f:
        doc = json.load(f)
    check(doc["complete"] is True and doc["repeat"] == {"count": 2, "completed": 2, "pause_s": 0.0, "failed": None},
          case, f"repeat {doc['repeat']}")
    figs = doc["figures"]
    check(len(figs) == 26 and len(doc["repetitions"]) == 2, case, f"{len(figs)} figures")
    table = {}
    for line in summary or []:
        words = line.split()
        if len(words) == 7 and words[0] in COLUMNS:
            table[(words[0], int(words[1]))] = words[2:]
    warnings = [l for l in summary or [] if l.startswith("warning: ")]
    for f in figs:
        kind, factor, s = f["test"], f["force_factor"], f["summary"]
        printed = [r[factor][kind] for r in rows]
        check(["%.0f" % v for v in f["samples"]] == printed and s["n"] == 2 and f["value"] == s["median"], case,
              f"{kind} at {factor}: samples {f['samples']} printed {printed}")
        cv = "%.1f%%" % (s["cv"] * 100)
        check(table.get((kind, factor)) == ["ops/s", "%.0f" % s["median"], "%.0f" % s["min"], "%.0f" % s["max"], cv],
              case, f"summary line of {kind} at {factor}: {table.get((kind, factor))}")
    # Two repetitions a side tell no change of any figure from noise: one warning says so.
    check(warnings == [f"warning: two runs of 2 repetitions tell no change from noise at 95% in all 26 figures: "
                       f"fsbench-compare's rank test needs {repetitions_needed(26)} repetitions a side for 26 "
                       f"figures"], case, f"warnings: {warnings}")
    check(os.listdir(work) == [] and os.listdir(private) == [], case, "tree or private files left behind")

    rc, out, _ = run(["--repeat", "2", "--repeat-pause", "0", "--results", "k.csv"] + letters, tmp, env)
    rows = [a_rows(p) for p in blocks(out, case + " csv")[0]]
    with open(os.path.join(tmp, "k.csv"), newline="", encoding="utf-8") as f:
        csv_rows = list(csv.DictReader(f))
    for r in (1, 2):
        values = {(t["test"], int(t["force_factor"])): "%.0f" % float(t["value"]) for t in csv_rows
                  if t["stat"] == "value" and t["repetition"] == str(r)}
        check(len(values) == 26 and all(rows[r - 1][x][k] == v for (k, x), v in values.items()), case + " csv",
              f"repetition {r}")
    counts = [t["value"] for t in csv_rows if t["stat"] == "sample_count" and t["repetition"] == "0"]
    check(counts == ["2"] * 26, case + " csv", "summary rows")


def failing_case(tmp):
    """The starting directory is gone when the second repetition starts: ketrel's status 1, the
    first repetition's samples kept and the second named as failed."""
    case = "failing repetition"
    env, private, work = scratch_env(tmp)
    p = subprocess.Popen([KETREL, "--repeat", "3", "--repeat-pause", "2", "--results", "f.json", "-f", "2", "-d", work],
                         cwd=tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = []
    for line in p.stdout:
        out.append(line)
        if line.startswith("A "):
            wait_for_pause(p.pid)
            os.rmdir(work)
            break
    out += p.stdout.readlines()
    rc = p.wait(timeout=60)
    check(rc == 1, case, f"exit status {rc}")
    parts, summary = blocks("".join(out), case)
    check(len(parts) == 2 and summary is None, case, "blocks, or a summary after a failure")
    with open(os.path.join(tmp, "f.json"), encoding="utf-8") as f:
        doc = json.load(f)
    failed = doc["repeat"]["failed"] or {}
    check(doc["complete"] is False and doc["exit_status"] == 1 and doc["repeat"]["completed"] == 1 and
          failed.get("repetition") == 2 and failed.get("exit_status") == 1 and
          "cannot change to starting directory" in (failed.get("message") or ""), case, f"repeat {doc['repeat']}")
    check(len(doc["figures"]) == 13 and all(len(f["samples"]) == 1 for f in doc["figures"]), case, "samples")
    check(os.listdir(private) == [], case, "left in the private directory")


def interrupted_case(tmp, where):
    case = f"interrupt {where}"
    env, private, work = scratch_env(tmp)
    inside = where == "in a repetition"
    args = ["-l", "1", "-u", "40"] if inside else ["-f", "2"]
    p = subprocess.Popen([KETREL, "--repeat", "2", "--repeat-pause", "30", "--results", "i.json"] + args + ["-d", work],
                         cwd=tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    seen, started = 0, time.monotonic()
    for line in p.stdout:
        seen += line.startswith("A ")
        if seen == (2 if inside else 1):
            if not inside:
                wait_for_pause(p.pid)
            started = time.monotonic()
            p.send_signal(signal.SIGINT)  # the parent alone
            break
    p.stdout.read()
    rc = p.wait(timeout=60)
    check(rc == 130 and time.monotonic() - started < 10, case, f"exit status {rc}")
    with open(os.path.join(tmp, "i.json"), encoding="utf-8") as f:
        doc = json.load(f)
    failed = doc["repeat"]["failed"] or {}
    check(doc["complete"] is False and doc["exit_status"] == 130 and "signal 2" in (doc["reason"] or ""), case,
          f"document's end {doc['reason']}")
    done = 0 if inside else 1
    check(doc["repeat"]["completed"] == done and failed.get("repetition") == done + 1 and
          failed.get("exit_status") == 130, case, f"repeat {doc['repeat']}")
    check(len(doc["figures"]) == 13 * done, case, f"{len(doc['figures'])} figures")
    if inside:
        # The cut repetition's own figures stay in its entry, the cut force factor marked partial.
        mine = doc["repetitions"][0]["figures"]
        check(len(mine) >= 26 and not doc["repetitions"][0]["complete"], case, "the repetition's figures")
    check(os.listdir(work) == [] and os.listdir(private) == [], case, "tree or private files left behind")


def killed_case(tmp):
    """A repetition killed outright (SIGKILL) cannot remove its tree: the parent removes it."""
    case = "killed repetition"
    env, private, work = scratch_env(tmp)
    p = subprocess.Popen([KETREL, "--repeat", "2", "--repeat-pause", "0", "-l", "1", "-u", "40", "-d", work], cwd=tmp,
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = 0
    for line in p.stdout:
        seen += line.startswith("A ")
        if seen == 2:
            break
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not any(n.startswith("ketrel_L1_") for n in os.listdir(work)):
        time.sleep(0.005)
    with open(f"/proc/{p.pid}/task/{p.pid}/children") as f:
        repetition = [int(c) for c in f.read().split()]
    check(len(repetition) == 1 and os.listdir(work) != [], case, f"repetitions {repetition}, tree {os.listdir(work)}")
    for pid in repetition:
        os.kill(pid, signal.SIGKILL)
    p.stdout.read()
    err = p.stderr.read()
    rc = p.wait(timeout=60)
    check(rc == 137 and re.search(r"ketrel: repetition 1 of 2 \(process \d+\) was killed by signal 9", err), case,
          f"exit status {rc}: {err}")
    check(os.listdir(work) == [] and os.listdir(private) == [], case, f"left behind: {os.listdir(work)}")


def summary_interrupt_case(tmp):
    """An interrupt that reaches the parent once the last repetition has ended ends the run as an
    interrupt does; it was taken and forgotten (status 0)."""
    case = "interrupt after the last repetition"
    env, private, work = scratch_env(tmp)
    p = subprocess.Popen([KETREL, "--repeat", "2", "--repeat-pause", "0", "--results", "s.json", "-f", "1", "-d", work],
                         cwd=tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out, seen = [], 0
    for line in p.stdout:
        out.append(line)
        seen += line.startswith("A ")
        if seen == 2:
            with open(f"/proc/{p.pid}/task/{p.pid}/children") as f:
                repetition = [int(c) for c in f.read().split()]
            os.kill(p.pid, signal.SIGSTOP)
            deadline = time.monotonic() + 30
            while repetition and time.monotonic() < deadline:
                try:
                    with open(f"/proc/{repetition[0]}/stat") as f:
                        if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                            break
                except OSError:
                    break
                time.sleep(0.01)
            os.kill(p.pid, signal.SIGINT)
            os.kill(p.pid, signal.SIGCONT)
            break
    out += p.stdout.readlines()
    rc = p.wait(timeout=60)
    check(rc == 130, case, f"exit status {rc}")
    with open(os.path.join(tmp, "s.json"), encoding="utf-8") as f:
        doc = json.load(f)
    check(doc["complete"] is False and doc["exit_status"] == 130 and doc["repeat"]["completed"] == 2, case,
          f"document's end {doc['reason']} {doc['repeat']}")
    check(os.listdir(work) == [] and os.listdir(private) == [], case, "left behind")


def options_case(tmp):
    case = "options"
    env, private, work = scratch_env(tmp)
    for args, text in ((["--repeat", "0", "-f", "1"], "--repeat takes a count from 1"),
                       (["--repeat", "2", "--repeat-pause", "soon", "-f", "1"], "--repeat-pause takes")):
        rc, out, err = run(args + ["-d", work], tmp, env)
        check(rc == 1 and text in out + err and "repetition" not in out, case, f"{args}: {rc} {out + err!r}")
    rc, out, _ = run(["--repeat", "3"], tmp, env)
    check(rc == 1 and "repetition" not in out and out.count("Usage") <= 1, case, "help text once")
    # -h and -v end the run with their text: once, and without repetition lines.
    for letter in ("-h", "-v"):
        rc, out, _ = run(["--repeat", "3", letter], tmp, env)
        _, once, _ = run([letter], tmp, env)
        check(rc == 0 and out == once and "repetition" not in out, case, f"{letter}: {rc} {out[:200]!r}")
    check(os.listdir(private) == [], case, "left in the private directory")


def results_pipe_case(tmp):
    """Regression: an interrupt while the results pipe waited for its reader wrote a document in
    the pipe's place (the handler was installed before the path was opened)."""
    case = "interrupt while the results pipe waits"
    env, private, work = scratch_env(tmp)
    fifo = os.path.join(tmp, "results.fifo")
    os.mkfifo(fifo)
    p = subprocess.Popen([KETREL, "--results", fifo, "-f", "1", "-d", work], cwd=tmp, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    p.send_signal(signal.SIGINT)
    rc = p.wait(timeout=30)
    check(rc in (-signal.SIGINT, 128 + signal.SIGINT), case, f"exit status {rc}")
    check(stat.S_ISFIFO(os.lstat(fifo).st_mode), case, "the pipe was replaced")
    check(sorted(os.listdir(tmp)) == ["private", "results.fifo", "work"], case, f"left: {os.listdir(tmp)}")


PLAIN_RUNS = (
    ("usage", []),
    ("rows", ["-f", "2", "-b", "-w", "-d", "work"]),
    ("blocks", ["-f", "1", "-t", "-d", "work"]),
)


def plain_outputs(tmp):
    env, _, _ = scratch_env(tmp)
    text = []
    for name, args in PLAIN_RUNS:
        rc, out, _ = run(args, tmp, env)
        text += [f"==== {name}: exit status {rc}"] + masked(out)
    return "\n".join(text) + "\n"


def plain_case(tmp):
    case = "without the new options"
    with open(EXPECTED, encoding="utf-8") as f:
        expected = f.read()
    got = plain_outputs(tmp)
    if not check(got == expected, case, "standard output differs from plain_output.expected"):
        import difflib
        sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True), got.splitlines(True), "expected", "got"))


if len(sys.argv) > 2 and sys.argv[2] == "--write-expected":
    with tempfile.TemporaryDirectory(prefix="ketrel-plain-") as scratch, open(EXPECTED, "w") as f:
        f.write(plain_outputs(scratch))
    sys.exit(0)

CASES = [("repeated", repeated_case), ("failing", failing_case), ("options", options_case), ("plain", plain_case),
         ("results pipe", results_pipe_case)]
CASES += [(f"interrupt {w}", lambda tmp, w=w: interrupted_case(tmp, w)) for w in ("in a repetition", "in the pause")]
CASES += [("killed", killed_case), ("interrupt after the last", summary_interrupt_case)]
with tempfile.TemporaryDirectory(prefix="ketrel-repeat-") as scratch:
    for name, test in CASES:
        sub = os.path.join(scratch, name.replace(" ", "_"))
        os.mkdir(sub)
        try:
            test(sub)
        except Exception as error:  # a crash of one case must not hide the others
            check(False, name, f"raised {error!r}")
print("repeated run checks:", "all passed" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
