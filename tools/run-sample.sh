#!/usr/bin/env bash
# The main job end to end: builds the tiler, the split run and the sample
# survey generator (a Release build, as docs/user/building.md builds by
# hand), replaces sample/ with a small synthetic survey and tiles it with a
# buffer, a raster snap and the tile index outputs.
# Runs from any directory; the build lands in build/. KAVELIN_JOBS=N limits
# the parallel build jobs (default: the processor count).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tools/install-deps.sh

jobs=${KAVELIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
echo "== Building Kavelin, kavelin-dist and make_survey in build/ (Release)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release --log-level=WARNING
cmake --build build -j "$jobs" --target Kavelin kavelin-dist make_survey

# Six blocks of 500 m in a 3 x 2 arrangement, each enlarged by 20 m: 1540 m by
# 1040 m in all. Tiles of 250 m give a 7 x 5 grid, and no input spans more
# than 4 x 4 tiles (the tiler refuses an input spanning more than 99).
echo
if [[ -e sample ]]; then
    echo "== Replacing sample/: everything in it is deleted, then a new sample survey is written"
else
    echo "== Writing the sample survey into sample/"
fi
rm -rf sample
build/bin/make_survey --out sample --files 6 --points-per-file 20000 --version 1.2 --format 1 \
    --block 500 --overlap 20 --seed 42 --list sample_list.txt

echo
echo "== Tiling: Kavelin sample_list.txt tile_ 250 -b 10 -r 0.5 -s"
cd sample
status=0
../build/bin/Kavelin sample_list.txt tile_ 250 -b 10 -r 0.5 -s || status=$?

echo
echo "== Files in sample/"
ls -l
if [[ $status -ne 0 ]]; then
    echo "Kavelin ended with status $status" >&2
fi
exit "$status"
