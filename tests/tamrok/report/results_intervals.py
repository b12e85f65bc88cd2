"""Checks of the series of --interval (see results_intervals.sh). Exit 0 when every check passes."""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from results_support import check, failures, run  # noqa: E402

TAMROK, KETREL = sys.argv[1], sys.argv[2]


def buckets_of(histogram_buckets):
    return Counter({b[0]: b[2] for b in histogram_buckets})


def interval_buckets(series):
    """The series' interval histograms added together, bucket by bucket."""
    total = Counter()
    for interval in series["buckets"]:
        for b in interval or []:
            total[b[0]] += b[2]
    return total


def check_series_form(s, case, latency):
    n = s["count"]
    check(n >= 1 and len(s["amount"]) == n and len(s["records"]) == n, case, f"count {n} and the arrays disagree")
    check(s["interval_s"] == 0.1 and s["amount_unit"] in ("bytes", "calls"), case, "interval or unit")
    check(abs(s["start_s"] / 0.1 - round(s["start_s"] / 0.1)) < 1e-6, case, f"start {s['start_s']} off the grid")
    check(s["records"][0] > 0 and s["records"][-1] > 0 or latency, case, "the series does not start and end with records")
    if latency:
        check(len(s["p50_ns"]) == n and len(s["p99_ns"]) == n and len(s["buckets"]) == n, case, "percentile arrays")
        for k in range(n):
            if s["p50_ns"][k] is not None:
                check(s["p50_ns"][k] <= s["p99_ns"][k], case, f"interval {k}: p50 above p99")
    else:
        check("p50_ns" not in s and "buckets" not in s, case, "percentiles without --latency")


