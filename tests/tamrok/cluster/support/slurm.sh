# A real Slurm on the namespace hosts of hosts.sh: munged, slurmctld on the master's host and
# one slurmd per host, all in the foreground of their own processes, with the test's own
# configuration, state, spool and logs under $HOSTS_DIR/slurm (no systemd, no cgroups). Source
# it after hosts.sh and hosts_setup.
#
#   slurm_setup [CPUS]        # starts it all (CPUS per host, default 4) and waits until every
#                             # host is idle; exits 77 (reason printed) when Slurm or munge is
#                             # not installed; stopped at exit, before the hosts are torn down
#   "$SLURM_ON_MASTER" CMD..  # runs a Slurm client command (salloc, srun, sbatch, squeue, ...)
#                             # on the master's host, where it reaches the controller
#   slurm_steps JOB           # the job's steps still known to Slurm, "ID NAME" lines
#   slurm_steps_gone JOB [S]  # status 0 once the job has no step left, waiting up to S seconds
#                             # (default 10); otherwise lists them and returns 1
#
# Traps this handles: the daemons need a host name of their node (unshare --uts) and cgroup
# plugin that loads without a cgroup mount; munged wants every directory up to its socket
# searchable and its key private; the daemons are ended by their own process ids only.

SLURM_DIR=
SLURM_ON_MASTER=
export SLURM_CONF=

