#!/usr/bin/env bash
# Throughput benchmark of the tiler against the copy limit.
#
#   bench/run.sh [--runs N] [--warm] [--build DIR] [--cache DIR]
#
# Builds Kavelin and make_survey (Release, in build-perf/ unless --build says
# otherwise), generates two surveys once into the cache folder (bench/cache/
# by default, about 1.7 GB) and reuses them on later runs:
#   large/  16 LAS 1.2 point format 1 files of 3,500,000 points (1.57 GB) over
#           4 x 4 adjacent blocks of 1000 m, overlap 20 m;
#   small/  2,000 files of 1,000 points (57 MB) over 45 x 45 blocks of 100 m.
# Tiles are 250 m: every input of either survey spans at most 6 x 6 tiles.
#
# In one run, alternating the commands N times (default 5), it times
#   copy  cat of every input into one file (the copy limit),
#   tool  Kavelin without a buffer,
#   buf   Kavelin with a buffer of 5 % of the tile size (12.5 m),
# on the large survey, then copy and tool on the small one (the per-file cost),
# then the tool's peak resident memory on the first 4 files of the large
# survey and on all 16. Every command writes into the cache folder, on the
# file system of its inputs. Before each command the outputs of the previous
# one are deleted and the dirty pages written back (untimed); with the page
# cache dropped too (the default where /proc/sys/vm/drop_caches can be
# written), every command reads its inputs from disk; --warm reads them into
# the page cache first instead. Write-back after a command is not timed, for
# any of them. Prints medians of wall time, the ratios to the copy limit (of
# the medians, and the median of the ratios within each round), the bytes
# written per byte read and the peak resident memory.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5
warm=0
build="$root/build-perf"
cache="$root/bench/cache"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --warm) warm=1; shift ;;
        --build) build=$(realpath -m "$2"); shift 2 ;;
        --cache) cache=$(realpath -m "$2"); shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs needs a positive whole number" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time at /usr/bin/time (apt-get install time)" >&2; exit 2; }

tile=250
buffer=12.5

echo "== Building Kavelin and make_survey (Release) in $build"
if [[ ! -f $build/CMakeCache.txt ]]; then
    generator=()
    if command -v ninja > /dev/null; then generator=(-G Ninja); fi
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release --log-level=WARNING
fi
cmake --build "$build" --target Kavelin make_survey > /dev/null
kavelin="$build/bin/Kavelin"

# generate NAME FILES POINTS BLOCK OVERLAP: writes the survey once; a stamp
# holding the options marks it complete.
generate() {
    local name=$1 files=$2 points=$3 block=$4 overlap=$5
    local dir="$cache/$name"
    local stamp="files=$files points=$points block=$block overlap=$overlap seed=6 v1.2 f1"
    if [[ -f $dir/.complete && $(cat "$dir/.complete") == "$stamp" ]]; then return; fi
    echo "== Generating the $name survey in $dir"
    rm -rf "$dir"
    "$build/bin/make_survey" --out "$dir" --files "$files" --points-per-file "$points" \
        --version 1.2 --format 1 --block "$block" --overlap "$overlap" --seed 6 \
        --list list.txt --jobs 2
    echo "$stamp" > "$dir/.complete"
}
mkdir -p "$cache"
generate large 16 3500000 1000 20
generate small 2000 1000 100 5
head -n 4 "$cache/large/list.txt" > "$cache/large/list4.txt"

drop=0
if [[ $warm -eq 0 ]] && sync && (echo 3 > /proc/sys/vm/drop_caches) 2> /dev/null; then drop=1; fi

out="$cache/out"
results="$cache/results-$([[ $drop -eq 1 ]] && echo cold || echo warm)"
rm -rf "$out" "$results"
mkdir -p "$out" "$results"

input_bytes() { (cd "$cache/$1" && xargs -a "$2" stat -c %s | awk '{s += $1} END {print s}'); }
output_bytes() { find "$out" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }

# measure LABEL SURVEY LIST CMD...: one timed command, run in the survey's
# folder; appends "seconds kilobytes written_bytes" to results/LABEL.
measure() {
    local label=$1 survey=$2 list=$3
    shift 3
    rm -rf "$out" && mkdir -p "$out"
    sync
    if [[ $drop -eq 1 ]]; then
        echo 3 > /proc/sys/vm/drop_caches
    else
        (cd "$cache/$survey" && xargs -a "$list" cat > /dev/null)
    fi
    local start=$EPOCHREALTIME
    (cd "$cache/$survey" && /usr/bin/time -o "$results/rss" -f %M "$@" > "$results/stdout")
    local end=$EPOCHREALTIME
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')" \
        "$(tail -n 1 "$results/rss")" "$(output_bytes)" >> "$results/$label"
}

