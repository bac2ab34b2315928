#!/usr/bin/env bash
# Benchmark of kavelin-dist against the single Kavelin run.
#
#   bench/dist.sh [--runs N] [--parts "2 4 8"] [--engines "local slurm"] [--build DIR]
#                 [--cache DIR] [--no-tmpfs]
#   bench/dist.sh --cluster [--runs N] [--nodes "1 2 4"] [--parts "4 8 16"] [--build DIR]
#                 [--cache DIR]
#
# Uses the large survey of bench/run.sh (16 LAS 1.2 point format 1 files of
# 3,500,000 points, 1.57 GB, in bench/cache/large/; generated there once if
# missing, with the same options, so the two scripts share it) and tiles it
# with tiles of 250 m, in two places:
#   disk   inputs and outputs on the file system of the cache folder;
#   tmpfs  inputs copied to /dev/shm, outputs there too (needs about 6.5 GB
#          of free memory: inputs, the parts' tiles and the final tiles).
# In each place, alternating the commands N times (default 3), it times the
# single run and kavelin-dist with each engine (default: local only) and
# number of parts (merge tasks as many as parts), and checks once that every
# tile of the split run has the single run's bytes. The slurm engine needs a
# cluster that SLURM_CONF names (tools/slurm-cluster.sh starts one on this
# machine) whose nodes see the survey at the same path. Before each command
# the previous outputs are deleted and the dirty pages written back
# (untimed), and the page cache is dropped where /proc/sys/vm/drop_caches
# can be written. Prints the median wall times and the speed-ups over the
# single run.
#
# With --cluster (as root: the nodes are network namespaces), on tmpfs only
# and with the page cache warm, it starts test clusters of its own
# (tools/slurm-cluster.sh --nodes N, default 1, 2 and 4 nodes; every node is
# a slurmd on this machine, so nodes add no processors) and times, at each
# count of parts (default 4, 8 and 16; merge tasks as many):
#   local      --engine local, the same tasks without a scheduler;
#   slurm      --engine slurm on the cluster; its excess over local is the
#              scheduler's latency (submission, scheduling, job start and end,
#              the driver's polls of squeue), given as a share of its time;
#   lost node  (2 and 4 nodes) the same run whose part 2 loses its node when
#              it has written its tiles: every process of the node is killed
#              (tools/slurm-cluster.sh kill-node), the controller sees the
#              node DOWN after SlurmdTimeout (4 s here, KAVELIN_SLURM_NODE_TIMEOUT)
#              and the part runs again elsewhere; its excess over slurm is the
#              cost of the loss.
#
# Other work on the machine shows in the figures: run it on an idle machine,
# or read the spread of the raw figures it leaves in the results folder.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=3
parts_list="2 4 8"
engines="local"
build="$root/build-perf"
cache="$root/bench/cache"
tmpfs=1
cluster=0
nodes_list="1 2 4"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --cluster) cluster=1; shift ;;
        --nodes) nodes_list=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --parts) parts_list=$2; parts_given=1; shift 2 ;;
        --engines) engines=$2; shift 2 ;;
        --build) build=$(realpath -m "$2"); shift 2 ;;
        --cache) cache=$(realpath -m "$2"); shift 2 ;;
        --no-tmpfs) tmpfs=0; shift ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs needs a positive whole number" >&2; exit 2; }
for engine in $engines; do
    [[ $engine == local || $engine == slurm ]] || { echo "unknown engine $engine" >&2; exit 2; }
done

tile=250
# --cluster sets its own default parts; --parts given before it is kept.
[[ ${parts_given:-0} -eq 1 || $cluster -eq 0 ]] || parts_list="4 8 16"

echo "== Building Kavelin, kavelin-dist and make_survey (Release) in $build"
. "$root/bench/common.sh"
build_release Kavelin kavelin-dist make_survey
kavelin="$build/bin/Kavelin"
dist="$build/bin/kavelin-dist"

mkdir -p "$cache"
generate_large
large="$cache/large"

drop=0
if sync && (echo 3 > /proc/sys/vm/drop_caches) 2> /dev/null; then drop=1; fi
results="$cache/dist-results"
rm -rf "$results"
mkdir -p "$results"

shm=""
cleanup() { [[ -n $shm ]] && rm -rf "$shm"; }
trap cleanup EXIT

