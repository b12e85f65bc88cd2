#!/usr/bin/env bash
# fsbench-plot on the results of real small runs of tamrok and ketrel (CSV and JSON): a PNG and
# an SVG per chart, of the size asked for, and not one gnuplot warning, also for a run of one
# point and of one worker count; repeated runs written by hand; every hostile field of a results
# file refused naming its row, with no command run and no file written anywhere; a number beyond
# a double and a meta file that is a pipe or /dev/zero refused; a hostile output directory;
# --version; a 200,000-row CSV charted (its time printed, nothing asserted about it).
set -u
plot=${BUILD_DIR:?}/fsbench-plot
py=/usr/bin/python3
command -v gnuplot >/dev/null || { echo "SKIP: gnuplot is not installed (scripts/test-deps installs it)"; exit 77; }
[ -x "$py" ] || { echo "SKIP: $py is needed to write the JSON cases"; exit 77; }
work=$(mktemp -d /tmp/fsbench-plot-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The runs happen three levels down, so ../../../tmp/x from the output directory stays inside
# the scratch directory, where a file written there would be seen.
mkdir -p "$work/a/b/c"
cd "$work/a/b/c" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$TAMROK_BIN" --results sweep.csv -a -n 64 -g 256 -i 0 -i 1 -f "$PWD/s.tmp" >/dev/null 2>&1 || fail "sweep"
"$TAMROK_BIN" --results sweep.json -a -n 64 -g 256 -i 0 -i 1 -f "$PWD/s.tmp" >/dev/null 2>&1 || fail "sweep json"
"$TAMROK_BIN" --results single.csv -i 0 -s 64 -r 4 -f "$PWD/s.tmp" >/dev/null 2>&1 || fail "single run"
"$TAMROK_BIN" --results tp.csv -l 1 -u 2 -i 0 -+n -s 64 -r 16 -F "$PWD/a" "$PWD/b" >/dev/null 2>&1 || fail "throughput"
"$TAMROK_BIN" --results tp1.json -t 2 -i 0 -i 1 -s 64 -r 16 -F "$PWD/a" "$PWD/b" >/dev/null 2>&1 || fail "one worker count"
mkdir tree && "$KETREL_BIN" --results k.csv -l 1 -u 2 -d tree >/dev/null 2>&1 || fail "ketrel"
"$KETREL_BIN" --results k.json -l 1 -u 1 -d tree >/dev/null 2>&1 || fail "ketrel json"

# Hand-written schema-2 files of a repeated run: samples on every figure.
"$py" - <<'EOF'
import json
common = {"schema": 2, "version": "3.343", "complete": True, "valid": True,
          "started": {"iso8601": "2026-12-31T14:37:36.123+01:00", "unix_s": 1798724256.123},
          "host": {"hostname": "h1", "test_directory": {"fs_type": "xfs"}}, "notes": []}
sweep = [{"mode": "sweep", "test": t, "phase": None, "file_kb": f, "record_kb": r, "workers": 1,
          "force_factor": None, "value": 1000.0 * f / r, "unit": "KB/s",
          "samples": [900.0 * f / r, 1000.0 * f / r, 1100.0 * f / r]}
         for t in ("write", "read") for f in (64, 128, 256) for r in (4, 8, 16, 32, 64) if r <= f]
json.dump(dict(common, program="tamrok", figures=sweep), open("rep-sweep.json", "w"))
tp = [{"mode": "throughput", "test": "write", "phase": "Initial write", "file_kb": 64, "record_kb": 16,
       "workers": w, "force_factor": None, "value": 100.0 * w, "unit": "KB/s", "samples": [90.0 * w, 100.0 * w]}
      for w in (1, 2, 4)]
json.dump(dict(common, program="tamrok", figures=tp), open("rep-tp.json", "w"))
with open("rep-k.csv", "w") as out:
    out.write("program,mode,test,phase,stat,file_kb,record_kb,workers,worker,force_factor,repetition,value,unit,"
              "wall_s,cpu_s,min_ns,p50_ns,p90_ns,p99_ns,p99_9_ns,max_ns,mean_ns,stddev_ns,detail\n")
    for call in ("mkdir", "stat", "delete"):
        for x in (1, 2):
            for rep, v in ((1, 1000), (2, 1500), (3, 800)):
                out.write(f"ketrel,metadata,{call},,value,,,1,,{x},{rep},{v * x},ops/s,,,,,,,,,,,\n")
            out.write(f"ketrel,metadata,{call},,median,,,1,,{x},0,{1000 * x},ops/s,,,,,,,,,,,\n")
with open("rep-k.meta.csv", "w") as out:
    out.write("key,value\nschema,2\nprogram,ketrel\nhost.hostname,h2\nhost.test_directory.fs_type,tmpfs\n"
              "started.iso8601,2026-12-31T14:37:36.123+01:00\n")
EOF

png_size() { "$py" -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$1"; }
# expect RESULTS CHARTS...: drawn at 640x480, named on standard output, nothing on standard error.
expect() {
    local results=$1
    shift
    rm -rf charts
    "$plot" --size 640x480 "$results" charts >plot.out 2>plot.err; local status=$?
    [ $status -eq 0 ] || fail "plot $results: status $status"
    [ -s plot.err ] && { fail "plot $results wrote on standard error:"; cat plot.err; }
    for chart in "$@"; do
        [ -s "charts/$chart.png" ] && [ -s "charts/$chart.svg" ] || { fail "$results: $chart not drawn"; continue; }
        [ "$(png_size "charts/$chart.png")" = 640x480 ] || fail "$chart.png is $(png_size "charts/$chart.png")"
        grep -q 'width="640"' "charts/$chart.svg" && grep -q 'height="480"' "charts/$chart.svg" || fail "$chart.svg size"
        grep -qx "charts/$chart.png charts/$chart.svg" plot.out || fail "$results: $chart not named"
    done
    [ "$(wc -l <plot.out)" -eq $# ] || { fail "$results: $(wc -l <plot.out) charts named, $# expected"; cat plot.out; }
}
sweep_charts() { for t in "$@"; do printf '%s\n' "tamrok-$t" "tamrok-$t-heatmap" "tamrok-$t-surface"; done; }
expect sweep.csv $(sweep_charts write rewrite read re-read)
expect sweep.json $(sweep_charts write rewrite read re-read)
grep -q 'host [^,]*, [a-z0-9]' charts/tamrok-write.svg || fail "the subtitle names no host and file system"
expect single.csv tamrok-write tamrok-rewrite tamrok-tests
expect tp.csv tamrok-throughput tamrok-throughput-write
expect tp1.json tamrok-throughput tamrok-throughput-write tamrok-throughput-rewrite tamrok-throughput-read \
    tamrok-throughput-re-read
expect k.csv ketrel-ops
expect k.json ketrel-ops
expect rep-sweep.json $(sweep_charts write read)
grep -q 'median and range of 3 runs' charts/tamrok-write.svg || fail "repeated sweep: no spread named"
grep -q 'host h1, xfs, 2026-12-31 14:37 +01:00' charts/tamrok-write.svg || fail "repeated sweep: subtitle"
expect rep-tp.json tamrok-throughput tamrok-throughput-write
expect rep-k.csv ketrel-ops
grep -q 'host h2, tmpfs' charts/ketrel-ops.svg || fail "meta file: subtitle"

# Hostile fields, each in the CSV and in the JSON form: refused, naming the row; the marker file
# that the command in it would make never appears, and no file is written anywhere.
marker=$work/MARKER
header='program,mode,test,stat,file_kb,record_kb,workers,worker,force_factor,value,unit,wall_s,cpu_s,p50_ns,p90_ns,p99_ns,p99_9_ns,max_ns,detail'
# hostile NAME PROGRAM FIELD VALUE EXPECTED-MESSAGE-TAIL
hostile() {
    local name=$1 program=$2 field=$3 value=$4 tail=$5
    local unit=KB/s ff="" file_kb=64 test=write mode=sweep stat=rate
    [ "$program" = ketrel ] && { unit=ops/s ff=1 file_kb="" test=mkdir mode=metadata stat=avg; }
    case $field in
        unit) unit=$value ;;
        force_factor) ff=$value ;;
        file_kb) file_kb=$value ;;
        test) test=$value ;;
    esac
    local good="tamrok,sweep,read,rate,64,4,1,,,100,KB/s,,,,,,,,"
    [ "$program" = ketrel ] && good="ketrel,metadata,rmdir,avg,,,1,,1,100,ops/s,,,,,,,,"
    # The fields as a hostile file has them: not quoted, which none of them needs.
    printf '%s\n%s\n%s\n' "$header" "$good" \
        "$program,$mode,$test,$stat,$file_kb,$([ "$program" = ketrel ] || echo 4),1,,$ff,100,$unit,,,,,,,," > h.csv
    "$py" - "$program" "$field" "$value" <<'EOF'
