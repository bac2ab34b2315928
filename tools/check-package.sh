#!/usr/bin/env bash
# Builds the Debian package from a build folder (cpack -G DEB), checks its
# contents and dependencies, installs it, runs the installed Kavelin without
# arguments (banner and usage, status 255), builds the C-interface program
# and the library README's example program through pkg-config against the
# installed library and runs them, then removes the package again. Installing
# and removing go through sudo when not root.
#
# Usage: tools/check-package.sh [build folder]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=600)

fail() {
  echo "check-package: $*" >&2
  exit 1
}

if dpkg-query -W -f='${Status}' kavelin 2>/dev/null | grep -q "install ok installed"; then
  fail "the package kavelin is installed already; remove it first (apt-get remove kavelin)"
fi

work=$(mktemp -d /tmp/kavelin-package-XXXXXX)
chmod 755 "$work"  # apt reads the package as its own unprivileged user
installed=no
cleanup() {
  if [[ $installed == yes ]]; then
    "${apt[@]}" purge kavelin >/dev/null || echo "check-package: could not remove kavelin" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "-- package: building"
(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  fail "cpack failed"
}
debs=("$work"/cpack/kavelin_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single kavelin package"
deb=${debs[0]}
echo "-- package: $(basename "$deb")"

# Contents: the program, the library with its links, header, pkg-config file
# and CMake package, and every manual page of man/.
version=$(dpkg-deb -f "$deb" Version)
major=${version%%.*}
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
lib='\./usr/lib/([^/]+/)?'
expected=(
  '\./usr/bin/Kavelin'
  "${lib}libVostrel_LiDAR\\.so"
  "${lib}libVostrel_LiDAR\\.so\\.${major}"
  "${lib}libVostrel_LiDAR\\.so\\.${version//./\\.}"
  '\./usr/include/Vostrel_LiDAR\.h'
  "${lib}pkgconfig/Vostrel_LiDAR\\.pc"
  "${lib}cmake/Vostrel_LiDAR/Vostrel_LiDARConfig\\.cmake"
  "${lib}cmake/Vostrel_LiDAR/Vostrel_LiDARConfigVersion\\.cmake"
  "${lib}cmake/Vostrel_LiDAR/Vostrel_LiDARTargets\\.cmake"
)
[[ -e $build/bin/kavelin-dist ]] && expected+=('\./usr/bin/kavelin-dist')
for page in man/*.[1-9]; do
  name=$(basename "$page")
  expected+=("\\./usr/share/man/man${name##*.}/${name//./\\.}")
done
for pattern in "${expected[@]}"; do
  grep -Eq "^${pattern}\$" <<<"$contents" || fail "the package lacks ${pattern//\\/}:"$'\n'"$contents"
done
depends=$(dpkg-deb -f "$deb" Depends)
for runtime in libshp libproj; do
  grep -Eq "(^|, )${runtime}[0-9]+( |,|$)" <<<"$depends" ||
    fail "the package does not depend on ${runtime}: Depends: $depends"
done
echo "-- package: contents and dependencies ($depends) as expected"

echo "-- package: installing"
installed=yes
"${apt[@]}" install "$deb" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  fail "installing the package failed"
}

# The library a program loads must be the one the package installed.
check_library() {
  local loaded
  loaded=$(ldd "$1" | awk '$1 ~ /^libVostrel_LiDAR\.so/ {print $3}')
  [[ -n $loaded ]] && dpkg -S "$(realpath "$loaded")" 2>/dev/null | grep -q '^kavelin: ' ||
    fail "$1 does not load the library of the package: ${loaded:-none}"
}

# The installed program.
program=$(dpkg -L kavelin | grep -E '/bin/Kavelin$')
check_library "$program"
status=0
out=$("$program") || status=$?
[[ $status -eq 255 ]] || fail "$program without arguments ended with status $status, not 255"
status=0
want=$("$build/bin/Kavelin") || status=$?
[[ "$out" == "$want" ]] || fail "$program printed"$'\n'"$out"$'\n'"instead of"$'\n'"$want"
grep -q "^Usage:" <<<"$out" || fail "$program printed no usage text"
echo "-- package: $program prints its banner and usage, status 255"

# A C program built through pkg-config against the installed package.
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
pcdir=$(pkg-config --variable=pcfiledir Vostrel_LiDAR) || fail "pkg-config does not find Vostrel_LiDAR"
[[ $pcdir == /usr/lib* ]] || fail "pkg-config takes Vostrel_LiDAR.pc from $pcdir"
read -r -a flags <<<"$(pkg-config --cflags --libs Vostrel_LiDAR)"
cc -std=c11 -Wall -Wextra -pedantic -Werror tests/library/c_interface/c_interface.c -o "$work/c_interface" \
  "${flags[@]}"
check_library "$work/c_interface"
out=$(cd "$work" && ./c_interface) || fail "the C program failed:"$'\n'"$out"
want=$(printf '\rHeader of file c_interface.las has been updated    \nASCII Header Flag should be either Y (y) or N (n)\n\nFile extension of terrain.asc is not .flt\n\nC interface checks done')
[[ "$out" == "$want" ]] || fail "the C program printed"$'\n'"$out"
echo "-- package: the C-interface program built through pkg-config runs"

# The library README's example program (Vostrel_LiDAR/README.md), built as
# that README builds it, on the LAS file of the c_interface test (written by a
# program of the test suite).
survey=$build/bin/c_interface_example_survey
if [[ -x $survey ]]; then
  cc -std=c11 -Wall -Wextra -pedantic -Werror examples/check_and_sort.c -o "$work/check_and_sort" \
    "${flags[@]}"
  check_library "$work/check_and_sort"
  "$survey" "$work/example.las"
  out=$(cd "$work" && ./check_and_sort example.las) || fail "the example program failed:"$'\n'"$out"
  want=$(cat tests/library/c_interface/check_and_sort.expected)
  [[ "$out" == "$want" ]] || fail "the example program printed"$'\n'"$out"$'\n'"instead of"$'\n'"$want"
  echo "-- package: the library README's example program built through pkg-config runs"
else
  echo "-- package: the library README's example program is not tried: $survey is missing (a build without tests)"
fi

echo "-- package: removing"
"${apt[@]}" purge kavelin >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  fail "removing the package failed"
}
installed=no
[[ ! -e $program ]] || fail "$program is still there after the removal"
echo "-- package: checked"
