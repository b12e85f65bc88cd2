# Running a cluster master on the namespace hosts of hosts.sh, for the cluster run tests.
# Source it after hosts.sh and hosts_setup.
#
#   cluster_run NAME MODE LINES TAMROK-ARGS...
#       Runs a master on the master's host with a client file of LINES (one per slot:
#       "host workdir [file]"; workdirs are made under $HOSTS_DIR/NAME unless absolute, the program is
#       $TAMROK_BIN) and MODE as remote shell: nsrsh, path (RSH unset, rsh on PATH) or ssh.
#       While it runs, each working directory is listed every 50 ms. Afterwards it checks
#       status 0, no standard error but notes, empty working directories and no process left
#       (calling `fail MESSAGE`, which the test defines). Sets RUN_DIR (output in
#       $RUN_DIR/out) and RUN_STATUS.
#   cluster_seen NAME WORKDIR 'ENTRIES'
#       The entries ever seen in the run's WORKDIR (as in LINES) must be exactly ENTRIES
#       (blank-separated).
#   cluster_shape FILE
#       The output from the worker-count line on, with every number masked and without what
#       only a local run or only a cluster master prints (parent lines, the progress lines,
#       blank lines): a local run and a cluster run of the same size have the same shape.

cluster_shape() {
    sed -n '/Throughput test with/,$p' "$1" |
        grep -v -e 'Test running:' -e 'Test cleanup:' -e 'Parent sees' -e '^$' |
        sed -E 's/ *[0-9]+(\.[0-9]+)?/ N/g'
}

cluster_run() {
    local name=$1 mode=$2 lines=$3
    shift 3
    local dir=$HOSTS_DIR/$name host workdir file workdirs=() w
    mkdir -p "$dir"
    : >"$dir/clients"
    while read -r host workdir file; do
        case $workdir in /*) ;; *) workdir=$dir/$workdir ;; esac
        mkdir -p "$workdir"
        workdirs+=("$workdir")
        printf '%s %s %s %s\n' "$host" "$workdir" "$TAMROK_BIN" "$file" >>"$dir/clients"
    done <<<"$lines"
    local env_args=(env)
    case $mode in
    nsrsh) env_args+=(RSH="$HOSTS_NSRSH") ;;
    path) env_args+=(-u RSH PATH="$HOSTS_RSH_PATH:$PATH") ;;
    ssh) env_args+=(RSH="$HOSTS_SSH") ;;
    esac
    (cd "$dir" && exec timeout 300 "$HOSTS_ON" "$HOSTS_MASTER" "${env_args[@]}" "$TAMROK_BIN" \
        -+m clients "$@" >"$dir/out" 2>"$dir/err") &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        for w in "${workdirs[@]}"; do ls -A "$w" >>"$w.seen"; done
        sleep 0.05
    done
    wait "$pid"
    RUN_STATUS=$?
    RUN_DIR=$dir
    if [ "$RUN_STATUS" -ne 0 ]; then
        fail "$name: exit status $RUN_STATUS"
        cat "$dir/out" "$dir/err"
    fi
    # Notes on honest numbers (the clients' rate together) are the only words allowed there.
    grep -qv '^tamrok: note: ' "$dir/err" && fail "$name: standard error: $(cat "$dir/err")"
    hosts_left 10 || fail "$name: processes left"
    for w in "${workdirs[@]}"; do
        [ -z "$(ls -A "$w")" ] || fail "$name: left in $w: $(ls -A "$w")"
    done
}

cluster_seen() {
    local got seen=$2
    case $seen in /*) ;; *) seen=$RUN_DIR/$seen ;; esac
    got=$(sort -u "$seen.seen" | grep -v '^$' | tr '\n' ' ')
    [ "$got" = "$3 " ] || fail "$1: in $2 saw '$got', expected '$3 '"
}
