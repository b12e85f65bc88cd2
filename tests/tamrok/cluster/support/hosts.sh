# Hosts for cluster tests: network namespaces on a private bridge, one per host plus one for
# the master, each with its own host name, addresses and /etc/hosts. Source it from a test
# script (bash); every name carries a prefix unique to the test, so tests run in parallel
# never share a namespace, an interface or a port.
#
# Usage:
#   . "$(dirname "$0")/support/hosts.sh"
#   hosts_setup 3              # master + 3 hosts; exits 77 (skip, reason printed) without root
#                              # or network namespaces; tears everything down at exit
#   hosts_start_sshd           # optional: a private sshd (port 22) on every host; exits 77
#                              # when sshd is not installed
#   "$HOSTS_MASTER"            # the master's namespace = its host name (also in /etc/hosts)
#   "${HOSTS_NAMES[@]}"        # the hosts' names, in order
#   "$HOSTS_DIR"               # the test's temp dir (keys, sshd configs and logs), removed at exit
#   hosts_run NAME CMD ARG...  # runs a command on a host (its netns, its host name); returns
#                              # its status
#   hosts_sh NAME 'TEXT'       # the same with a shell command text
#   "$HOSTS_ON" NAME CMD ARG...  # hosts_run as an executable (for timeout, env, ...)
#   RSH values, each taking `HOST -n 'CMD'` like ssh and returning when CMD returns:
#     "$HOSTS_NSRSH"           # ip netns exec based (no sshd needed)
#     "$HOSTS_SSH"             # ssh to the private sshd (after hosts_start_sshd)
#     PATH="$HOSTS_RSH_PATH:$PATH"   # puts an `rsh` (= nsrsh) on PATH, for RSH unset
#   hosts_left [SECONDS]       # status 0 when no process is left on any host (the sshd daemons
#                              # excepted); otherwise lists them and returns 1; waits up to
#                              # SECONDS (default 5) for processes that are still ending
#   hosts_at_exit 'CMD'        # runs CMD at exit, before the hosts are torn down
#   hosts_teardown             # kills every process on every host and removes all; idempotent
#
# Addresses: master 10.231.0.1, host i 10.231.0.(10+i), /24, no default route; the bridge
# itself has no address, so nothing in the root namespace can reach or be reached.

HOSTS_SUPPORT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
HOSTS_NSRSH=$HOSTS_SUPPORT_DIR/nsrsh
HOSTS_ON=$HOSTS_SUPPORT_DIR/on-host
HOSTS_RSH_PATH=$HOSTS_SUPPORT_DIR/rsh-path
HOSTS_SUBNET=10.231.0
# Owners of live host sets, so a test killed before its trap ran is cleaned up by the next.
HOSTS_REGISTRY=/run/tamrok-test-hosts
HOSTS_PREFIX=
HOSTS_MASTER=
HOSTS_NAMES=()
HOSTS_DIR=
HOSTS_SSH=
HOSTS_AT_EXIT=()

hosts_skip() {
    echo "SKIP: $*"
    exit 77
}

# All namespaces whose names start with the prefix.
hosts__namespaces() {
    ip netns list 2>/dev/null | awk -v p="$1" 'index($1, p) == 1 { print $1 }'
}

# Kills what runs on every host of a prefix and removes its namespaces, links and files.
hosts__remove_prefix() {
    local prefix=$1 ns pids tries
    for ns in $(hosts__namespaces "$prefix"); do
        for tries in $(seq 50); do
            pids=$(ip netns pids "$ns" 2>/dev/null)
            [ -z "$pids" ] && break
            kill -KILL $pids 2>/dev/null
            sleep 0.1
        done
        ip netns del "$ns" 2>/dev/null
        rm -rf "/etc/netns/$ns"
    done
    ip -o link show 2>/dev/null | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' |
        while read -r link; do
            case $link in "$prefix"*) ip link del "$link" 2>/dev/null ;; esac
        done
    rm -f "$HOSTS_REGISTRY/$prefix"
}

