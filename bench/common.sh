# Shared pieces of the benchmark scripts, sourced by them with $root (the
# repository) set; the others take $build (the Release build folder) and
# $cache (the folder of the generated surveys) too.

# parse_count_build_cache NAME DEFAULT ARGS...: the options --NAME N (default
# DEFAULT), --build DIR (default build-perf) and --cache DIR (default
# bench/cache) into $NAME, $build and $cache; --help prints the script's
# header.
parse_count_build_cache() {
    local name=$1 count=$2
    shift 2
    build="$root/build-perf"
    cache="$root/bench/cache"
    while [[ $# -gt 0 ]]; do
        case "$1" in
            "--$name") count=$2; shift 2 ;;
            --build) build=$(realpath -m "$2"); shift 2 ;;
            --cache) cache=$(realpath -m "$2"); shift 2 ;;
            -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
            *) echo "unknown option $1 (try --help)" >&2; exit 2 ;;
        esac
    done
    [[ $count =~ ^[1-9][0-9]*$ ]] || { echo "--$name needs a positive whole number" >&2; exit 2; }
    printf -v "$name" '%s' "$count"
}

# build_release TARGET...: configures a Release build in $build once, then
# builds the targets.
build_release() {
    if [[ ! -f $build/CMakeCache.txt ]]; then
        local generator=()
        if command -v ninja > /dev/null; then generator=(-G Ninja); fi
        cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
            --log-level=WARNING
    fi
    cmake --build "$build" --target "$@" > /dev/null
}

# generate_as NAME VERSION FORMAT MAKE_SURVEY_OPTIONS...: writes the survey
# $cache/NAME once, in that LAS version and point format with the list
# list.txt; a stamp holding the options marks it complete, so a later run
# reuses it.
generate_as() {
    local name=$1 version=$2 format=$3
    shift 3
    local dir="$cache/$name" stamp="$* v$version f$format"
    if [[ -f $dir/.complete && $(cat "$dir/.complete") == "$stamp" ]]; then return; fi
    echo "== Generating the $name survey in $dir"
    rm -rf "$dir"
    "$build/bin/make_survey" --out "$dir" --version "$version" --format "$format" --list list.txt \
        --jobs 2 "$@" > /dev/null
    echo "$stamp" > "$dir/.complete"
}

# generate NAME MAKE_SURVEY_OPTIONS...: the same in LAS 1.2 point format 1.
generate() {
    local name=$1
    shift
    generate_as "$name" 1.2 1 "$@"
}

# The surveys of the throughput benchmarks: 16 files of 3,500,000 points
# over 4 x 4 adjacent blocks of 1000 m (1.57 GB), flown in strips, the same
# records shuffled within each file, and the strips as LAS 1.4 point format
# 6; 2,000 files of 1,000 points over 45 x 45 blocks of 100 m (57 MB).
generate_large() {
    generate large --files 16 --points-per-file 3500000 --block 1000 --overlap 20 --seed 6
}
generate_shuffled() {
    generate shuffled --files 16 --points-per-file 3500000 --block 1000 --overlap 20 --seed 6 \
        --order shuffled
}
generate_small() {
    generate small --files 2000 --points-per-file 1000 --block 100 --overlap 5 --seed 6
}
# The large survey's points in LAS 1.4 point format 6 (30-byte records, the
# system as WKT; 1.68 GB), which the tiler takes with -x.
generate_large14() {
    generate_as large14 1.4 6 --files 16 --points-per-file 3500000 --block 1000 --overlap 20 \
        --seed 6
}

# The median of the numbers on standard input, one a line.
median() {
    sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
