#!/usr/bin/env bash
# A single-node Slurm cluster for tests, run from a state folder of its own.
#
#   tools/slurm-cluster.sh start  [STATE_DIR]   start munged, slurmctld, slurmd; wait for an idle node
#   tools/slurm-cluster.sh stop   [STATE_DIR]   stop exactly the daemons that `start` recorded
#   tools/slurm-cluster.sh status [STATE_DIR]   say what runs; exit 0 only when all three do
#   tools/slurm-cluster.sh env    [STATE_DIR]   print the `export SLURM_CONF=...` line
#
# STATE_DIR defaults to $KAVELIN_SLURM_DIR, else /tmp/kavelin-slurm-$UID. It holds the
# generated slurm.conf, the munge key and a private munged socket, the controller's state,
# the node's spool, the daemons' logs, their recorded process ids (pids/) and env.sh, which
# clients source so that they reach this cluster and no other:
#
#   . STATE_DIR/env.sh        # export SLURM_CONF=STATE_DIR/slurm.conf
#
# The daemons run in the foreground mode (-D) in the background of this script, never
# through systemd or the packages' init scripts. `stop` signals the recorded process ids
# only, after checking that each still is the daemon it was. Missing packages (slurm-wlm,
# munge) are installed with apt-get, through sudo when not root.
#
# Settings from the environment:
#   KAVELIN_SLURM_PORT           first of the two TCP ports (controller, node); default: the
#                                first free pair from 6817 up
#   KAVELIN_SLURM_START_TIMEOUT  seconds to wait for the idle node (default 60)
#   KAVELIN_SLURM_STOP_TIMEOUT   seconds to wait for a daemon to end after SIGTERM before
#                                SIGKILL (default 20)
set -euo pipefail

die() { echo "slurm-cluster: $*" >&2; exit 1; }

command=${1:-}
state=${2:-${KAVELIN_SLURM_DIR:-/tmp/kavelin-slurm-$(id -u)}}
case $command in
  start | stop | status | env) ;;
  *) die "usage: $0 start|stop|status|env [STATE_DIR]" ;;
