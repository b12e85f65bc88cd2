"""The man pages against the code (see man_pages.sh): both ways, nothing missing, nothing stale.
  - EXIT STATUS: every status of src/tamrok/run/exit_status.h (src/ketrel/ketrel.h) and of the
    signals the program handles (128 + the signal), and no other number;
  - ENVIRONMENT: every variable the code reads (getenv, also through a helper that takes the
    name, and PATH where a command is looked up), and no other;
  - OPTIONS: every option letter of the getopt string, every plus option and every long option,
    and no other; every option the -h text names is on the page;
  - docs/platform.md: no status in its tables that the program does not have."""
import glob
import os
import re
import signal
import subprocess
import sys

SOURCE = os.environ["SOURCE_DIR"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def both_ways(what, code, page):
    missing, stale = sorted(code - page), sorted(page - code)
    check(not missing, f"{what}: missing from the page: {missing}")
    check(not stale, f"{what}: on the page but not in the code: {stale}")


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def sources(folder, leave_out=()):
    """The .cpp and .h files of folder, but those under a leave_out subfolder (other programs)."""
    paths = []
    for pattern in ("*.cpp", "*.h"):
        paths += glob.glob(os.path.join(SOURCE, folder, "**", pattern), recursive=True)
    kept = [p for p in sorted(paths) if not any(os.path.relpath(p, os.path.join(SOURCE, folder)).startswith(sub + "/")
                                                 for sub in leave_out)]
    return [read(os.path.relpath(p, SOURCE)) for p in kept]


def harness_used(program_code):
    """The harness sources a program takes in: those that include (or implement) a harness header
    the program's own sources include. A piece of the harness no code of the program reaches does
    not make its variables the program's."""
    used = set()
    for text in program_code:
        used |= set(re.findall(r'#include "harness/(\w+)\.h"', text))
    texts = sources("src/harness")
    return [t for t in texts if used & set(re.findall(r'#include "harness/(\w+)\.h"', t))]


# ---- The code ----

# ---- The code ----

def constants(header, prefix):
    """name -> value of the constexpr ints whose name starts with prefix (aliases resolved)."""
    found = {}
    for name, value in re.findall(r"constexpr int (" + prefix + r"\w*) = (\w+);", header):
        found[name] = int(value) if value.isdigit() else found[value]
    return found


def handled_signals(text):
    names = set(re.findall(r"sigaction\((SIG[A-Z]+),", text))
    for group in re.findall(r"for \(int sig : \{([^}]*)\}\)", text):
        names |= set(re.findall(r"SIG[A-Z]+", group))
    return {128 + getattr(signal, name) for name in names}


def environment(texts):
    """Variables read: getenv("X"); calls of a function whose body hands its parameter to
    getenv; PATH where a command is looked up on it (execvp, execlp, popen, system)."""
    names, helpers = set(), set()
    named = {}
    for text in texts:
        named.update(re.findall(r'constexpr const char\s*\*\s*(\w+) = "([A-Z_][A-Z0-9_]*)";', text))
    for text in texts:
        names |= set(re.findall(r'getenv\("([A-Z_][A-Z0-9_]*)"\)', text))
        names |= {named[n] for n in re.findall(r"getenv\((\w+)\)", text) if n in named}
        for m in re.finditer(r"getenv\((\w+)\)", text):
            head = text[: m.start()]
            definition = list(re.finditer(r"\n[\w:<>\*& ]+?\b(\w+)\(([^()]*)\)\s*\{", head))
            if definition and m.group(1) in definition[-1].group(2):
                helpers.add(definition[-1].group(1))
        if re.search(r"\b(execvp|execlp|popen|system)\(", text):
            names.add("PATH")
    for text in texts:
        for helper in helpers:
            names |= set(re.findall(r"\b" + helper + r'\("([A-Z_][A-Z0-9_]*)"', text))
    return names


def table_options(path):
    """The long options of a program: the rows of its table ({"--name", kind::...}) and the rows
    of the options both programs have, in the harness."""
    row = r'\{"(--[a-z-]+)", (?:long_option_)?kind::'
    return set(re.findall(row, read(path))) | set(re.findall(row, read("src/harness/long_options.cpp")))


def getopt_letters(string):
    return {"-" + c for c in string if c not in ": +"}


# ---- The pages ----

def page_text(name):
    return read(f"docs/man/{name}.1")


def section(page, title):
    m = re.search(r"^\.SH " + re.escape(title) + r"\n(.*?)(?=^\.SH |\Z)", page, re.S | re.M)
    return m.group(1) if m else ""


def tags(text):
    """The tag line of every .TP, with \\- as -."""
    return [t.replace("\\-", "-") for t in re.findall(r"^\.TP\n(.*)$", text, re.M)]


def page_statuses(page):
    return {int(n) for t in tags(section(page, "EXIT STATUS")) for n in re.findall(r"\d+", t)}


def page_environment(page):
    return {w for t in tags(section(page, "ENVIRONMENT")) for w in re.findall(r"\b[A-Z][A-Z0-9_]{2,}\b", t)}


def page_options(text):
    found = set()
    for t in tags(text):
        found |= set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-\+[A-Za-z]|-[A-Za-z])", t))
    return found


