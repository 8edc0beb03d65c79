#!/usr/bin/env bash
# Builds the Debian package of deskhand with the release preset and prints the
# path of the .deb on standard output (progress goes to standard error).
#
#   scripts/package.sh            then: apt-get install ./build/release/packages/deskhand_*.deb
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."
say() { echo "package: $*" >&2; }

source scripts/packages.sh
ensure_packages cmake ninja-build g++ dpkg-dev pkg-config libx11-dev libxtst-dev \
  libxcb1-dev libwayland-dev wayland-protocols libxkbcommon-dev libsystemd-dev libpipewire-0.3-dev \
  plasma-wayland-protocols

build=build/release
say "configuring the release preset in $build"
cmake --preset release >&2
say "building deskhand (release)"
cmake --build --preset release --target deskhand -j2 >&2

say "making the Debian package with CPack"
rm -rf "$build/packages"
(cd "$build" && cpack --config CPackConfig.cmake) >&2

shopt -s nullglob
debs=("$PWD/$build"/packages/deskhand_*.deb)
if ((${#debs[@]} != 1)); then
  say "expected one package in $build/packages, found ${#debs[@]}"
  exit 1
fi
say "package contents:"
dpkg-deb --info "${debs[0]}" >&2
dpkg-deb --contents "${debs[0]}" >&2
echo "${debs[0]}"
