#!/usr/bin/env bash
# Runs small sweeps, a single run, an interrupted sweep and a short throughput run of the real
# tamrok with -R and -b, and checks each spreadsheet file with an independent BIFF reader
# (xlrd), and with LibreOffice where it is installed: every number the reader finds equals the
# number of the text report at the same place, the labels are the titles, and the sweep tables
# hold the values of the result rows the sweep printed.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
bin="${TAMROK_BIN:?TAMROK_BIN names the tamrok binary}"
python=/usr/bin/python3
if ! "$python" -c 'import xlrd' 2>/dev/null; then
    echo "SKIP: $python cannot import xlrd (package python3-xlrd, installed by scripts/deps)"
    exit 77
fi
dir="$(mktemp -d /tmp/tamrok-spreadsheet-XXXXXX)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

office=""
for candidate in soffice libreoffice; do
    command -v "$candidate" >/dev/null && { office="$candidate"; break; }
done
[ -n "$office" ] || echo "note: LibreOffice (soffice) is not installed; checking with xlrd only"

# check NAME XLS ARGS...: compares the file with the text report in NAME.out, through xlrd and,
# where LibreOffice is there, through its CSV conversion.
check() {
    local name=$1 xls=$2
    shift 2
    local command_line="$*"
    local csv_args=()
    if [ -n "$office" ]; then
        mkdir -p "$name.csv.d"
        timeout 180 "$office" -env:UserInstallation="file://$dir/office-profile" --headless \
            --convert-to csv --outdir "$name.csv.d" "$xls" >"$name.office.log" 2>&1
        local csv="$name.csv.d/$(basename "${xls%.*}").csv"
        if [ -f "$csv" ]; then
            csv_args=(--csv "$csv")
        else
            fail "$name: LibreOffice did not convert $xls"; cat "$name.office.log"
        fi
    fi
    "$python" "$here/check_spreadsheet.py" "${csv_args[@]}" "$name.out" "$xls" "$command_line " \
        || fail "$name: the spreadsheet differs from the text report"
}

# run NAME EXPECTED_STATUS ARGS...: runs tamrok in the scratch directory, output in NAME.out.
run() {
    local name=$1 expected=$2
    shift 2
    "$bin" "$@" >"$name.out" 2>"$name.err"
    local status=$?
    [ "$status" -eq "$expected" ] || { fail "$name: exit status $status, expected $expected"; tail -n 5 "$name.out" "$name.err"; }
}

titles() { grep -E '^"[^"]*report[^"]*"$' "$1"; }

# A whole sweep of every test; the file replaces an older one of the same name.
head -c 100000 /dev/urandom >sweep.xls
args=("$bin" -a -n 64 -g 128 -y 4 -q 16 -f "$dir/tamrok.tmp" -R -b sweep.xls)
run sweep 0 "${args[@]:1}"
check sweep sweep.xls "${args[@]}"
[ "$(titles sweep.out | wc -l)" -eq 13 ] || fail "sweep: expected 13 tables"

# The tables hold the values of the result rows. In operations per second with records of 16 KB
# and more every value fits its column of the rows, so the rows can be read back.
run rows 0 -a -O -n 64 -g 256 -y 16 -q 64 -f "$dir/tamrok.tmp" -R
"$python" "$here/check_spreadsheet.py" --rows rows.out || fail "rows: tables differ from the result rows"

# Two tests with CPU utilisation: their tables, then the CPU tables.
args=("$bin" -a -n 64 -g 128 -y 4 -q 8 -i 0 -i 1 -+u -f "$dir/tamrok.tmp" -R -b cpu.xls)
run cpu 0 "${args[@]:1}"
check cpu cpu.xls "${args[@]}"
note=" CPU utilization report (Zero values should be ignored)"
expected_titles=$(printf '"%s"\n' "Writer report" "Re-writer report" "Reader report" \
    "Re-Reader report" "Writer$note" "Re-writer$note" "Reader$note" "Re-Reader$note")
[ "$(titles cpu.out)" = "$expected_titles" ] || { fail "cpu: tables"; titles cpu.out; }

# A single run: one data line per table.
args=("$bin" -s 64 -r 4 -i 0 -i 1 -f "$dir/tamrok.tmp" -b single.xls)
run single 0 "${args[@]:1}"
check single single.xls "${args[@]}"
[ "$(titles single.out)" = "$(printf '"%s"\n' "Writer report" "Re-writer report" "Reader report" \
    "Re-Reader report")" ] \
    || { fail "single: tables"; titles single.out; }
grep -q '^Excel output is below:$' single.out || fail "single: no report heading"

# Silent: nothing printed, the file still written.
args=("$bin" -+s -s 64 -r 4 -i 0 -f "$dir/tamrok.tmp" -b silent.xls)
run silent 0 "${args[@]:1}"
[ -s silent.out ] && { fail "silent: printed output"; head -5 silent.out; }
labels=$("$python" - silent.xls <<'EOF'
import os, sys, xlrd
book = xlrd.open_workbook(sys.argv[1], logfile=open(os.devnull, "w"))
sheet = book.sheet_by_index(0)
for r in range(sheet.nrows):
    for c in range(sheet.ncols):
        if sheet.cell(r, c).ctype == xlrd.XL_CELL_TEXT:
            print(repr(sheet.cell(r, c).value))
EOF
)
expected_labels=$(printf '%s\n' "'${args[*]} '" "' '" \
    "'The top row is records sizes, the left column is file sizes'" "'Writer Report'" \
    "'Re-writer Report'")
[ "$labels" = "$expected_labels" ] || { fail "silent: labels"; echo "$labels"; }

# Interrupted: the reports of the rows measured so far, in text and in the file. A one-second
# pause after every pass (-+q 1) holds the run in its second row while the signal comes.
args=("$bin" -a -n 64 -g 1024 -y 4 -q 4 -i 0 -+q 1 -f "$dir/tamrok.tmp" -R -b interrupted.xls)
"${args[@]}" >interrupted.out 2>interrupted.err &
pid=$!
for _ in $(seq 300); do
    grep -qE '^ +128 +4 ' interrupted.out && break
    sleep 0.1
done
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 130 ] || fail "interrupted: exit status $status, expected 130 (128 + SIGINT)"
grep -q '^tamrok: interrupted$' interrupted.out || fail "interrupted: no interruption notice"
check interrupted interrupted.xls "${args[@]}"

# Throughput mode: phases down, worker counts across, then the CPU table. The workers write
# into the scratch directory; -w keeps their files there, which spares the cleanup phase.
args=("$bin" -l 1 -u 2 -i 0 -+n -w -s 64 -r 4 -+u -R -b throughput.xls)
run throughput 0 "${args[@]:1}"
check throughput throughput.xls "${args[@]}"
[ "$(grep -cE '^"  Initial write " +[0-9.]+ +[0-9.]+ $' throughput.out)" -eq 2 ] \
    || { fail "throughput: expected an initial-write line of two runs in both tables"; cat throughput.out; }

# A file that cannot be created ends the run with 255 after the measurements.
run uncreatable 255 -s 64 -r 4 -i 0 -f "$dir/tamrok.tmp" -b "$dir/no-such-dir/out.xls"
[ "$(tail -1 uncreatable.out)" = "Error opening file $dir/no-such-dir/out.xls" ] \
    || { fail "uncreatable: message"; tail -3 uncreatable.out; }

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "spreadsheet checks passed"
