#!/usr/bin/env bash
# The large survey test (not part of the default suite): a survey whose
# headers claim more than 4,294,967,295 points in total, while the files hold
# only a few records each. The run must report the whole total and the size
# estimate right in its data summary, then end at the first input with the
# early-end message and status 255.
#
#   tools/large-survey-test.sh          builds in build/ (KAVELIN_BUILD to change)
#
# Three files of 1,000 records each are written by make_survey; their headers
# then claim 4,294,967,295 points apiece (12,884,901,885 in all).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tools/install-deps.sh
build=${KAVELIN_BUILD:-build}
jobs=$(nproc 2>/dev/null || echo 2)
echo "== Building Kavelin and make_survey in $build/"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING
cmake --build "$build" -j "$jobs" --target Kavelin make_survey
kavelin=$root/$build/bin/Kavelin
[[ "$build" = /* ]] && kavelin=$build/bin/Kavelin
make_survey=${kavelin%/Kavelin}/make_survey

work=$(mktemp -d "${TMPDIR:-/tmp}/kavelin-large-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$make_survey" --out "$work" --files 3 --points-per-file 1000 --format 1 --seed 7 \
    --list list.txt >/dev/null
claimed=4294967295
for f in "$work"/*.las; do
    # NumberOfPointReturns, at byte 107, little-endian.
    printf '\xff\xff\xff\xff' | dd of="$f" bs=1 seek=107 conv=notrunc status=none
done

# The expected lines, from the headers as they now are: the summed count, the
# merged extent, and the estimate from the last file's record length and
# OffsetToData.
expected=$(perl -e '
    my ($minx, $miny, $maxx, $maxy) = (1e13, 1e13, -1e13, -1e13);
    my ($sum, $length, $offset) = (0, 0, 0);
    for my $f (@ARGV) {
        open(my $in, "<:raw", $f) or die "$f: $!";
        read($in, my $h, 227) == 227 or die "$f: short header";
        $offset = unpack("V", substr($h, 96, 4));
        $length = unpack("v", substr($h, 105, 2));
        $sum += unpack("V", substr($h, 107, 4));
        my ($x1, $x0, $y1, $y0) = unpack("d<4", substr($h, 179, 32));
        $maxx = $x1 if $x1 > $maxx;
        $maxy = $y1 if $y1 > $maxy;
        $minx = $x0 if $x0 < $minx;
        $miny = $y0 if $y0 < $miny;
    }
    printf "Approximately %.1f MB to be distributed in tiles\n",
        ($sum * $length + $offset) / 1000000;
    printf "Total Number of Points in data: %15.0f\n", $sum;
    printf "Min X in data:                  %18.2f\n", $minx;
    printf "Max X in data:                  %18.2f\n", $maxx;
    printf "Min Y in data:                  %18.2f\n", $miny;
    printf "Max Y in data:                  %18.2f\n", $maxy;
    printf "X Range:                        %18.2f\n", $maxx - $minx;
    printf "Y Range:                        %18.2f\n", $maxy - $miny;
' $(sed 's|^|'"$work"'/|' "$work/list.txt"))
first=$(head -n 1 "$work/list.txt")
early="File $first ends after 1000 of the $claimed point records its header declares"

echo "== Tiling: Kavelin list.txt tile_ 250 (in $work)"
status=0
out=$(cd "$work" && "$kavelin" list.txt tile_ 250) || status=$?
printf '%s\n' "$out" | sed -n '/^- - -/,/^Y Range/p'
printf '%s\n' "$out" | tail -n 2

failures=0
check() {
    if [[ "$2" == yes ]]; then
        echo "PASS  $1"
    else
        echo "FAIL  $1"
        failures=$((failures + 1))
    fi
}
while IFS= read -r line; do
    found=no
    grep -qxF -- "$line" <<<"$out" && found=yes
    check "summary line: $line" "$found"
done <<<"$expected"
total=$(grep -c '' <<<"$expected")
sum=$(grep 'Total Number' <<<"$expected" | awk '{ print $NF }')
check "the total $sum lies beyond 4294967295" \
    "$(awk -v n="$sum" 'BEGIN { print (n + 0 > 4294967295) ? "yes" : "no" }')"
check "progress line shows the 32-bit count of $first" \
    "$(grep -qF "Processing $claimed returns in file $first (1 / 3)" <<<"$out" && echo yes || echo no)"
check "the run ends with the early-end message" \
    "$([[ "$(printf '%s\n' "$out" | tail -n 1)" == "$early" ]] && echo yes || echo no)"
check "exit status 255 (got $status)" "$([[ $status -eq 255 ]] && echo yes || echo no)"

if [[ $failures -ne 0 ]]; then
    echo "== $failures check(s) failed" >&2
    exit 1
fi
echo "== All $((total + 4)) checks passed"
