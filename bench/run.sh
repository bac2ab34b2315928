#!/usr/bin/env bash
# Throughput benchmark of the tiler against the copy limit.
#
#   bench/run.sh [--runs N] [--warm | --tmpfs] [--index] [--build DIR] [--cache DIR]
#                [--results DIR] [--pair CPUS]
#
# Builds Kavelin and make_survey (Release, in build-perf/ unless --build says
# otherwise), generates three surveys once into the cache folder (bench/cache/
# by default, about 4.9 GB) and reuses them on later runs:
#   large/     16 LAS 1.2 point format 1 files of 3,500,000 points (1.57 GB)
#              over 4 x 4 adjacent blocks of 1000 m, overlap 20 m, each file
#              flown in north-south strips (make_survey --order strips);
#   shuffled/  the same records, shuffled within each file (--order
#              shuffled): consecutive records fall in any tile of the file's
#              span, as in files merged, thinned or re-sorted by other tools;
#   large14/   the strip survey's points as 16 LAS 1.4 point format 6 files
#              (1.68 GB);
#   small/     2,000 files of 1,000 points (57 MB) over 45 x 45 blocks of 100 m.
# Tiles are 250 m: every input of any survey spans at most 6 x 6 tiles.
#
# In one run, alternating the commands N times (default 5), it times on each
# of the two large surveys
#   copy   cat of every input into one file (the copy limit of one thread),
#   pcopy  every input copied to a file of its own by cat, as many at once as
#          the tool's default thread count (xargs -P; the machine's parallel
#          copy limit),
#   tool   Kavelin without a buffer,
#   buf    Kavelin with a buffer of 5 % of the tile size (12.5 m),
# each tool command with KAVELIN_THREADS=1 (the single-threaded distribution)
# and with the default thread count, and every command twice: into an empty
# output folder, then again as a rerun into the folder that holds what it has
# just written (the tiles of the previous run; the copies overwrite their own
# earlier copies). Then copy and tool on the small survey (the per-file
# cost), and the tool's peak resident memory on the first 4 files of the
# strip survey and on all 16 (default thread count).
# Then copy, tool and buf with -x on the LAS 1.4 twin into an empty folder
# (compared round by round with the LAS 1.2 strips' commands).
# Then, on the strip survey, the parallel copy (2 at once), tool and buf on
# two processors only (taskset -c 0,1, or the CPUS of --pair), where the
# tool's default thread count is 2, each into an empty folder and as a rerun.
# With --index every tiler command has -s: the tile index too and, since the
# surveys name a coordinate reference system, the virtual point cloud and the
# overview taken during the distribution.
# Every command writes into the cache folder, on the file system of its
# inputs. Before each command into an empty folder the outputs of the
# previous one are deleted, and before every command the dirty pages are
# written back (untimed); with the page cache dropped too (the default where
# /proc/sys/vm/drop_caches can be written), every command reads its inputs
# from disk; --warm reads them into the page cache first instead.
# Write-back after a command is not timed, for any of them. With --tmpfs the
# surveys are copied to /dev/shm (untimed), where inputs and outputs then live
# in memory; it says so and stops when /dev/shm lacks the room. Prints medians
# of wall time, the ratios to both copy limits (medians of the ratios within
# each round, to the copy into the same state of folder) for both thread
# counts side by side, the bytes written per byte read and the peak resident
# memory. The machine may be shared: the rounds
# alternate the commands, so the ratios within a round follow its drift.
# The raw figures go to the results folder (--results DIR, by default
# results-MODE in the cache folder), emptied first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5
warm=0
tmpfs=0
index=()
build="$root/build-perf"
cache="$root/bench/cache"
results=""
pair=0,1
while [[ $# -gt 0 ]]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --warm) warm=1; shift ;;
        --tmpfs) tmpfs=1; shift ;;
        --index) index=(-s); shift ;;
        --build) build=$(realpath -m "$2"); shift 2 ;;
        --cache) cache=$(realpath -m "$2"); shift 2 ;;
        --results) results=$(realpath -m "$2"); shift 2 ;;
        --pair) pair=$2; shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs needs a positive whole number" >&2; exit 2; }