echo "== Timing, $runs rounds, $([[ $drop -eq 1 ]] && echo "page cache dropped before each command" || echo "warm page cache")"
for ((r = 1; r <= runs; ++r)); do
    printf '\rround %d / %d' "$r" "$runs"
    measure copy large list.txt sh -c "xargs -a list.txt cat > $out/copy.bin"
    measure tool large list.txt "$kavelin" list.txt "$out/t_" "$tile"
    measure buf large list.txt "$kavelin" list.txt "$out/t_" "$tile" -b "$buffer"
    measure scopy small list.txt sh -c "xargs -a list.txt cat > $out/copy.bin"
    measure stool small list.txt "$kavelin" list.txt "$out/t_" "$tile"
    measure tool4 large list4.txt "$kavelin" list4.txt "$out/t_" "$tile"
    measure buf4 large list4.txt "$kavelin" list4.txt "$out/t_" "$tile" -b "$buffer"
done
echo
rm -rf "$out"

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
col() { awk -v c="$2" '{print $c}' "$results/$1" | median; }
# The median over the rounds of LABEL's time divided by the copy limit's time
# in the same round: rounds run in turn, so this follows the machine's drift.
paired() { paste -d ' ' "$results/$1" "$results/$2" | awk '{print $1 / $4}' | median; }

large_in=$(input_bytes large list.txt)
large4_in=$(input_bytes large list4.txt)
small_in=$(input_bytes small list.txt)
small_files=$(wc -w < "$cache/small/list.txt")

echo "Machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
    "$(free -g | awk '/^Mem:/ {print $2}') GB memory; file system $(df -T "$cache" | awk 'NR == 2 {print $2}')"
echo "Large survey: 16 files, $large_in bytes; small survey: $small_files files, $small_in bytes"
echo "Medians of $runs rounds ($([[ $drop -eq 1 ]] && echo cold || echo warm) page cache)"
echo
scopy_t=$(col scopy 1)
printf '%-30s %8s %8s %8s %9s %11s\n' "command" "wall s" "/ copy" "paired" "wr / rd" "peak RSS"
row() { # LABEL NAME INPUT_BYTES COPY_LABEL
    local t c kb w p
    t=$(col "$1" 1)
    c=$(col "$4" 1)
    kb=$(col "$1" 2)
    w=$(col "$1" 3)
    p=$(paired "$1" "$4")
    awk -v n="$2" -v t="$t" -v c="$c" -v p="$p" -v w="$w" -v i="$3" -v kb="$kb" \
        'BEGIN {printf "%-30s %8.3f %8.2f %8.2f %9.3f %7.1f MiB\n", n, t, t / c, p, w / i, kb / 1024}'
}
row copy "large: cat (copy limit)" "$large_in" copy
row tool "large: Kavelin, no buffer" "$large_in" copy
row buf "large: Kavelin, buffer 5 %" "$large_in" copy
row scopy "small: cat (copy limit)" "$small_in" scopy
row stool "small: Kavelin, no buffer" "$small_in" scopy
echo "(/ copy: ratio of the medians; paired: median of the ratios within each round;"
echo " wr / rd: bytes written per byte read)"
echo
awk -v t="$(col stool 1)" -v c="$scopy_t" -v n="$small_files" \
    'BEGIN {printf "Small survey, cost per file beyond the copy limit: %.2f ms\n", (t - c) / n * 1000}'
awk -v a="$(col tool4 2)" -v b="$(col tool 2)" -v c="$(col buf4 2)" -v d="$(col buf 2)" \
    -v s="$large4_in" -v l="$large_in" \
    'BEGIN {printf "Peak RSS, %.0f MB / %.0f MB of input: no buffer %.1f / %.1f MiB, buffer 5 %% %.1f / %.1f MiB\n", s / 1e6, l / 1e6, a / 1024, b / 1024, c / 1024, d / 1024}'
echo "Raw figures (seconds, peak RSS in KiB, bytes written) per round: $results/"

# The sparse grids: two corners of grids up to 65535 x 65535 tiles, a corridor.
echo
"$root/bench/sparse.sh" --runs "$runs" --build "$build" --cache "$cache"
