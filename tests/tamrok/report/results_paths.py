"""The kinds of --results path, for both programs: what is replaced, what is written into, and
what is refused at start-up (a status of our own, before any work, with what stood there left as
it was). The comments name what the code did before."""
import json
import os
import stat
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from results_support import check, finish, load_json  # noqa: E402

TAMROK, KETREL = sys.argv[1], sys.argv[2]
ROOT = os.geteuid() == 0
REFUSED = {TAMROK: 227, KETREL: 5}
RUNS = {TAMROK: "-i 0 -s 64 -r 16 -f {d}/t", KETREL: "-f 1 -d {d}/tree"}

# name, program, what stands at the path (and the path itself), what must happen, a text of the
# refusal on standard error.
CASES = [
    ("absent name", TAMROK, "absent", "file", None),
    ("regular file", TAMROK, "file", "file", None),
    # Became a regular file in place of the link.
    ("symbolic link to a file", TAMROK, "link", "refused", "symbolic link"),
    ("dangling symbolic link", TAMROK, "dangling", "refused", "symbolic link"),
    # Became a regular file in place of the pipe.
    ("named pipe", TAMROK, "fifo", "pipe", None),
    # As root, replaced the system's /dev/stdout link. The row uses a link of its own of the same
    # kind, so that a faulty build cannot break the machine it runs on.
    ("a link like /dev/stdout", TAMROK, "stdout link", "stdout", None),
    ("- for standard output", TAMROK, "-", "stdout", None),
    ("directory", TAMROK, "dir", "refused", "is a directory"),
    # Started, ran every test, and ended with 0 without a file.
    ("directory missing", TAMROK, "missing dir", "refused", "No such file or directory"),
    ("directory not writable", TAMROK, "read-only dir", "refused", "cannot write in directory"),
    ("CSV whose facts file is a link", TAMROK, "meta link", "refused", "facts file"),
    ("CSV into a pipe: the table alone", TAMROK, "csv fifo", "pipe", None),
    ("ketrel regular file", KETREL, "file", "file", None),
    ("ketrel symbolic link", KETREL, "link", "refused", "symbolic link"),
    ("ketrel directory", KETREL, "dir", "refused", "is a directory"),
    ("ketrel - for standard output", KETREL, "-", "stdout", None),
    ("ketrel directory missing", KETREL, "missing dir", "refused", "No such file or directory"),
]


def stdout_document(text, case):
    """The document a run wrote into its standard output after its own lines."""
    at = text.find('{\n  "schema"')
    if not check(at >= 0, case, "no document on standard output"):
        return None
    return json.loads(text[at:])


def run_case(case, tmp):
    name, program, kind, outcome, refusal = case
    d = os.path.join(tmp, name.replace(" ", "_").replace("/", "_"))
    os.makedirs(os.path.join(d, "tree"))
    path = os.path.join(d, "r.csv" if "csv" in kind or "meta" in kind else "r.json")
    other = os.path.join(d, "other")
    open(other, "w").write("someone's file\n")
    wrap = None
    if kind == "file":
        open(path, "w").write("old\n")
    elif kind == "link":
        os.symlink(other, path)
    elif kind == "dangling":
        os.symlink(os.path.join(d, "nothing"), path)
    elif kind in ("fifo", "csv fifo"):
        os.mkfifo(path)
    elif kind == "dir":
        os.mkdir(path)
    elif kind == "missing dir":
        path = os.path.join(d, "no", "r.json")
    elif kind == "read-only dir":
        if not ROOT:
            print(f"skip {name}: needs root for a read-only mount")
            return
        ro = os.path.join(d, "ro")
        os.mkdir(ro)
        path = os.path.join(ro, "r.json")
        wrap = ["unshare", "-m", "sh", "-c", f"mount -t tmpfs -o ro none '{ro}' && exec \"$@\"", "sh"]
    elif kind == "meta link":
        os.symlink(other, os.path.join(d, "r.meta.csv"))
    elif kind == "stdout link":
        path = os.path.join(d, "stdout")
        os.symlink("/proc/self/fd/1", path)
    elif kind == "-":
        path = kind
    args = [program, "--results", path] + RUNS[program].format(d=d).split()
    got = {}

    def read_pipe():
        with open(path) as f:
            got["text"] = f.read()

    reader = threading.Thread(target=read_pipe, daemon=True) if outcome == "pipe" else None
    if reader:
        reader.start()
    p = subprocess.run((wrap or []) + args, cwd=d, capture_output=True, text=True, errors="replace", timeout=300)
    if reader:
        reader.join(30)
    if outcome == "refused":
        check(p.returncode == REFUSED[program], name, f"exit status {p.returncode}")
        check(refusal in p.stderr and "results file" in p.stderr, name, f"refusal not said: {p.stderr!r}")
        check(p.stdout == "", name, f"ran: {p.stdout[:80]!r}")
        check(not os.path.exists(os.path.join(d, "t")) and os.listdir(os.path.join(d, "tree")) == [], name,
              "a test ran")
        check(open(other).read() == "someone's file\n", name, "the file behind the link changed")
        if kind in ("link", "dangling"):
            check(os.path.islink(path), name, "the link was replaced")
        return
    check(p.returncode == 0, name, f"exit status {p.returncode}: {p.stderr[-200:]!r}")
    if outcome == "file":
        doc = load_json(path, name)
        check(doc["complete"] is True and stat.S_ISREG(os.lstat(path).st_mode), name, "document")
    elif outcome == "pipe":
        check(stat.S_ISFIFO(os.lstat(path).st_mode), name, "the pipe was replaced")
        if not check("text" in got, name, "nothing came through the pipe"):
            return
        text = got["text"]
        if kind == "csv fifo":
            check(text.startswith("program,mode,test,phase,stat,") and not os.path.exists(path[:-4] + ".meta.csv"),
                  name, f"table {text[:60]!r}")
        else:
            check(json.loads(text)["complete"] is True, name, "document read from the pipe")
    elif outcome == "stdout":
        doc = stdout_document(p.stdout, name)
        check(doc is not None and doc["complete"] is True, name, "document on standard output")
        if kind == "stdout link":
            check(os.path.islink(path), name, "the link was replaced")


with tempfile.TemporaryDirectory(prefix="results-paths-") as scratch:
    for case in CASES:
        try:
            run_case(case, scratch)
        except Exception as error:  # one case that breaks must not hide the others
            check(False, case[0], f"raised {error!r}")
finish("kinds of results path")