# measure PLACE LABEL DIR CMD...: one timed command in DIR (the survey's
# folder), writing into DIR/out; appends its wall time to results/PLACE-LABEL.
measure() {
    local place=$1 label=$2 dir=$3
    shift 3
    rm -rf "$dir/out" && mkdir -p "$dir/out"
    sync
    if [[ $drop -eq 1 ]]; then echo 3 > /proc/sys/vm/drop_caches; fi
    local start=$EPOCHREALTIME
    (cd "$dir" && "$@" > "$results/stdout")
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}' >> "$results/$place-$label"
}

# Checksums of the tile files in DIR/out.
sums() { (cd "$1/out" && find . -type f -name '*.las' | sort | xargs md5sum); }

run_place() {
    local place=$1 dir=$2
    echo "== $place: $dir ($(df -T "$dir" | awk 'NR == 2 {print $2}'))"
    for ((r = 1; r <= runs; ++r)); do
        printf '\rround %d / %d' "$r" "$runs"
        measure "$place" single "$dir" "$kavelin" list.txt out/t_ "$tile"
        [[ $r -eq 1 ]] && sums "$dir" > "$results/$place-single.sums"
        for engine in $engines; do
            for n in $parts_list; do
                measure "$place" "$engine$n" "$dir" "$dist" --engine "$engine" --parts "$n" -- list.txt out/t_ "$tile"
                if [[ $r -eq 1 ]]; then
                    sums "$dir" > "$results/$place-$engine$n.sums"
                    cmp -s "$results/$place-single.sums" "$results/$place-$engine$n.sums" ||
                        { echo; echo "tiles of $n parts ($engine) differ from the single run's" >&2; exit 1; }
                fi
            done
        done
    done
    rm -rf "$dir/out"
    echo
}

# ---- --cluster: nodes, parts, the scheduler's latency and a lost node ----------------
cluster_state=""
stop_cluster() {
    if [[ -n $cluster_state ]]; then
        "$root/tools/slurm-cluster.sh" stop "$cluster_state" > /dev/null 2>&1 || true
        rm -rf "$cluster_state"
        cluster_state=""
    fi
}

# timed LABEL DIR CMD...: one timed command in DIR writing DIR/out (warm page
# cache); appends its wall time to results/LABEL and checks its tiles.
timed() {
    local label=$1 dir=$2
    shift 2
    rm -rf "$dir/out" && mkdir -p "$dir/out"
    local start=$EPOCHREALTIME
    (cd "$dir" && "$@" > "$results/stdout")
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}' >> "$results/$label"
    sums "$dir" > "$results/last.sums"
    cmp -s "$results/single.sums" "$results/last.sums" ||
        { echo; echo "tiles of $label differ from the single run's" >&2; exit 1; }
}

# A run whose part 2 loses its node once it has written its tiles.
lose_a_node() {
    local label=$1 dir=$2 n=$3 work="$2/work-lost"
    rm -rf "$work"
    (
        for ((k = 0; k < 30000; k++)); do [[ -s $work/part-0002/held ]] && break; sleep 0.02; done
        job=$(head -n 1 "$work/part-0002/held")
        node=$(squeue --noheader --array --states=all --jobs="$job" --format=%N)
        "$root/tools/slurm-cluster.sh" kill-node "$cluster_state" "$node"
        echo "$node" > "$results/lost-node"
    ) &
    local watcher=$!
    KAVELIN_DIST_TEST_HOLD=part:2 timed "$label" "$dir" "$dist" --engine slurm --parts "$n" \
        --work "$work" -- list.txt out/t_ "$tile"
    wait "$watcher"
    "$root/tools/slurm-cluster.sh" start-node "$cluster_state" "$(cat "$results/lost-node")"
    # Back in service once its slurmd has registered again.
    local k
    for ((k = 0; k < 200; k++)); do
        [[ $(sinfo -h -N -t idle -o %N | wc -l) -ge $4 ]] && break
        sleep 0.1
    done
}

