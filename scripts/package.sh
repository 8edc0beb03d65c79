#!/usr/bin/env bash
# Builds the Debian package of deskhand with the release preset and prints the
# path of the .deb on standard output (progress goes to standard error).
#
#   scripts/package.sh            then: apt-get install ./build/release/packages/deskhand_*.deb
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."
say() { echo "package: $*" >&2; }

missing=()
for tool in cmake ninja cpack dpkg-deb dpkg-shlibdeps pkg-config; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  say "missing ${missing[*]}: installing cmake ninja-build dpkg-dev pkg-config with apt-get"
  apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q cmake ninja-build dpkg-dev pkg-config >&2
fi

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
