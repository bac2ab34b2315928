#!/usr/bin/env bash
# The LAZ codec alone, on one thread: the records of one file of the large
# survey (make_survey, point format 1, flown in strips, 3,500,000 records)
# and of the same survey in LAS 1.4 point format 6, encoded into chunks of
# 50,000 records and decoded back (bench/laz_codec.cpp, the best of the
# rounds). Prints ns a point to decode and to encode, and the compressed
# size (the chunks, their offset and the chunk table).
#
# Usage: bench/laz.sh [--rounds N] [--build DIR] [--cache DIR]
#   --rounds N   rounds of each pass, the best kept (default 3)
#   --build DIR  Release build folder (default build-perf)
#   --cache DIR  folder of the generated surveys (default bench/cache)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/bench/common.sh"
parse_count_build_cache rounds 3 "$@"

echo "== Building the codec's benchmark and make_survey (Release) in $build"
build_release laz_codec_bench make_survey
generate_large
generate_large14

echo "== The LAZ codec, one thread, chunks of 50,000 records"
"$build/bin/laz_codec_bench" --rounds "$rounds" "$cache/large/block_0001.las" \
    "$cache/large14/block_0001.las"
