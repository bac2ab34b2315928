#!/usr/bin/env bash
# A Slurm cluster for tests, run from a state folder of its own.
#
#   tools/slurm-cluster.sh start  [STATE_DIR] [--nodes N]   start munged, slurmctld and N slurmd
#                                                           (default 1); wait for idle nodes
#   tools/slurm-cluster.sh stop   [STATE_DIR]   stop exactly the daemons that `start` recorded,
#                                               remove the namespaces, links and the bridge
#   tools/slurm-cluster.sh status [STATE_DIR]   say what runs; exit 0 only when all of it does
#   tools/slurm-cluster.sh env    [STATE_DIR]   print the `export SLURM_CONF=...` line
#   tools/slurm-cluster.sh kill-node  STATE_DIR NODE   (N > 1) the node crashes: SIGKILL to
#                                               every process of its network namespace (its
#                                               slurmd, job steps and tasks)
#   tools/slurm-cluster.sh start-node STATE_DIR NODE   (N > 1) start the node's slurmd again
#
# One node (the default) is this machine itself on 127.0.0.1. With N > 1 the nodes are
# n1 ... nN, each a slurmd in a network namespace of its own (named from a random id
# recorded in STATE_DIR/netid, so that two clusters never share one) with its own host name
# (a UTS namespace) and address 10.A.B.(K+1) on a private bridge whose address 10.A.B.1 is
# the controller's; A.B is a /24 that no interface of this machine uses. slurmctld and
# munged run in the machine's own namespace. Traffic goes only between these namespaces and
# this machine. Each node claims 4 processors, and a node that stops answering is DOWN
# after SlurmdTimeout (8 s; seen DOWN some 22 to 24 s after its end).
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
#   KAVELIN_SLURM_NODE_TIMEOUT   (N > 1) SlurmdTimeout and MessageTimeout, seconds (default
#                                8: 4 detects a lost node in 13 s instead of 23, but may take
#                                a node that is slow to answer on a loaded machine for lost)
set -euo pipefail

die() { echo "slurm-cluster: $*" >&2; exit 1; }

command=${1:-}
shift || true
state=
nodes_wanted=1
node_arg=
while (($#)); do
  case $1 in
    --nodes)
      [[ ${2:-} =~ ^[1-9][0-9]?$ ]] || die "--nodes needs a count from 1 to 99"
      nodes_wanted=$2
      shift 2
      ;;
    *)
      if [[ -z $state ]]; then state=$1; elif [[ -z $node_arg ]]; then node_arg=$1; else
        die "unexpected argument $1"; fi
      shift
      ;;
  esac
done
state=${state:-${KAVELIN_SLURM_DIR:-/tmp/kavelin-slurm-$(id -u)}}
case $command in
  start | stop | status | env) ;;
  kill-node | start-node) [[ $node_arg =~ ^n[0-9]+$ ]] || die "$command needs a node name (n1, n2, ...)" ;;
  *) die "usage: $0 start|stop|status|env [STATE_DIR] [--nodes N] | kill-node|start-node STATE_DIR NODE" ;;