def check_single(doc, case, latency):
    for f in doc["figures"]:
        c = f"{case} {f['test']}"
        s = f["intervals"]
        check_series_form(s, c, latency)
        check(sum(s["amount"]) == f["file_kb"] * 1024, c, f"bytes {sum(s['amount'])} != {f['file_kb']} KB")
        check(sum(s["records"]) == f["file_kb"] // f["record_kb"], c, f"records {sum(s['records'])}")
        if latency:
            check(interval_buckets(s) == buckets_of(f["latency"]["buckets"]), c, "interval histograms != the pass's")


def check_throughput(doc, case, latency, ops):
    for f in doc["figures"]:
        c = f"{case} {f['test']}"
        s = f["intervals"]
        check_series_form(s, c, latency)
        workers = f["per_worker"]
        n = s["count"]
        for w in workers:
            ws = w["intervals"]
            cw = f"{c} worker {w['slot']}"
            check(ws["count"] == n and ws["start_s"] == s["start_s"], cw, "not on the figure's intervals")
            want = int(w["amount"]) if ops else int(w["amount"]) * 1024
            got = sum(ws["records"]) if ops else sum(ws["amount"])
            check(got == want, cw, f"sum {got} != amount {want}")
            if latency:
                check(interval_buckets(ws) == buckets_of(w["latency"]["buckets"]), cw,
                      "interval histograms != the worker's")
        for k in range(n):
            check(s["amount"][k] == sum(w["intervals"]["amount"][k] for w in workers), c, f"interval {k}: amount")
            check(s["records"][k] == sum(w["intervals"]["records"][k] for w in workers), c, f"interval {k}: records")
            if latency:
                merged = Counter()
                for w in workers:
                    merged.update(buckets_of(w["intervals"]["buckets"][k] or []))
                check(buckets_of(s["buckets"][k] or []) == merged, c, f"interval {k}: merged histogram")
        if latency:
            check(interval_buckets(s) == buckets_of(f["latency"]["buckets"]), c, "interval histograms != the phase's")


def single_and_throughput(d):
    files = [os.path.join(d, f"t{k}") for k in range(3)]
    cases = [
        ("single", ["-i0", "-i1", "-i2", "-s", "8m", "-r", "4k", "-f", files[0]], False, False),
        ("single latency", ["-i0", "-i1", "-i2", "-i8", "-s", "8m", "-r", "4k", "-f", files[0], "--latency"], False, True),
        ("processes", ["-i0", "-t", "3", "-s", "4m", "-r", "4k", "-F", *files], True, False),
        ("processes latency", ["-i0", "-i2", "-t", "3", "-s", "4m", "-r", "4k", "-F", *files, "--latency"], True, True),
        ("threads latency ops", ["-i0", "-i1", "-t", "3", "-T", "-O", "-s", "4m", "-r", "4k", "-F", *files, "--latency"],
         True, True),
    ]
    rc, out, _ = run([TAMROK, "--engine", "io_uring", "-i0", "-s", "64k", "-f", files[0]], d)
    if rc == 0:
        cases.append(("io_uring threads latency", ["--engine", "io_uring", "--iodepth", "4", "-i0", "-t",
                                                    "3", "-T", "-s", "4m", "-r", "4k", "-F", *files, "--latency"],
                      True, True))
    for case, args, throughput, latency in cases:
        path = os.path.join(d, "r.json")
        rc, out, err = run([TAMROK, *args, "--interval", "100ms", "--results", path], d)
        if not check(rc == 0, case, f"status {rc}: {err[-300:]}"):
            continue
        doc = json.load(open(path))
        check(doc["settings"]["interval_s"] == 0.1, case, "settings.interval_s")
        if throughput:
            check_throughput(doc, case, latency, "-O" in args)
        else:
            check_single(doc, case, latency)


def ketrel(d):
    tree = os.path.join(d, "tree")
    os.mkdir(tree)
    path = os.path.join(d, "k.json")
    rc, out, err = run([KETREL, "-f", "6", "-d", tree, "--latency", "--interval", "100ms", "--results", path], d)
    if not check(rc == 0, "ketrel", f"status {rc}: {err[-300:]}"):
        return
    for f in json.load(open(path))["figures"]:
        c = f"ketrel {f['test']}"
        s = f["intervals"]
        check_series_form(s, c, True)
        check(s["amount_unit"] == "calls" and sum(s["records"]) == f["ops"] == sum(s["amount"]), c, "calls")
        check(interval_buckets(s) == buckets_of(f["latency"]["buckets"]), c, "interval histograms != the kind's")


def stopped_process(d):
    """A pass slowed by a compute delay (at least 2 s whatever the machine) stopped for a second
    once its file has grown: zero intervals between counted ones, at the time of the stop."""
    path, data = os.path.join(d, "s.json"), os.path.join(d, "slow")
    p = subprocess.Popen([TAMROK, "-i0", "-s", "400k", "-r", "4k", "-J", "20", "-f", data, "--interval", "100ms",
                          "--results", path], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and (not os.path.exists(data) or os.path.getsize(data) < 40 * 1024):
        time.sleep(0.01)
    os.kill(p.pid, signal.SIGSTOP)
    time.sleep(1.0)
    os.kill(p.pid, signal.SIGCONT)
    check(p.wait(timeout=300) == 0, "stopped", "status")
    s = json.load(open(path))["figures"][0]["intervals"]
    records = s["records"]
    nonzero = [k for k, r in enumerate(records) if r > 0]
    gap = [k for k in range(nonzero[0], nonzero[-1]) if records[k] == 0]
    check(len(gap) >= 5, "stopped", f"no gap of a stopped second in {records}")
    check(sum(records) == 100, "stopped", f"records {sum(records)}")


def same_output(d):
    """Standard output without and with the option: the same lines, figures and their widths
    aside."""
    f = os.path.join(d, "same")
    digits = re.compile(r"\d+(\.\d+)?")
    outs = []
    for extra in ([], ["--interval", "100ms", "--results", os.path.join(d, "same.json")]):
        rc, out, _ = run([TAMROK, "-i0", "-i1", "-s", "1m", "-r", "4k", "-f", f, *extra], d)
        check(rc == 0, "same output", f"status {rc}")
        # A figure's width changes with its digits: the blanks before it are not compared.
        outs.append([" ".join(digits.sub("N", line).split()) for line in out.splitlines()
                     if "--interval" not in line and "Command line" not in line])
    changed = [(a, b) for a, b in zip(*outs) if a != b]
    check(len(outs[0]) == len(outs[1]) and not changed, "same output",
          f"standard output differs with --interval: {changed[:3]} ({len(outs[0])} and {len(outs[1])} lines)")


def refusals(d):
    """A length out of range is refused before any test; without --results the option says it
    has no effect. (Cluster mode runs it: tests/tamrok/cluster/cluster_intervals.sh.)"""
    f = os.path.join(d, "r")
    for case, args, status, text in [
        ("5ms", ["-i0", "-s", "64k", "-f", f, "--interval", "5ms"], 225,
         "tamrok: --interval takes a length from 100ms to 60s (\"1s\", \"250ms\"), not '5ms'"),
        ("no results", ["-i0", "-s", "64k", "-f", f, "--interval", "1s"], 0,
         "tamrok: --interval has no effect without --results"),
    ]:
        rc, out, err = run([TAMROK, *args], d)
        check(rc == status, case, f"status {rc}")
        check(text in err + out, case, f"no line {text!r} in {err[-300:]!r}")
        if status:
            check("Children see" not in out and "test complete" not in out, case, "a test ran")


with tempfile.TemporaryDirectory() as d:
    refusals(d)
    single_and_throughput(d)
    ketrel(d)
    stopped_process(d)
    same_output(d)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
