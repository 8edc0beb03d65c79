#!/usr/bin/env bash
# Builds deskhand (release) if needed and runs it on this script's standard
# input and output. When no X display can be opened (neither ":0" nor
# $DISPLAY), it first starts a headless X session of its own (Xvfb + openbox)
# and stops it again when deskhand exits. Standard output belongs to the
# protocol: everything this script says goes to standard error.
set -euo pipefail

say() { echo "run.sh: $*" >&2; }

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."

packages=(cmake ninja-build g++ pkg-config libx11-dev libxtst-dev libxcb1-dev
  libwayland-dev wayland-protocols libxkbcommon-dev
  xvfb openbox x11-utils)

source scripts/packages.sh

ensure_packages "${packages[@]}"

binary=build/release/src/deskhand
if [[ ! -f build/release/build.ninja ]]; then
  say "configuring the release build"
  cmake --preset release -DDESKHAND_BUILD_TESTS=OFF </dev/null >&2
fi
cmake --build --preset release --target deskhand -j "${JOBS:-$(nproc)}" </dev/null >&2

xvfb_pid=""
wm_pid=""
app_pid=""
stop_started() {
  local pid
  for pid in $app_pid $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $app_pid $wm_pid $xvfb_pid; do wait "$pid" 2>/dev/null || true; done
}
trap stop_started EXIT

reachable() { xdpyinfo -display "$1" >/dev/null 2>&1; }

# Starts Xvfb on the first free display number from :99 up; sets DISPLAY.
start_headless() {
  local n
  for ((n = 99; n < 199; n++)); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset </dev/null >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      reachable ":$n" && { export DISPLAY=":$n"; return 0; }
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  return 1
}

start_window_manager() {
  openbox </dev/null >/dev/null 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  say "openbox did not start; going on without a window manager"
}

if ! reachable :0 && ! { [[ -n ${DISPLAY:-} ]] && reachable "$DISPLAY"; }; then
  start_headless || { say "could not start a headless X server"; exit 1; }
  say "no X display reachable: started a headless one on $DISPLAY (Xvfb + openbox)"
  start_window_manager
fi

# deskhand runs as a child we can name, so that TERM reaches it; a background
# job would get /dev/null as input unless handed ours explicitly.
# A caller without any stdin at all (closed, not even /dev/null) gets /dev/null.
{ exec 3<&0; } 2>/dev/null || exec 3</dev/null
"$binary" <&3 3<&- &
app_pid=$!
exec 3<&-
trap 'kill -TERM "$app_pid" 2>/dev/null' TERM INT
status=0
while :; do
  wait "$app_pid" && status=0 || status=$?
  # A trapped signal cuts a wait short: wait again until deskhand has ended.
  kill -0 "$app_pid" 2>/dev/null || break
done
app_pid=""
exit "$status"
