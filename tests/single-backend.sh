#!/usr/bin/env bash
# Builds deskhand with one backend only, once for each (warnings as errors, no
# test suite), and checks each build in its own world: it links none of the
# other backends' libraries, and it answers a query from its desktop.
#
#   tests/single-backend.sh [BUILD_ROOT]     (default: build/)
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."
root=${1:-build}
jobs=${JOBS:-$(nproc)}
failed=0

say() { echo "single-backend: $*" >&2; }

# BUILD OPTION...: configures and builds deskhand with each OPTION set to OFF.
build() {
  local dir=$1 off=() option
  shift
  for option in "$@"; do off+=("-D$option=OFF"); done
  cmake -S . -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDESKHAND_WERROR=ON \
    -DDESKHAND_BUILD_TESTS=OFF "${off[@]}" >&2 && cmake --build "$root/$dir" -j "$jobs" --target deskhand >&2
}

# BINARY LIBRARY: fails when BINARY links LIBRARY.
links_not() {
  if ldd "$1" | grep -q "$2"; then
    say "$1 links $2"
    return 1
  fi
}

# The answer a build's program gives to a screen-size query in the world it
# runs in; its input ends once the answer is read.
ask_screen() {
  local answer=""
  coproc program { "$1"; }
  printf '%s\n' '{"id":1,"signal":-1,"cmd":{"commandText":"GetScreenSize"}}' >&"${program[1]}"
  read -r -t 60 answer <&"${program[0]}" || true
  exec {program[1]}>&-
  wait "$program_PID" || true
  printf '%s\n' "$answer"
}

expect_answer() {
  local got
  got=$(cat)
  if [[ $got != "$1" ]]; then
    say "expected $1, got $got"
    return 1
  fi
}

check_x11_only() {
  build x11-only DESKHAND_WAYLAND DESKHAND_GNOME DESKHAND_KDE || return 1
  local binary=$root/x11-only/src/deskhand
  links_not "$binary" libwayland-client || return 1
  links_not "$binary" libsystemd || return 1
  # In the X world of the suite (1920x1080), with no Wayland in sight.
  WAYLAND_DISPLAY= tests/x-session.sh -- bash -c "$(declare -f ask_screen); ask_screen $binary" |
    head -n 1 | expect_answer '{"data":{"h":1080,"responseText":"GetScreenSize","w":1920},"id":1}'
}

check_wayland_only() {
  build wayland-only DESKHAND_X11 DESKHAND_GNOME DESKHAND_KDE || return 1
  local binary=$root/wayland-only/src/deskhand
  links_not "$binary" libX11 || return 1
  links_not "$binary" libsystemd || return 1
  # A private sway with one 1280x720 output.
  tests/wayland-session.sh -- bash -c "$(declare -f ask_screen); ask_screen $binary 2>/dev/null" |
    head -n 1 | expect_answer '{"data":{"h":720,"responseText":"GetScreenSize","w":1280},"id":1}'
}

check_gnome_only() {
  build gnome-only DESKHAND_X11 DESKHAND_WAYLAND DESKHAND_KDE || return 1
  local binary=$root/gnome-only/src/deskhand
  links_not "$binary" libX11 || return 1
  # A private mutter with one 1280x800 monitor.
  tests/gnome-session.sh -- bash -c "$(declare -f ask_screen); ask_screen $binary 2>/dev/null" |
    head -n 1 | expect_answer '{"data":{"h":800,"responseText":"GetScreenSize","w":1280},"id":1}'
}

check_kde_only() {
  build kde-only DESKHAND_X11 DESKHAND_WAYLAND DESKHAND_GNOME || return 1
  local binary=$root/kde-only/src/deskhand
  links_not "$binary" libX11 || return 1
  # A private KWin with one 1280x800 output that authorises this build.
  tests/kde-session.sh --authorize "$binary" -- bash -c "$(declare -f ask_screen); ask_screen $binary 2>/dev/null" |
    head -n 1 | expect_answer '{"data":{"h":800,"responseText":"GetScreenSize","w":1280},"id":1}'
}

for check in check_x11_only check_wayland_only check_gnome_only check_kde_only; do
  if "$check"; then say "$check passed"; else say "$check FAILED"; failed=1; fi
done
exit "$failed"
