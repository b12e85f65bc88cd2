"""Repeated runs of tamrok (--repeat), run for real and read back with real readers (json, csv):
the blocks of standard output and the samples of the results file agree row for row, the summary
lines say what the samples say, a failing repetition ends the run with its status and keeps the
samples of the ones before, an interrupt inside a repetition or in the pause ends as an interrupt
does, and nothing is left behind. Also: a run without the new options prints what it always
printed (plain_output.expected, numbers masked). Exit 0 when every check passes.

Usage: repeat.py TAMROK [--write-expected]   (the second form rewrites plain_output.expected)"""
import csv
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from rows import layout, layout_of_args, mask_row, read_row  # noqa: E402

TAMROK = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../harness"))
from repeat_checks import check, failures, repetitions_needed, wait_for_pause  # noqa: E402
EXPECTED = os.path.join(HERE, "plain_output.expected")

BANNER = re.compile(r"^==== tamrok repetition (\d+) of (\d+) ====$")
SUMMARY = re.compile(r"^==== tamrok summary of (\d+) repetitions? ====$")
ROW = re.compile(r"^ {0,15}\d+ +\d+ +\d")
NUMBER = re.compile(r" *\d+(\.\d+)?")


def run(args, cwd, env):
    p = subprocess.run([TAMROK] + args, cwd=cwd, env=env, capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def scratch_env(tmp):
    """TMPDIR in the case's own directory, so that what the repetitions leave there is seen."""
    private = os.path.join(tmp, "private")
    os.mkdir(private)
    return dict(os.environ, TMPDIR=private), private


def masked(text, args):
    """Timing figures aside: a result row keeps its layout with each figure masked in its field
    (the run's letters args say which tests it holds); elsewhere every number and the blanks
    before it become one token; the start time and the command line (which names the binary)
    are the run's own."""
    lines = []
    for line in text.splitlines():
        if line.startswith("\tRun began:"):
            line = "\tRun began: #"
        elif line.startswith("\tCommand line used:"):
            line = "\tCommand line used: #"
        elif ROW.match(line):
            line = mask_row(line, layout_of_args(args))
        else:
            line = NUMBER.sub("#", line)
        lines.append(line)
    return lines


def blocks(out, case):
    """The repetitions' blocks of standard output and the summary's lines after the last."""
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


def read_write_row(line):
    """KB, reclen, write, rewrite, read, reread of a row of tests 0 and 1."""
    return read_row(line, layout([0, 1]))


def summary_rows(lines):
    """name, file KB, record KB, workers, unit, median, min, max, CV of each table line."""
    rows = {}
    for line in lines:
        words = line.split()
        if line.startswith("\t") and len(words) >= 9 and words[0] != "figure" and not line.startswith("\twarning"):
            rows[" ".join(words[:-8])] = words[-8:]
    return rows


def repeated_case(tmp):
    case = "repeated run"
    env, private = scratch_env(tmp)
    letters = ["-i", "0", "-i", "1", "-s", "128", "-r", "16", "-f", os.path.join(tmp, "r.tmp")]
    rc, out, err = run(["--repeat", "2", "--repeat-pause", "0.2", "--results", "r.json"] + letters, tmp, env)
    check(rc == 0, case, f"exit status {rc}: {err}")
    # The 128 KB file fits in memory: the note is said once for the run, kept by each repetition.
    check(err.count("tamrok: note: the test data") == 1, case, f"page-cache notes: {err!r}")
    parts, summary = blocks(out, case)
    check(len(parts) == 2 and summary is not None, case, f"{len(parts)} blocks, summary {summary is not None}")
    rows = [[read_write_row(l) for l in p if ROW.match(l)] for p in parts]
    check([len(r) for r in rows] == [1, 1], case, f"rows per block {[len(r) for r in rows]}")
    # Every block is a run's own output, the same as a run without the new options prints.
    rc, plain, _ = run(letters, tmp, env)
    for n, p in enumerate(parts):
        check(masked("\n".join(p), letters) == masked(plain, letters), case, f"block {n + 1} is not a plain run's output")
    with open(os.path.join(tmp, "r.json"), encoding="utf-8") as f:
        doc = json.load(f)
    check(doc["complete"] is True and doc["exit_status"] == 0, case, "not complete")
    check(doc["repeat"] == {"count": 2, "completed": 2, "pause_s": 0.2, "failed": None}, case,
          f"repeat {doc['repeat']}")
    check(doc["command_line"][1:4] == ["--repeat", "2", "--repeat-pause"], case, "command line")
    figs = doc["figures"]
    check([f["test"] for f in figs] == ["write", "rewrite", "read", "re-read"], case, "figures")
    check(all("page_cache" in [n["kind"] for n in r["notes"]] for r in doc["repetitions"]), case,
          "each repetition's notes")
    check(len(doc["repetitions"]) == 2 and doc["started"] == doc["repetitions"][0]["started"]
          and doc["ended"] == doc["repetitions"][1]["ended"], case, "repetitions, started, ended")
    for k, f in enumerate(figs):
        s = f["summary"]
        check(f["samples"] == [rows[0][0][2 + k], rows[1][0][2 + k]], case, f"{f['test']} samples {f['samples']}")
        check(s["n"] == 2 and f["value"] == s["median"] == sum(f["samples"]) / 2, case, f"{f['test']} median")
        check("wall_s" not in f, case, "detail in a top-level figure of a repeated run")
        for r, rep in enumerate(doc["repetitions"]):
            mine = rep["figures"][k]
            check(mine["value"] == f["samples"][r] and mine["wall_s"] > 0 and rep["complete"], case,
                  f"repetition {r + 1} {f['test']}")
    # The summary: one line per figure that says what its samples say, and one warning that two
    # repetitions a side tell no change of any figure from noise, with the repetitions needed.
    table = summary_rows(summary or [])
    warnings = [l for l in summary or [] if l.startswith("\twarning: ")]
    for f in figs:
        s = f["summary"]
        line = table.get(f["test"])
        cv = "%.1f%%" % (s["cv"] * 100)
        check(line == ["128", "16", "1", "KB/s", "%.2f" % s["median"], "%.2f" % s["min"], "%.2f" % s["max"], cv],
              case, f"summary line of {f['test']}: {line}")
    check(warnings == [f"\twarning: two runs of 2 repetitions tell no change from noise at 95% in all {len(figs)} "
                       f"figures: fsbench-compare's rank test needs {repetitions_needed(len(figs))} repetitions a "
                       f"side for {len(figs)} figures"], case, f"warnings: {warnings}")
    check(os.listdir(private) == [], case, f"left in the private directory: {os.listdir(private)}")
    check(sorted(os.listdir(tmp)) == ["private", "r.json"], case, f"left behind: {os.listdir(tmp)}")

    # The same run as CSV: the rows of each repetition, the summary rows, the facts.
    rc, out, _ = run(["--repeat", "2", "--repeat-pause", "0", "--results", "r.csv"] + letters, tmp, env)
    parts, _ = blocks(out, case + " csv")
    rows = [[read_write_row(l) for l in p if ROW.match(l)] for p in parts]
    with open(os.path.join(tmp, "r.csv"), newline="", encoding="utf-8") as f:
        table = list(csv.DictReader(f))
    for r in (1, 2):
        values = [int(float(t["value"])) for t in table if t["stat"] == "value" and t["repetition"] == str(r)]
        check(values == rows[r - 1][0][2:], case + " csv", f"repetition {r} rows {values}")
    medians = [float(t["value"]) for t in table if t["stat"] == "median" and t["repetition"] == "0"]
    check(medians == [(a + b) / 2 for a, b in zip(rows[0][0][2:], rows[1][0][2:])], case + " csv", "medians")
    with open(os.path.join(tmp, "r.meta.csv"), newline="", encoding="utf-8") as f:
        facts = {t["key"]: t["value"] for t in csv.DictReader(f)}
    check(facts.get("repeat.count") == "2" and facts.get("repeat.completed") == "2" and
          facts.get("repeat.failed") == "", case + " csv", "facts file")


def failing_case(tmp):
    """The second repetition finds its file gone (removed in the pause): the run ends with the
    read test's status, the first repetition's samples kept and the second named as failed."""
    case = "failing repetition"
    env, private = scratch_env(tmp)
    path = os.path.join(tmp, "f")
    run(["-i", "0", "-w", "-s", "128", "-r", "16", "-f", path], tmp, env)
    p = subprocess.Popen([TAMROK, "--repeat", "3", "--repeat-pause", "2", "--results", "f.json", "-+E", "-i", "1",
                          "-s", "128", "-r", "16", "-f", path], cwd=tmp, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    out = []
    for line in p.stdout:
        out.append(line)
        if line.startswith("tamrok test complete."):
            os.unlink(path)
            break
    out += p.stdout.readlines()
    rc = p.wait(timeout=60)
    check(rc == 58, case, f"exit status {rc}")
    parts, summary = blocks("".join(out), case)
    check(len(parts) == 2 and summary is None, case, "blocks or a summary after a failure")
    check("Can not open temporary file %s for read" % path in "\n".join(parts[1]), case, "the failure message")
    with open(os.path.join(tmp, "f.json"), encoding="utf-8") as f:
        doc = json.load(f)
    first = [read_row(l, layout([1]))[2] for l in parts[0] if ROW.match(l)]
    check(doc["complete"] is False and doc["exit_status"] == 58, case, "document's end")
    failed = doc["repeat"]["failed"] or {}
    check(doc["repeat"]["completed"] == 1 and failed.get("repetition") == 2 and failed.get("exit_status") == 58
          and "No such file" in (failed.get("message") or ""), case, f"repeat {doc['repeat']}")
    check([f["samples"] for f in doc["figures"]][:1] == [first], case, f"samples {doc['figures']}")
    check([r["complete"] for r in doc["repetitions"]] == [True, False], case, "repetitions")
    check(os.listdir(private) == [], case, "left in the private directory")


def slow_run(tmp, env, pause, session=False):
    """Two repetitions of about two seconds each (-+q 1 rests a second after each pass)."""
    return subprocess.Popen([TAMROK, "--repeat", "2", "--repeat-pause", str(pause), "--results", "i.json", "-+q", "1",
                             "-i", "0", "-s", "128", "-r", "16", "-f", os.path.join(tmp, "i.tmp")], cwd=tmp, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=session)


def interrupted_case(tmp, where):
    case = f"interrupt {where}"
    env, private = scratch_env(tmp)
    p = slow_run(tmp, env, 30 if where == "in the pause" else 0, session=where == "from the terminal")
    out, started, second = [], None, False
    for line in p.stdout:
        out.append(line)
        second = second or line.startswith("==== tamrok repetition 2 of 2 ====")
        if where == "in the pause" and line.startswith("tamrok test complete."):
            wait_for_pause(p.pid)
            started = time.monotonic()
            p.send_signal(signal.SIGINT)
            break
        if where != "in the pause" and second and line.startswith("              KB  reclen"):
            # The second repetition is in its first pass or the rest after it.
            time.sleep(0.5)
            if where == "from the terminal":
                os.killpg(p.pid, signal.SIGINT)  # the parent and the repetition, as ^C does
            else:
                p.send_signal(signal.SIGINT)  # the parent alone
            break
    out += p.stdout.readlines()
    rc = p.wait(timeout=60)
    text = "".join(out)
    check(rc == 130, case, f"exit status {rc}")
    parts, summary = blocks(text, case)
    check(summary is None and text.endswith("\ntamrok: interrupted\n\nexiting tamrok\n\n"), case,
          f"output ends {text[-80:]!r}")
    check(started is None or time.monotonic() - started < 10, case, "the pause was not cut short")
    with open(os.path.join(tmp, "i.json"), encoding="utf-8") as f:
        doc = json.load(f)
    failed = doc["repeat"]["failed"] or {}
    check(doc["complete"] is False and doc["exit_status"] == 130 and "signal 2" in (doc["reason"] or ""), case,
          f"document's end {doc['reason']}")
    check(doc["repeat"]["completed"] == 1 and failed.get("repetition") == 2 and failed.get("exit_status") == 130,
          case, f"repeat {doc['repeat']}")
    check(len(doc["repetitions"]) == (1 if where == "in the pause" else 2), case, "repetitions")
    check(all(len(f["samples"]) == 1 for f in doc["figures"]) and len(doc["figures"]) == 2, case, "samples")
    check(os.listdir(private) == [], case, "left in the private directory")
    check(sorted(os.listdir(tmp)) == ["i.json", "private"], case, f"left behind: {os.listdir(tmp)}")


def options_case(tmp):
    case = "options"
    env, private = scratch_env(tmp)
    for args, status, text in ((["--repeat", "0", "-i", "0"], 225, "--repeat takes a count from 1"),
                               (["--repeat=x", "-i", "0"], 225, "--repeat takes a count from 1"),
                               (["--repeat", "2", "--repeat-pause", "-1", "-i", "0"], 225, "--repeat-pause takes"),
                               (["--repeat"], 221, "needs an operand")):
        rc, out, err = run(args, tmp, env)
        check(rc == status and text in out + err and "repetition" not in out, case, f"{args}: {rc} {out + err!r}")
    # No letter option: the usage line once, nothing repeated.
    rc, out, _ = run(["--repeat", "3"], tmp, env)
    check(rc == 0 and out == "\tUsage: For usage information type tamrok -h \n", case, f"usage {out!r}")
    # -h and -v end the run with their text: once, and without repetition lines.
    for letter in ("-h", "-v"):
        rc, out, _ = run(["--repeat", "3", letter], tmp, env)
        _, once, _ = run([letter], tmp, env)
        check(rc == 0 and out == once and "repetition" not in out, case, f"{letter}: {rc} {out[:200]!r}")
    # -+s: the repetitions print nothing, and neither does their parent.
    rc, out, _ = run(["--repeat", "2", "--repeat-pause", "0", "-+s", "-i", "0", "-s", "64", "-r", "16", "-f",
                      os.path.join(tmp, "s.tmp")], tmp, env)
    check(rc == 0 and out == "", case, f"silent {out!r}")
    check(os.listdir(private) == [], case, "left in the private directory")
    # No private directory can be made: the run's own status, before any repetition.
    missing = dict(env, TMPDIR=os.path.join(tmp, "missing"))
    rc, out, err = run(["--repeat", "2", "--results", "m.json", "-i", "0", "-s", "64", "-r", "16"], tmp, missing)
    with open(os.path.join(tmp, "m.json"), encoding="utf-8") as f:
        doc = json.load(f)
    check(rc == 228 and "no private directory" in err and out == "", case, f"TMPDIR missing: {rc} {err!r}")
    check(doc["exit_status"] == 228 and "no private directory" in (doc["message"] or "") and
          doc["repeat"]["failed"]["repetition"] == 1, case, f"TMPDIR missing: document {doc['repeat']}")


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def killed_case(tmp, how):
    """A repetition killed outright (SIGKILL) cannot remove its test files: the parent removes
    those of tamrok's own naming that the repetition wrote, and never a file the user named.
    -+q 30 holds the repetition in a rest after its first pass, its files written."""
    case = f"killed repetition, {how}"
    env, private = scratch_env(tmp)
    user_file = os.path.join(tmp, "mine.tmp")
    letters = {"own test file": ["-i", "0", "-s", "64", "-r", "16"],
               "the user's test file": ["-i", "0", "-s", "64", "-r", "16", "-f", user_file],
               "worker threads": ["-T", "-t", "3", "-i", "0", "-s", "64", "-r", "16"]}[how]
    expected = {"own test file": ["tamrok.tmp"], "the user's test file": ["mine.tmp"],
                "worker threads": ["tamrok.DUMMY.0", "tamrok.DUMMY.1", "tamrok.DUMMY.2"]}[how]
    p = subprocess.Popen([TAMROK, "--repeat", "2", "--repeat-pause", "0", "-+q", "30"] + letters, cwd=tmp,
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not all(os.path.exists(os.path.join(tmp, n)) for n in expected):
        time.sleep(0.05)
    repetition = children(p.pid)
    check(len(repetition) == 1, case, f"repetitions running: {repetition}")
    for pid in repetition:
        os.kill(pid, signal.SIGKILL)
    err = p.stderr.read()
    rc = p.wait(timeout=60)
    check(rc == 137, case, f"exit status {rc}")
    check(re.search(r"tamrok: repetition 1 of 2 \(process \d+\) was killed by signal 9", err), case, err)
    left = sorted(n for n in os.listdir(tmp) if n != "private")
    check(left == (["mine.tmp"] if how == "the user's test file" else []), case, f"left behind: {left}")
    check(os.listdir(private) == [], case, "left in the private directory")


def state_of(pid):
    """The state letter of a process ('Z' for a zombie), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def summary_interrupt_case(tmp):
    """An interrupt that reaches the parent after the last repetition ended (before the summary,
    or while it is printed) ends the run as an interrupt does; it was taken and forgotten (0)."""
    case = "interrupt after the last repetition"
    env, private = scratch_env(tmp)
    p = subprocess.Popen([TAMROK, "--repeat", "2", "--repeat-pause", "0", "--results", "s.json", "-i", "0", "-s", "64",
                          "-r", "16", "-f", os.path.join(tmp, "s.tmp")], cwd=tmp, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    out, second = [], False
    for line in p.stdout:
        out.append(line)
        if line.startswith("==== tamrok repetition 2 of 2"):
            second = True
        if second and line.startswith("tamrok test complete."):
            # Held still until the last repetition has ended, so the signal cannot reach it.
            repetition = children(p.pid)
            os.kill(p.pid, signal.SIGSTOP)
            deadline = time.monotonic() + 30
            while repetition and state_of(repetition[0]) not in (None, "Z") and time.monotonic() < deadline:
                time.sleep(0.01)
            os.kill(p.pid, signal.SIGINT)
            os.kill(p.pid, signal.SIGCONT)
            break
    out += p.stdout.readlines()
    rc = p.wait(timeout=60)
    text = "".join(out)
    check(rc == 130, case, f"exit status {rc}")
    check(text.endswith("\ntamrok: interrupted\n\nexiting tamrok\n\n"), case, f"output ends {text[-80:]!r}")
    with open(os.path.join(tmp, "s.json"), encoding="utf-8") as f:
        doc = json.load(f)
    check(doc["complete"] is False and doc["exit_status"] == 130 and doc["repeat"]["completed"] == 2, case,
          f"document's end {doc['reason']} {doc['repeat']}")


PLAIN_RUNS = (
    ("usage", []),
    ("single", ["-R", "-i", "0", "-i", "1", "-i", "2", "-s", "128", "-r", "16", "-f", "g.tmp"]),
    ("throughput", ["-R", "-t", "2", "-i", "0", "-i", "1", "-s", "64", "-r", "16", "-F", "w0", "w1"]),
)


def plain_outputs(tmp):
    env, _ = scratch_env(tmp)
    text = []
    for name, args in PLAIN_RUNS:
        rc, out, _ = run(args, tmp, env)
        text += [f"==== {name}: exit status {rc}"] + masked(out, args)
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
    with tempfile.TemporaryDirectory(prefix="tamrok-plain-") as scratch, open(EXPECTED, "w") as f:
        f.write(plain_outputs(scratch))
    sys.exit(0)

CASES = [("repeated", repeated_case), ("failing", failing_case), ("options", options_case), ("plain", plain_case)]
CASES += [(f"interrupt {w}", lambda tmp, w=w: interrupted_case(tmp, w))
          for w in ("in a repetition", "from the terminal", "in the pause")]
CASES += [("interrupt after the last", summary_interrupt_case)]
CASES += [(f"killed {h}", lambda tmp, h=h: killed_case(tmp, h))
          for h in ("own test file", "the user's test file", "worker threads")]
with tempfile.TemporaryDirectory(prefix="tamrok-repeat-") as scratch:
    for name, test in CASES:
        sub = os.path.join(scratch, name.replace(" ", "_"))
        os.mkdir(sub)
        try:
            test(sub)
        except Exception as error:  # a crash of one case must not hide the others
            check(False, name, f"raised {error!r}")
print("repeated run checks:", "all passed" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
