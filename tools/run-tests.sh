#!/usr/bin/env bash
# Builds Kavelin twice (normal, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite on each build;
# after the normal build, builds, installs, tries and removes its Debian
# package (tools/check-package.sh). KAVELIN_JOBS sets the parallel jobs
# (default: the processor count).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

# The Slurm engine's tests run against a single-node cluster of this run's own, stopped
# however the run ends. KAVELIN_REQUIRE_SLURM makes them fail, not skip, without it.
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

jobs=${KAVELIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== normal build"
run_suite build
echo "== Debian package of the normal build"
tools/check-package.sh build
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
# The Slurm time-limit case (over a minute) runs in the normal build only.
KAVELIN_SKIP_SLOW_SLURM_TESTS=1 run_suite build-asan -DKAVELIN_SANITIZE=ON