esac
[[ $state == /* ]] || state=$PWD/$state

daemons=(munged slurmctld slurmd)
conf=$state/slurm.conf
socket_dir=$state/munge
socket=$socket_dir/munge.socket

# pid_of NAME: the recorded process id of daemon NAME, or nothing.
pid_of() { if [[ -f $state/pids/$1 ]]; then cat "$state/pids/$1"; fi; }

# is_ours NAME PID: PID is a live (not zombie) process running daemon NAME of this state
# folder. A process id can be reused by the system after the daemon ended, hence the look
# at its command line.
is_ours() {
  local name=$1 pid=$2 stat cmdline
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]] || return 1
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ $cmdline == *"$name"* && $cmdline == *"$state/"* ]]
}

running() { local p; p=$(pid_of "$1"); [[ $p ]] && is_ours "$1" "$p"; }

print_env() { echo "export SLURM_CONF=$conf"; }

stop_one() {
  local name=$1 pid deadline
  pid=$(pid_of "$name")
  [[ $pid ]] || return 0
  if is_ours "$name" "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    deadline=$((SECONDS + ${KAVELIN_SLURM_STOP_TIMEOUT:-20}))
    while is_ours "$name" "$pid" && ((SECONDS < deadline)); do sleep 0.1; done
    if is_ours "$name" "$pid"; then
      echo "slurm-cluster: $name ($pid) still runs after SIGTERM; sending SIGKILL" >&2
      kill -KILL "$pid" 2>/dev/null || true
      while is_ours "$name" "$pid"; do sleep 0.1; done
    fi
    # An ended daemon can stay a zombie until it is reaped; it holds no port or file then.
  fi
  rm -f "$state/pids/$name"
}

# Cancels every job of this cluster and waits until none is left running, so that no job
# step outlives the node daemon (a job's steps keep running when slurmd ends).
cancel_jobs() {
  running slurmctld || return 0
  local jobs deadline
  jobs=$(SLURM_CONF=$conf squeue -h -o '%A' 2>/dev/null) || return 0
  [[ $jobs ]] || return 0
  # shellcheck disable=SC2086 # one job id per word
  SLURM_CONF=$conf scancel $jobs 2>/dev/null || true
  deadline=$((SECONDS + 30))
  while [[ $(SLURM_CONF=$conf squeue -h -t running,completing,configuring,pending -o '%A' 2>/dev/null) ]]; do
    ((SECONDS < deadline)) || { echo "slurm-cluster: jobs still running after 30 s" >&2; return 0; }
    sleep 0.1
  done
}

stop_all() {
  local i
  cancel_jobs
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do stop_one "${daemons[i]}"; done
}

# The end of each daemon's log (its log file, else what it printed).
show_logs() {
  local d f
  for d in "${daemons[@]}"; do
    f=$state/$d.log
    [[ -s $f ]] || f=$state/$d.out
    [[ -s $f ]] || continue
    echo "---- last lines of $f" >&2
    tail -n 15 "$f" >&2
  done
}

install_packages() {
  local missing=() p sudo=()
  for p in slurm-wlm munge; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "slurm-cluster: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  # The packages' services are not started here (and cannot be, on machines without
  # systemd): this script runs the daemons itself. The plugins it uses are in
  # slurm-wlm-basic-plugins, a dependency; the recommended ones (databases, GPUs, energy
  # sensors and their development files) are not needed.
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
}

# port_free PORT: nothing listens on the TCP port (ss where it is installed, else a try
# to connect).
port_free() {
  if command -v ss >/dev/null; then
    [[ -z $(ss -Hltn "sport = :$1" 2>/dev/null) ]]
  else
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 1; fi
  fi
}

choose_ports() {
  if [[ ${KAVELIN_SLURM_PORT:-} ]]; then
    ctld_port=$KAVELIN_SLURM_PORT
  else
    ctld_port=6817
    while ! port_free "$ctld_port" || ! port_free $((ctld_port + 1)); do
      ctld_port=$((ctld_port + 2))
      ((ctld_port < 7817)) || die "no free pair of TCP ports between 6817 and 7817"
    done
  fi
  slurmd_port=$((ctld_port + 1))
}

write_config() {
  local user node_line node
  user=$(id -un)
  # The node as this machine describes itself, without the uptime line. On a
  # machine of fewer than 16 processors the node claims 16 (and slurmd is told
  # to trust the configuration), so that the tests' many short tasks run side
  # by side instead of a few at a time.
  node_line=$(slurmd -C | head -n 1)
  [[ $node_line == NodeName=* ]] || die "slurmd -C printed no node line: $node_line"
  local cpus
  cpus=$(sed -n 's/.* CPUs=\([0-9]*\).*/\1/p' <<<"$node_line")
  if [[ $cpus =~ ^[0-9]+$ ]] && ((cpus < 16)); then
    node_line="${node_line%% *} CPUs=16 Boards=1 SocketsPerBoard=1 CoresPerSocket=16 ThreadsPerCore=1 $(grep -o 'RealMemory=[0-9]*' <<<"$node_line")"
  fi
  node=${node_line%% *}
  node=${node#NodeName=}
  cat >"$conf" <<EOF
# Generated by tools/slurm-cluster.sh: a single-node cluster for tests.
ClusterName=kavelin
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$state/ctld-state
SlurmdSpoolDir=$state/slurmd-spool
SlurmctldPidFile=$state/slurmctld.pidfile
SlurmdPidFile=$state/slurmd.pidfile
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MailProg=/bin/true
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
# The node's processors are those of the NodeName line, even beyond the machine's.
SlurmdParameters=config_overrides
# Ended jobs stay visible to scontrol for five minutes, long enough for a driver to read
# how they ended (there is no accounting database to ask afterwards).
MinJobAge=300
MaxArraySize=100001
MaxJobCount=200000
# Seconds between SIGTERM and SIGKILL for a cancelled or timed-out job.
KillWait=5
$node_line NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
}

start_munged() {
  # munged serves only a socket whose every folder up from it is searchable by all.
  chmod a+x "$state"
  mkdir -p "$socket_dir"
  chmod 0711 "$socket_dir"
  if [[ ! -s $state/munge.key ]]; then
    (umask 077 && dd if=/dev/urandom of="$state/munge.key" bs=1024 count=1 status=none)
  fi
  chmod 0600 "$state/munge.key"
  (exec setsid munged -F --socket="$socket" --key-file="$state/munge.key" \
     --log-file="$state/munged.log" --pid-file="$state/munged.pidfile" \
     --seed-file="$state/munged.seed" </dev/null >>"$state/munged.out" 2>&1 9>&-) &
  echo $! >"$state/pids/munged"
  local deadline=$((SECONDS + 10))
  until munge -n -S "$socket" 2>/dev/null | unmunge -S "$socket" >/dev/null 2>&1; do
    running munged || { show_logs; stop_all; die "munged did not start"; }
    ((SECONDS < deadline)) || { show_logs; stop_all; die "munged does not answer on $socket"; }
    sleep 0.05
  done
}

start_daemon() {
  local name=$1; shift
  (exec setsid "$name" -D "$@" </dev/null >>"$state/$name.out" 2>&1 9>&-) &
  echo $! >"$state/pids/$name"
}

wait_idle() {
  local timeout=${KAVELIN_SLURM_START_TIMEOUT:-60} deadline node_state="" d
  deadline=$((SECONDS + timeout))
  while :; do
    node_state=$(SLURM_CONF=$conf sinfo -h -N -o '%t' 2>/dev/null | head -n 1 || true)
    [[ $node_state == idle ]] && return 0
    for d in "${daemons[@]}"; do
      running "$d" || {
        show_logs
        stop_all
        die "$d ended while the cluster started (see $state/$d.log and $state/$d.out)"
      }
    done
    if ((SECONDS >= deadline)); then
      show_logs
      stop_all
      die "the node is not idle after ${timeout} s (state: '${node_state:-no answer}')"
    fi
    sleep 0.1
  done
}

# One trivial batch job, to the end: the node accepts, runs and finishes jobs (munge
# credentials, the job launch, the controller's scheduling after its start) before a test
# relies on it.
probe_job() {
  local timeout=${KAVELIN_SLURM_START_TIMEOUT:-60} deadline id job_state=""
  deadline=$((SECONDS + timeout))
  id=$(cd "$state" && SLURM_CONF=$conf sbatch --parsable --job-name=cluster-probe \
         --output=/dev/null --wrap=true 2>&1) ||
    { show_logs; stop_all; die "the probe job was refused: $id"; }
  while :; do
    job_state=$(SLURM_CONF=$conf scontrol -o show job "$id" 2>/dev/null |
                  grep -o 'JobState=[A-Z_]*' || true)
    case ${job_state#JobState=} in
      COMPLETED) return 0 ;;
      PENDING | CONFIGURING | RUNNING | COMPLETING | '') ;;
      *) show_logs; stop_all; die "the probe job $id ended as ${job_state#JobState=}" ;;
    esac
    if ((SECONDS >= deadline)); then
      show_logs
      stop_all
      die "the probe job $id has not completed after ${timeout} s (${job_state:-no state})"
    fi
    sleep 0.05
  done
}

