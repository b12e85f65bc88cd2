"""Checks of the results file (see results_file.sh). Exit 0 when every check passes."""
import csv
import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from results_support import check_table_columns, load_meta  # noqa: E402
from rows import layout, read_row  # noqa: E402

TAMROK, KETREL = sys.argv[1], sys.argv[2]
failures = []


def check(condition, case, what):
    if not condition:
        failures.append(f"{case}: {what}")
        print(f"FAIL {case}: {what}")


def run(args, cwd, timeout=300):
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def load_json(path, case):
    with open(path) as f:
        text = f.read()
    doc = json.loads(text)  # the whole file is one document: loose text would not parse
    check(not [n for n in os.listdir(os.path.dirname(path)) if ".tmp." in n], case, "temporary file left")
    return doc


def load_csv(path, case):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    check(all(len(r) == len(header) for r in rows), case, "a CSV row with another field count")
    return [dict(zip(header, r)) for r in rows[1:]]


def data_rows(stdout):
    """The result rows a single run or sweep printed: lines of digits after the titles."""
    return [l for l in stdout.splitlines() if re.match(r"^ {0,15}\d+ +\d+ +\d", l)]


def row_matches(row, figures):
    """The row of tests 0 and 1, read by its fields, holds the figures' sizes and values."""
    f0 = figures[0]
    return read_row(row, layout([0, 1])) == [f0["file_kb"], f0["record_kb"]] + [f["value"] for f in figures]


def sweep_case(tmp):
    case = "sweep"
    out_json, out_csv = os.path.join(tmp, "sweep.json"), os.path.join(tmp, "sweep.csv")
    args = ["-a", "-n", "64", "-g", "256", "-y", "16", "-q", "64", "-i", "0", "-i", "1",
            "-f", os.path.join(tmp, "sweep.tmp")]
    rc, out, _ = run([TAMROK, "--results", out_json] + args, tmp)
    check(rc == 0, case, f"exit status {rc}")
    doc = load_json(out_json, case)
    check(doc["schema"] == 2 and doc["complete"] is True and doc["exit_status"] == 0, case, "not complete")
    check(doc["valid"] is True and doc["invalid_reasons"] == [], case, "called invalid")
    check(doc["repeat"]["count"] == 1 and doc["repeat"]["failed"] is None, case, "repeat")
    check(doc["program"] == "tamrok" and doc["command_line"][1:3] == ["--results", out_json], case,
          "program or command line")
    for key in ("kernel", "cpus", "memory_bytes", "test_directory"):
        check(key in doc["host"], case, f"host fact {key} missing")
    check(doc["host"]["test_directory"].get("fs_type"), case, "no file system type")
    check(doc["clock"]["resolution_s"] > 0, case, "clock resolution")
    rows = data_rows(out)
    figs = doc["figures"]
    check(len(figs) == 4 * len(rows) and len(rows) == 9, case, f"{len(figs)} figures for {len(rows)} rows")
    for n, row in enumerate(rows):
        mine = figs[4 * n:4 * n + 4]
        check([f["test"] for f in mine] == ["write", "rewrite", "read", "re-read"], case, "test names")
        check(row_matches(row, mine), case, f"row {n} differs: {row!r}")
        check(all(f["mode"] == "sweep" and f["unit"] == "KB/s" and f["wall_s"] > 0 and f["samples"] == [f["value"]]
                  and f["summary"]["n"] == 1 and f["summary"]["median"] == f["value"] and f["phase"] is None
                  and f["workers"] == 1 and f["force_factor"] is None for f in mine), case,
              "identity keys, unit, samples or wall time")
    # The CSV form of the same run carries the same rows.
    rc, out, _ = run([TAMROK, "--results", out_csv] + args, tmp)
    rows = data_rows(out)
    table = load_csv(out_csv, case + " csv")
    rates = [r for r in table if r["stat"] == "value" and r["repetition"] == "1"]
    check_table_columns(table, case + " csv")
    medians = [r for r in table if r["stat"] == "median" and r["repetition"] == "0"]
    check([m["value"] for m in medians] == [r["value"] for r in rates] or
          [float(m["value"]) for m in medians] == [float(r["value"]) for r in rates], case + " csv", "summary rows")
    check(len(rates) == 4 * len(rows), case + " csv", "rate rows")
    for n, row in enumerate(rows):
        mine = [{"test": r["test"], "file_kb": int(r["file_kb"]), "record_kb": int(r["record_kb"]),
                 "value": int(float(r["value"]))} for r in rates[4 * n:4 * n + 4]]
        check(row_matches(row, mine), case + " csv", f"row {n} differs")
    check(table[-1]["stat"] == "sample_count", case + " csv", "a closing record in the figure table")
    facts = load_meta(out_csv, case)
    check(facts["complete"] == "true" and facts["schema"] == "2" and facts["program"] == "tamrok", case + " csv",
          "facts file")


