#!/usr/bin/env bash
# Runs a command inside a private GNOME world: fresh user, PID, network and
# mount namespaces, a tmpfs runtime directory and home, a session bus of its
# own (dbus-run-session), PipeWire, and a headless mutter with virtual
# monitors, so tests can neither reach nor disturb a real desktop.
#
#   tests/gnome-session.sh [--monitors N] [--no-pipewire] [--] CMD...
#
# mutter runs as an ordinary user (a user namespace of its own) that stands
# for the caller outside, as the bus daemon sees it. CMD gets WAYLAND_DISPLAY,
# XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS, and GNOME_SESSION_CONTROL: a
# command that takes "kill" (ends mutter), "start" (starts it again), "pause"
# (stops mutter, so it answers nothing) or "resume". DISPLAY is unset. With
# --no-pipewire the world has no PipeWire, so mutter can start no screen cast.
# Monitors are 1280x800, side by side. The exit status is CMD's own; whatever
# the world started ends with its PID namespace.
set -euo pipefail

usage() {
  echo "usage: $0 [--monitors N] [--] CMD..." >&2
  echo "       $0 --control kill|start|pause|resume" >&2
  exit 2
}

self=$(readlink -f "${BASH_SOURCE[0]}")

mutter_running() {
  local pid
  pid=$(cat "$GNOME_SESSION_STATE/mutter.pid" 2>/dev/null) || return 1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null
}

start_mutter() {
  local monitors=() i
  for ((i = 0; i < $(cat "$GNOME_SESSION_STATE/monitors"); i++)); do
    monitors+=(--virtual-monitor 1280x800)
  done
  rm -f "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY.lock"
  setsid unshare --user --map-user=1000 --map-group=1000 -- \
    mutter --headless --wayland --no-x11 "${monitors[@]}" --wayland-display="$WAYLAND_DISPLAY" \
    </dev/null >>"$GNOME_SESSION_STATE/mutter.log" 2>&1 &
  echo $! >"$GNOME_SESSION_STATE/mutter.pid"
  local _
  for _ in $(seq 400); do
    mutter_running || { sed 's/^/gnome-session: mutter: /' "$GNOME_SESSION_STATE/mutter.log" >&2; return 1; }
    if [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] &&
      dbus-send --session --print-reply --dest=org.gnome.Mutter.RemoteDesktop \
        /org/gnome/Mutter/RemoteDesktop org.freedesktop.DBus.Properties.Get \
        string:org.gnome.Mutter.RemoteDesktop string:Version >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.05
  done
  echo "gnome-session: mutter did not answer within 20 s" >&2
  return 1
}

stop_mutter() {
  local pid _
  pid=$(cat "$GNOME_SESSION_STATE/mutter.pid" 2>/dev/null) || return 0
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  : >"$GNOME_SESSION_STATE/mutter.pid"
}

stage=outer
monitors=1
pipewire=1
while (($#)); do
  case "$1" in
    --control)
      (($# == 2)) || usage
      : "${GNOME_SESSION_STATE:?--control runs only inside a world}"
      case "$2" in
        kill) stop_mutter; exit 0 ;;
        start) start_mutter; exit $? ;;
        pause) kill -STOP "$(cat "$GNOME_SESSION_STATE/mutter.pid")"; exit $? ;;
        resume) kill -CONT "$(cat "$GNOME_SESSION_STATE/mutter.pid")"; exit $? ;;
        *) usage ;;
      esac ;;
    --stage) (($# >= 2)) || usage; stage=$2; shift 2 ;;
    --monitors) (($# >= 2)) || usage; monitors=$2; shift 2 ;;
    --no-pipewire) pipewire=0; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($#)) || usage
[[ $monitors =~ ^[1-4]$ ]] || { echo "gnome-session: --monitors takes 1 to 4" >&2; exit 2; }

case "$stage" in
  outer)
    forward=(--stage namespaces --monitors "$monitors")
    ((pipewire)) || forward+=(--no-pipewire)
    userns=()
    if [[ $(id -u) != 0 ]] && unshare --user --map-root-user true 2>/dev/null; then
      userns=(--user --map-root-user)
    fi
    # A PID namespace of its own: services the bus starts on demand (at-spi,
    # dconf) end with the world.
    exec unshare "${userns[@]}" --pid --fork --mount-proc --net --mount -- "$self" "${forward[@]}" -- "$@"
    ;;
  namespaces)
    state=$(mktemp -d "${TMPDIR:-/tmp}/gnome-session.XXXXXX")
    mount -t tmpfs -o mode=0700 tmpfs "$state"
    export GNOME_SESSION_STATE=$state
    export XDG_RUNTIME_DIR=$state/runtime HOME=$state/home
    export XDG_CONFIG_HOME=$state/home/.config XDG_DATA_HOME=$state/home/.local/share
    export XDG_CACHE_HOME=$state/home/.cache XDG_STATE_HOME=$state/home/.local/state
    mkdir -m 0700 "$XDG_RUNTIME_DIR" "$HOME"
    echo "$monitors" >"$state/monitors"
    ip link set lo up 2>/dev/null || true
    # No X server is reachable from here, not even one of an enclosing X world.
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
    unset DISPLAY XAUTHORITY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS
    forward=(--stage bus --monitors "$monitors")
    ((pipewire)) || forward+=(--no-pipewire)
    exec dbus-run-session -- "$self" "${forward[@]}" -- "$@"
    ;;
  bus) ;;
  *) usage ;;
esac

# ---- inside the world's session bus from here on ----
export WAYLAND_DISPLAY=wayland-gnome
export GNOME_SESSION_CONTROL="$self --control"
# Settings in memory and no accessibility bus: nothing of the world outlives it.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

if ((pipewire)); then
  pipewire >"$GNOME_SESSION_STATE/pipewire.log" 2>&1 &
  for _ in $(seq 200); do
    [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] && break
    sleep 0.05
  done
  wireplumber >"$GNOME_SESSION_STATE/wireplumber.log" 2>&1 &
fi
start_mutter || exit 1

{ exec 3<&0; } 2>/dev/null || exec 3</dev/null
"$@" <&3 3<&- &
cmd_pid=$!
exec 3<&-
trap 'kill -TERM "$cmd_pid" 2>/dev/null; wait "$cmd_pid" 2>/dev/null; exit 143' TERM
trap 'kill -INT "$cmd_pid" 2>/dev/null; wait "$cmd_pid" 2>/dev/null; exit 130' INT
status=0
wait "$cmd_pid" || status=$?
stop_mutter
exit "$status"