[[ $warm -eq 1 && $tmpfs -eq 1 ]] && { echo "--warm and --tmpfs exclude each other" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time at /usr/bin/time (apt-get install time)" >&2; exit 2; }

tile=250
buffer=12.5

echo "== Building Kavelin and make_survey (Release) in $build"
. "$root/bench/common.sh"
build_release Kavelin make_survey
kavelin="$build/bin/Kavelin"

mkdir -p "$cache"
generate_large
generate_shuffled
generate_large14
generate_small
head -n 4 "$cache/large/list.txt" > "$cache/large/list4.txt"

# The thread count Kavelin takes by default: the processors it may run on,
# at most 12 (kDefaultThreadCap in Kavelin/distribution/distribution.h).
threads=$(nproc)
((threads > 12)) && threads=12

[[ -n $results ]] || results="$cache/results-$([[ $tmpfs -eq 1 ]] && echo tmpfs || { [[ $warm -eq 1 ]] && echo warm || echo cold; })${index:+-index}"
surveys="$cache"
drop=0
if [[ $tmpfs -eq 1 ]]; then
    # Inputs, their copy and the tiles (1.2 bytes per byte read with the
    # buffer), with a margin.
    need=$(( $(du -sk "$cache/large" "$cache/shuffled" "$cache/large14" "$cache/small" | awk '{s += $1} END {print s}') * 5 / 2 ))
    have=$(df -k --output=avail /dev/shm 2> /dev/null | tail -n 1 || echo 0)
    if [[ ! -d /dev/shm || $have -lt $need ]]; then
        echo "tmpfs mode: /dev/shm has $((have / 1024)) MiB free, the benchmark needs $((need / 1024)) MiB; not run" >&2
        exit 3
    fi
    surveys=/dev/shm/kavelin-bench-$$
    trap 'rm -rf "$surveys"' EXIT
    echo "== Copying the surveys to $surveys"
    mkdir -p "$surveys"
    cp -r "$cache/large" "$cache/shuffled" "$cache/large14" "$cache/small" "$surveys/"
elif [[ $warm -eq 0 ]] && sync && (echo 3 > /proc/sys/vm/drop_caches) 2> /dev/null; then
    drop=1
fi

out="$surveys/out"
rm -rf "$out" "$results"
mkdir -p "$out" "$results"

input_bytes() { (cd "$surveys/$1" && xargs -a "$2" stat -c %s | awk '{s += $1} END {print s}'); }
output_bytes() { find "$out" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }

# measure LABEL SURVEY LIST CMD...: one timed command, run in the survey's
# folder, into an empty output folder; appends "seconds kilobytes
# written_bytes" to results/LABEL. With RERUN=1 the output folder keeps what
# the command before wrote.
measure() {
    local label=$1 survey=$2 list=$3
    shift 3
    if [[ ${RERUN:-0} -eq 0 ]]; then rm -rf "$out" && mkdir -p "$out"; fi
    sync
    if [[ $drop -eq 1 ]]; then
        echo 3 > /proc/sys/vm/drop_caches
    elif [[ $tmpfs -eq 0 ]]; then
        (cd "$surveys/$survey" && xargs -a "$list" cat > /dev/null)
    fi
    local start=$EPOCHREALTIME
    (cd "$surveys/$survey" && /usr/bin/time -o "$results/rss" -f %M "$@" > "$results/stdout")
    local end=$EPOCHREALTIME
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')" \
        "$(tail -n 1 "$results/rss")" "$(output_bytes)" >> "$results/$label"
}

mode=$([[ $tmpfs -eq 1 ]] && echo "inputs and outputs on tmpfs" || { [[ $drop -eq 1 ]] && echo "page cache dropped before each command" || echo "warm page cache"; })
echo "== Timing, $runs rounds, $mode"
# The parallel copy, BATCH inputs to a shell: each input copied by cat to a
# file of its own in the output folder, one shell per thread of the tool's
# default count at a time. (On the small survey it would time the start of
# 2,000 cats.)
# PARALLEL: the copies at once (default: the tool's default thread count).
pcopy() {
    echo "xargs -a list.txt -P ${2:-$threads} -n $1 sh -c 'for f; do cat \"\$f\" > \"$out/\$f\"; done' sh"
}
one=(env KAVELIN_THREADS=1 "$kavelin")
dflt=(env -u KAVELIN_THREADS "$kavelin")
# twice LABEL SURVEY CMD...: the command into an empty folder (LABEL-empty),
# then again over what it wrote (LABEL-rerun).
twice() {
    local label=$1 survey=$2
    shift 2
    measure "$label-empty" "$survey" list.txt "$@"
    RERUN=1 measure "$label-rerun" "$survey" list.txt "$@"
}
orders=(large shuffled)
for ((r = 1; r <= runs; ++r)); do
    printf '\rround %d / %d' "$r" "$runs"
    for survey in "${orders[@]}"; do
        twice "$survey-copy" "$survey" sh -c "xargs -a list.txt cat > $out/copy.bin"
        twice "$survey-pcopy" "$survey" sh -c "$(pcopy 1)"
        twice "$survey-tool1" "$survey" "${one[@]}" list.txt "$out/t_" "$tile" "${index[@]}"
        twice "$survey-tool" "$survey" "${dflt[@]}" list.txt "$out/t_" "$tile" "${index[@]}"
        twice "$survey-buf1" "$survey" "${one[@]}" list.txt "$out/t_" "$tile" -b "$buffer" "${index[@]}"
        twice "$survey-buf" "$survey" "${dflt[@]}" list.txt "$out/t_" "$tile" -b "$buffer" "${index[@]}"
    done
    measure copy14 large14 list.txt sh -c "xargs -a list.txt cat > $out/copy.bin"
    measure tool14_1 large14 list.txt "${one[@]}" list.txt "$out/t_" "$tile" -x "${index[@]}"
    measure tool14 large14 list.txt "${dflt[@]}" list.txt "$out/t_" "$tile" -x "${index[@]}"
    measure buf14_1 large14 list.txt "${one[@]}" list.txt "$out/t_" "$tile" -b "$buffer" -x "${index[@]}"
    measure buf14 large14 list.txt "${dflt[@]}" list.txt "$out/t_" "$tile" -b "$buffer" -x "${index[@]}"
    measure scopy small list.txt sh -c "xargs -a list.txt cat > $out/copy.bin"
    measure stool1 small list.txt "${one[@]}" list.txt "$out/t_" "$tile" "${index[@]}"
    measure stool small list.txt "${dflt[@]}" list.txt "$out/t_" "$tile" "${index[@]}"
    measure tool4 large list4.txt "${dflt[@]}" list4.txt "$out/t_" "$tile" "${index[@]}"
    measure buf4 large list4.txt "${dflt[@]}" list4.txt "$out/t_" "$tile" -b "$buffer" "${index[@]}"
    twice pair-pcopy large taskset -c "$pair" sh -c "$(pcopy 1 2)"
    twice pair-tool large taskset -c "$pair" "${dflt[@]}" list.txt "$out/t_" "$tile" "${index[@]}"
    twice pair-buf large taskset -c "$pair" "${dflt[@]}" list.txt "$out/t_" "$tile" -b "$buffer" \
        "${index[@]}"
done
echo
rm -rf "$out"

col() { awk -v c="$2" '{print $c}' "$results/$1" | median; }
# The median over the rounds of LABEL's time divided by the copy limit's time
# in the same round: rounds run in turn, so this follows the machine's drift.
paired() { paste -d ' ' "$results/$1" "$results/$2" | awk '{print $1 / $4}' | median; }

large_in=$(input_bytes large list.txt)
large14_in=$(input_bytes large14 list.txt)
large4_in=$(input_bytes large list4.txt)
small_in=$(input_bytes small list.txt)
small_files=$(wc -w < "$cache/small/list.txt")

echo "Machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
    "$(free -g | awk '/^Mem:/ {print $2}') GB memory; file system $(df -T "$surveys" | awk 'NR == 2 {print $2}')"
echo "Large surveys: 16 files, $large_in bytes each (strips: large/, shuffled: shuffled/;" \
    "the LAS 1.4 twin large14/: $large14_in bytes); small survey: $small_files files, $small_in bytes"
echo "Medians of $runs rounds ($mode${index:+; the tiler with -s})"
echo
scopy_t=$(col scopy 1)
printf '%-40s | %-24s | %-24s | %8s %17s\n' "" "KAVELIN_THREADS=1" "default ($threads threads)" "" ""
printf '%-40s | %7s %7s %8s | %7s %7s %8s | %8s %17s\n' "command" "wall s" "/ cat" "/ pcopy" \
    "wall s" "/ cat" "/ pcopy" "wr / rd" "peak RSS 1 / dflt"
# row NAME INPUT_BYTES CAT_LABEL PCOPY_LABEL LABEL_ONE_THREAD [LABEL_DEFAULT]
row() {
    local w t1 t2 c1 c2 p1 p2 kb1 kb2
    t1=$(col "$5" 1)
    c1=$(paired "$5" "$3")
    p1=$(paired "$5" "$4")
    kb1=$(col "$5" 2)
    w=$(col "$5" 3)
    if [[ -n ${6:-} ]]; then
        t2=$(col "$6" 1)
        c2=$(paired "$6" "$3")
        p2=$(paired "$6" "$4")
        kb2=$(col "$6" 2)
        awk -v n="$1" -v t1="$t1" -v c1="$c1" -v p1="$p1" -v t2="$t2" -v c2="$c2" -v p2="$p2" \
            -v w="$w" -v i="$2" -v a="$kb1" -v b="$kb2" \
            'BEGIN {printf "%-40s | %7.3f %7.2f %8.2f | %7.3f %7.2f %8.2f | %8.3f %6.1f / %5.1f MiB\n", n, t1, c1, p1, t2, c2, p2, w / i, a / 1024, b / 1024}'
    else
        awk -v n="$1" -v t1="$t1" -v c1="$c1" -v p1="$p1" -v w="$w" -v i="$2" \
            'BEGIN {printf "%-40s | %7.3f %7.2f %8.2f | %7s %7s %8s | %8.3f\n", n, t1, c1, p1, "", "", "", w / i}'
    fi
}
for survey in "${orders[@]}"; do
    name=$([[ $survey == large ]] && echo strips || echo shuffled)
    for folder in empty rerun; do
        c="$survey-copy-$folder"
        p="$survey-pcopy-$folder"
        row "$name, $folder: cat (one copy)" "$large_in" "$c" "$p" "$c"
        row "$name, $folder: pcopy ($threads at once)" "$large_in" "$c" "$p" "$p"
        row "$name, $folder: Kavelin, no buffer" "$large_in" "$c" "$p" \
            "$survey-tool1-$folder" "$survey-tool-$folder"
        row "$name, $folder: Kavelin, buffer 5 %" "$large_in" "$c" "$p" \
            "$survey-buf1-$folder" "$survey-buf-$folder"
    done
done
row "strips 1.4, empty: cat (one copy)" "$large14_in" copy14 copy14 copy14
row "strips 1.4, empty: Kavelin -x, no buffer" "$large14_in" copy14 copy14 tool14_1 tool14
row "strips 1.4, empty: Kavelin -x, buffer 5 %" "$large14_in" copy14 copy14 buf14_1 buf14
row "small: cat (one copy)" "$small_in" scopy scopy scopy
row "small: Kavelin, no buffer" "$small_in" scopy scopy stool1 stool
echo "(/ cat, / pcopy: medians over the rounds of the ratio to the copy of the same round into"
echo " the same state of folder, empty or holding the previous run's output; the"
echo " small survey's parallel copy would time the start of a cat per file: its / pcopy is / cat;"
echo " the LAS 1.4 rows are against the cat of the LAS 1.4 survey: their / pcopy is / cat;"
echo " wr / rd: bytes written per byte read)"
echo
echo "Strips on 2 processors (taskset -c $pair; the tool's default thread count is then 2):"
printf '  %-38s | %7s %9s | %9s\n' "command" "wall s" "/ pcopy 2" "peak RSS"
for folder in empty rerun; do
    for what in "pcopy:parallel copy (2 at once)" "tool:Kavelin, no buffer" "buf:Kavelin, buffer 5 %"; do
        label="pair-${what%%:*}-$folder"
        awk -v n="$folder: ${what#*:}" -v t="$(col "$label" 1)" -v p="$(paired "$label" "pair-pcopy-$folder")" \
            -v kb="$(col "$label" 2)" 'BEGIN {printf "  %-38s | %7.3f %9.2f | %5.1f MiB\n", n, t, p, kb / 1024}'
    done
done
echo
awk -v t="$(col stool1 1)" -v u="$(col stool 1)" -v c="$scopy_t" -v n="$small_files" \
    'BEGIN {printf "Small survey, cost per file beyond the copy limit: %.2f ms (1 thread), %.2f ms (default)\n", (t - c) / n * 1000, (u - c) / n * 1000}'
awk -v a="$(col tool4 2)" -v b="$(col large-tool-empty 2)" -v c="$(col buf4 2)" -v d="$(col large-buf-empty 2)" \
    -v s="$large4_in" -v l="$large_in" \
    'BEGIN {printf "Peak RSS (default threads), %.0f MB / %.0f MB of input: no buffer %.1f / %.1f MiB, buffer 5 %% %.1f / %.1f MiB\n", s / 1e6, l / 1e6, a / 1024, b / 1024, c / 1024, d / 1024}'
# The LAS 1.4 survey against the LAS 1.2 one, round by round: the same points
# in records of 30 bytes instead of 28.
echo
echo "LAS 1.4 format 6 (-x) / LAS 1.2 format 1, the same points, $large14_in / $large_in bytes:"
for pair in "tool14_1 large-tool1-empty no buffer, 1 thread" \
    "tool14 large-tool-empty no buffer, default threads" \
    "buf14_1 large-buf1-empty buffer 5 %, 1 thread" "buf14 large-buf-empty buffer 5 %, default threads"; do
    read -r a b what <<< "$pair"
    awk -v w="$what" -v t="$(paired "$a" "$b")" -v x="$(col "$a" 2)" -v y="$(col "$b" 2)" \
        -v i="$large14_in" -v j="$large_in" \
        'BEGIN {printf "  %-32s time x %.3f (per byte x %.3f), peak RSS %.1f / %.1f MiB\n", w, t, t * j / i, x / 1024, y / 1024}'
done
echo "Raw figures (seconds, peak RSS in KiB, bytes written) per round: $results/"

# The sparse grids: two corners of grids up to 65535 x 65535 tiles, a corridor.
echo
"$root/bench/sparse.sh" --runs "$runs" --build "$build" --cache "$cache"
