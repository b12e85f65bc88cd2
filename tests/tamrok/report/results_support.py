"""What the results-file checks share: running the real programs, reading their documents with
real readers (json, csv), and reporting failed checks by case name."""
import csv
import json
import os
import subprocess
import sys

failures = []


def check(condition, case, what):
    if not condition:
        failures.append(f"{case}: {what}")
        print(f"FAIL {case}: {what}")
    return condition


def run(args, cwd, timeout=300, **kwargs):
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True, errors="replace", timeout=timeout, **kwargs)
    return p.returncode, p.stdout, p.stderr


def load_json(path, case):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    doc = json.loads(text)  # strict: the whole file is one document of valid UTF-8
    d = os.path.dirname(path) or "."
    check(not [n for n in os.listdir(d) if ".tmp." in n], case, "temporary file left")
    return doc


def load_csv(path, case):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    check(all(len(r) == len(header) for r in rows), case, "a CSV row with another field count")
    return [dict(zip(header, r)) for r in rows[1:]]


def meta_name(path):
    return path[:-4] + ".meta.csv" if path.endswith(".csv") else path + ".meta.csv"


def load_meta(path, case):
    rows = load_csv(meta_name(path), case + " meta")
    return {r["key"]: r["value"] for r in rows}


INTEGER_COLUMNS = ("file_kb", "record_kb", "workers", "worker", "force_factor", "repetition")
NUMBER_COLUMNS = ("value", "wall_s", "cpu_s", "min_ns", "p50_ns", "p90_ns", "p99_ns", "p99_9_ns", "max_ns",
                  "mean_ns", "stddev_ns")


def check_table_columns(table, case):
    """Every numeric column holds numbers (or nothing) in every row: no closing record turns one
    into text, and the integer columns stay integers."""
    for n, row in enumerate(table):
        for c in INTEGER_COLUMNS:
            if row[c] != "" and not check(row[c].lstrip("-").isdigit(), case, f"row {n} {c} = {row[c]!r}"):
                return
        for c in NUMBER_COLUMNS:
            if row[c] != "":
                try:
                    float(row[c])
                except ValueError:
                    check(False, case, f"row {n} {c} = {row[c]!r}")
                    return


def finish(name):
    print(f"{name}:", "all passed" if not failures else f"{len(failures)} failed")
    sys.exit(1 if failures else 0)
