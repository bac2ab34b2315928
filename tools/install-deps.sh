#!/usr/bin/env bash
# Installs what building and testing Kavelin needs on Debian, when missing.
set -euo pipefail

# Build: cmake g++ make pkg-config libshp-dev libproj-dev nlohmann-json3-dev. Tests:
# libgtest-dev, groff-base (the manual page check), dpkg-dev and file (building the
# Debian package: cpack's dependency scan runs dpkg-shlibdeps on what file finds),
# gdal-bin and proj-bin (ogrinfo reads the virtual point cloud back, cs2cs transforms
# the tiles' centres), clang-format (the sources' formatting, tools/check-sources.sh),
# nodejs and npm (the LAZ codec's independent decoder, an npm package the tests install).
packages=(cmake g++ make pkg-config libgtest-dev libshp-dev libproj-dev nlohmann-json3-dev
          groff-base dpkg-dev file gdal-bin proj-bin clang-format nodejs)
# Some builds of nodejs carry npm (and conflict with Debian's npm package).
command -v npm >/dev/null || packages+=(npm)
[[ "${KAVELIN_EXTRA_PACKAGES:-}" ]] && read -r -a extra <<<"$KAVELIN_EXTRA_PACKAGES" && packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
  "${missing[@]}"
