#!/usr/bin/env bash
# Checks the sources' form: every C and C++ file formatted as .clang-format says,
# and the modules of Kavelin/ layered. Prints each offence and ends with status 1
# when there is one. Usage: tools/check-sources.sh [--fix]  (--fix formats in place)
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
mapfile -t sources < <(git ls-files '*.c' '*.h' '*.cpp' 2>/dev/null ||
                       find Vostrel_LiDAR Kavelin kavelin-dist tests tools examples bench \
                            \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -print)

# Formatting: the project's .clang-format, as Debian's clang-format applies it.
if ! command -v clang-format >/dev/null; then
  echo "check-sources: clang-format is missing (tools/install-deps.sh installs it)" >&2
  exit 1
fi
if [[ "${1:-}" == --fix ]]; then
  clang-format -i "${sources[@]}"
elif ! report=$(clang-format --dry-run --Werror "${sources[@]}" 2>&1); then
  grep -E '^[^ ].*: (warning|error):' <<<"$report" | cut -d: -f1,2 | sort -u |
    sed 's|$|: not formatted as .clang-format says (tools/check-sources.sh --fix)|'
  status=1
fi

# Layers of Kavelin/, from the bottom: base, las, plan, distribution, index,
# run. A module includes its own headers and, of the modules below it, only
# their public header <module>/<module>.h; the program (Kavelin/main.cpp,
# Kavelin/Kavelin.h) and kavelin-dist stand on top and include only public
# headers; the library includes nothing of the tiler's. The LAZ codec,
# Kavelin/las/laz/, is the bottom of las/: its files include only its own
# headers, and las/ and the modules above it include only its public header,
# las/laz/laz.h.
rank() {
  case $1 in
    base) echo 1 ;; las) echo 2 ;; plan) echo 3 ;; distribution) echo 4 ;; index) echo 5 ;;
    run) echo 6 ;;
    *) echo 0 ;;
  esac
}
top=7
check_includes() {  # file, rank of its module ($top: above every module), its module
  local file=$1 own_rank=$2 own=$3 line target module header
  while IFS= read -r line; do
    target=${line#*\"}; target=${target%%\"*}
    [[ $target == */* ]] || continue
    if [[ $target == las/laz/* ]]; then
      if [[ $own_rank -lt $(rank las) ]]; then
        echo "$file: includes $target, of the LAZ codec, which stands in las/, above its own module"
        status=1
      elif [[ $target != las/laz/laz.h ]]; then
        echo "$file: includes $target, private to las/laz/ (its public header is las/laz/laz.h)"
        status=1
      fi
      continue
    fi
    module=${target%%/*}; header=${target#*/}
    [[ $(rank "$module") -eq 0 || $module == "$own" ]] && continue
    if [[ $(rank "$module") -ge $own_rank ]]; then
      echo "$file: includes $target, of a module above or beside its own"
      status=1
    elif [[ $header != "$module.h" ]]; then
      echo "$file: includes $target, private to $module/ (its public header is $module/$module.h)"
      status=1
    fi
  done < <(grep -E '^#include "' "$file")
}
# The LAZ codec includes nothing but its own headers.
check_codec_includes() {
  local file=$1 line target
  while IFS= read -r line; do
    target=${line#*\"}; target=${target%%\"*}
    if [[ $target != las/laz/* ]]; then
      echo "$file: includes $target; the LAZ codec includes only its own headers (las/laz/...)"
      status=1
    fi
  done < <(grep -E '^#include "' "$file")
}
for file in "${sources[@]}"; do
  case $file in
    Kavelin/las/laz/*) check_codec_includes "$file" ;;
    Kavelin/*/*) module=${file#Kavelin/}; module=${module%%/*}
                 check_includes "$file" "$(rank "$module")" "$module" ;;
    Kavelin/* | kavelin-dist/*) check_includes "$file" $top "" ;;
    Vostrel_LiDAR/*)
      if grep -qE '^#include "(base|las|plan|distribution|index|run)/|^#include "Kavelin.h"' "$file"; then
        echo "$file: the library includes a header of the tiler"
        status=1
      fi ;;
  esac
done
exit $status
