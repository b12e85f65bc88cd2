#!/usr/bin/env bash
# ketrel across namespace hosts that share one file system (the machine's own): a table of runs
# (layout x stonewall x 1 and 4 workers per host x shift 0/1), each read back with a JSON reader:
# every worker's count adds up to the figure's, the passes after a create pass visit exactly
# what it made (a shifted worker what its peer made), no call met a missing file, and no tree,
# directory or process is left. Then the faults: a remote shell that fails, a stopped worker, a
# killed worker and interrupts, each with its status and a line naming the worker's slot and
# host, and nothing left behind.
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?usage: hosts_runs.sh KETREL}
. "$here/../tamrok/cluster/support/hosts.sh"
hosts_setup 4
export RSH=$HOSTS_NSRSH KETREL_WORKER_WAIT=30 KETREL_WORKER_GRACE=2
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# A client file of PER workers on each host, in directories under DIR.
clients() {
    local dir=$1 per=$2 h n=0
    for h in "${HOSTS_NAMES[@]}"; do
        for _ in $(seq "$per"); do
            mkdir -p "$dir/w$n"
            echo "$h $dir/w$n $bin"
            n=$((n + 1))
        done
    done
}

# Runs the driver on the master host: NAME ARG... (in $RUN/NAME: out, err, status).
run() {
    local name=$1
    shift
    RUN=$HOSTS_DIR/$name
    mkdir -p "$RUN"
    (cd "$RUN" && timeout 120 "$HOSTS_ON" "$HOSTS_MASTER" "$bin" "$@" >out 2>err)
    echo $? >"$RUN/status"
}

wait_for() {  # seconds, shell condition
    local until=$((SECONDS + $1))
    while ! eval "$2"; do
        [ $SECONDS -ge $until ] && return 1
        sleep 0.05
    done
}

# Nothing of the run is left: no entry in any work directory, no process on any host.
nothing_left() {
    local name=$1 left
    left=$(find "$HOSTS_DIR/$name" -mindepth 2 -name 'ketrel_*' | head -n 3)
    [ -z "$left" ] || fail "$name: left on disk: $left"
    hosts_left 10 >/dev/null || fail "$name: processes left on the hosts"
}

check_results() {  # name workers stonewall shift factor
    /usr/bin/python3 - "$RUN/results.json" "$@" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
name, workers, stonewall, shift, factor = sys.argv[2], int(sys.argv[3]), sys.argv[4] != "0", int(sys.argv[5]), int(sys.argv[6])
figs = {f["test"]: f for f in doc["figures"]}
def counts(kind):
    f = figs[kind]
    c = [w["ops"] for w in f["per_worker"]]
    assert len(c) == workers, (kind, c)
    assert sum(c) == f["ops"], (kind, c, f["ops"])
    return c
made = counts("create")
dirs = counts("mkdir")
for kind in ("write", "close", "delete"):
    assert counts(kind) == made, (kind, counts(kind), made)
for kind in ("chdir", "rmdir"):
    assert counts(kind) == dirs, (kind, counts(kind), dirs)
# The reading passes of worker i visit what worker i+K made.
peer = [made[(i + shift) % workers] for i in range(workers)]
for kind in ("stat", "open", "read", "access", "chmod"):
    assert counts(kind) == peer, (kind, counts(kind), peer)
full = factor ** 3
if stonewall:
    assert doc["settings"]["stonewall_s"] > 0
    assert figs["create"]["limit_hit"] and all(c < full for c in made), made
    assert all(w["limit_hit"] for w in figs["create"]["per_worker"])
else:
    assert made == [full] * workers and dirs == [factor + factor**2 + full] * workers
slots = doc["cluster"]["slots"]
assert len(slots) == workers and all(s["host"] and s["workdir"] for s in slots)
assert doc["complete"] is True
PY
}