import json, sys
program, field, value = sys.argv[1:]
if program == "ketrel":
    good = {"test": "rmdir", "force_factor": 1, "avg": 100, "unit": "ops/s"}
    bad = {"test": "mkdir", "force_factor": 1, "avg": 100, "unit": "ops/s"}
else:
    good = {"mode": "sweep", "test": "read", "file_kb": 64, "record_kb": 4, "value": 100, "unit": "KB/s"}
    bad = {"mode": "sweep", "test": "write", "file_kb": 64, "record_kb": 4, "value": 100, "unit": "KB/s"}
bad[field] = value
json.dump({"program": program, "figures": [good, bad]}, open("h.json", "w"))
EOF
    local form out status
    for form in csv json; do
        rm -rf out "$marker" X
        touch stamp
        sleep 0.01
        out=$("$plot" "h.$form" out 2>&1); status=$?
        local where="line 3"
        [ $form = json ] && where="figure 2"
        [ $status -eq 1 ] || fail "$name ($form): status $status"
        case $out in
            "fsbench-plot: 'h.$form' $where: $tail"*) ;;
            *) fail "$name ($form): '$out'" ;;
        esac
        [ -e "$marker" ] || [ -e X ] && fail "$name ($form): the command in the field ran"
        [ -e out ] && fail "$name ($form): the output directory was made"
        local written
        written=$(find "$work" -newer stamp ! -type d)
        [ -z "$written" ] || fail "$name ($form): files written: $written"
    done
}
hostile "unit closing the string" tamrok unit "KB/s\"; system(\"touch $marker\"); set ylabel \"x" "unit 'KB/s"
hostile "unit in backquotes" tamrok unit "\`touch $marker\`" "unit '\`touch"
hostile "force factor with a command" ketrel force_factor "1\`touch $marker\`" "force_factor '"
hostile "force factor that is a path" ketrel force_factor "../../../tmp/x" "force_factor '"
hostile "file size that is a path" tamrok file_kb "../../../tmp/x" "file_kb '"
hostile "test name with a command" tamrok test "write\"; system(\"touch $marker\"); \"" "test 'write"
[ -e "$work/a/tmp/x" ] && fail "a file was written at ../../../tmp/x"
[ -e /tmp/x ] && [ /tmp/x -nt "$work/a/b/c/sweep.csv" ] && fail "a file was written at /tmp/x"

