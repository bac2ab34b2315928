#!/usr/bin/env bash
# Benchmark of grids far larger than their survey: time and memory must follow
# the records and the tiles they reach, not the grid's empty area.
#
#   bench/sparse.sh [--runs N] [--build DIR] [--cache DIR]
#
# Builds Kavelin and make_survey (Release, in build-perf/ unless --build says
# otherwise) and writes, once, into the cache folder (bench/cache/ by default):
#   corners-R/  two files of 1,000 points, 5 m square, at opposite corners of
#               a grid of R x R tiles of 10 m (R = 2001, 6001 and 65535);
#   corridor/   1,000 files of 1,000 points over 100 m blocks laid along the
#               diagonal, each north-east of the last (a grid of 400 x 400
#               tiles of 250 m, of which each input reaches at most 2 x 2);
#   dense/      the same 1,000 files over a near-square of adjacent blocks
#               (32 x 32 blocks, a grid of 13 x 13 tiles), for comparison.
# Each case runs N times (default 5) with a warm page cache, the outputs in
# the cache folder; prints the median wall time and peak resident memory, and
# for the corridor and its dense twin the cost per input beyond a plain copy
# of the inputs. The tile index (-s) holds every cell of a grid, so its cost
# follows the grid: it is timed on the smallest grid only.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/common.sh"
parse_count_build_cache runs 5 "$@"
[[ -x /usr/bin/time ]] || { echo "needs GNU time at /usr/bin/time (apt-get install time)" >&2; exit 2; }

echo "== Building Kavelin and make_survey (Release) in $build"
build_release Kavelin make_survey
kavelin="$build/bin/Kavelin"

mkdir -p "$cache"
grids=(2001 6001 65535)
for rows in "${grids[@]}"; do
    # Blocks of 5 m, 10 (rows - 1) apart: the merged extent spans 10 rows - 5
    # metres, which takes exactly `rows` tiles of 10 m.
    generate "corners-$rows" --files 2 --points-per-file 1000 --block 5 --overlap 0 --seed 7 \
        --spacing $((10 * (rows - 1))) --diagonal --origin 500000 4000000
done
generate corridor --files 1000 --points-per-file 1000 --block 100 --overlap 0 --seed 7 --diagonal \
    --origin 500000 4000000
generate dense --files 1000 --points-per-file 1000 --block 100 --overlap 0 --seed 7 \
    --origin 500000 4000000

out="$cache/sparse-out"
results="$cache/results-sparse"
rm -rf "$out" "$results"
mkdir -p "$out" "$results"

# measure LABEL SURVEY CMD...: one timed command in the survey's folder;
# appends "seconds kilobytes tile_files" to results/LABEL.
measure() {
    local label=$1 survey=$2
    shift 2
    rm -rf "$out" && mkdir -p "$out"
    local start=$EPOCHREALTIME
    (cd "$cache/$survey" && /usr/bin/time -o "$results/rss" -f %M "$@" > "$results/stdout")
    local end=$EPOCHREALTIME
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}')" \
        "$(tail -n 1 "$results/rss")" "$(find "$out" -name 't_R*.las' | wc -l)" >> "$results/$label"
}

echo "== Timing, $runs rounds, warm page cache"
for survey in corridor dense; do (cd "$cache/$survey" && xargs -a list.txt cat > /dev/null); done
for ((r = 1; r <= runs; ++r)); do
    printf '\rround %d / %d' "$r" "$runs"
    for rows in "${grids[@]}"; do
        measure "corners-$rows" "corners-$rows" "$kavelin" list.txt "$out/t_" 10
        measure "corners-$rows-b" "corners-$rows" "$kavelin" list.txt "$out/t_" 10 -b 0.5
    done
    measure corners-2001-s corners-2001 "$kavelin" list.txt "$out/t_" 10 -b 0.5 -s
    measure corridor-copy corridor sh -c "xargs -a list.txt cat > $out/copy.bin"
    measure corridor corridor "$kavelin" list.txt "$out/t_" 250
    measure dense-copy dense sh -c "xargs -a list.txt cat > $out/copy.bin"
    measure dense dense "$kavelin" list.txt "$out/t_" 250
done
echo
rm -rf "$out"

col() { awk -v c="$2" '{print $c}' "$results/$1" | median; }

echo "Machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
    "$(free -g | awk '/^Mem:/ {print $2}') GB memory; file system $(df -T "$cache" | awk 'NR == 2 {print $2}')"
echo "Medians of $runs rounds (warm page cache)"
echo
printf '%-44s %8s %11s\n' "case" "wall s" "peak RSS"
row() { # LABEL NAME
    awk -v n="$2" -v t="$(col "$1" 1)" -v kb="$(col "$1" 2)" \
        'BEGIN {printf "%-44s %8.3f %7.1f MiB\n", n, t, kb / 1024}'
}
for rows in "${grids[@]}"; do
    row "corners-$rows" "two corners, $rows x $rows tiles"
    row "corners-$rows-b" "two corners, $rows x $rows tiles, -b 0.5"
done
row corners-2001-s "two corners, 2001 x 2001 tiles, -b 0.5 -s"
row corridor "corridor, 1000 inputs, 400 x 400 tiles"
row dense "dense, 1000 inputs, 13 x 13 tiles"
echo
per_input() { # LABEL COPY_LABEL NAME
    awk -v n="$3" -v t="$(col "$1" 1)" -v c="$(col "$2" 1)" -v f="$(wc -w < "$cache/$1/list.txt")" \
        -v k="$(col "$1" 3)" \
        'BEGIN {printf "%-11s %6.3f ms per input beyond the copy limit (%d tile files: %.3f ms per tile)\n", n, (t - c) / f * 1000, k, (t - c) / k * 1000}'
}
per_input corridor corridor-copy "corridor:"
per_input dense dense-copy "dense:"
echo "Raw figures (seconds, peak RSS in KiB) per round: $results/"
