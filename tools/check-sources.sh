#!/usr/bin/env bash
# Checks the sources' form: every C and C++ file formatted as .clang-format says,
# the modules of Kavelin/ layered, and the rooms of kavelin-dist/ ranked. Prints
# each offence and ends with status 1 when there is one.
# Usage: tools/check-sources.sh [--fix]  (--fix formats in place)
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
# las/laz/laz.h (the rest of Kavelin/ below las/ includes nothing of it).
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
# The LAZ codec includes nothing but its own headers, by their path from
# Kavelin/ (las/laz/...) or by their name beside it.
check_codec_includes() {
  local file=$1 line target
  while IFS= read -r line; do
    target=${line#*\"}; target=${target%%\"*}
    if [[ $target != las/laz/* && ( $target == */* || ! -f Kavelin/las/laz/$target ) ]]; then
      echo "$file: includes $target; the LAZ codec includes only its own headers (las/laz/...)"
      status=1
    fi
  done < <(grep -E '^#include "' "$file")
}

# Rooms of kavelin-dist/: every unit lies in one, and includes only headers of
# its own room and of the rooms below it: engine/ (the engine library, which
# stands on the tiler's base/ alone; the rooms above it include only its public
# headers, engine/engine.h and engine/engines.h), tasks/, merge/, driver/.
room_rank() {
  case $1 in
    engine) echo 1 ;; tasks) echo 2 ;; merge) echo 3 ;; driver) echo 4 ;;
    *) echo 0 ;;
  esac
}
check_room_includes() {  # file, its room
  local file=$1 own=$2 line target room
  while IFS= read -r line; do
    target=${line#*\"}; target=${target%%\"*}
    room=${target%%/*}
    if [[ $own == engine && $target != engine/* && $target != base/base.h ]]; then
      echo "$file: includes $target; the engine stands on the tiler's base/base.h alone"
      status=1
    fi
    [[ $target == */* && $(room_rank "$room") -ne 0 && $room != "$own" ]] || continue
    if [[ $(room_rank "$room") -gt $(room_rank "$own") ]]; then
      echo "$file: includes $target, of a room above its own"
      status=1
    elif [[ $room == engine && $target != engine/engine.h && $target != engine/engines.h ]]; then
      echo "$file: includes $target, private to engine/ (its public headers are engine/engine.h and engine/engines.h)"
      status=1
    fi
  done < <(grep -E '^#include "' "$file")
}
dist_room() {  # a source of kavelin-dist/: its room, or "" when it lies in none
  local room=${1#kavelin-dist/}
  [[ $room == */* ]] || return 0
  room=${room%%/*}
  [[ $(room_rank "$room") -ne 0 ]] && echo "$room"
}

for file in "${sources[@]}"; do
  case $file in
    Kavelin/las/laz/*) check_codec_includes "$file" ;;
    Kavelin/*/*) module=${file#Kavelin/}; module=${module%%/*}
                 check_includes "$file" "$(rank "$module")" "$module" ;;
    Kavelin/*) check_includes "$file" $top "" ;;
    kavelin-dist/*)
      check_includes "$file" $top ""
      room=$(dist_room "$file")
      if [[ -z $room ]]; then
        echo "$file: lies in no room of kavelin-dist/ (engine, tasks, merge, driver)"
        status=1
      else
        check_room_includes "$file" "$room"
      fi ;;
    Vostrel_LiDAR/*)
      if grep -qE '^#include "(base|las|plan|distribution|index|run)/|^#include "Kavelin.h"' "$file"; then
        echo "$file: the library includes a header of the tiler"
        status=1
      fi ;;
  esac
done
exit $status