# Free text reaches the charts as data only: a host name and file system holding commands, and
# an output directory holding one, give charts inside that directory and run nothing.
"$py" - "$marker" <<'EOF'
import json, sys
m = sys.argv[1]
doc = json.load(open("sweep.json"))
doc["host"]["hostname"] = 'h"; system("touch %s"); "`touch %s`' % (m, m)
doc["host"]["test_directory"]["fs_type"] = "@ARG1 `touch %s`" % m
json.dump(doc, open("hostile-host.json", "w"))
EOF
printf 'key,value\nhost.hostname,"h""; system(""touch %s""); """\nhost.test_directory.fs_type,`touch %s`\n' \
    "$marker" "$marker" > k.meta.csv
dir="out\"; system(\"touch $marker\"); \"\`touch $marker\`"
for results in hostile-host.json k.csv; do
    rm -rf "$dir" "$marker"
    touch stamp
    sleep 0.01
    "$plot" --size 640x480 "$results" "$dir" >plot.out 2>plot.err; status=$?
    [ $status -eq 0 ] || { fail "$results into a hostile directory: status $status"; cat plot.err; }
    [ -s plot.err ] && { fail "$results into a hostile directory wrote on standard error:"; cat plot.err; }
    [ -e "$marker" ] && fail "$results: a command in the host name or directory ran"
    others=$(find "$work" -newer stamp ! -type d ! -path "$PWD/$dir/*" ! -name plot.out ! -name plot.err)
    [ -z "$others" ] || fail "$results: files written outside the output directory: $others"
    ls "$dir" | grep -q '\.svg$' || fail "$results: no charts in the hostile directory"
done
grep -qF 'system(' "$dir/ketrel-ops.svg" || fail "the host name is not shown as text"
rm -f k.meta.csv

# Rows no chart can use are named, not handed to gnuplot; with nothing left the status is 1.
printf '%s\n%s\n%s\n%s\n' "$header" 'tamrok,sweep,write,rate,64,4,1,,,540485,KB/s,,,,,,,,' \
    'tamrok,sweep,read,rate,,,1,,,540485,KB/s,,,,,,,,' 'tamrok,sweep,re-read,rate,64,4,1,,,null,KB/s,,,,,,,,' > part.csv