cmd_start() {
  install_packages
  mkdir -p "$state/pids"
  if running munged || running slurmctld || running slurmd; then
    if ! (running munged && running slurmctld && running slurmd); then
      die "a partly running cluster in $state: run '$0 stop $state' first"
    fi
    echo "slurm-cluster: already running in $state" >&2
    print_env
    return 0
  fi
  # The same fixed paths everywhere below: one lock so that two starts at the same time
  # on one machine do not pick the same ports.
  exec 9>"/tmp/kavelin-slurm-start-$(id -u).lock"
  flock 9
  local t0=${EPOCHREALTIME/./}
  choose_ports
  mkdir -p "$state/ctld-state" "$state/slurmd-spool"
  # A cluster from scratch every time: no jobs or node states left from an earlier run.
  rm -rf "$state/ctld-state/"* "$state/slurmd-spool/"*
  rm -f "$state"/*.log "$state"/*.out "$state"/*.pidfile
  write_config
  start_munged
  start_daemon slurmctld -f "$conf"
  start_daemon slurmd -f "$conf"
  wait_idle
  local idle_ms=$(((${EPOCHREALTIME/./} - t0) / 1000))
  probe_job
  exec 9>&-
  print_env >"$state/env.sh"
  local ms=$(((${EPOCHREALTIME/./} - t0) / 1000))
  printf 'slurm-cluster: idle node after %d.%03d s, first job done after %d.%03d s; state in %s; ports %s, %s\n' \
    $((idle_ms / 1000)) $((idle_ms % 1000)) $((ms / 1000)) $((ms % 1000)) "$state" "$ctld_port" "$slurmd_port" >&2
  print_env
}

cmd_status() {
  local d ok=0 p
  for d in "${daemons[@]}"; do
    p=$(pid_of "$d")
    if [[ $p ]] && is_ours "$d" "$p"; then echo "$d: running ($p)"; else echo "$d: stopped"; ok=1; fi
  done
  if ((ok == 0)); then
    SLURM_CONF=$conf sinfo -N -o '%N %t %c %m' || ok=1
  fi
  return $ok
}

case $command in
  start) cmd_start ;;
  stop) [[ -d $state ]] && stop_all; rm -f "$state/env.sh" ;;
  status) cmd_status ;;
  env) print_env ;;
esac
