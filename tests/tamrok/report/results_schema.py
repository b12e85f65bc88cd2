"""What a results document holds whatever the inputs, for both programs: the same facts in the
JSON document and in the CSV's facts file, documents that parse with names that are not UTF-8
or a long starting directory, the runs the program calls invalid, and latency read from the
local clock with a time server configured. The comments name what the code did before."""
import os
import socket
import socketserver
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from results_support import check, check_table_columns, finish, load_csv, load_json, load_meta, run  # noqa: E402

TAMROK, KETREL = sys.argv[1], sys.argv[2]
IDENTITY = ("mode", "test", "phase", "file_kb", "record_kb", "workers", "force_factor")
# Facts that differ between two runs of one command.
CHANGING = ("command_line", "started.", "ended.", "clock.", "host.test_directory.free_bytes")


def flatten(value, path, out):
    if isinstance(value, dict):
        for k, v in value.items():
            flatten(v, f"{path}.{k}" if path else k, out)
    elif isinstance(value, list) and all(not isinstance(v, (dict, list)) for v in value):
        out[path] = value
    elif isinstance(value, list):
        for n, v in enumerate(value):
            if path == "notes":
                out[f"notes.{v['kind']}"] = v["text"]
            else:
                flatten(v, f"{path}.{n}", out)
    else:
        out[path] = value


def as_fact(value):
    import json
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return value
    if isinstance(value, list):
        return json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    return value


def same_facts_case(program, args, tmp, case):
    """One command run twice, once to JSON and once to CSV: the same facts and figures."""
    rc1, _, _ = run([program, "--results", "r.json"] + args, tmp)
    rc2, _, _ = run([program, "--results", "r.csv"] + args, tmp)
    check(rc1 == 0 and rc2 == 0, case, f"exit statuses {rc1} {rc2}")
    doc = load_json(os.path.join(tmp, "r.json"), case)
    facts = load_meta(os.path.join(tmp, "r.csv"), case)
    flat = {}
    flatten({k: v for k, v in doc.items() if k not in ("figures", "repetitions")}, "", flat)
    check(sorted(flat) == sorted(facts), case, f"keys differ: {sorted(set(flat) ^ set(facts))}")
    for key, value in flat.items():
        if key in facts and not key.startswith(CHANGING):
            expected = as_fact(value)
            got = facts[key]
            same = str(expected) == got
            if not same and isinstance(expected, float):
                same = abs(float(got) - expected) <= abs(expected) * 1e-12
            check(same, case, f"{key}: JSON {expected!r}, CSV {got!r}")
    table = load_csv(os.path.join(tmp, "r.csv"), case)
    check_table_columns(table, case)
    values = [r for r in table if r["stat"] == "value" and r["repetition"] == "1"]

    def csv_identity(r):
        return tuple(None if r[k] == "" else int(r[k]) if k in ("file_kb", "record_kb", "workers", "force_factor")
                     else r[k] for k in IDENTITY)

    check([csv_identity(r) for r in values] == [tuple(f[k] for k in IDENTITY) for f in doc["figures"]], case,
          "the figures differ in identity or order")
    summary = [r for r in table if r["repetition"] == "0"]
    check(len(summary) == 7 * len(values) and {r["stat"] for r in summary} ==
          {"median", "mean", "stddev", "cv", "sample_min", "sample_max", "sample_count"}, case, "summary rows")
    for f in doc["figures"]:
        check(list(f)[:11] == list(IDENTITY) + ["value", "unit", "samples", "summary"], case,
              f"figure keys {list(f)[:11]}")


def odd_bytes_case(tmp):
    """Names with bytes that are not UTF-8 (a Latin-1 name) in both programs, both forms."""
    case = "names that are not UTF-8"
    # Made the JSON unparsable.
    name = os.fsencode(tmp) + b"/caf\xe9-\xff"
    os.mkdir(name)
    for program, args in ((TAMROK, [b"-i", b"0", b"-s", b"64", b"-r", b"16", b"-f", name + b"/t"]),
                          (KETREL, [b"-f", b"1", b"-d", name])):
        for form in ("r.json", "r.csv"):
            import subprocess
            p = subprocess.run([program, "--results", form] + args, cwd=tmp, capture_output=True, timeout=120)
            label = f"{case}, {os.path.basename(program)} {form}"
            check(p.returncode == 0, label, f"exit status {p.returncode}")
            if form == "r.json":
                doc = load_json(os.path.join(tmp, form), label)
                check("caf\\xE9-\\xFF" in doc["host"]["test_directory"]["path"] and
                      any("\\xE9" in a for a in doc["command_line"]), label, "the bytes are not shown as \\xHH")
            else:
                load_csv(os.path.join(tmp, form), label)
                facts = load_meta(os.path.join(tmp, form), label)
                check("caf\\xE9-\\xFF" in facts["host.test_directory.path"], label, "facts file")


