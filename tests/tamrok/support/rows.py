"""Result rows of tamrok's single-stream runs, read by their documented field widths: the file
size (16) and the record size (8), then each test's figures right-aligned in fields of 8 or 9
characters (record rewrite and stride after a blank of their own); a skipped test prints as many
blanks as its fields are wide. A figure that fills its field after another figure is led by one
blank of its own, so that two figures never touch: such a row is one character wider. Nothing
here depends on how many digits a figure has."""
import re

# A field: (blank_before, width) of a figure, or (None, width) for a skipped test's blanks.
PREFIX = [(False, 16), (False, 8)]
RUN = {0: [(False, 8), (False, 8)], 1: [(False, 9), (False, 9)], 2: [(False, 8), (False, 8)],
       3: [(False, 8)], 4: [(True, 8)], 5: [(True, 8)], 6: [(False, 9), (False, 9)],
       7: [(False, 8), (False, 9)], 8: []}
FILLER = {0: 16, 1: 18, 2: 16, 3: 8, 4: 8, 5: 8, 6: 18, 7: 16, 8: 0}


def layout(tests=None, mapped=False, read_write_only=False):
    """The fields of a row of a run of the given tests (None: every test), in test order. Mapped
    rows end after test 6, which prints nothing then; -A rows hold tests 0 and 1 only."""
    fields = list(PREFIX)
    count = 2 if read_write_only else 7 if mapped else 9
    for t in range(count):
        runs = tests is None or t in tests
        if runs and mapped and t == 6:
            continue
        if runs:
            fields += RUN[t]
        elif FILLER[t]:
            fields.append((None, FILLER[t]))
    return fields


def layout_of_args(args):
    """The layout of a run from its letters: the -i selection, -B/-D (mapped), -A."""
    tests = [int(args[i + 1]) for i, a in enumerate(args) if a == "-i" and i + 1 < len(args)]
    mapped = "-B" in args or "-D" in args
    return layout(tests or None, mapped, "-A" in args)


def _fields(line, fields, partial):
    """(start, end, text) of every field read; ValueError naming where the layout is broken."""
    at, after_figure, out = 0, False, []
    for blank_before, width in fields:
        if partial and at == len(line):
            break
        if blank_before is None:
            if line[at:at + width] != " " * width:
                raise ValueError(f"no {width} blanks at {at} in {line!r}")
            out.append((at, at + width, None))
            at, after_figure = at + width, False
            continue
        start = at
        if blank_before:
            if line[at:at + 1] != " ":
                raise ValueError(f"no blank before the field at {at} in {line!r}")
            at += 1
        m = re.compile(r"( *)(\d+)").match(line, at)
        if not m:
            raise ValueError(f"no figure at {at} in {line!r}")
        blanks, digits = len(m.group(1)), len(m.group(2))
        ok = blanks + digits == width if digits < width else blanks == (1 if after_figure and not blank_before else 0)
        if not ok:
            raise ValueError(f"figure {m.group(0)!r} at {at} is not a {width}-wide field in {line!r}")
        at = m.end()
        out.append((start, at, m.group(2)))
        after_figure = True
    if at != len(line):
        raise ValueError(f"{len(line) - at} characters after the last field in {line!r}")
    return out


def read_row(line, fields, partial=False):
    """The figures of a row as integers (the file and record size first). partial: the row may
    stop after any whole field (a run interrupted in it)."""
    return [int(text) for _, _, text in _fields(line.rstrip("\n"), fields, partial) if text is not None]


def mask_row(line, fields):
    """The row with every figure masked to one '#' at the right edge of its field, so that a row
    whose figures fit shows its exact layout; a row that does not read as the layout says so."""
    try:
        read = _fields(line, fields, False)
    except ValueError as error:
        return f"<not a row of this layout: {error}>"
    out = ""
    for (blank_before, width), (_, _, text) in zip(fields, read):
        out += " " * width if text is None else (" " if blank_before else "") + " " * (width - 1) + "#"
    return out
