#!/usr/bin/env bash
# fsbench-compare on results files made so that the answer is known: identical samples, a 20 %
# shift with tight samples either way, wide overlapping samples, too few samples to tell (one
# a side, three that do not overlap) and --threshold-only for them, 100 figures unchanged and
# with 10 slowed, us/op (lower is faster), figures on one side only, runs that differ in host,
# settings and notes, JSON against CSV, a results file read through a pipe, the meta file of
# r.CSV, bad files (a number beyond a double, a meta file that is a pipe or /dev/zero),
# --threshold; --plot into a hostile directory; --version; and a real run compared with itself.
set -u
compare=${FSBENCH_COMPARE:?}
py=/usr/bin/python3
[ -x "$py" ] || { echo "SKIP: $py is needed to write the cases"; exit 77; }
work=$(mktemp -d /tmp/fsbench-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# write NAME HOST O_SYNC NOTE UNIT FIGURE=SAMPLES...: NAME.json and, beside it, the same run as
# NAME.csv with NAME.meta.csv. A FIGURE is TEST/FILE_KB/RECORD_KB, SAMPLES comma separated.
write() {
    "$py" - "$@" <<'EOF'
import json, sys
name, host, o_sync, note, unit = sys.argv[1:6]
figures = []
for given in sys.argv[6:]:
    ident, samples = given.split("=")
    test, file_kb, record_kb = ident.split("/")
    s = [float(v) for v in samples.split(",")]
    figures.append({"mode": "sweep", "test": test, "phase": None, "file_kb": int(file_kb),
                    "record_kb": int(record_kb), "workers": 1, "force_factor": None,
                    "value": sorted(s)[len(s) // 2], "unit": unit, "samples": s})
notes = [{"kind": "page_cache", "text": "the test data fits in memory"}] if note == "note" else []
doc = {"schema": 2, "program": "tamrok", "version": "3.343", "revision": "r1", "command_line": ["tamrok", "-a"],
       "started": {"iso8601": "2026-12-31T14:37:36.123+01:00", "unix_s": 1798724256.123},
       "complete": True, "valid": True, "invalid_reasons": [], "exit_status": 0, "reason": None, "message": None,
       "repeat": {"count": max(len(f["samples"]) for f in figures), "completed": 1, "pause_s": 1, "failed": None},
       "host": {"hostname": host, "cpus": 4, "test_directory": {"fs_type": "ext4", "free_bytes": 123}},
       "settings": {"o_sync": o_sync == "sync", "tests": [0, 1], "unit": unit},
       "notes": notes, "figures": figures}
json.dump(doc, open(name + ".json", "w"))
with open(name + ".csv", "w") as out:
    out.write("program,mode,test,phase,stat,file_kb,record_kb,workers,worker,force_factor,repetition,value,unit,"
              "wall_s,cpu_s,min_ns,p50_ns,p90_ns,p99_ns,p99_9_ns,max_ns,mean_ns,stddev_ns,detail\n")
    for f in figures:
        for rep, v in enumerate(f["samples"], 1):
            out.write("tamrok,sweep,%s,,value,%d,%d,1,,,%d,%r,%s,,,,,,,,,,,\n"
                      % (f["test"], f["file_kb"], f["record_kb"], rep, v, unit))
with open(name + ".meta.csv", "w") as out:
    out.write("key,value\nschema,2\nprogram,tamrok\nversion,3.343\nhost.hostname,%s\nhost.cpus,4\n"
              "host.test_directory.fs_type,ext4\nhost.test_directory.free_bytes,999\nsettings.o_sync,%s\n"
              "settings.tests,\"[0, 1]\"\nsettings.unit,%s\n" % (host, "true" if o_sync == "sync" else "false", unit))
    for n in notes:
        out.write("notes.%s,%s\n" % (n["kind"], n["text"]))
EOF
}
tight=100,101,99,100,102
write base h1 nosync none KB/s "write/64/4=$tight" "read/64/4=100,60,140,90,110" "rewrite/64/4=$tight"
write same h1 nosync none KB/s "write/64/4=$tight" "read/64/4=100,60,140,90,110" "rewrite/64/4=$tight"
write slower h1 nosync none KB/s "write/64/4=80,81,79,80,80" "read/64/4=95,130,70,105,85" "rewrite/64/4=$tight"
write faster h1 nosync none KB/s "write/64/4=120,121,119,120,122" "read/64/4=95,130,70,105,85" "rewrite/64/4=$tight"
write single1 h1 nosync none KB/s "write/64/4=100" "read/64/4=100" "rewrite/64/4=100"
write single2 h1 nosync none KB/s "write/64/4=80" "read/64/4=98" "rewrite/64/4=120"
write other h2 sync note KB/s "write/64/4=$tight" "read/64/4=100,60,140,90,110" "rewrite/128/4=$tight"
write latency h1 nosync none us/op "write/64/4=10,10.1,9.9,10,10"
write latency2 h1 nosync none us/op "write/64/4=12,12.1,11.9,12,12"
write apart h1 nosync none KB/s "fwrite/64/4=1,2"

# run NAME STATUS ARGS...: runs the compare command into NAME.out and checks its exit status.
run() {
    local name=$1 want=$2
    shift 2
    "$compare" "$@" >"$name.out" 2>"$name.err"
    local status=$?
    [ $status -eq "$want" ] || { fail "$name: status $status, not $want"; cat "$name.out" "$name.err"; }
}
row() { grep "^sweep $1 64K file 4K records " "$2.out"; }
verdict_is() {  # CASE TEST VERDICT
    row "$2" "$1" | grep -q "  $3\( \|$\)" || fail "$1: $2 is not '$3': $(row "$2" "$1")"
}

# Identical samples: no change, status 0, and the whole output as a script would read it.
run identical 0 base.json same.json
expected="base base.json: tamrok 3.343, host h1, ext4, 2026-12-31 14:37 +01:00, 5 runs
new  same.json: tamrok 3.343, host h1, ext4, 2026-12-31 14:37 +01:00, 5 runs

3 figures compared: an exact two-sided rank test of each (Wilcoxon-Mann-Whitney), Holm's correction for 3 figures at 5%
figure                             unit    base median (n)    new median (n)   ratio  95% CI of ratio     Holm p      BH q  80% power  verdict
sweep write 64K file 4K records    KB/s            100 (5)           100 (5)   1.000  0.980 .. 1.020           1         1       3.0%  no change
sweep read 64K file 4K records     KB/s            100 (5)           100 (5)   1.000  0.545 .. 1.833           1         1      78.0%  no change
sweep rewrite 64K file 4K records  KB/s            100 (5)           100 (5)   1.000  0.980 .. 1.020           1         1       3.0%  no change

3 figures compared at a threshold of 5%: 0 slower, 0 faster, 3 no change beyond noise and threshold; 0 only in base, 0 only in new"
[ "$(cat identical.out)" = "$expected" ] || { fail "identical: output"; diff <(echo "$expected") identical.out; }
[ -s identical.err ] && fail "identical: standard error: $(cat identical.err)"

# A shift of 20 % with tight samples; wide overlapping samples stay no change.
run slower 1 base.json slower.json
verdict_is slower write slower
verdict_is slower read "no change"
verdict_is slower rewrite "no change"
run faster 0 base.json faster.json
verdict_is faster write faster
# Either form on either side reads the same samples.
run csv_json 1 base.csv slower.json
verdict_is csv_json write slower
run json_csv 0 base.json same.csv
verdict_is json_csv read "no change"

# One sample on a side: too few to tell a change from noise, not counted towards status 1;
# --threshold-only lets the single values be compared against the threshold alone.
run single 0 single1.json single2.json
for t in write read rewrite; do
    verdict_is single $t "too few samples: n = 1, need 5 for 3 figures"
    row $t single | grep -q "  none  " || fail "single: $t: no interval should be given"
done
grep -qxF "With fewer than 5 samples a side the rank test cannot tell a change from noise at 95% among 3 figures: those figures are not decided and count as no change for the exit status (--threshold-only lets the threshold alone decide)." single.out ||
    fail "single: the too few samples are not explained"
run single_threshold 1 --threshold-only single1.json single2.json
verdict_is single_threshold write slower
verdict_is single_threshold read "no change"
verdict_is single_threshold rewrite faster
grep -qxF "3 figures compared by the threshold of 5% alone (--threshold-only): no test of the noise, no correction" single_threshold.out ||
    fail "single_threshold: the top line does not say the threshold alone decides"
grep -q "^The threshold alone decided (--threshold-only)" single_threshold.out || fail "single_threshold: not said at the end"
run single_base 0 single1.json slower.json
verdict_is single_base write "too few samples: n = 1 and 5, need 5 for 3 figures"
run single_base_threshold 1 --threshold-only single1.json slower.json
verdict_is single_base_threshold write slower

# Three samples a side that do not overlap: a rank test cannot reject at 2.5 % (its smallest p
# is 0.1 two-sided), so this is no evidence of a change, whatever the bootstrap said.
write three_a h1 nosync none KB/s "write/64/4=100,110,120"
write three_b h1 nosync none KB/s "write/64/4=80,95,99"
run three 0 three_a.json three_b.json
verdict_is three write "too few samples: n = 3, need 4 for 1 figure"

# 100 figures with no change at the 8 samples a side they need, and the same with 10 of them
# 20 % slower: status 0, then status 1 naming the slowed ones and no other.
"$py" - <<'EOF'
import json, random
random.seed(26)
def doc(slowed):
    figs = []
    for k in range(100):
        f = 0.8 if k < slowed else 1.0
        s = [1000 * f * random.gauss(1, 0.05) for _ in range(8)]
        figs.append({"mode": "sweep", "test": "write", "phase": None, "file_kb": k + 1, "record_kb": 4, "workers": 1,
                     "force_factor": None, "value": sorted(s)[4], "unit": "KB/s", "samples": s})
    return {"schema": 2, "program": "tamrok", "figures": figs}
json.dump(doc(0), open("many_base.json", "w"))
json.dump(doc(0), open("many_same.json", "w"))
json.dump(doc(10), open("many_slower.json", "w"))
EOF
run many_same 0 many_base.json many_same.json
grep -qxF "100 figures compared: an exact two-sided rank test of each (Wilcoxon-Mann-Whitney), Holm's correction for 100 figures at 5%" many_same.out ||
    fail "many_same: the number of figures and the correction are not said"
run many_slower 1 many_base.json many_slower.json
named=$(grep -c '  slower$' many_slower.out)
[ "$named" -ge 8 ] || fail "many_slower: $named of 10 named"
grep '  slower$' many_slower.out | grep -v '^sweep write \([1-9]\|10\)K file ' && fail "many_slower: an unchanged figure called slower"

# us/op: a higher time per operation is slower.
run latency 1 latency.json latency2.json
verdict_is latency write slower
run latency_back 0 latency2.json latency.json
verdict_is latency_back write faster

# The threshold: a 20 % drop inside 25 % is real but not reported as slower.
run threshold 0 --threshold 25% base.json slower.json
verdict_is threshold write "slower by < 25%"
run threshold_plain 1 --threshold 5 base.json slower.json

# Runs that differ: the differences first, the note beside every verdict, figures on one side
# listed and not compared.
run differ 0 base.json other.json
head -n 3 differ.out | tail -n 1 | grep -qx "The runs differ (their figures are compared all the same):" ||
    { fail "differ: differences not printed first"; cat differ.out; }
for line in "  host.hostname: base h1, new h2" "  settings.o_sync: base false, new true" \
            "  note page_cache differs: base none, new \"the test data fits in memory\"" \
            "only in base: sweep rewrite 64K file 4K records (KB/s)" \
            "only in new:  sweep rewrite 128K file 4K records (KB/s)"; do
    grep -qxF -- "$line" differ.out || fail "differ: no line '$line'"
done
grep -q "free_bytes" differ.out && fail "differ: free bytes differ on every run and are no difference"
row write differ | grep -q "notes differ: page_cache$" || fail "differ: the note is not beside the verdict"
run differ_csv 0 base.csv other.csv
grep -qxF "  settings.o_sync: base false, new true" differ_csv.out || fail "differ (CSV): settings"
grep -q "settings.tests" differ_csv.out && fail "differ (CSV): the same list written alike is no difference"

# Bad input: status 2 and one message.
echo "a,b" > other-table.csv
"$py" -c 'import json; d = json.load(open("base.json")); d["figures"][0]["unit"] = "KB/s\"; system(\"touch M\")"; json.dump(d, open("hostile.json", "w"))'
# status # message # arguments
refusals=(
    "2#fsbench-compare: no figure of 'base.json' is a figure of 'apart.json' (same program, mode, test, sizes, workers, force factor, unit, and tamrok's engine and depth)#base.json apart.json"
    "2#fsbench-compare: 'other-table.csv' is not a results CSV of tamrok or ketrel#base.json other-table.csv"
    "2#fsbench-compare: cannot read 'absent.json': No such file or directory#absent.json base.json"
    "2#fsbench-compare: 'hostile.json' figure 1: unit 'KB/s\"; system(\"touch M\")' is not one of KB/s, ops/s, us/op#hostile.json base.json"
    "2#fsbench-compare: threshold 'five' is not a percentage from 0 to 100#--threshold five base.json same.json"
    "2#usage: fsbench-compare [--threshold PERCENT] [--threshold-only] [--plot DIR] [--size WIDTHxHEIGHT] BASE NEW#base.json"
    "2#fsbench-compare: 'huge.json' figure 1: value '1e400' is not a number#huge.json base.json"
    "2#fsbench-compare: 'huge_sample.json' figure 2: sample '-1e400' is not a number#base.json huge_sample.json"
    "2#fsbench-compare: 'huge_fact.json' line 1, column 29: number '1e400' is not a number#huge_fact.json base.json"
    "2#fsbench-compare: cannot read 'fifo.meta.csv': not a regular file#fifo.csv base.json"
    "2#fsbench-compare: cannot read 'zero.meta.csv': not a regular file#zero.csv base.json"
    "2#fsbench-compare: cannot read '/dev/zero': not a regular file#/dev/zero base.json"
)
printf '{"schema": 2, "program": "tamrok", "figures": [{"mode": "sweep", "test": "write", "file_kb": 64, "record_kb": 4, "value": 1e400, "unit": "KB/s"}]}' > huge.json
"$py" -c 'import json; d = json.load(open("base.json")); t = json.dumps(d); i = t.index("\"samples\"", t.index("\"read\"")); j = t.index("[", i) + 1; open("huge_sample.json", "w").write(t[:j] + "-1e400, " + t[j:])'
printf '{"schema": 2, "host": {"x": 1e400}, "program": "tamrok", "figures": []}' > huge_fact.json
cp base.csv fifo.csv && mkfifo fifo.meta.csv
cp base.csv zero.csv && ln -s /dev/zero zero.meta.csv
for c in "${refusals[@]}"; do
    want_status=${c%%#*}; rest=${c#*#}; args=${rest##*#}; want=${rest%#*}
    # shellcheck disable=SC2086
    out=$(timeout 20 "$compare" $args 2>&1 >/dev/null); status=$?
    [ $status -eq "$want_status" ] && [ "$out" = "$want" ] || fail "$args: status $status, '$out'"
done
# A results file named by the user may be a pipe: read whole, as a file is.
run pipe 0 base.json <(cat same.json)
verdict_is pipe write "no change"
# The meta file of a CSV written as r.CSV is r.meta.CSV (the writers' rule): its facts are read.
cp base.csv upper.CSV && cp base.meta.csv upper.meta.CSV
run upper 0 upper.CSV other.json
grep -qxF "  host.hostname: base h1, new h2" upper.out || fail "upper: the facts of upper.meta.CSV were not read"
[ -e M ] && fail "a command in a field ran"
out=$("$compare" --help); status=$?
[ $status -eq 0 ] && [ "${out%%$'\n'*}" = "usage: fsbench-compare [--threshold PERCENT] [--threshold-only] [--plot DIR] [--size WIDTHxHEIGHT] BASE NEW" ] ||
    fail "--help: status $status"
# --version as tamrok's and ketrel's: the version text, then the build's revision; status 0.
for tool in "$compare" "${FSBENCH_PLOT:?}"; do
    out=$("$tool" --version); status=$?
    [ $status -eq 0 ] && [[ $out == *$'\n'"Build revision: "?* ]] || fail "$tool --version: status $status, '$out'"
done

# --plot: one chart per test, base against new, into a directory whose name holds a command.
if command -v gnuplot >/dev/null; then
    dir="charts\"; system(\"touch $work/MARK\"); \"\`touch $work/MARK\`"
    run plot 1 --plot "$dir" --size 640x480 base.json slower.json
    for chart in compare-sweep-write compare-sweep-read compare-sweep-rewrite; do
        [ -s "$dir/$chart.png" ] && [ -s "$dir/$chart.svg" ] || fail "plot: $chart not drawn"
        grep -qxF "$dir/$chart.png $dir/$chart.svg" plot.out || fail "plot: $chart not named"
    done
    [ -s plot.err ] && fail "plot: standard error: $(cat plot.err)"
    [ -e MARK ] && fail "plot: the command in the directory name ran"
else
    echo "gnuplot is not installed: --plot not tried"
fi

# A real sweep compared with itself: every figure, no change.
if [ -n "${TAMROK_BIN:-}" ]; then
    "$TAMROK_BIN" --results real.json -a -n 64 -g 128 -i 0 -i 1 -f "$work/s.tmp" >/dev/null 2>&1 || fail "real sweep"
    run real 0 real.json real.json
    grep -q "figures compared at a threshold of 5%: 0 slower, 0 faster" real.out || fail "real: $(tail -n 2 real.out)"
    grep -q "too few samples: n = 1, need" real.out || fail "real: one sample is not said to be too few"
fi

[ "$failures" -eq 0 ] && echo "every comparison gives the known answer and status"
exit $((failures > 0))