def long_directory_case(tmp):
    case = "ketrel with a long starting directory"
    # The JSON was cut at 600 bytes of settings.
    deep = tmp
    while len(deep) < 3000:
        deep = os.path.join(deep, "d" * 200)
    os.makedirs(deep)
    rc, _, _ = run([KETREL, "--results", "r.json", "-f", "1", "-d", deep], tmp)
    check(rc == 0, case, f"exit status {rc}")
    doc = load_json(os.path.join(tmp, "r.json"), case)
    check(doc["settings"]["directory"] == deep and doc["host"]["test_directory"]["path"] == deep, case,
          "the directory is not whole")


INVALID = [
    ("plain run", [], None),
    ("-V", ["-V", "165"], "verify mode (-V)"),
    ("-+d", ["-+d"], "diagnostic mode (-+d)"),
    ("-+X", ["-+X"], "short circuit mode (-+X)"),
    ("-+Z", ["-+Z"], "compatibility mode (-+Z)"),
]


def invalid_case(tmp):
    # Said "valid" for nothing: a script took these figures as real.
    for name, extra, reason in INVALID:
        case = f"invalid run {name}"
        rc, _, _ = run([TAMROK, "--results", "r.json", "-i", "0", "-i", "1", "-s", "64", "-r", "16", "-f", "t"] + extra,
                       tmp)
        check(rc == 0, case, f"exit status {rc}")
        doc = load_json(os.path.join(tmp, "r.json"), case)
        if reason is None:
            check(doc["valid"] is True and doc["invalid_reasons"] == [], case, f"reasons {doc['invalid_reasons']}")
        else:
            check(doc["valid"] is False and any(reason in r for r in doc["invalid_reasons"]), case,
                  f"reasons {doc['invalid_reasons']}")


class TimeServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    readings = 0


class Reading(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.recv(14)
        self.server.readings += 1
        self.request.sendall(b"%d\n" % int(time.time() * 1e6))


def time_server_case(tmp):
    case = "--latency with a time server"
    # Every record cost two more readings of the server: the option changed the printed rates.
    server = TimeServer(("127.0.0.1", 0), Reading)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = str(server.server_address[1])
    counts = {}
    for variant, extra in (("without", []), ("with", ["--latency"])):
        server.readings = 0
        rc, _, _ = run([TAMROK, "--results", "r.json"] + extra + ["-+H", "127.0.0.1", "-+P", port, "-i", "0",
                                                                  "-s", "64", "-r", "4", "-f", "t"], tmp)
        check(rc == 0, f"{case} ({variant})", f"exit status {rc}")
        counts[variant] = server.readings
    server.shutdown()
    doc = load_json(os.path.join(tmp, "r.json"), case)
    check(counts["with"] == counts["without"], case, f"readings of the server: {counts}")
    check(doc["figures"][0]["latency"]["count"] == 16 and doc["clock"]["source"].startswith("time server"), case,
          "latency or clock source")


with tempfile.TemporaryDirectory(prefix="results-schema-") as scratch:
    tests = [
        ("same facts, tamrok throughput", lambda d: same_facts_case(
            TAMROK, ["--latency", "-t", "2", "-i", "0", "-i", "1", "-s", "64", "-r", "16", "-F", "a", "b"], d,
            "same facts, tamrok throughput")),
        ("same facts, tamrok sweep", lambda d: same_facts_case(
            TAMROK, ["-a", "-n", "64", "-g", "128", "-i", "0", "-f", "t"], d, "same facts, tamrok sweep")),
        ("same facts, ketrel", lambda d: same_facts_case(
            KETREL, ["--latency", "-l", "1", "-u", "2", "-d", "."], d, "same facts, ketrel")),
        ("odd bytes", odd_bytes_case),
        ("long directory", long_directory_case),
        ("invalid", invalid_case),
        ("time server", time_server_case),
    ]
    for name, test in tests:
        sub = os.path.join(scratch, name.replace(" ", "_").replace(",", ""))
        os.mkdir(sub)
        try:
            test(sub)
        except Exception as error:  # one case that breaks must not hide the others
            check(False, name, f"raised {error!r}")
finish("what every results document holds")
