#!/usr/bin/env bash
# Shows deskhand at work on a private headless desktop and saves a screenshot.
#
#   scripts/demo.sh [OUTPUT.png]        (default: build/demo/demo.png; needs root)
#
# Everything runs inside fresh network and mount namespaces with a tmpfs over
# /tmp/.X11-unix: Xvfb, openbox and an xterm, so no real desktop is touched.
# The Python example client then glides the pointer to the terminal, clicks
# into it, types a line with non-ASCII characters and presses Enter, and reports
# the window rectangle. The screenshot path is printed on standard output;
# progress goes to standard error. Binary: $DESKHAND, else the release or debug
# build, else a fresh release build.
set -euo pipefail

root=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/..
root=$(readlink -f "$root")
say() { echo "demo: $*" >&2; }

screen=1280x800x24
text=${DEMO_TEXT:-"echo héllo wörld €"}

# ---- outside: tools, binary, then into the private world ----------------------
if [[ ${1:-} != --inner-private-world ]]; then
  [[ $(id -u) == 0 ]] || { say "needs root (namespaces, mounts, apt-get)"; exit 1; }
  out=${1:-$root/build/demo/demo.png}
  mkdir -p "$(dirname "$out")"
  out=$(readlink -f "$out")

  source "$root/scripts/packages.sh"
  ensure_packages xvfb openbox xterm x11-utils imagemagick python3 util-linux fonts-dejavu-core

  binary=${DESKHAND:-}
  if [[ -z $binary ]]; then
    for candidate in "$root/build/release/src/deskhand" "$root/build/debug/src/deskhand"; do
      [[ -x $candidate ]] && { binary=$candidate; break; }
    done
  fi
  if [[ -z $binary ]]; then
    say "no deskhand binary found: building the release preset"
    (cd "$root" && cmake --preset release >&2 && cmake --build --preset release --target deskhand -j2 >&2)
    binary=$root/build/release/src/deskhand
  fi
  binary=$(readlink -f "$binary")
  say "using $binary"
  say "entering a private X world (unshare --net --mount)"
  exec unshare --net --mount -- "$0" --inner-private-world "$binary" "$out"
fi

# ---- inside the private namespaces -------------------------------------------
binary=$2
out=$3
started=()
logs=$(mktemp -d "${TMPDIR:-/tmp}/deskhand-demo.XXXXXX")

stop_all() {
  local i pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    pid=${started[i]}
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$logs"
  say "stopped everything it started"
}
trap stop_all EXIT

wait_for() { # description, then a command that succeeds once ready
  local what=$1
  shift
  for _ in $(seq 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  say "$what did not come up within 10 s"
  sed 's/^/demo: log: /' "$logs"/*.log >&2 || true
  exit 1
}

mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
ip link set lo up 2>/dev/null || true
export DISPLAY=:0
unset XAUTHORITY WAYLAND_DISPLAY

say "starting Xvfb :0 ($screen)"
Xvfb :0 -screen 0 "$screen" -nolisten tcp -noreset -nolock +extension XTEST \
  >"$logs/xvfb.log" 2>&1 &
started+=($!)
wait_for "Xvfb" xdpyinfo

say "starting openbox"
openbox >"$logs/openbox.log" 2>&1 &
started+=($!)
wait_for "openbox" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

say "starting an xterm"
LC_ALL=C.UTF-8 xterm -u8 -fa 'DejaVu Sans Mono' -fs 13 -geometry 72x18+180+140 \
  -title "deskhand demo" -e env PS1='$ ' LC_ALL=C.UTF-8 bash --norc --noprofile \
  >"$logs/xterm.log" 2>&1 &
started+=($!)
wait_for "the xterm window" sh -c 'xprop -root _NET_ACTIVE_WINDOW | grep -qv "0x0$"'
sleep 0.5 # let it draw its first prompt

say "driving deskhand through examples/python/example.py"
status=0
python3 "$root/examples/python/example.py" "$binary" --text "$text" || status=$?
((status == 0)) || say "the example failed (status $status); saving the screenshot anyway"
sleep 0.5 # let the terminal echo and run the line

say "saving a screenshot of the desktop"
/usr/bin/import -window root "$out"
say "screenshot saved to $out"
echo "$out"
exit "$status"
