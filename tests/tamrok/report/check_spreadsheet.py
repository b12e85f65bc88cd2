"""Checks a spreadsheet file written by tamrok -b against the text report of the same run.

Usage: check_spreadsheet.py [--csv FILE] TEXT_REPORT SPREADSHEET COMMAND_LINE
       check_spreadsheet.py --rows TEXT_REPORT

The text report (the run's standard output) is parsed into the tables it shows; from them follow
the cells the worksheet must hold: the saved command line, the titles as labels, and every
number of the text at the same place. The worksheet is read with xlrd, an independent BIFF
reader; with --csv the same cells are looked for in a CSV conversion of the file made by a
spreadsheet program. With --rows the sweep tables of the text are checked against the result
rows the sweep printed before them (a run of every test). Exits 0 when everything matches, 1
with the differences otherwise.
"""

import csv
import os
import re
import sys

import xlrd

SWEEP_TITLES = {
    "Writer": "Writer",
    "Re-writer": "Re-writer",
    "Reader": "Reader",
    "Re-Reader": "Re-reader",
    "Random read": "Random Read",
    "Random write": "Random Write",
    "Backward read": "Backward Read",
    "Record rewrite": "Record Rewrite",
    "Stride read": "Stride Read",
    "Fwrite": "Fwrite",
    "Re-Fwrite": "Re-fwrite",
    "Fread": "Fread",
    "Re-Fread": "Re-fread",
}
CPU_NOTE = " CPU utilization report (Zero values should be ignored)"
QUOTED = re.compile(r'^"(.*)"$')


class Number:
    """A number as the text report shows it; the cell must print the same way."""

    def __init__(self, text):
        self.text = text
        self.decimals = len(text.split(".")[1]) if "." in text else 0

    def matches(self, value):
        if isinstance(value, str):
            return False
        return "%.*f" % (self.decimals, value) == "%.*f" % (self.decimals, float(self.text))

    def __repr__(self):
        return self.text


def sweep_cell_title(text_title):
    if text_title.endswith(CPU_NOTE):
        base = text_title[: -len(CPU_NOTE)]
        return SWEEP_TITLES[base] + CPU_NOTE
    base = text_title[: -len(" report")]
    if not text_title.endswith(" report") or base not in SWEEP_TITLES:
        raise ValueError("not a sweep table title: %r" % text_title)
    return SWEEP_TITLES[base] + " Report"


def quoted_numbers(line):
    return [Number(n) for n in re.findall(r'"(-?\d+)"', line)]


# Column of report_array (2 onward) that each sweep table shows, by its text title.
SWEEP_COLUMNS = {title: column for column, title in enumerate(SWEEP_TITLES, start=2)}


def check_rows(report_text):
    """Every value of the sweep tables is the value of its result row."""
    lines = report_text.split("\n")
    start = lines.index("Excel output is below:")
    rows = [line.split() for line in lines[:start]
            if re.match(r"^ *\d+( +\d+)+ *$", line)]
    if not rows or any(len(row) != 15 for row in rows):
        return ["result rows are not rows of all 13 results: %r" % rows[:3]]
    problems = []
    tables = 0
    i = start + 1
    while i < len(lines):
        title = QUOTED.match(lines[i])
        if not title or not title.group(1).endswith(" report") or CPU_NOTE in lines[i]:
            i += 1
            continue
        tables += 1
        column = SWEEP_COLUMNS[title.group(1)[: -len(" report")]]
        i += 2
        while i < len(lines) and lines[i].startswith('"') and not QUOTED.match(lines[i]):
            m = re.match(r'^"(-?\d+)"  (.*)$', lines[i])
            shown = m.group(2).split()
            measured = [row[column] for row in rows if row[0] == m.group(1)]
            if shown != measured:
                problems.append("%s, %s KB: table shows %s, rows printed %s"
                                % (title.group(1), m.group(1), shown, measured))
            i += 1
    if tables != 13:
        problems.append("%d sweep tables, expected 13" % tables)
    return problems


def sweep_cells(lines, command_line):
    """The cells of dump_excel, from the text after "Excel output is below:"."""
    cells = {(0, 0): command_line, (1, 0): " ",
             (2, 0): "The top row is records sizes, the left column is file sizes"}
    row = 3
    i = 0
    tables = 0
    in_cpu = False
    while i < len(lines):
        line = lines[i]
        title = QUOTED.match(line)
        if not title:
            i += 1
            continue
        if title.group(1).endswith(CPU_NOTE) and not in_cpu:
            in_cpu = True
            row += 1  # the CPU tables start one row further down
        cells[(row, 0)] = sweep_cell_title(title.group(1))
        row += 1
        tables += 1
        sizes = quoted_numbers(lines[i + 1])
        for column, size in enumerate(sizes, start=1):
            cells[(row, column)] = size
        i += 2
        while i < len(lines) and lines[i].startswith('"') and not QUOTED.match(lines[i]):
            m = re.match(r'^"(-?\d+)"  (.*)$', lines[i])
            if not m:
                raise ValueError("not a data line: %r" % lines[i])
            row += 1
            cells[(row, 0)] = Number(m.group(1))
            for column, value in enumerate(m.group(2).split(), start=1):
                cells[(row, column)] = Number(value)
            i += 1
        row += 1
    return cells, tables