slurm__daemon_pids() {
    cat "$SLURM_DIR"/var/*.pid 2>/dev/null
}

slurm__alive() {
    local state
    state=$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

slurm_teardown() {
    [ -n "$SLURM_DIR" ] || return 0
    local pid pids=() i
    for pid in $(slurm__daemon_pids); do
        kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
    done
    for i in $(seq 50); do
        local any=0
        for pid in "${pids[@]}"; do slurm__alive "$pid" && any=1; done
        [ $any -eq 0 ] && break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do slurm__alive "$pid" && kill -KILL "$pid" 2>/dev/null; done
    SLURM_DIR=
}

slurm__write_config() {
    local cpus=$1 i
    mkdir -p "$SLURM_DIR"/{etc,var,log,spool,cgroup,munge}
    {
        cat <<EOF
ClusterName=$HOSTS_PREFIX
SlurmctldHost=$HOSTS_MASTER($HOSTS_SUBNET.1)
SlurmctldPort=6817
SlurmdPort=6818
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$SLURM_DIR/munge/munge.socket
StateSaveLocation=$SLURM_DIR/var
SlurmdSpoolDir=$SLURM_DIR/spool/%n
SlurmctldPidFile=$SLURM_DIR/var/slurmctld.pid
SlurmdPidFile=$SLURM_DIR/var/slurmd.%n.pid
SlurmctldLogFile=$SLURM_DIR/log/slurmctld.log
SlurmdLogFile=$SLURM_DIR/log/slurmd.%n.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
ReturnToService=2
SlurmdParameters=config_overrides
KillWait=5
MinJobAge=30
MailProg=/bin/true
EOF
        for i in $(seq ${#HOSTS_NAMES[@]}); do
            echo "NodeName=${HOSTS_NAMES[i - 1]} NodeAddr=$HOSTS_SUBNET.$((10 + i)) CPUs=$cpus State=UNKNOWN"
        done
        echo "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP"
    } >"$SLURM_DIR/etc/slurm.conf"
    # "ip netns exec" remounts /sys, so no cgroup file system is seen: an explicit v1 plugin
    # with an empty mount point loads and is never used.
    printf 'CgroupPlugin=cgroup/v1\nCgroupMountpoint=%s\nCgroupAutomount=no\n' \
        "$SLURM_DIR/cgroup" >"$SLURM_DIR/etc/cgroup.conf"
}

slurm__nodes_idle() {
    "$SLURM_ON_MASTER" sinfo -h -N -o '%N %t' 2>/dev/null | awk '$2 == "idle"' | sort -u | wc -l
}

slurm_setup() {
    local cpus=${1:-4} b i name
    for b in slurmctld slurmd munged mungekey srun salloc sbatch squeue scancel sinfo scontrol; do
        command -v "$b" >/dev/null || hosts_skip "$b not installed (scripts/deps --test installs slurm-wlm and munge)"
    done
    SLURM_DIR=$HOSTS_DIR/slurm
    SLURM_CONF=$SLURM_DIR/etc/slurm.conf
    SLURM_ON_MASTER=$SLURM_DIR/on-master
    hosts_at_exit slurm_teardown
    slurm__write_config "$cpus"
    printf '#!/bin/sh\nexec "%s" "%s" env SLURM_CONF="%s" "$@"\n' "$HOSTS_ON" "$HOSTS_MASTER" \
        "$SLURM_CONF" >"$SLURM_ON_MASTER"
    chmod +x "$SLURM_ON_MASTER"

    chmod 755 "$HOSTS_DIR" "$SLURM_DIR" "$SLURM_DIR/munge"
    mungekey -c -k "$SLURM_DIR/munge/munge.key" >/dev/null 2>&1 &&
        chmod 600 "$SLURM_DIR/munge/munge.key" || { echo "mungekey failed"; exit 1; }
    # On the master's host, so that the hosts' teardown ends it even after a killed test.
    setsid "$HOSTS_ON" "$HOSTS_MASTER" munged -F --socket="$SLURM_DIR/munge/munge.socket" --key-file="$SLURM_DIR/munge/munge.key" \
        --pid-file="$SLURM_DIR/munge/munged.pid" --log-file="$SLURM_DIR/log/munged.log" \
        --seed-file="$SLURM_DIR/munge/munged.seed" </dev/null >>"$SLURM_DIR/log/munged.out" 2>&1 &
    echo $! >"$SLURM_DIR/var/munged.pid"
    for i in $(seq 50); do [ -S "$SLURM_DIR/munge/munge.socket" ] && break; sleep 0.1; done
    [ -S "$SLURM_DIR/munge/munge.socket" ] ||
        { echo "munged did not start:"; cat "$SLURM_DIR"/log/munged.*; exit 1; }

    setsid "$HOSTS_ON" "$HOSTS_MASTER" slurmctld -D -f "$SLURM_CONF" </dev/null \
        >>"$SLURM_DIR/log/slurmctld.out" 2>&1 &
    for name in "${HOSTS_NAMES[@]}"; do
        setsid "$HOSTS_ON" "$name" slurmd -D -N "$name" -f "$SLURM_CONF" </dev/null \
            >>"$SLURM_DIR/log/slurmd.$name.out" 2>&1 &
    done
    for i in $(seq 300); do
        if [ "$(slurm__nodes_idle)" -ge ${#HOSTS_NAMES[@]} ]; then
            # The controller's script helper is one of the daemons too.
            pgrep -P "$(cat "$SLURM_DIR/var/slurmctld.pid")" >"$SLURM_DIR/var/slurmscriptd.pid"
            return 0
        fi
        sleep 0.1
    done
    echo "Slurm: not every host idle after 30 s:"
    "$SLURM_ON_MASTER" sinfo -N 2>&1
    tail -n 5 "$SLURM_DIR"/log/*.out "$SLURM_DIR"/log/*.log
    exit 1
}

slurm_steps() {
    "$SLURM_ON_MASTER" squeue -h -s -j "$1" -o '%i %j' 2>/dev/null
}

slurm_steps_gone() {
    local job=$1 wait=${2:-10} deadline steps
    deadline=$((SECONDS + wait))
    while :; do
        steps=$(slurm_steps "$job")
        [ -z "$steps" ] && return 0
        [ $SECONDS -ge $deadline ] && break
        sleep 0.2
    done
    echo "job steps left in job $job: $steps"
    return 1
}
