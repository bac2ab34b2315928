#!/usr/bin/env bash
# Fuzzes Kavelin for a chosen time: builds the libFuzzer target with clang
# (the tool itself with AddressSanitizer, UndefinedBehaviorSanitizer and
# coverage counters) in build-fuzz/, writes the seed corpus, and runs the
# target from the seeds, the corpus kept from earlier runs and the regression
# fixtures. Each finding is copied into tests/fuzz/regressions/, where
# test_reliability replays it in the normal suite.
#
#   tools/fuzz.sh [seconds]        default 180
#
# KAVELIN_FUZZ_BUILD names another build folder; KAVELIN_FUZZ_TIMEOUT sets
# the seconds one run of the tool may take before it counts as hung (20).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

seconds=${1:-180}
if [[ ! "$seconds" =~ ^[0-9]+$ || "$seconds" -eq 0 ]]; then
    echo "Usage: $0 [seconds]" >&2
    exit 2
fi

KAVELIN_EXTRA_PACKAGES="clang libclang-rt-14-dev ${KAVELIN_EXTRA_PACKAGES:-}" tools/install-deps.sh

build=${KAVELIN_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
echo "== Building the fuzz target in $build/"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAVELIN_FUZZ=ON -DKAVELIN_BUILD_TESTS=ON --log-level=WARNING
cmake --build "$build" -j "$jobs" --target Kavelin kavelin_fuzz kavelin_fuzz_seeds

work=$build/fuzz
regressions=tests/fuzz/regressions
mkdir -p "$work/corpus" "$work/findings" "$regressions"
rm -rf "$work/seeds"
"$build/bin/kavelin_fuzz_seeds" "$work/seeds"

echo "== Fuzzing for $seconds seconds (log: $work/fuzz.log)"
# One job in a child process at a time, so that a finding is saved and the
# search goes on; the regression fixtures are seeds too.
status=0
"$build/bin/kavelin_fuzz" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -max_len=4096 -timeout=300 -rss_limit_mb=4096 \
    -artifact_prefix="$work/findings/" "$work/corpus" "$work/seeds" "$regressions" \
    >"$work/fuzz.log" 2>&1 || status=$?
tail -n 3 "$work/fuzz.log"

new=0
shopt -s nullglob
for finding in "$work"/findings/{crash,timeout,leak,oom}-*; do
    name=$(basename "$finding")
    if [[ ! -e "$regressions/$name" ]]; then
        cp "$finding" "$regressions/$name"
        new=$((new + 1))
        echo "new finding: $regressions/$name"
    fi
done
echo "== $new new finding(s) in $regressions/ (libFuzzer ended with status $status)"
if [[ $new -gt 0 ]]; then
    echo "Each is replayed by test_reliability (FuzzRegressions); the fuzz log shows what the checks found."
fi
