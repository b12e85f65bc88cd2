"""The results file after every kind of end of both programs, read by a real JSON parser (and a
real CSV reader for the CSV rows). Each row is one way a run ends, with the status it must end
with and what its document must say; the comment names what the code did before."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from results_support import check, check_table_columns, finish, load_csv, load_json, load_meta  # noqa: E402

TAMROK, KETREL = sys.argv[1], sys.argv[2]
ROOT = os.geteuid() == 0
ROW = re.compile(r"^ {0,15}\d+ +\d+ +\d|^A ")

# name, program, arguments ({d}: the case's directory, {m}: a small tmpfs inside it), how the
# run is ended, status, complete, a text of the reason, a text of the message, figures at least.
CASES = [
    ("normal end", TAMROK, "-i 0 -i 1 -s 64 -r 16 -f {d}/t", "run", 0, True, None, None, 4),
    ("normal end, CSV", TAMROK, "-i 0 -s 64 -r 16 -f {d}/t", "run csv", 0, True, None, None, 2),
    ("SIGINT", TAMROK, "-a -i 0 -n 1024 -g 1048576 -y 64 -q 64 -f {d}/t", "signal 2", 130, False,
     "interrupted by signal 2 (Interrupt)", None, 2),
    ("SIGTERM", TAMROK, "-a -i 0 -n 1024 -g 1048576 -y 64 -q 64 -f {d}/t", "signal 15", 143, False,
     "interrupted by signal 15 (Terminated)", None, 2),
    # Was recorded as "a fatal error".
    ("SIGHUP", TAMROK, "-a -i 0 -n 1024 -g 1048576 -y 64 -q 64 -f {d}/t", "signal 1", 129, False,
     "interrupted by signal 1 (Hangup)", None, 2),
    ("fatal error: the read test without its file", TAMROK, "-i 1 -s 64 -r 16 -f {d}/absent", "run", 58, False,
     "a fatal error ended the run (exit status 58)", "Can not open temporary file", 0),
    # A failed worker ended the run through _exit: no document at all.
    ("failed worker process (full disk)", TAMROK, "-t 2 -i 0 -s 2048 -r 64 -F {m}/a {m}/b", "tmpfs", 127, False,
     "a throughput worker ended the run", "Error writing block", 0),
    ("failed worker thread (full disk)", TAMROK, "-T -t 2 -i 0 -s 2048 -r 64 -F {m}/a {m}/b", "tmpfs", 127, False,
     "a throughput worker ended the run", "Error writing block", 0),
    # A worker's own status equal to 128 + SIGINT: the document says it came from a worker.
    ("failed worker equal to a signal's status", TAMROK, "-t 2 -i 1 -s 64 -r 16 -F {d}/no0 {d}/no1", "run", 130,
     False, "a throughput worker ended the run", None, 0),
    # The later thread's start fails (a process limit for an unprivileged user): the run ends by
    # the SIGTERM it sends itself. Was recorded as "interrupted by signal 15".
    ("failed later worker thread start", TAMROK, "-T -t 3 -i 0 -s 64 -r 16 -F {d}/a {d}/b {d}/c", "nproc", 143,
     False, "Worker 1 (thread) could not be started: Thread create failed", None, 0),
    ("killed worker", TAMROK, "-t 2 -i 0 -s 1024 -r 4 -J 5 -F {d}/a {d}/b", "kill worker", 190, False,
     "killed by signal 9", "killed by signal 9", 0),
    ("refused option, no earlier file", TAMROK, "-l 300", "run", 4, False, "exit status 4", "maximum streams", 0),
    # Replaced a complete earlier file with an empty failure document.
    ("refused option, earlier file kept", TAMROK, "-l 300", "earlier", 4, None, None, None, 0),
    # The unlinked test file, still open, held the space: the document was lost.
    ("full disk, results on it too", TAMROK, "-i 0 -s 4096 -r 64 -f {m}/t", "tmpfs here", 223, False,
     "a fatal error ended the run", "No space left on device", 0),
    # Ended with 0.
    ("results lost at the end", TAMROK, "-i 0 -s 64 -r 16 -f {d}/t", "dev full", 224, None, None, None, 0),
    ("ketrel normal end", KETREL, "-l 1 -u 2 -d {d}", "run", 0, True, None, None, 26),
    ("ketrel SIGHUP", KETREL, "-l 1 -u 40 -d {d}", "signal 1", 129, False, "interrupted by signal 1 (Hangup)",
     None, 13),
    ("ketrel failed call", KETREL, "-f 2 -d {d}", "planted tree", 1, False, "exit status 1",
     "cannot create directory", 0),
    ("ketrel full disk, results on it too", KETREL, "-f 3 -s 200k -d {m}", "tmpfs here", 1, False,
     "exit status 1", "cannot write", 0),
    ("ketrel results lost at the end", KETREL, "-f 1 -d {d}", "dev full", 2, None, None, None, 0),
    ("ketrel refused setting, earlier file kept", KETREL, "-f 1 -d {long}", "earlier", 1, None, None, None, 0),
]


def rows_then_signal(args, cwd, sig):
    p = subprocess.Popen(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    seen = 0
    for line in p.stdout:
        if ROW.match(line):
            seen += 1
            if seen == 1:
                p.send_signal(sig)
                break
    p.stdout.read()
    return p.wait(timeout=120)


def kill_a_worker(args, cwd):
    p = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            children = open(f"/proc/{p.pid}/task/{p.pid}/children").read().split()
        except OSError:
            children = []
        if len(children) >= 2:
            time.sleep(0.2)
            os.kill(int(children[0]), signal.SIGKILL)
            break
        time.sleep(0.02)
    return p.wait(timeout=120)


def threads_of_user(uid):
    count = 0
    for pid in os.listdir("/proc"):
        try:
            fields = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status"))
            if int(fields["Uid"].split()[0]) == uid:
                count += int(fields["Threads"])
        except (OSError, ValueError, KeyError):
            pass
    return count


# A user of no account that nothing else runs as (other tests run as nobody, and the process
# limit counts every process and thread of the user).
UNUSED_UID = 61834


def with_thread_limit(program, args, results, d):
    """As a user of its own, allowed one thread more than it runs: the run's second worker
    thread cannot be created. The program is copied where that user may run it."""
    own = os.path.join(d, "tamrok")
    subprocess.run(["cp", program, own], check=True)
    for path in (os.path.dirname(d), d, own):
        os.chmod(path, 0o777 if path == d else 0o755)
    limit = threads_of_user(UNUSED_UID) + 2
    full = ["prlimit", f"--nproc={limit}", "setpriv", f"--reuid={UNUSED_UID}", f"--regid={UNUSED_UID}",
            "--clear-groups", own, "--results", results] + args
    return subprocess.run(full, cwd=d, capture_output=True, timeout=120).returncode


def in_tmpfs(program, args, results, d, m, keep_results_on_it):
    """The run on a 1 MB tmpfs in a mount namespace of its own; the document is copied out."""
    inside = os.path.join(m, "r.json") if keep_results_on_it else results
    command = " ".join(f"'{a}'" for a in [program, "--results", inside] + args)
    script = (f"mount -t tmpfs -o size=1m none '{m}' || exit 99; {command} >'{d}/out' 2>'{d}/err'; s=$?; "
              f"[ '{inside}' = '{results}' ] || cp '{inside}' '{results}'; umount '{m}'; exit $s")
    return subprocess.run(["unshare", "-m", "sh", "-c", script], timeout=120).returncode


def run_case(case, tmp):
    name, program, arguments, how, status, complete, reason, message, figures = case
    d = os.path.join(tmp, re.sub(r"\W+", "_", name))
    m = os.path.join(d, "small")
    os.makedirs(m)
    long_dir = os.path.join(d, "x" * 250) * 17  # 4267 characters: more than -d may hold
    args = arguments.format(d=d, m=m, long=long_dir).split()
    csv_form = how.endswith("csv")
    results = os.path.join(d, "r.csv" if csv_form else "r.json")
    if how in ("tmpfs", "tmpfs here", "nproc") and not ROOT:
        print(f"skip {name}: needs root")
        return
    earlier = None
    if how == "earlier":
        earlier = open(__file__, "rb").read()  # any complete file stands for the earlier run's
        open(results, "wb").write(earlier)
    if how == "planted tree":
        os.makedirs(os.path.join(d, "ketrel_L1_0"))
    target = "/dev/full" if how == "dev full" else results
    full = [program, "--results", target] + args
    if how.startswith("signal"):
        rc = rows_then_signal(full, d, int(how.split()[1]))
    elif how == "kill worker":
        rc = kill_a_worker(full, d)
    elif how == "nproc":
        rc = with_thread_limit(program, args, results, d)
    elif how.startswith("tmpfs"):
        rc = in_tmpfs(program, args, results, d, m, how == "tmpfs here")
    else:
        p = subprocess.run(full, cwd=d, capture_output=True, text=True, errors="replace", timeout=300)
        rc = p.returncode
        err = p.stderr
    check(rc == status, name, f"exit status {rc}, not {status}")
    if how == "earlier":
        check(open(results, "rb").read() == earlier, name, "the earlier results file was replaced")
        check("kept as it was" in err, name, f"not said: {err!r}")
        return
    if how == "dev full":
        check("cannot write results file '/dev/full'" in err, name, f"not said: {err!r}")
        return
    if not check(os.path.exists(results), name, "no results file"):
        return
    if csv_form:
        table = load_csv(results, name)
        check_table_columns(table, name)
        facts = load_meta(results, name)
        check(facts["complete"] == str(complete).lower() and facts["exit_status"] == str(status), name,
              f"facts {facts.get('complete')} {facts.get('exit_status')}")
        check(len([r for r in table if r["stat"] == "value" and r["repetition"] == "1"]) >= figures, name, "figures")
        return
    doc = load_json(results, name)
    check(doc["complete"] is complete and doc["exit_status"] == status, name,
          f"complete {doc['complete']}, exit_status {doc['exit_status']}")
    check(reason is None and doc["reason"] is None or reason is not None and reason in (doc["reason"] or ""), name,
          f"reason {doc['reason']!r}")
    check(message is None or message in (doc["message"] or ""), name, f"message {doc['message']!r}")
    check(len(doc["figures"]) >= figures, name, f"{len(doc['figures'])} figures")
    check(doc["repeat"]["failed"] is None if complete else doc["repeat"]["failed"]["exit_status"] == status, name,
          "repeat.failed")
    cause = None if status == 0 else "signal" if how.startswith("signal") else "worker" if "worker" in name else "run"
    check(doc["exit_cause"] == cause, name, f"exit_cause {doc['exit_cause']!r}, not {cause!r}")


with tempfile.TemporaryDirectory(prefix="results-ends-") as scratch:
    for case in CASES:
        try:
            run_case(case, scratch)
        except Exception as error:  # one case that breaks must not hide the others
            check(False, case[0], f"raised {error!r}")
finish("results file after each kind of end")