# ---- The table ----
for layout in unique shared; do
    for wall in 0 0.15; do
        for per in 1 4; do
            for shift in 0 1; do
                name=$layout-w$wall-p$per-s$shift
                mkdir -p "$HOSTS_DIR/$name"
                clients "$HOSTS_DIR/$name" "$per" >"$HOSTS_DIR/$name.clients"
                factor=4
                args=(--clients "$HOSTS_DIR/$name.clients" --layout "$layout" --shift "$shift")
                # A tree far too large to finish: every create pass stops at the limit.
                [ "$wall" != 0 ] && factor=60 && args+=(--stonewall "$wall")
                run "$name" "${args[@]}" -f "$factor" -b -w --results results.json
                [ "$(cat "$RUN/status")" -eq 0 ] || { fail "$name: status $(cat "$RUN/status")"; cat "$RUN/err"; continue; }
                grep -q "^A  *$factor " "$RUN/out" || fail "$name: no A row"
                grep -q "^ \.  *mkdir" "$RUN/out" || fail "$name: no header"
                grep -qiE 'failed|mis-compare|No such file' "$RUN/out" "$RUN/err" &&
                    fail "$name: a call failed: $(cat "$RUN/out" "$RUN/err")"
                grep -q "ketrel: $((4 * per)) workers started on 4 hosts" "$RUN/err" ||
                    fail "$name: no start line: $(cat "$RUN/err")"
                check_results "$name" $((4 * per)) "$wall" "$shift" "$factor" ||
                    fail "$name: results file"
                nothing_left "$name"
            done
        done
    done
done

# ---- The files on disk after a create pass ----
# Every worker runs under strace, which holds its first call of the access pass (the loader's
# access is the first of the process) for 3 seconds: the passes before it do not change the
# tree, so the files on disk then are all the create pass made.
if command -v strace >/dev/null; then
    name=disk
    mkdir -p "$HOSTS_DIR/$name"
    held=$HOSTS_DIR/held-ketrel
    printf '#!/bin/sh\nexec strace -f -qq --seccomp-bpf -o /dev/null -e trace=access -e inject=access:delay_enter=3000000:when=2 %s "$@"\n' \
        "$bin" >"$held"
    chmod +x "$held"
    clients "$HOSTS_DIR/$name" 1 | sed "s| $bin\$| $held|" >"$HOSTS_DIR/$name.clients"
    RUN=$HOSTS_DIR/$name
    (cd "$RUN" && KETREL_WORKER_GRACE=30 exec timeout 120 "$HOSTS_ON" "$HOSTS_MASTER" "$bin" \
        --clients "$HOSTS_DIR/$name.clients" -f 60 --stonewall 0.15 --shift 1 -t \
        --results results.json >out 2>err) &
    driver=$!
    on_disk=
    if wait_for 60 'grep -q "^read:" "$RUN/out"'; then
        on_disk=$(find "$RUN" -name 'ketrel_file_*' | wc -l)
    fi
    wait "$driver" || fail "$name: status $?: $(cat "$RUN/err")"
    made=$(/usr/bin/python3 -c 'import json,sys; print([f["ops"] for f in json.load(open(sys.argv[1]))["figures"] if f["test"] == "create"][0])' "$RUN/results.json")
    [ -n "$on_disk" ] && [ "$on_disk" = "$made" ] ||
        fail "$name: $on_disk files on disk after the create pass, the results file counts $made"
    nothing_left "$name"
else
    echo "strace not installed: the files on disk after a create pass are not counted"
fi

# ---- --repeat and fsbench-compare on a run across hosts ----
name=repeat
mkdir -p "$HOSTS_DIR/$name"
clients "$HOSTS_DIR/$name" 1 >"$HOSTS_DIR/$name.clients"
run "$name" --clients "$HOSTS_DIR/$name.clients" -f 4 --repeat 2 --repeat-pause 0 --results results.json
[ "$(cat "$RUN/status")" -eq 0 ] || fail "$name: status $(cat "$RUN/status"): $(cat "$RUN/err")"
grep -q '^==== ' "$RUN/out" || fail "$name: no summary of the repetitions"
compare=$(dirname "$bin")/fsbench-compare
"$compare" "$RUN/results.json" "$HOSTS_DIR/unique-w0-p1-s0/results.json" >"$RUN/compare" 2>&1
case $? in 0 | 1) ;; *) fail "$name: fsbench-compare: $(cat "$RUN/compare")" ;; esac
nothing_left "$name"

