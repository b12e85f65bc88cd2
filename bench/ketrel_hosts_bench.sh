#!/usr/bin/env bash
# ketrel across hosts on 16 namespace hosts that share one tmpfs (mounted before the hosts are
# made). Prints:
#   ready    64 workers on 16 hosts: seconds from the driver's start to every worker joined (its
#            "workers started ... in S s" line), over ssh (a private sshd per host) and under a
#            real Slurm (RSH=tamrok-srun in a batch job). Goal: under 4 s.
#   bare     the file create aggregate of 64 workers (-f F) against 64 bare loops of the same
#            calls (bench/metadata_bare_loop.cpp) started on the same hosts through the same
#            remote shell and released together: files / (last end - first start). Goal: 5 %.
#   single   one worker against a plain ketrel of the same size, the A row of every kind
#            (median of 3). Goal: 3 %.
#   wall     --stonewall 0.5 with 64 workers: how far past the limit the slowest worker's create
#            passes ended, on its own clock. Goal: under 0.1 s.
# Needs root (namespaces), sshd, and for Slurm slurm-wlm and munge.
#   bench/ketrel_hosts_bench.sh [BUILD_DIR [FACTOR]]    SHELLS="ssh slurm" (default) for ready,
#   PARTS="ready bare single wall" (default) for the parts to run
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || exit 1
factor=${2:-20}
shells=${SHELLS:-ssh slurm}
parts=" ${PARTS:-ready bare single wall} "
bin=$build/ketrel
bare=$build/metadata_bare_loop
[ -x "$bin" ] && [ -x "$bare" ] || { echo "build ketrel and metadata_bare_loop in $build first"; exit 1; }
work=$(mktemp -d /dev/shm/ketrel_hosts.XXXXXX)
chmod 755 "$work"
. "$here/../tests/tamrok/cluster/support/hosts.sh"
hosts_setup 16
hosts_at_exit "rm -rf '$work'"
[[ $parts != *" ready "* ]] && shells=
case " $shells " in *" ssh "*) hosts_start_sshd ;; esac
if [[ " $shells " == *" slurm "* ]]; then
    . "$here/../tests/tamrok/cluster/support/slurm.sh"
    slurm_setup 4
fi

clients() {  # dir count: COUNT workers, worker i on host i mod 16
    local dir=$1 count=$2 i
    mkdir -p "$dir"
    for i in $(seq 0 $((count - 1))); do
        mkdir -p "$dir/w$i"
        echo "${HOSTS_NAMES[i % 16]} $dir/w$i $bin"
    done >"$dir/clients"
}
driver() {  # dir rsh args...: the driver on the master host
    local dir=$1 rsh=$2
    shift 2
    (cd "$dir" && timeout 300 "$HOSTS_ON" "$HOSTS_MASTER" env RSH="$rsh" "$bin" "$@" >out 2>err)
}
ready_of() { sed -n 's/.* workers started on .* in \([0-9.]*\) s,.*/\1/p' "$1/err"; }

# ---- ready ----
for shell in $shells; do
    for run in 1 2 3; do
        dir=$work/ready-$shell-$run
        if [ "$shell" = ssh ]; then
            clients "$dir" 64
            driver "$dir" "$HOSTS_SSH" --clients clients -f 1
        else
            mkdir -p "$dir"
            cat >"$dir/job.sh" <<JOB
#!/bin/sh
"$build/tamrok-clients" --slurm --workdir "$dir" --program "$bin" >"$dir/clients"
cd "$dir" && RSH="$build/tamrok-srun" exec "$bin" --clients clients -f 1
JOB
            chmod +x "$dir/job.sh"
            "$SLURM_ON_MASTER" timeout 300 sbatch --wait -N 16 --ntasks-per-node=4 -o "$dir/out" \
                -e "$dir/err" "$dir/job.sh" >/dev/null
        fi
        echo "ready $shell run $run: 64 workers on 16 hosts in $(ready_of "$dir") s"
    done
done

