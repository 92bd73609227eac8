#!/usr/bin/env bash
# A private single-node Slurm for the tests, everything under one folder: munged with a
# generated key on its own socket, slurmctld and slurmd as root from a generated slurm.conf
# with their own ports on localhost, one node with this machine's CPUs.
#   slurm_cluster.sh start DIR   prints SLURM_CONF=DIR/slurm.conf once the node is idle;
#                                exits 77 with the reason when this machine cannot run it
#   slurm_cluster.sh stop DIR    stops every daemon started in DIR, by its pid file
set -euo pipefail

skip() {
    echo "slurm_cluster: cannot run a private Slurm here: $*" >&2
    exit 77
}

free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$((20000 + RANDOM % 40000))
        # /proc/net/tcp lists ports in hex; skip one in use.
        if ! grep -qi ":$(printf '%04X' "$port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    skip "no free port found"
}

stop_pid_file() {
    local file="$1" pid
    [ -s "$file" ] || return 0
    pid="$(cat "$file")"
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$file"
}

stop() {
    local dir="$1"
    # Jobs first (slurmd's steps end with it), then the controller, then munge.
    stop_pid_file "$dir/slurmd.pid"
    stop_pid_file "$dir/slurmctld.pid"
    stop_pid_file "$dir/munged.pid"
}

start() {
    local dir="$1"
    [ "$(id -u)" -eq 0 ] || skip "it needs root (slurmd runs jobs as their user)"
    for tool in munged slurmctld slurmd sbatch scancel squeue sinfo scontrol; do
        command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps-batch.sh)"
    done
    mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
    chmod 700 "$dir/munge"

    # munge: a key of our own, its own socket, pid and log.
    head -c 1024 /dev/urandom >"$dir/munge/munge.key"
    chmod 400 "$dir/munge/munge.key"
    munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
        --pid-file="$dir/munged.pid" --log-file="$dir/munge/munged.log" \
        --seed-file="$dir/munge/munged.seed" --num-threads=2 \
        || skip "munged did not start: $(tail -n 3 "$dir/munge/munged.log" 2>/dev/null)"

    local host cpus memory
    host="$(hostname -s)"
    cpus="$(nproc)"
    memory=$(($(awk '/MemTotal/ {print $2}' /proc/meminfo) / 1024 / 2))
    cat >"$dir/slurm.conf" <<CONF
ClusterName=quillmeretest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=2
MinJobAge=300
MaxArraySize=1001
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
    export SLURM_CONF="$dir/slurm.conf"
    slurmctld -i -f "$SLURM_CONF" || skip "slurmctld did not start: $(tail -n 3 "$dir/slurmctld.log" 2>/dev/null)"
    slurmd -f "$SLURM_CONF" || skip "slurmd did not start: $(tail -n 3 "$dir/slurmd.log" 2>/dev/null)"
    for _ in $(seq 1 300); do
        if sinfo -h -o '%T' 2>/dev/null | grep -qx idle; then
            echo "SLURM_CONF=$SLURM_CONF"
            return 0
        fi
        sleep 0.1
    done
    skip "the node did not become idle: $(sinfo -h -o '%T %E' 2>&1; tail -n 3 "$dir/slurmd.log")"
}

case "${1:-}" in
start) start "$2" || { rc=$?; stop "$2"; exit $rc; } ;;
stop) stop "$2" ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
