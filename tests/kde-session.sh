#!/usr/bin/env bash
# Runs a command inside a private KDE Plasma world: fresh user, PID, network
# and mount namespaces, a tmpfs runtime directory and home, a session bus of its
# own (dbus-run-session), and a headless KWin (a copy of kwin_wayland, which
# needs no file capability, run with --virtual), so tests can neither reach nor
# disturb a real desktop.
#
#   tests/kde-session.sh [--outputs N] [--layouts L1,L2] [--authorize PROGRAM]... [--] CMD...
#
# The bus daemon, KWin and CMD run as an ordinary user (uid 1000 of a user
# namespace of their own) that stands for the caller outside. Each --authorize
# installs a desktop file that lets PROGRAM
# (a full path) use KWin's fake-input protocol, as the package does for the
# installed binary. CMD gets WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XDG_DATA_HOME and
# DBUS_SESSION_BUS_ADDRESS, and KDE_SESSION_CONTROL: a command that takes
# "kill" (ends KWin) or "start" (starts it again). DISPLAY is unset. Outputs
# are 1280x800, side by side. The exit status is CMD's own; whatever the world
# started ends with its PID namespace.
set -euo pipefail

usage() {
  echo "usage: $0 [--outputs N] [--layouts L1,L2] [--authorize PROGRAM]... [--] CMD..." >&2
  echo "       $0 --control kill|start|pause|resume" >&2
  exit 2
}

self=$(readlink -f "${BASH_SOURCE[0]}")

kwin_running() {
  local pid
  pid=$(cat "$KDE_SESSION_STATE/kwin.pid" 2>/dev/null) || return 1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null
}

start_kwin() {
  rm -f "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY.lock"
  (
    setsid "$KDE_SESSION_STATE/bin/kwin_wayland" --virtual --width 1280 --height 800 \
      --output-count "$(cat "$KDE_SESSION_STATE/outputs")" --socket "$WAYLAND_DISPLAY" \
      --no-lockscreen --no-global-shortcuts --no-kactivities \
      </dev/null >>"$KDE_SESSION_STATE/kwin.log" 2>&1 &
    echo $! >"$KDE_SESSION_STATE/kwin.pid"
  )
  local _
  # Ready once the socket is there and KWin's scripting answers on the bus.
  for _ in $(seq 1200); do
    kwin_running || { sed 's/^/kde-session: kwin: /' "$KDE_SESSION_STATE/kwin.log" >&2; return 1; }
    if [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] &&
      dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
        org.freedesktop.DBus.Introspectable.Introspect >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.05
  done
  sed 's/^/kde-session: kwin: /' "$KDE_SESSION_STATE/kwin.log" >&2
  echo "kde-session: kwin did not answer within 60 s" >&2
  return 1
}

stop_kwin() {
  local pid _
  pid=$(cat "$KDE_SESSION_STATE/kwin.pid" 2>/dev/null) || return 0
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  : >"$KDE_SESSION_STATE/kwin.pid"
}

stage=outer
outputs=1
layouts=""
authorize=()
while (($#)); do
  case "$1" in
    --control)
      (($# == 2)) || usage
      : "${KDE_SESSION_STATE:?--control runs only inside a world}"
      case "$2" in
        kill) stop_kwin; exit 0 ;;
        start) start_kwin; exit $? ;;
        pause) kill -STOP "$(cat "$KDE_SESSION_STATE/kwin.pid")"; exit $? ;;
        resume) kill -CONT "$(cat "$KDE_SESSION_STATE/kwin.pid")"; exit $? ;;
        *) usage ;;
      esac ;;
    --stage) (($# >= 2)) || usage; stage=$2; shift 2 ;;
    --outputs) (($# >= 2)) || usage; outputs=$2; shift 2 ;;
    --layouts) (($# >= 2)) || usage; layouts=$2; shift 2 ;;
    --authorize) (($# >= 2)) || usage; authorize+=("$(readlink -f "$2")"); shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($#)) || usage
[[ $outputs =~ ^[1-4]$ ]] || { echo "kde-session: --outputs takes 1 to 4" >&2; exit 2; }

forward=(--outputs "$outputs")
[[ -n $layouts ]] && forward+=(--layouts "$layouts")
for program in "${authorize[@]}"; do forward+=(--authorize "$program"); done
case "$stage" in
  outer)
    userns=()
    if [[ $(id -u) != 0 ]] && unshare --user --map-root-user true 2>/dev/null; then
      userns=(--user --map-root-user)
    fi
    exec unshare "${userns[@]}" --pid --fork --mount-proc --net --mount -- \
      "$self" --stage namespaces "${forward[@]}" -- "$@"
    ;;
  namespaces)
    state=$(mktemp -d "${TMPDIR:-/tmp}/kde-session.XXXXXX")
    mount -t tmpfs -o mode=0700 tmpfs "$state"
    export KDE_SESSION_STATE=$state
    export XDG_RUNTIME_DIR=$state/runtime HOME=$state/home
    export XDG_CONFIG_HOME=$state/home/.config XDG_DATA_HOME=$state/home/.local/share
    export XDG_CACHE_HOME=$state/home/.cache XDG_STATE_HOME=$state/home/.local/state
    mkdir -m 0700 "$XDG_RUNTIME_DIR" "$HOME"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$state/bin"
    echo "$outputs" >"$state/outputs"
    if [[ -n $layouts ]]; then
      printf '[Layout]\nLayoutList=%s\nUse=true\n' "$layouts" >"$XDG_CONFIG_HOME/kxkbrc"
    fi
    # kwin_wayland carries a file capability that a sandbox's bounding set may
    # lack, and then cannot be run; a copy carries none.
    cp /usr/bin/kwin_wayland "$state/bin/kwin_wayland"
    for i in "${!authorize[@]}"; do
      printf '[Desktop Entry]\nType=Application\nName=deskhand\nExec=%s\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n' \
        "${authorize[$i]}" >"$XDG_DATA_HOME/applications/deskhand${i/#0/}.desktop"
    done
    ip link set lo up 2>/dev/null || true
    # No X server is reachable from here, not even one of an enclosing X world.
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
    unset DISPLAY XAUTHORITY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
    # The bus, KWin and CMD run as an ordinary user of a user namespace of
    # their own, who stands for the caller outside.
    exec unshare --user --map-user=1000 --map-group=1000 -- \
      dbus-run-session -- "$self" --stage bus "${forward[@]}" -- "$@"
    ;;
  bus) ;;
  *) usage ;;
esac

# ---- inside the world's session bus from here on ----
export WAYLAND_DISPLAY=wayland-kde
export KDE_SESSION_CONTROL="$self --control"
export NO_AT_BRIDGE=1
start_kwin || exit 1

{ exec 3<&0; } 2>/dev/null || exec 3</dev/null
"$@" <&3 3<&- &
cmd_pid=$!
exec 3<&-
trap 'kill -TERM "$cmd_pid" 2>/dev/null; wait "$cmd_pid" 2>/dev/null; exit 143' TERM
trap 'kill -INT "$cmd_pid" 2>/dev/null; wait "$cmd_pid" 2>/dev/null; exit 130' INT
status=0
wait "$cmd_pid" || status=$?
exit "$status"