run_cluster() {
    [[ $(id -u) -eq 0 ]] || { echo "--cluster needs root (network namespaces)" >&2; exit 2; }
    local dir
    shm=$(mktemp -d /dev/shm/kavelin-dist-bench.XXXXXX)
    dir=$shm
    (cd "$large" && xargs -a list.txt cp -t "$dir" && cp list.txt "$dir/")
    mkdir -p "$dir/out"
    (cd "$dir" && "$kavelin" list.txt out/t_ "$tile" > /dev/null)
    sums "$dir" > "$results/single.sums"
    trap 'stop_cluster; cleanup' EXIT
    for ((r = 1; r <= runs; ++r)); do
        timed single "$dir" "$kavelin" list.txt out/t_ "$tile"
        for n in $parts_list; do timed "local$n" "$dir" "$dist" --engine local --parts "$n" -- list.txt out/t_ "$tile"; done
    done
    for nodes in $nodes_list; do
        cluster_state=$(mktemp -d /tmp/kavelin-bench-cluster.XXXXXX)
        echo "== $nodes node(s)"
        KAVELIN_SLURM_NODE_TIMEOUT=${KAVELIN_SLURM_NODE_TIMEOUT:-4} \
            "$root/tools/slurm-cluster.sh" start "$cluster_state" --nodes "$nodes" > /dev/null
        export SLURM_CONF=$cluster_state/slurm.conf
        for ((r = 1; r <= runs; ++r)); do
            for n in $parts_list; do
                printf '\rround %d / %d, %d parts ' "$r" "$runs" "$n"
                timed "slurm$nodes-$n" "$dir" "$dist" --engine slurm --parts "$n" -- list.txt out/t_ "$tile"
                if [[ $nodes -gt 1 ]]; then lose_a_node "lost$nodes-$n" "$dir" "$n" "$nodes"; fi
            done
        done
        echo
        stop_cluster
    done
    rm -rf "$dir/out"

    echo
    echo "Machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
        "$(free -g | awk '/^Mem:/ {print $2}') GB memory; load average now $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "Survey: 16 files, $(cd "$large" && xargs -a list.txt stat -c %s | awk '{s += $1} END {print s}') bytes" \
        "on tmpfs, page cache warm; medians of $runs rounds; every run's tiles checked"
    local single
    single=$(median < "$results/single")
    printf 'Kavelin (single run): %.3f s\n\n' "$single"
    printf '%-6s %-6s %9s %9s %11s %12s %11s\n' nodes parts "local s" "slurm s" "sched share" "lost node s" "loss cost s"
    for nodes in $nodes_list; do
        for n in $parts_list; do
            local l s lost="-" cost="-"
            l=$(median < "$results/local$n")
            s=$(median < "$results/slurm$nodes-$n")
            if [[ -f $results/lost$nodes-$n ]]; then
                lost=$(median < "$results/lost$nodes-$n")
                cost=$(awk -v a="$lost" -v b="$s" 'BEGIN {printf "%.2f", a - b}')
            fi
            printf '%-6s %-6s %9.3f %9.3f %10.0f%% %12s %11s\n' "$nodes" "$n" "$l" "$s" \
                "$(awk -v a="$l" -v b="$s" 'BEGIN {print 100 * (b - a) / b}')" "$lost" "$cost"
        done
    done
    echo "Raw figures (seconds per round): $results/"
}

if [[ $cluster -eq 1 ]]; then
    run_cluster
    exit 0
fi

run_place disk "$large"
if [[ $tmpfs -eq 1 ]]; then
    shm=$(mktemp -d /dev/shm/kavelin-dist-bench.XXXXXX)
    (cd "$large" && xargs -a list.txt cp -t "$shm" && cp list.txt "$shm/")
    run_place tmpfs "$shm"
fi


echo
echo "Machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
    "$(free -g | awk '/^Mem:/ {print $2}') GB memory; load average now $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Survey: 16 files, $(cd "$large" && xargs -a list.txt stat -c %s | awk '{s += $1} END {print s}') bytes;" \
    "medians of $runs rounds, page cache $([[ $drop -eq 1 ]] && echo "dropped before each command" || echo "not dropped (warm)")"
echo "Every split run's tiles were checked against the single run's."
echo
printf '%-8s %-28s %8s %9s\n' place command "wall s" speed-up
places=disk
[[ $tmpfs -eq 1 ]] && places="disk tmpfs"
for place in $places; do
    single=$(median < "$results/$place-single")
    printf '%-8s %-28s %8.3f %9s\n' "$place" "Kavelin (single run)" "$single" "1.00"
    for engine in $engines; do
        for n in $parts_list; do
            t=$(median < "$results/$place-$engine$n")
            printf '%-8s %-28s %8.3f %9.2f\n' "$place" "kavelin-dist $engine, $n parts" "$t" \
                "$(awk -v a="$single" -v b="$t" 'BEGIN {print a / b}')"
        done
    done
done
echo "Raw figures (seconds per round): $results/"