def help_options(binary):
    out = subprocess.run([binary, "-h"], capture_output=True, text=True).stdout
    return set(re.findall(r"(?<![\w-])(-\+[A-Za-z]|-[A-Za-z])(?=[\s\]])", out))


def platform_statuses(program):
    text = read("docs/platform.md")
    tamrok_part, _, ketrel_part = text.partition("ketrel ends with these:")
    part = tamrok_part if program == "tamrok" else ketrel_part.split("\n## ")[0]
    return {int(n) for n in re.findall(r"^\| (\d+) \|", part, re.M)}


# ---- tamrok ----
# tamrok-clients and tamrok-srun (src/tamrok/tools) are programs of their own, with pages of their own.
# Both programs link the harness (src/harness): what they use of it reads is theirs.
tamrok_own = sources("src/tamrok", leave_out=("tools",))
tamrok_code = tamrok_own + harness_used(tamrok_own)
statuses = constants(read("src/tamrok/run/exit_status.h"), "EXIT_")
base = statuses.pop("EXIT_SIGNAL_BASE")
assert base == 128
code_statuses = set(statuses.values()) | handled_signals(read("src/tamrok/start/entry.cpp"))
page = page_text("tamrok")
both_ways("tamrok(1) EXIT STATUS", code_statuses, page_statuses(page))
both_ways("tamrok(1) ENVIRONMENT", environment(tamrok_code), page_environment(page))
letters = re.search(r'option_string\[\] =\s*"([^"]*)"', read("src/tamrok/start/options.cpp")).group(1)
plus = {"-+" + c for c in re.findall(r"case '(.)':", read("src/tamrok/start/plus_options.cpp"))}
long_options = table_options("src/tamrok/start/long_options.cpp")
both_ways("tamrok(1) OPTIONS", getopt_letters(letters) | plus | long_options, page_options(section(page, "OPTIONS")))
named = help_options(os.environ["TAMROK_BIN"])
check(len(named) > 60, f"tamrok -h names {len(named)} options")
described = page_options(section(page, "OPTIONS")) | page_options(section(page, "THE HELP TEXT ON THIS PLATFORM"))
check(named <= described, f"tamrok -h names options tamrok(1) does not describe: {sorted(named - described)}")
stale = platform_statuses("tamrok") - code_statuses
check(not stale, f"docs/platform.md lists tamrok statuses the code does not have: {sorted(stale)}")

# ---- ketrel ----
ketrel_own = sources("src/ketrel")
ketrel_code = ketrel_own + harness_used(ketrel_own)
code_statuses = set(constants(read("src/ketrel/ketrel.h"), "status_").values()) | handled_signals(
    read("src/ketrel/tree_cleanup.cpp"))
page = page_text("ketrel")
both_ways("ketrel(1) EXIT STATUS", code_statuses, page_statuses(page))
both_ways("ketrel(1) ENVIRONMENT", environment(ketrel_code), page_environment(page))
letters = re.search(r'option_letters\[\] = "([^"]*)"', read("src/ketrel/driver.cpp")).group(1)
long_options = table_options("src/ketrel/long_options.cpp")
both_ways("ketrel(1) OPTIONS", getopt_letters(letters) | long_options, page_options(section(page, "OPTIONS")))
named = help_options(os.environ["KETREL_BIN"])
check(len(named) > 10, f"ketrel -h names {len(named)} options")
check(named <= page_options(section(page, "OPTIONS")),
      f"ketrel -h names options ketrel(1) does not describe: {sorted(named - page_options(section(page, 'OPTIONS')))}")
stale = platform_statuses("ketrel") - code_statuses
check(not stale, f"docs/platform.md lists ketrel statuses the code does not have: {sorted(stale)}")

print("man pages:", "match the code" if not failures else f"{len(failures)} differences")
sys.exit(1 if failures else 0)