esac
[[ $state == /* ]] || state=$PWD/$state

# The node count of a cluster that was started, else the one asked for.
node_count=$nodes_wanted
if [[ $command != start && -s $state/nodes ]]; then node_count=$(cat "$state/nodes"); fi
daemons=(munged slurmctld)
if ((node_count == 1)); then
  daemons+=(slurmd)
else
  for ((k = 1; k <= node_count; k++)); do daemons+=("slurmd-n$k"); done
fi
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
  [[ $cmdline == *"${name%%-*}"* && $cmdline == *"$state/"* ]]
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
  ((node_count == 1)) || net_down
}

# ---- The nodes' network (N > 1) ----------------------------------------------------------
# Names from the recorded id: namespaces kvl-ID-nK, the bridge kvlbID, the host ends of the
# links kvlIDvK (at most 15 characters, the kernel's limit).
net_id() { cat "$state/netid" 2>/dev/null; }
netns_name() { echo "kvl-$(net_id)-$1"; }

# SIGKILL to every process of node NODE's namespace: the node's slurmd and whatever it
# started, as when the node crashes.
kill_namespace() {
  local ns pids
  ns=$(netns_name "$1")
  ip netns list | grep -qx "$ns\( .*\)\?" || return 0
  for _ in 1 2 3 4 5; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ $pids ]] || return 0
    # shellcheck disable=SC2086 # one process id per word
    kill -KILL $pids 2>/dev/null || true
    sleep 0.1
  done
}

net_down() {
  local id k
  id=$(net_id)
  [[ $id ]] || return 0
  for ((k = 1; k <= node_count; k++)); do
    kill_namespace "n$k"
    ip netns del "kvl-$id-n$k" 2>/dev/null || true
    ip link del "kvl${id}v$k" 2>/dev/null || true
  done
  ip link del "kvlb$id" 2>/dev/null || true
  rm -f "$state/netid" "$state/subnet"
}

# A /24 of 10.0.0.0/8 that no address or route of this machine touches, chosen from the
# state folder's name; taken under the start lock, so two clusters never pick the same one.
choose_subnet() {
  local used h a b n
  used=$(ip -o -4 addr show; ip -4 route show table all 2>/dev/null)
  h=$(cksum <<<"$state")
  h=${h%% *}
  for ((n = 0; n < 4000; n++)); do
    a=$((200 + (h / 250 + n / 250) % 50))
    b=$(((h + n) % 250 + 1))
    if ! grep -q "10\.$a\.$b\." <<<"$used"; then
      subnet=10.$a.$b
      echo "$subnet" >"$state/subnet"
      return 0
    fi
  done
  die "no free /24 in 10.200.0.0 to 10.249.255.0"
}

net_up() {
  local id k ns
  command -v ip >/dev/null || die "the ip command (iproute2) is needed for $node_count nodes"
  [[ $(id -u) -eq 0 ]] || die "$node_count nodes need root (network namespaces)"
  id=$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
  echo "$id" >"$state/netid"
  choose_subnet
  ip link add "kvlb$id" type bridge
  ip addr add "$subnet.1/24" dev "kvlb$id"
  ip link set "kvlb$id" up
  for ((k = 1; k <= node_count; k++)); do
    ns=kvl-$id-n$k
    ip netns add "$ns"
    ip link add "kvl${id}v$k" type veth peer name "kvl${id}p$k"
    ip link set "kvl${id}p$k" netns "$ns"
    ip -n "$ns" link set "kvl${id}p$k" name eth0
    ip -n "$ns" addr add "$subnet.$((k + 1))/24" dev eth0
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 up
    ip link set "kvl${id}v$k" master "kvlb$id" up
  done
}

# Node K's slurmd in its namespace, with its own host name.
start_node() {
  local k=${1#n}
  mkdir -p "$state/slurmd-spool/n$k"
  # nsenter rather than `ip netns exec`, which would mount a /sys without the cgroup tree.
  (exec setsid nsenter --net="/run/netns/$(netns_name "n$k")" unshare --uts \
     bash -c 'hostname "$1" && exec slurmd -D -N "$1" -f "$2"' _ "n$k" "$conf" \
     </dev/null >>"$state/slurmd-n$k.out" 2>&1 9>&-) &
  echo $! >"$state/pids/slurmd-n$k"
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
  local missing=() p sudo=() wanted=(slurm-wlm munge)
  # Several nodes: ip (network namespaces, the bridge and links); nsenter and unshare are
  # util-linux's, always installed.
  ((node_count == 1)) || wanted+=(iproute2)
  for p in "${wanted[@]}"; do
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
  local ctld_addr=127.0.0.1 nodes_conf partition_nodes=$node node_files="" k memory
  nodes_conf="$node_line NodeAddr=127.0.0.1 State=UNKNOWN"
  if ((node_count > 1)); then
    ctld_addr=$subnet.1
    memory=$(grep -o 'RealMemory=[0-9]*' <<<"$node_line")
    memory=${memory#RealMemory=}
    memory=$((memory / node_count))
    nodes_conf=""
    for ((k = 1; k <= node_count; k++)); do
      nodes_conf+="NodeName=n$k NodeAddr=$subnet.$((k + 1)) CPUs=4 Boards=1 SocketsPerBoard=1 CoresPerSocket=4 ThreadsPerCore=1 RealMemory=$memory State=UNKNOWN"$'\n'
    done
    partition_nodes=n[1-$node_count]
    # Each node's own spool, pid file and log; a node that stops answering is DOWN soon.
    node_files="SlurmdSpoolDir=$state/slurmd-spool/%n
SlurmdPidFile=$state/slurmd-%n.pidfile
SlurmdLogFile=$state/slurmd-%n.log
SlurmdTimeout=${KAVELIN_SLURM_NODE_TIMEOUT:-8}
MessageTimeout=${KAVELIN_SLURM_NODE_TIMEOUT:-8}"
  else
    node_files="SlurmdSpoolDir=$state/slurmd-spool
SlurmdPidFile=$state/slurmd.pidfile
SlurmdLogFile=$state/slurmd.log"
  fi
  cat >"$conf" <<EOF
# Generated by tools/slurm-cluster.sh: a cluster of $node_count node(s) for tests.
ClusterName=kavelin
SlurmctldHost=$node($ctld_addr)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$state/ctld-state
SlurmctldPidFile=$state/slurmctld.pidfile
SlurmctldLogFile=$state/slurmctld.log
$node_files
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
$nodes_conf
PartitionName=debug Nodes=$partition_nodes Default=YES MaxTime=INFINITE State=UP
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
    node_state=$(SLURM_CONF=$conf sinfo -h -N -o '%t' 2>/dev/null | sort -u | tr '\n' ' ' || true)
    [[ $node_state == "idle " && $(SLURM_CONF=$conf sinfo -h -N -o '%N' 2>/dev/null | wc -l) -eq $node_count ]] && return 0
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
  local d up=0 down=0
  for d in "${daemons[@]}"; do if running "$d"; then up=1; else down=1; fi; done
  if ((up)); then
    if ((down)); then
      die "a partly running cluster in $state: run '$0 stop $state' first"
    fi
    echo "slurm-cluster: already running in $state" >&2
    print_env
    return 0
  fi
  [[ -s $state/netid ]] && die "the network of an earlier cluster in $state is left: run '$0 stop $state' first"
  # The same fixed paths everywhere below: one lock so that two starts at the same time
  # on one machine do not pick the same ports.
  exec 9>"/tmp/kavelin-slurm-start-$(id -u).lock"
  flock 9
  local t0=${EPOCHREALTIME/./}
  choose_ports
  echo "$node_count" >"$state/nodes"
  ((node_count == 1)) || net_up
  mkdir -p "$state/ctld-state" "$state/slurmd-spool"
  # A cluster from scratch every time: no jobs or node states left from an earlier run.
  rm -rf "$state/ctld-state/"* "$state/slurmd-spool/"*
  rm -f "$state"/*.log "$state"/*.out "$state"/*.pidfile
  write_config
  start_munged
  start_daemon slurmctld -f "$conf"
  if ((node_count == 1)); then
    start_daemon slurmd -f "$conf"
  else
    local k
    for ((k = 1; k <= node_count; k++)); do start_node "n$k"; done
  fi
  wait_idle
  local idle_ms=$(((${EPOCHREALTIME/./} - t0) / 1000))
  probe_job
  exec 9>&-
  print_env >"$state/env.sh"
  local ms=$(((${EPOCHREALTIME/./} - t0) / 1000))
  printf 'slurm-cluster: %d idle node(s) after %d.%03d s, first job done after %d.%03d s; state in %s; ports %s, %s\n' \
    "$node_count" $((idle_ms / 1000)) $((idle_ms % 1000)) $((ms / 1000)) $((ms % 1000)) "$state" "$ctld_port" "$slurmd_port" >&2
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

node_number() {
  local k=${node_arg#n}
  ((node_count > 1 && k >= 1 && k <= node_count)) || die "$state has no node $node_arg"
}

case $command in
  start) cmd_start ;;
  stop) if [[ -d $state ]]; then stop_all; fi; rm -f "$state/env.sh" "$state/nodes" ;;
  kill-node) node_number; kill_namespace "$node_arg"; rm -f "$state/pids/slurmd-$node_arg" ;;
  start-node)
    node_number
    running "slurmd-$node_arg" || start_node "$node_arg"
    ;;
  status) cmd_status ;;
  env) print_env ;;
esac
