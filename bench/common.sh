# Shared pieces of the benchmark scripts, sourced by them with $root (the
# repository), $build (the Release build folder) and $cache (the folder of the
# generated surveys) set.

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

# generate NAME MAKE_SURVEY_OPTIONS...: writes the survey $cache/NAME once, in
# LAS 1.2 point format 1 with the list list.txt; a stamp holding the options
# marks it complete, so a later run reuses it.
generate() {
    local name=$1
    shift
    local dir="$cache/$name" stamp="$* v1.2 f1"
    if [[ -f $dir/.complete && $(cat "$dir/.complete") == "$stamp" ]]; then return; fi
    echo "== Generating the $name survey in $dir"
    rm -rf "$dir"
    "$build/bin/make_survey" --out "$dir" --version 1.2 --format 1 --list list.txt --jobs 2 "$@" \
        > /dev/null
    echo "$stamp" > "$dir/.complete"
}

# The surveys of the throughput benchmarks: 16 files of 3,500,000 points
# over 4 x 4 adjacent blocks of 1000 m (1.57 GB), flown in strips, and the
# same records shuffled within each file; 2,000 files of 1,000 points over
# 45 x 45 blocks of 100 m (57 MB).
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

# The median of the numbers on standard input, one a line.
median() {
    sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