hosts__reap_stale() {
    local entry owner
    for entry in "$HOSTS_REGISTRY"/*; do
        [ -f "$entry" ] || continue
        owner=$(cat "$entry" 2>/dev/null)
        if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then
            hosts__remove_prefix "$(basename "$entry")"
        fi
    done
}

hosts_teardown() {
    local cmd
    for cmd in "${HOSTS_AT_EXIT[@]}"; do eval "$cmd"; done
    HOSTS_AT_EXIT=()
    [ -n "$HOSTS_PREFIX" ] && hosts__remove_prefix "$HOSTS_PREFIX"
    [ -n "$HOSTS_DIR" ] && rm -rf "$HOSTS_DIR"
    HOSTS_PREFIX= HOSTS_DIR=
}

hosts_at_exit() {
    HOSTS_AT_EXIT+=("$1")
}

hosts_run() {
    "$HOSTS_ON" "$@"
}

hosts_sh() {
    hosts_run "$1" sh -c "$2"
}

# Makes one namespace joined to the bridge with the given address.
hosts__add() {
    local name=$1 index=$2 address=$3
    local outer=${HOSTS_PREFIX}v$index inner=${HOSTS_PREFIX}e$index
    ip netns add "$name" &&
        ip link add "$outer" type veth peer name "$inner" &&
        ip link set "$inner" netns "$name" &&
        ip link set "$outer" master "${HOSTS_PREFIX}br" up &&
        ip -n "$name" link set lo up &&
        ip -n "$name" link set "$inner" name eth0 &&
        ip -n "$name" addr add "$address/24" dev eth0 &&
        ip -n "$name" link set eth0 up
}

hosts_setup() {
    local count=${1:?hosts_setup needs a host count} i suffix
    [ "$(id -u)" -eq 0 ] || hosts_skip "needs root to make network namespaces"
    command -v ip >/dev/null || hosts_skip "ip (iproute2) not installed"
    mkdir -p "$HOSTS_REGISTRY"
    hosts__reap_stale
    for i in $(seq 20); do
        suffix=$(tr -dc 'a-z0-9' </dev/urandom | head -c 4)
        HOSTS_PREFIX=tk$suffix
        if (set -o noclobber; echo $$ >"$HOSTS_REGISTRY/$HOSTS_PREFIX") 2>/dev/null; then
            break
        fi
    done
    trap 'hosts_teardown' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    HOSTS_DIR=$(mktemp -d "/tmp/$HOSTS_PREFIX.XXXXXX")
    HOSTS_MASTER=${HOSTS_PREFIX}m
    HOSTS_NAMES=()
    for i in $(seq "$count"); do HOSTS_NAMES+=("${HOSTS_PREFIX}h$i"); done

    ip link add "${HOSTS_PREFIX}br" type bridge 2>/dev/null &&
        ip link set "${HOSTS_PREFIX}br" up ||
        hosts_skip "cannot make a bridge (no network namespace support here)"
    hosts__add "$HOSTS_MASTER" 0 "$HOSTS_SUBNET.1" 2>"$HOSTS_DIR/setup.err" ||
        hosts_skip "cannot make network namespaces: $(head -n 1 "$HOSTS_DIR/setup.err")"
    for i in $(seq "$count"); do
        hosts__add "${HOSTS_NAMES[i - 1]}" "$i" "$HOSTS_SUBNET.$((10 + i))" ||
            { echo "cannot make host ${HOSTS_NAMES[i - 1]}"; exit 1; }
    done

    local hosts="127.0.0.1 localhost
$HOSTS_SUBNET.1 $HOSTS_MASTER"
    for i in $(seq "$count"); do
        hosts+="
$HOSTS_SUBNET.$((10 + i)) ${HOSTS_NAMES[i - 1]}"
    done
    for name in "$HOSTS_MASTER" "${HOSTS_NAMES[@]}"; do
        mkdir -p "/etc/netns/$name"
        printf '%s\n' "$hosts" >"/etc/netns/$name/hosts"
    done
}

# A private sshd on each named host (default: every host), listening on port 22 of the
# host's namespace only, with the test's own host key, user key, config, PidFile and log.
hosts_start_sshd() {
    local names=("$@") name waited
    [ ${#names[@]} -eq 0 ] && names=("${HOSTS_NAMES[@]}")
    [ -x /usr/sbin/sshd ] || hosts_skip "sshd not installed (scripts/deps installs openssh-server)"
    local dir=$HOSTS_DIR/ssh
    if [ ! -d "$dir" ]; then
        mkdir -p "$dir" /run/sshd
        ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key" &&
            ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key" ||
            { echo "ssh-keygen failed"; exit 1; }
        HOSTS_SSH=$dir/ssh
        cat >"$HOSTS_SSH" <<EOF
#!/bin/sh
# ssh to the test's private sshd: HOST -n 'CMD'
exec ssh -F /dev/null -i $dir/user_key -o IdentitiesOnly=yes -o StrictHostKeyChecking=no \\
    -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR -o ConnectTimeout=5 "\$@"
EOF
        chmod +x "$HOSTS_SSH"
    fi
    for name in "${names[@]}"; do
        cat >"$dir/$name.conf" <<EOF
Port 22
ListenAddress 0.0.0.0
HostKey $dir/host_key
PidFile $dir/$name.pid
AuthorizedKeysFile $dir/user_key.pub
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 200:30:400
UseDNS no
PrintMotd no
PrintLastLog no
# bash reads ~/.bashrc for a command that sshd runs only in a top-level shell: root's start-up
# files on a developer's machine (pyenv) cost a tenth of a second of CPU per login, which at
# hundreds of logins at once decided the start-up figures of the benchmarks.
SetEnv SHLVL=1
EOF
        hosts_run "$name" /usr/sbin/sshd -f "$dir/$name.conf" -E "$dir/$name.log" ||
            { echo "sshd failed on $name:"; cat "$dir/$name.log"; exit 1; }
    done
    for name in "${names[@]}"; do
        for waited in $(seq 100); do
            [ -s "$dir/$name.pid" ] && break
            sleep 0.05
        done
        [ -s "$dir/$name.pid" ] || { echo "sshd did not start on $name:"; cat "$dir/$name.log"; exit 1; }
    done
}

# The daemons' own process ids (sshd, and Slurm's of slurm.sh), which hosts_left does not count.
hosts__daemons() {
    [ -d "$HOSTS_DIR/ssh" ] && cat "$HOSTS_DIR"/ssh/*.pid 2>/dev/null
    [ -d "$HOSTS_DIR/slurm" ] && cat "$HOSTS_DIR"/slurm/var/*.pid 2>/dev/null
}

hosts_left() {
    local wait=${1:-5} deadline name pid pids daemons
    daemons=" $(hosts__daemons | tr '\n' ' ') "
    deadline=$((SECONDS + wait))
    while :; do
        pids=()
        for name in "$HOSTS_MASTER" "${HOSTS_NAMES[@]}"; do
            for pid in $(ip netns pids "$name" 2>/dev/null); do
                # A zombie has ended; only its parent has not collected it yet.
                [ "$(sed 's/.*) //; s/ .*//' "/proc/$pid/stat" 2>/dev/null)" = Z ] && continue
                case $daemons in *" $pid "*) continue ;; esac
                pids+=("$pid")
            done
        done
        [ ${#pids[@]} -eq 0 ] && return 0
        [ $SECONDS -ge $deadline ] && break
        sleep 0.1
    done
    echo "processes left on the hosts:"
    ps -o pid=,args= -p "$(IFS=,; echo "${pids[*]}")"
    return 1
}