# ---- bare ----
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
[[ $parts == *" bare "* ]] && for run in 1 2 3; do
    dir=$work/agg-$run
    clients "$dir" 64
    driver "$dir" "$HOSTS_NSRSH" --clients clients -f "$factor" --results r.json
    /usr/bin/python3 -c 'import json,sys; print([f["value"] for f in json.load(open(sys.argv[1]))["figures"] if f["test"] == "create"][0])' \
        "$dir/r.json" >>"$work/ketrel.rates"
    rm -f "$dir/release" "$dir"/ready.*
    mkfifo "$dir/release"
    pids=()
    for i in $(seq 0 63); do
        "$HOSTS_NSRSH" "${HOSTS_NAMES[i % 16]}" -n \
            "cd $dir/w$i && exec $bare $factor $dir/ready.$i $dir/release" >"$dir/bare.$i" &
        pids+=($!)
    done
    while [ "$(ls "$dir" | grep -c '^ready\.')" -lt 64 ]; do sleep 0.01; done
    sleep 0.2  # past its ready file, into the open of the release pipe
    exec 3>"$dir/release"
    exec 3>&-
    wait "${pids[@]}"
    cat "$dir"/bare.* | awk '{ f += $1; if (s == "" || $2 < s) s = $2; if ($3 > e) e = $3 }
        END { printf "%.0f\n", f / (e - s) }' >>"$work/bare.rates"
    # The same figures the other way: the sum of each loop's own rate, and how far apart the
    # loops started.
    echo "bare: run $run: sum of own rates: ketrel $(/usr/bin/python3 -c 'import json,sys; print(round(sum(w["value"] for w in [f for f in json.load(open(sys.argv[1]))["figures"] if f["test"] == "create"][0]["per_worker"])))' "$dir/r.json")," \
        "bare $(cat "$dir"/bare.* | awk '{ r += $1 / ($3 - $2); if (s == "" || $2 < s) s = $2; if ($2 > l) l = $2 }
        END { printf "%.0f (starts %.4f s apart)", r, l - s }')"
done
[[ $parts == *" bare "* ]] && k=$(median <"$work/ketrel.rates") b=$(median <"$work/bare.rates") &&
echo "bare: runs: ketrel $(tr '\n' ' ' <"$work/ketrel.rates")| bare $(tr '\n' ' ' <"$work/bare.rates")" &&
echo "bare: 64 workers, -f $factor, file create: ketrel $k creates/s, bare loops $b files/s ($(awk -v k="$k" -v b="$b" 'BEGIN { printf "%+.1f %%", (k - b) / b * 100 }'))"

# ---- single ----
# Per call (calls over their own times, as the plain A row is) and the A row itself (calls over
# the pass's span, which also holds the pass's other calls and the go and the answer).
[[ $parts == *" single "* ]] && for run in 1 2 3; do
    dir=$work/single-$run
    mkdir -p "$dir/w0" "$dir/plain"
    echo "${HOSTS_NAMES[0]} $dir/w0 $bin" >"$dir/clients"
    driver "$dir" "$HOSTS_NSRSH" --clients clients -f 20 --results r.json
    (cd "$dir/plain" && "$HOSTS_ON" "${HOSTS_NAMES[0]}" "$bin" -f 20 --results r.json >out)
done
[[ $parts == *" single "* ]] && /usr/bin/python3 - "$work" <<'PY'
import json, statistics, sys
def figs(path):
    return {f["test"]: f for f in json.load(open(path))["figures"]}
runs = [(figs(f"{sys.argv[1]}/single-{r}/r.json"), figs(f"{sys.argv[1]}/single-{r}/plain/r.json")) for r in (1, 2, 3)]
for kind in runs[0][1]:
    per_call = statistics.median(h[kind]["ops"] / h[kind]["call_time_s"] for h, _ in runs)
    row = statistics.median(h[kind]["value"] for h, _ in runs)
    plain = statistics.median(p[kind]["value"] for _, p in runs)
    print(f"single: {kind:8s} plain {plain:10.0f}  one worker per call {per_call:10.0f} "
          f"({(per_call - plain) / plain * 100:+5.1f} %)  A row {row:10.0f} ({(row - plain) / plain * 100:+5.1f} %)")
PY

# ---- wall ----
[[ $parts == *" wall "* ]] || exit 0
dir=$work/wall
clients "$dir" 64
driver "$dir" "$HOSTS_NSRSH" --clients clients -f 80 --stonewall 0.5 --results r.json
/usr/bin/python3 - "$dir/r.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
for f in doc["figures"]:
    if f["test"] in ("mkdir", "create"):
        over = [w["seconds"] - 0.5 for w in f["per_worker"]]
        print(f"wall: {f['test']}: 64 workers stopped {min(over):.4f} to {max(over):.4f} s past the 0.5 s limit, "
              f"{sum(w['ops'] for w in f['per_worker'])} calls (= {f['ops']})")
PY