def throughput_case(tmp):
    case = "throughput"
    path = os.path.join(tmp, "tp.json")
    rc, out, _ = run([TAMROK, "--results", path, "--latency", "-t", "2", "-i", "0", "-s", "256", "-r", "16",
                      "-C", "-F", os.path.join(tmp, "w0"), os.path.join(tmp, "w1")], tmp)
    check(rc == 0, case, f"exit status {rc}")
    doc = load_json(path, case)
    check(doc["complete"] is True, case, "not complete")
    figs = doc["figures"]
    check([f["test"] for f in figs] == ["write", "rewrite"], case, "test names")
    check([f["phase"] for f in figs] == ["Initial write", "Rewrite"], case, "phases")
    children = re.findall(r"Children see throughput for .*= +([\d.]+) KB/sec", out)
    parent = re.findall(r"Parent sees throughput for .*= +([\d.]+) KB/sec", out)
    workers = re.findall(r"Child\[(\d)\] xfer count = +([\d.]+) KB, Throughput = +([\d.]+) KB/sec", out)
    for n, f in enumerate(figs):
        check("%.2f" % f["value"] == children[n], case, f"children figure {f['value']} vs {children[n]}")
        check("%.2f" % f["parent_value"] == parent[n], case, "parent figure")
        check(f["workers"] == 2 and len(f["per_worker"]) == 2, case, "worker count")
        for w in f["per_worker"]:
            slot, amount, rate = workers[2 * n + w["slot"]]
            check(("%.2f" % w["amount"], "%.2f" % w["value"]) == (amount, rate), case, "worker figures")
            lat = w["latency"]
            # A worker stopped by the other's end after its first record has one timing, no spread.
            check(lat["count"] > 0 and lat["min"] <= lat["p50"] <= lat["p90"] <= lat["p99"] <= lat["p99_9"] <= lat["max"]
                  and (lat["stddev"] is not None or lat["count"] == 1) and lat["min"] <= lat["mean"] <= lat["max"],
                  case, f"worker latency {lat}")
            check(w["host"] is None and w["workdir"] is None, case, "local worker with a host")
        total = f["latency"]
        check(total["count"] == sum(w["latency"]["count"] for w in f["per_worker"]), case,
              "merged histogram count")
        check(total["max"] == max(w["latency"]["max"] for w in f["per_worker"]), case, "merged max")
        check(total["min"] == min(w["latency"]["min"] for w in f["per_worker"]), case, "merged min")
        check(f["concurrent_value"] is None and doc["cluster"] is None, case, "cluster figures in a local run")


def ketrel_case(tmp):
    case = "ketrel"
    work = os.path.join(tmp, "k")
    os.mkdir(work)
    path = os.path.join(tmp, "k.csv")
    rc, out, _ = run([KETREL, "--results", path, "--latency", "-l", "1", "-u", "2", "-d", work], tmp)
    check(rc == 0, case, f"exit status {rc}")
    table = load_csv(path, case)
    rows = [l.split() for l in out.splitlines() if l.startswith("A ")]
    columns = ["mkdir", "chdir", "rmdir", "create", "open", "read", "write", "close", "stat", "access",
               "chmod", "readdir", "delete"]
    check(len(rows) == 2, case, "rows")
    for row in rows:
        factor = row[1]
        for c, kind in enumerate(columns):
            mine = [r for r in table if r["test"] == kind and r["stat"] == "value" and r["force_factor"] == factor]
            check(len(mine) == 1 and "%7.0f" % float(mine[0]["value"]) == "%7s" % row[2 + c], case,
                  f"{kind} at {factor}")
            check(mine and int(mine[0]["p50_ns"]) <= int(mine[0]["max_ns"]), case, f"{kind} latency")
    check_table_columns(table, case)
    facts = load_meta(path, case)
    check(facts["complete"] == "true" and facts["program"] == "ketrel", case, "facts file")
    check(os.listdir(work) == [], case, "tree left behind")


