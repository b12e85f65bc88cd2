#!/usr/bin/env bash
# ketrel across hosts as a Slurm batch job on two namespace hosts with a real Slurm: the batch
# script of the documentation builds the client file from its allocation (tamrok-clients
# --slurm --program ketrel: one worker per task, a work directory per worker) and runs ketrel
# with RSH=tamrok-srun. Every worker is a job step of its own; the rows and the results file
# hold all four, and no directory, job step or process is left.
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?usage: hosts_slurm.sh KETREL}
build=$(dirname "$bin")
. "$here/../tamrok/cluster/support/hosts.sh"
. "$here/../tamrok/cluster/support/slurm.sh"
hosts_setup 2
slurm_setup
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
h1=${HOSTS_NAMES[0]} h2=${HOSTS_NAMES[1]}

base=$HOSTS_DIR/run
mkdir -p "$base"
cat >"$base/job.sh" <<JOB
#!/bin/sh
set -e
"$build/tamrok-clients" --slurm --workdir "$base" --program "$bin" >"$base/clients"
export RSH="$build/tamrok-srun" KETREL_WORKER_WAIT=30
cd "$base"
exec "$bin" --clients clients -f 5 --layout shared --shift 1 --results results.json
JOB
chmod +x "$base/job.sh"

"$SLURM_ON_MASTER" timeout 200 sbatch --parsable --wait -N 2 --ntasks-per-node=2 \
    -o "$base/out" -e "$base/err" "$base/job.sh" >"$base/job" 2>"$base/sbatch.err"
status=$?
job=$(head -n 1 "$base/job" 2>/dev/null)
[ "$status" -eq 0 ] || { fail "batch job: status $status"; cat "$base/sbatch.err" "$base/out" "$base/err" 2>/dev/null; }
grep -q "^A    5 " "$base/out" || fail "no A row: $(cat "$base/out")"
grep -q "^ketrel: 4 workers started on 2 hosts" "$base/err" || fail "no start line: $(cat "$base/err")"
grep -vE '^ketrel: (note: |4 workers started)' "$base/err" && fail "standard error holds more"
/usr/bin/python3 - "$base/results.json" "$h1 $h1 $h2 $h2" <<'PY' || fail "results file"
import json, sys
doc = json.load(open(sys.argv[1]))
assert [s["host"] for s in doc["cluster"]["slots"]] == sys.argv[2].split()
for f in doc["figures"]:
    assert sum(w["ops"] for w in f["per_worker"]) == f["ops"], f["test"]
    if f["test"] == "create":
        assert f["ops"] == 4 * 125, f["ops"]
assert doc["complete"] is True
PY
left=$(find "$base" -mindepth 1 -name 'slot*' -o -mindepth 1 -name 'ketrel_*' | head -n 3)
[ -z "$left" ] || fail "left: $left"
[ -n "$job" ] && { slurm_steps_gone "$job" || fail "job steps left"; }
hosts_left 10 || fail "processes left"
[ "$failures" -eq 0 ] && echo "a batch job runs ketrel's workers as job steps and leaves nothing behind"
exit $((failures > 0))