rm -rf out
"$plot" part.csv out >plot.out 2>plot.err; status=$?
[ $status -eq 0 ] && [ "$(cat plot.out)" = "out/tamrok-write.png out/tamrok-write.svg" ] || fail "part.csv: status $status"
[ "$(cat plot.err)" = "fsbench-plot: 'part.csv' line 3: sweep read has no file or record size: not charted
fsbench-plot: 'part.csv' line 4: sweep re-read 64K file 4K records has no value: not charted" ] ||
    fail "part.csv: '$(cat plot.err)'"
printf '%s\n%s\n' "$header" 'ketrel,metadata,mkdir,avg,,,1,,1,null,ops/s,,,,,,,,' > none.csv
out=$("$plot" none.csv out 2>&1); status=$?
[ $status -eq 1 ] && [ "$out" = "fsbench-plot: 'none.csv' line 2: metadata mkdir X=1 has no value: not charted
fsbench-plot: no figures to chart in 'none.csv'" ] || fail "none.csv: status $status, '$out'"

# The command line and the refusals that are not about a field.
out=$("$plot" --help); status=$?
[ $status -eq 0 ] && [ "${out%%$'\n'*}" = "usage: fsbench-plot [--size WIDTHxHEIGHT] RESULTS.csv|RESULTS.json OUTDIR" ] ||
    fail "--help: status $status"
echo "a,b" > other.csv
# status # first line of standard error # arguments
refusals=(
    "2#usage: fsbench-plot [--size WIDTHxHEIGHT] RESULTS.csv|RESULTS.json OUTDIR#sweep.csv"
    "2#fsbench-plot: unknown option '--sise'#--sise 640x480 sweep.csv out"
    "2#fsbench-plot: size '64' is not WIDTHxHEIGHT#--size 64 sweep.csv out"
    "2#fsbench-plot: size '20x20' is out of range (100 to 10000 pixels a side)#--size 20x20 sweep.csv out"
    "1#fsbench-plot: 'other.csv' is not a results CSV of tamrok or ketrel#other.csv out"
    "1#fsbench-plot: cannot read 'absent.csv': No such file or directory#absent.csv out"
    "1#fsbench-plot: 'huge.json' figure 2: value '1e400' is not a number#huge.json out"
    "1#fsbench-plot: cannot read 'fifo.meta.csv': not a regular file#fifo.csv out"
    "1#fsbench-plot: cannot read 'zero.meta.csv': not a regular file#zero.csv out"
)
# A number beyond a double once aborted the reader; a meta file that is a pipe hung it, one
# linked to /dev/zero filled memory.
printf '{"program": "ketrel", "figures": [{"test": "mkdir", "force_factor": 1, "avg": 5, "unit": "ops/s"}, {"test": "stat", "force_factor": 1, "value": 1e400, "unit": "ops/s"}]}' > huge.json
cp k.csv fifo.csv && mkfifo fifo.meta.csv
cp k.csv zero.csv && ln -s /dev/zero zero.meta.csv
rm -rf out
for c in "${refusals[@]}"; do
    want_status=${c%%#*}; rest=${c#*#}; args=${rest##*#}; want=${rest%#*}
    # shellcheck disable=SC2086
    out=$(timeout 20 "$plot" $args 2>&1); status=$?
    [ $status -eq "$want_status" ] && [ "${out%%$'\n'*}" = "$want" ] || fail "$args: status $status, '$out'"
done
[ -e out ] && fail "a refused file made the output directory"
out=$("$plot" --version); status=$?
[ $status -eq 0 ] && [[ $out == "fsbench-plot: "*$'\n'"Build revision: "?* ]] || fail "--version: status $status, '$out'"
out=$(PATH=/nonexistent "$plot" sweep.csv out 2>&1); status=$?
[ $status -eq 1 ] && [ "$out" = "fsbench-plot: gnuplot is not installed (Debian: apt-get install gnuplot-nox)" ] ||
    fail "without gnuplot: status $status, '$out'"

# 200,000 rows: a throughput run of 1 to 442 workers with every worker's row.
awk -v header="$header" 'BEGIN {
    print header; rows = 0
    for (w = 1; rows < 200000; w++)
        for (p = 0; p < 2 && rows < 200000; p++) {
            phase = p ? "Rewrite" : "Initial write"
            printf "tamrok,throughput,%s,children,64,16,%d,,,%d,KB/s,0.01,,,,,,,\n", phase, w, 1000 * w
            printf "tamrok,throughput,%s,parent,64,16,%d,,,%d,KB/s,0.01,,,,,,,\n", phase, w, 900 * w
            rows += 2
            for (k = 0; k < w && rows < 200000; k++) {
                printf "tamrok,throughput,%s,worker,64,16,%d,%d,,%d,KB/s,,,,,,,,\n", phase, w, k, 900 + k % 200
                rows++
            }
        }
    print "tamrok,run,complete,complete,,,,,,1,,,,,,,,,"
}' > big.csv
start=$(date +%s.%N)
"$plot" big.csv big >plot.out 2>plot.err; status=$?
end=$(date +%s.%N)
[ $status -eq 0 ] && [ ! -s plot.err ] || { fail "200,000 rows: status $status"; cat plot.err; }
echo "200,000 rows charted in $(awk "BEGIN {printf \"%.2f\", $end - $start}") s"

[ "$failures" -eq 0 ] && echo "charts drawn; every hostile field refused, nothing run, nothing written outside"
exit $((failures > 0))