# ---- Faults ----
worker_pid() {  # slot: the worker process of that slot
    pgrep -f "^$bin --as-worker [^ ]*:[0-9a-f]*:$1:" | head -n 1
}
driver_pid() {  # the driver of the fault run $name
    pgrep -f "^$bin --clients $HOSTS_DIR/$name.clients" | head -n 1
}
fault() {  # name, action, expected status, expected line (a regular expression), arguments
    local name=$1 action=$2 status=$3 line=$4
    shift 4
    mkdir -p "$HOSTS_DIR/$name"
    clients "$HOSTS_DIR/$name" 1 >"$HOSTS_DIR/$name.clients"
    [ "$name" = bad-shell ] && sed -i "2s|$bin|$HOSTS_DIR/no-such-ketrel|" "$HOSTS_DIR/$name.clients"
    # The workers' program, when it is not ketrel itself.
    [ -n "${fault_program:-}" ] && sed -i "s| $bin\$| $fault_program|" "$HOSTS_DIR/$name.clients"
    RUN=$HOSTS_DIR/$name
    (cd "$RUN" && exec timeout 120 "$HOSTS_ON" "$HOSTS_MASTER" "$bin" \
        --clients "$HOSTS_DIR/$name.clients" "$@" --results results.json >out 2>err) &
    local driver=$! started=$SECONDS
    eval "$action"
    wait "$driver"
    local got=$?
    [ "$got" -eq "$status" ] || fail "$name: status $got, not $status: $(cat "$RUN/err")"
    grep -qE "$line" "$RUN/err" || fail "$name: no line like '$line' in: $(cat "$RUN/err")"
    [ $((SECONDS - started)) -le 60 ] || fail "$name: took $((SECONDS - started)) s"
    /usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["complete"] is False' \
        "$RUN/results.json" 2>/dev/null || [ ! -e "$RUN/results.json" ] || fail "$name: results say complete"
    nothing_left "$name"
}
h2=${HOSTS_NAMES[1]} h3=${HOSTS_NAMES[2]}
started='wait_for 30 "[ -n \"\$(worker_pid 3)\" ]" && wait_for 30 "[ -e $HOSTS_DIR/\$name/w3/ketrel_L1_0 ]"'
fault bad-shell ':' 8 \
    "^ketrel: worker 1 on $h2 \(.*\): the remote shell ended \(status 127\) before the worker joined$" -f 4
fault stopped "$started && sleep 0.3 && kill -STOP \$(worker_pid 2)" 10 \
    "^ketrel: worker 2 on $h3 \(.*\): stopped answering \(nothing for 2 seconds\)$" -f 60
fault killed "$started && sleep 0.3 && kill -KILL \$(worker_pid 1)" 9 \
    "^ketrel: worker 1 on $h2 \(.*\): ended before the run did" -f 60
# An interrupt in a pass: every worker runs under strace, which holds the first call of one
# kind (the first call of its pass) for 3 seconds; the driver is interrupted once the pass has
# started on all of them (the block of the pass before it is out, or the workers' start line).
# Rows: the pass's call | which of its calls is the pass's first | the line that says the pass
# before it is over (in out or err).
held_rows=(
"mkdir|1|ketrel: 4 workers started"
"rmdir|1|^chdir:"
"access|2|^read:"
"chmod|1|^access:"
"getdents64|1|^chmod:"
"unlink|1|^readdir:"
)
if command -v strace >/dev/null; then
    for row in "${held_rows[@]}"; do
        IFS='|' read -r call nth before <<<"$row"
        held=$HOSTS_DIR/held-$call
        printf '#!/bin/sh\nexec strace -f -qq --seccomp-bpf -o /dev/null -e trace=%s -e inject=%s:delay_enter=3000000:when=%s %s "$@"\n' \
            "$call" "$call" "$nth" "$bin" >"$held"
        chmod +x "$held"
        fault_program=$held fault "interrupt-in-$call" \
            "wait_for 60 \"cat \$RUN/out \$RUN/err 2>/dev/null | grep -q '$before'\" && sleep 0.5 && kill -TERM \$(driver_pid)" \
            143 "^ketrel: interrupted \\(signal 15\\): the workers are told to end$" -f 60 --stonewall 0.3 -t
    done
else
    echo "strace not installed: no interrupt held in each pass"
fi
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all hosts runs passed"
