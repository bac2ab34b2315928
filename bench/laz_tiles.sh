#!/usr/bin/env bash
# The tiler's LAZ runs against the codec's own limit, inputs and outputs on
# tmpfs. The survey: 16 files of 4,000,000 points (make_survey, point format
# 1, flown in strips, over 4 x 4 blocks of 1000 m; 1.79 GB as LAS), and the
# same files as LAZ (make_survey --laz, chunks of 50,000). Tiles of 250 m.
#
# Timed, each the median of the rounds, at one thread (KAVELIN_THREADS=1) and
# at the default thread count:
#   laz-laz   Kavelin, LAZ inputs into LAZ tiles (-x -z)
#   laz-las   Kavelin, LAZ inputs into LAS tiles (-x)
#   las-laz   Kavelin, LAS inputs into LAZ tiles (-z)
#   las-las   Kavelin, LAS inputs into LAS tiles, for reference
# and the codec's limit, every input on a thread of its own, all at once
# (bench/laz_round_trip.cpp):
#   trip      every LAZ input decoded and encoded again to a file of its own
#   decode    every LAZ input decoded to a LAS file (the half of laz-las)
#   encode    every LAS input encoded to a LAZ file (the half of las-laz)
# Then the peak resident memory of laz-laz at KAVELIN_THREADS=15. Prints the
# ratios the targets name.
#
# Usage: bench/laz_tiles.sh [--rounds N] [--build DIR] [--cache DIR]
#   --rounds N   timed rounds of each command, the median kept (default 3)
#   --build DIR  Release build folder (default build-perf)
#   --cache DIR  folder of the generated surveys (default bench/cache)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/common.sh"
parse_count_build_cache rounds 3 "$@"

echo "== Building Kavelin, make_survey and laz_round_trip (Release) in $build"
build_release Kavelin make_survey laz_round_trip
kavelin="$build/bin/Kavelin"
options=(--files 16 --points-per-file 4000000 --block 1000 --overlap 20 --seed 6)
generate_as lazbench 1.2 1 "${options[@]}"
generate_as lazbench-laz 1.2 1 "${options[@]}" --laz

# Inputs, outputs and the round trip's files in memory: about 5 GB.
need=$((6 * 1024 * 1024))
have=$(df -k --output=avail /dev/shm 2> /dev/null | tail -n 1 || echo 0)
if [[ ! -d /dev/shm || $have -lt $need ]]; then
    echo "/dev/shm has $((have / 1024)) MiB free, the benchmark needs $((need / 1024)) MiB; not run" >&2
    exit 1
fi
shm=/dev/shm/kavelin-laz-bench-$$
trap 'rm -rf "$shm"' EXIT
mkdir -p "$shm/out"
cp -r "$cache/lazbench" "$shm/las"
cp -r "$cache/lazbench-laz" "$shm/laz"
out="$shm/out"

# seconds SURVEY CMD...: the wall-clock seconds of the command, run in the
# survey's folder into an empty output folder (emptied untimed).
seconds() {
    local survey=$1
    shift
    rm -rf "$out" && mkdir -p "$out"
    local start=$EPOCHREALTIME
    (cd "$shm/$survey" && "$@" > /dev/null)
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.3f\n", b - a}'
}
# median_of SURVEY CMD...: the median of the rounds' seconds.
median_of() {
    for ((k = 0; k < rounds; ++k)); do seconds "$@"; done | median
}

declare -A t
for threads in 1 default; do
    if [[ $threads == 1 ]]; then run=(env KAVELIN_THREADS=1 "$kavelin"); else run=(env -u KAVELIN_THREADS "$kavelin"); fi
    t[laz-laz-$threads]=$(median_of laz "${run[@]}" list.txt "$out/t_" 250 -x -z)
    t[laz-las-$threads]=$(median_of laz "${run[@]}" list.txt "$out/t_" 250 -x)
    t[las-laz-$threads]=$(median_of las "${run[@]}" list.txt "$out/t_" 250 -z)
    t[las-las-$threads]=$(median_of las "${run[@]}" list.txt "$out/t_" 250)
done
trip() { median_of "$1" sh -c "$build/bin/laz_round_trip $2 $out \$(sed 's|^|$shm/$1/|' list.txt) | tail -n 1"; }
t[trip]=$(trip laz both)
t[decode]=$(trip laz decode)
t[encode]=$(trip las encode)
rm -rf "$out" && mkdir -p "$out"
peak=$(cd "$shm/laz" && KAVELIN_THREADS=15 /usr/bin/time -f %M "$kavelin" list.txt "$out/t_" 250 -x -z 2>&1 > /dev/null | tail -n 1)

echo "== $(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), inputs and outputs on tmpfs, median of $rounds"
printf '%-10s %12s %12s\n' run "1 thread" default
for r in laz-laz laz-las las-laz las-las; do
    printf '%-10s %11ss %11ss\n' "$r" "${t[$r-1]}" "${t[$r-default]}"
done
printf '%-10s %24ss\n' trip "${t[trip]}" decode "${t[decode]}" encode "${t[encode]}"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "laz-laz / trip:   $(ratio "${t[laz-laz-default]}" "${t[trip]}") (target at most 1.25)"
echo "laz-las / decode: $(ratio "${t[laz-las-default]}" "${t[decode]}") (target at most 1.25)"
echo "las-laz / encode: $(ratio "${t[las-laz-default]}" "${t[encode]}") (target at most 1.25)"
echo "laz-laz peak memory at 15 threads: $((peak / 1024)) MiB (target at most 256 MiB)"