def interrupted_case(tmp):
    case = "interrupted sweep"
    path = os.path.join(tmp, "int.json")
    p = subprocess.Popen([TAMROK, "--results", path, "-a", "-i", "0", "-n", "1024", "-g", "1048576", "-y",
                          "64", "-q", "64", "-f", os.path.join(tmp, "int.tmp")], cwd=tmp,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    seen = []
    for line in p.stdout:
        if re.match(r"^ {0,15}\d+ +\d+ +\d", line):
            seen.append(line)
            if len(seen) == 2:
                p.send_signal(signal.SIGINT)
                break
    rest = p.stdout.read()
    rc = p.wait(timeout=120)
    seen += [l for l in rest.splitlines() if re.match(r"^ {0,15}\d+ +\d+ +\d", l)]
    check("tamrok: interrupted" in rest, case, "no interrupt message")
    doc = load_json(path, case)
    check(doc["complete"] is False and "signal 2" in doc["reason"], case, f"complete/reason {doc['reason']}")
    check(doc["exit_status"] == rc, case, f"exit status {doc['exit_status']} vs {rc}")
    figs = doc["figures"]
    # The interrupt may land after a row's write figure was printed and before its rewrite was:
    # every printed figure is in the document, and at most the one being printed besides.
    # Rows are read by their fields: the last may stop after its write figure.
    read = [read_row(row, layout([0]), partial=True) for row in seen]
    printed = [r[2:] for r in read]
    count = sum(len(values) for values in printed)
    check(count <= len(figs) <= count + 1, case, f"{len(figs)} figures for {count} printed ones")
    for n, row in enumerate(seen):
        values = [f["value"] for f in figs[2 * n:2 * n + len(printed[n])]]
        check(read[n][0] == figs[2 * n]["file_kb"] and read[n][1] == figs[2 * n]["record_kb"] and
              values == printed[n], case, f"row {row!r}")


def ketrel_interrupted_case(tmp):
    case = "interrupted ketrel"
    work = os.path.join(tmp, "k")
    os.mkdir(work)
    path = os.path.join(tmp, "k.json")
    p = subprocess.Popen([KETREL, "--results", path, "-l", "1", "-u", "40", "-d", work], cwd=tmp,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    rows = []
    for line in p.stdout:
        if line.startswith("A "):
            rows.append(line.split())
            if len(rows) == 2:
                p.send_signal(signal.SIGINT)
                break
    p.stdout.read()
    rc = p.wait(timeout=120)
    doc = load_json(path, case)
    check(doc["complete"] is False and "signal 2" in doc["reason"], case, f"complete/reason {doc['reason']}")
    check(rc in (-signal.SIGINT, 128 + signal.SIGINT) and doc["exit_status"] == 128 + signal.SIGINT, case,
          f"exit status {rc}, recorded {doc['exit_status']}")
    whole = [f for f in doc["figures"] if not f["partial"]]
    check(len(whole) >= 13 * len(rows), case, f"{len(whole)} whole figures for {len(rows)} rows")
    for row in rows:
        mkdir = [f for f in whole if f["test"] == "mkdir" and f["force_factor"] == int(row[1])]
        check(mkdir and "%7.0f" % mkdir[0]["avg"] == "%7s" % row[2], case, f"mkdir at {row[1]}")


def refused_case(tmp):
    case = "refused option"
    path = os.path.join(tmp, "ref.json")
    rc, out, _ = run([TAMROK, "--results", path, "-l", "300"], tmp)
    check(rc == 4, case, f"exit status {rc}")
    doc = load_json(path, case)
    check(doc["complete"] is False and doc["exit_status"] == 4 and doc["figures"] == [], case, "document")
    check("maximum streams" in (doc["message"] or ""), case, f"message {doc['message']}")
    rc, out, err = run([TAMROK, "-s", "64", "--results"], tmp)
    check(rc == 221 and "needs an operand" in err and "invalid option" not in err, case, "missing operand")
    rc, out, err = run([TAMROK, "--results-format", "xml", "-s", "64"], tmp)
    check(rc == 225 and "takes json or csv" in err and "invalid option" not in err, case, "bad form")
    # The name forgotten: it wrote a file called -i. A name with '-' first is still possible.
    for program, letters, status in ((TAMROK, ["-i", "0", "-s", "64", "-r", "16"], 225), (KETREL, ["-f", "1"], 1)):
        rc, out, err = run([program, "--results"] + letters, tmp)
        check(rc == status and f"not the option '{letters[0]}'" in err and f"--results ./{letters[0]}" in err
              and out == "" and not os.path.exists(os.path.join(tmp, letters[0])), case, f"option as the name: {err}")
        rc, out, err = run([program, "--results=" + letters[0]] + letters, tmp)
        check(rc == 0 and os.path.exists(os.path.join(tmp, letters[0])), case, f"--results=-name: {rc} {err}")
        os.unlink(os.path.join(tmp, letters[0]))


def full_fs_case(tmp):
    case = "full file system"
    if os.geteuid() != 0:
        print(f"skip {case}: needs root to mount a small file system")
        return
    mnt = os.path.join(tmp, "small")
    os.mkdir(mnt)
    path = os.path.join(tmp, "full.json")
    script = f'mount -t tmpfs -o size=256k none "{mnt}" && "{TAMROK}" --results "{path}" -i 0 -s 2048 -r 64 ' \
             f'-f "{mnt}/t"; echo "status $?"; umount "{mnt}"'
    p = subprocess.run(["unshare", "-m", "sh", "-c", script], capture_output=True, text=True, timeout=120)
    status = re.search(r"status (\d+)", p.stdout)
    doc = load_json(path, case)
    check(status is not None and doc["exit_status"] == int(status.group(1)), case, "exit status recorded")
    check(doc["complete"] is False, case, "complete")
    check("No space left on device" in (doc["message"] or ""), case, f"message {doc['message']}")


NUMBER = re.compile(r"-?\d+(\.\d+)?(e[-+]?\d+)?")


def masked(text):
    """Timing figures aside: every number and the blanks before it become one token."""
    lines = []
    for line in text.splitlines():
        if line.startswith("\tRun began:") or line.startswith("\tCommand line used:"):
            continue
        lines.append(re.sub(r" *" + NUMBER.pattern, "#", line))
    return lines


def biff_shape(path):
    """Record types and lengths of the spreadsheet file, with the bytes of its label cells."""
    data = open(path, "rb").read()
    shape, at, labels = [], 0, 0
    while at + 4 <= len(data):
        kind, length = struct.unpack_from("<HH", data, at)
        body = data[at + 4:at + 4 + length]
        labels += kind == 0x0004
        # The first label is the command line, which shows the new options when given.
        shape.append((kind, length, body if kind == 0x0004 and labels > 1 else b""))
        at += 4 + length
    return shape


def golden_case(tmp):
    case = "golden"
    outputs = {}
    for variant, extra in (("plain", []), ("new", ["--results", "g.json", "--latency"])):
        d = os.path.join(tmp, "golden-" + variant)
        os.mkdir(d)
        args = [TAMROK] + extra + ["-R", "-b", "g.xls", "-Q", "-i", "0", "-i", "1", "-i", "2", "-s", "128",
                                   "-r", "16", "-f", os.path.join(d, "g.tmp")]
        rc, out, _ = run(args, d)
        check(rc == 0, case, f"{variant} exit status {rc}")
        logs = {n: masked(open(os.path.join(d, n)).read()) for n in sorted(os.listdir(d)) if n.endswith(".dat")}
        outputs[variant] = (masked(out), logs, biff_shape(os.path.join(d, "g.xls")))
    plain, new = outputs["plain"], outputs["new"]
    check(plain[0] == new[0], case, "standard output and -R tables differ")
    check(plain[1].keys() == new[1].keys() and len(plain[1]) == 4, case, f"-Q logs {list(new[1])}")
    for name in plain[1]:
        check(plain[1][name] == new[1][name], case, f"-Q log {name} differs")
    check([s[:2] for s in plain[2]] == [s[:2] for s in new[2]] and
          [s[2] for s in plain[2]] == [s[2] for s in new[2]], case, "spreadsheet file differs")
    # The same run with the new options through throughput mode.
    for variant, extra in (("plain-t", []), ("new-t", ["--results", "t.csv", "--latency"])):
        d = os.path.join(tmp, "golden-" + variant)
        os.mkdir(d)
        rc, out, _ = run([TAMROK] + extra + ["-R", "-t", "1", "-i", "0", "-s", "64", "-r", "16",
                                             "-F", os.path.join(d, "w")], d)
        outputs[variant] = masked(out)
    check(outputs["plain-t"] == outputs["new-t"], case, "throughput output differs")


with tempfile.TemporaryDirectory(prefix="tamrok-results-") as scratch:
    for test in (sweep_case, throughput_case, ketrel_case, interrupted_case, ketrel_interrupted_case, refused_case, full_fs_case,
                 golden_case):
        sub = os.path.join(scratch, test.__name__)
        os.mkdir(sub)
        try:
            test(sub)
        except Exception as error:  # a crash of one case must not hide the others
            check(False, test.__name__, f"raised {error!r}")
print("results file checks:", "all passed" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
