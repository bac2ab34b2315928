#!/usr/bin/env bash
# Builds Kavelin three ways and runs the test suite on each build: normal
# (the whole suite with the default thread count, then again with
# KAVELIN_THREADS=1, the single-threaded distribution), with
# AddressSanitizer and UndefinedBehaviorSanitizer, and with
# ThreadSanitizer (the whole suite with KAVELIN_THREADS=16), after checking
# the sources' formatting and the layers of the modules
# (tools/check-sources.sh). The end-to-end
# tests run the built Kavelin, which inherits the environment. After the
# normal build it builds, installs, tries and removes the Debian package
# (tools/check-package.sh). The Slurm tests run against a single-node cluster
# that this script starts and stops; the node-loss cases of
# tests/dist/test_dist_recovery.cpp start four-node clusters of their own.
# KAVELIN_JOBS (or KAVELIN_TEST_JOBS) sets the parallel build and test jobs
# (default: the processor count).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
echo "== formatting and layers of the sources"
tools/check-sources.sh

# The Slurm cases (the engines' and kavelin-dist's --engine slurm) run against a single-node
# cluster of this run's own, stopped however the run ends. KAVELIN_REQUIRE_SLURM makes them
# fail, not skip, without it.
slurm_state=$(mktemp -d /tmp/kavelin-slurm.XXXXXX)
stop_cluster() {
  tools/slurm-cluster.sh stop "$slurm_state" || true
  rm -rf "$slurm_state"
}
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
echo "== single-node Slurm cluster"
tools/slurm-cluster.sh start "$slurm_state" >/dev/null
# shellcheck source=/dev/null
. "$slurm_state/env.sh"
export KAVELIN_REQUIRE_SLURM=1
export KAVELIN_REQUIRE_NODE=1

jobs=${KAVELIN_JOBS:-${KAVELIN_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}}
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
}
run_suite() {
  local dir=$1
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== normal build"
build_suite build
echo "== normal build, default thread count"
(unset KAVELIN_THREADS; run_suite build)
echo "== Debian package of the normal build"
tools/check-package.sh build
# The slow Slurm cases (the engine's time-limit case, over a minute, and kavelin-dist's runs
# through the scheduler) run in the first pass only.
export KAVELIN_SKIP_SLOW_SLURM_TESTS=1
echo "== normal build, KAVELIN_THREADS=1"
KAVELIN_THREADS=1 run_suite build
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
build_suite build-asan -DKAVELIN_SANITIZE=ON
run_suite build-asan
echo "== ThreadSanitizer build, KAVELIN_THREADS=16"
build_suite build-tsan -DKAVELIN_TSAN=ON
# Some kernels lay out memory where ThreadSanitizer's runtime cannot work;
# without address randomisation it can.
no_aslr=()
if build-tsan/bin/Kavelin 2>&1 >/dev/null | grep -q ThreadSanitizer; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
KAVELIN_THREADS=16 "${no_aslr[@]}" bash -c 'cd build-tsan && ctest --output-on-failure -j "$1"' _ "$jobs"