def throughput_cells(lines, command_line):
    """The cells of dump_throughput, from the text from its title line on."""
    cells = {(0, 0): command_line}
    row = 1
    tables = 0
    for line in lines:
        if not line:
            continue
        m = QUOTED.match(line)
        if m and ("Y-axis is type of test" in line or line.startswith('"Output is in')):
            cells[(row, 0)] = m.group(1)
            row += 1
            tables += "Y-axis" in line
            continue
        m = re.match(r'^"Record size = (\d+) Kbytes "$', line)
        if m:
            cells[(row, 0)] = "Record size = %s Kbytes" % m.group(1)
            row += 1
            continue
        m = re.match(r'^"(.{15} )"(.*)$', line)
        if not m:
            raise ValueError("not a throughput line: %r" % line)
        cells[(row, 0)] = m.group(1)
        for column, value in enumerate(m.group(2).split(), start=2):
            cells[(row, column)] = Number(value)
        row += 1
    return cells, tables


def expected_cells(report_text, command_line):
    lines = report_text.split("\n")
    if "Excel output is below:" in lines:
        start = lines.index("Excel output is below:") + 1
        return sweep_cells(lines[start:], command_line)
    for at, line in enumerate(lines):
        if line.startswith('"Throughput report Y-axis'):
            end = at
            while end < len(lines) and (lines[end] == "" or lines[end].startswith('"')):
                end += 1
            return throughput_cells(lines[at:end], command_line)
    raise ValueError("no report in the text")


def compare(expected, found, source):
    """found maps (row, column) to a str label or a float; returns the differences."""
    problems = []
    for place, want in sorted(expected.items()):
        if place not in found:
            problems.append("%s: no cell at %s, expected %r" % (source, place, want))
        elif isinstance(want, Number):
            if not want.matches(found[place]):
                problems.append("%s: cell %s is %r, the text shows %s"
                                % (source, place, found[place], want.text))
        elif found[place] != want:
            problems.append("%s: cell %s is %r, expected label %r"
                            % (source, place, found[place], want))
    for place in sorted(set(found) - set(expected)):
        problems.append("%s: unexpected cell %s = %r" % (source, place, found[place]))
    return problems


def xlrd_cells(path):
    with open(os.devnull, "w") as quiet:
        book = xlrd.open_workbook(path, logfile=quiet, encoding_override="latin-1")
    if book.biff_version != 20:
        raise ValueError("BIFF version %d, expected 2.0" % book.biff_version)
    sheet = book.sheet_by_index(0)
    found = {}
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_TEXT:
                found[(r, c)] = cell.value
            elif cell.ctype == xlrd.XL_CELL_NUMBER:
                found[(r, c)] = cell.value
            elif cell.ctype != xlrd.XL_CELL_EMPTY:
                found[(r, c)] = "<cell type %d>" % cell.ctype
    return found


def csv_cells(path):
    found = {}
    with open(path, newline="", encoding="latin-1") as f:
        for r, fields in enumerate(csv.reader(f)):
            for c, field in enumerate(fields):
                if field == "":
                    continue
                try:
                    found[(r, c)] = float(field)
                except ValueError:
                    found[(r, c)] = field
    return found


def csv_expected(expected):
    # A CSV cell cannot tell the label "64" from the number 64, nor keep the blanks of a label
    # made only of blanks apart from an empty cell: compare what the format can carry.
    result = {}
    for place, want in expected.items():
        if isinstance(want, str) and want.strip() == "":
            continue
        result[place] = want
    return result


def main(argv):
    if len(argv) == 3 and argv[1] == "--rows":
        with open(argv[2], encoding="latin-1") as f:
            problems = check_rows(f.read())
        for problem in problems[:40]:
            print(problem)
        if not problems:
            print("every table value is the value of its result row")
        return 1 if problems else 0
    csv_path = None
    if len(argv) > 1 and argv[1] == "--csv":
        csv_path = argv[2]
        argv = argv[:1] + argv[3:]
    if len(argv) != 4:
        print(__doc__)
        return 2
    with open(argv[1], encoding="latin-1") as f:
        report_text = f.read()
    expected, tables = expected_cells(report_text, argv[3])
    if tables == 0:
        print("the text report shows no table")
        return 1
    problems = compare(expected, xlrd_cells(argv[2]), "xlrd")
    if csv_path:
        found = csv_cells(csv_path)
        for place in [p for p, v in found.items() if isinstance(v, str) and v.strip() == ""]:
            del found[place]
        problems += compare(csv_expected(expected), found, "csv")
    for problem in problems[:40]:
        print(problem)
    if problems:
        return 1
    print("%d tables, %d cells match the text report" % (tables, len(expected)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
