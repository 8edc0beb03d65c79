#!/usr/bin/env bash
# Runs a command inside a private Wayland world: fresh network and mount
# namespaces, a tmpfs runtime directory, and a headless sway (pixman renderer,
# no input devices, Xwayland only when asked) on a configuration of our own, so
# tests can neither reach nor disturb a real desktop.
#
#   tests/wayland-session.sh [--outputs N] [--scale2] [--xwayland] [--] CMD...
#
# sway refuses to run as root, so it runs in a user namespace of its own as an
# ordinary user that stands for the caller outside: its sockets and files stay
# the caller's, wherever the checkout lies. CMD gets WAYLAND_DISPLAY, SWAYSOCK
# and XDG_RUNTIME_DIR, and WAYLAND_SESSION_CONTROL: a command that takes "kill"
# (ends the compositor), "start" (starts it again on the same sockets), "pause"
# (stops it, so it reads and answers nothing) or "resume", for tests of a
# compositor that goes away or hangs. DISPLAY is unset, except with
# --xwayland: sway then runs Xwayland (started at once) and DISPLAY names it,
# and XWAYLAND_LOG names the file sway's log (with Xwayland's) goes to. The exit status is
# CMD's own; everything the script started is stopped by PID when it leaves.
set -euo pipefail

usage() {
  echo "usage: $0 [--outputs N] [--scale2] [--xwayland] [--] CMD..." >&2
  echo "       $0 --control kill|start|pause|resume" >&2
  exit 2
}

self=$(readlink -f "${BASH_SOURCE[0]}")

# ---- the compositor's life, shared by the session and its control command ----
# State lives in $WAYLAND_SESSION_STATE: the configuration, sway's PID and log.
sway_running() {
  local pid
  pid=$(cat "$WAYLAND_SESSION_STATE/sway.pid" 2>/dev/null) || return 1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null
}

start_sway() {
  rm -f "$SWAYSOCK"
  # setsid: the compositor outlives a control command that started it; the
  # session stops it by the PID recorded here.
  WAYLAND_DISPLAY= WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    WLR_HEADLESS_OUTPUTS=$(cat "$WAYLAND_SESSION_STATE/outputs") \
    setsid unshare --user --map-user=1000 --map-group=1000 -- \
    sway --config "$WAYLAND_SESSION_STATE/config" \
    </dev/null >>"$WAYLAND_SESSION_STATE/sway.log" 2>&1 &
  echo $! >"$WAYLAND_SESSION_STATE/sway.pid"
  local _
  for _ in $(seq 200); do
    sway_running || { sed 's/^/wayland-session: sway: /' "$WAYLAND_SESSION_STATE/sway.log" >&2; return 1; }
    if [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY && -S $SWAYSOCK ]] &&
      swaymsg -s "$SWAYSOCK" -t get_version >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.05
  done
  echo "wayland-session: sway did not answer within 10 s" >&2
  return 1
}

stop_sway() {
  local pid _
  pid=$(cat "$WAYLAND_SESSION_STATE/sway.pid" 2>/dev/null) || return 0
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  kill -KILL "$pid" 2>/dev/null || true
  # Only the session's own shell can reap it; elsewhere wait until it is gone.
  wait "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  : >"$WAYLAND_SESSION_STATE/sway.pid"
}

inner=0
outputs=1
scale2=0
xwayland=0
while (($#)); do
  case "$1" in
    --control)
      (($# == 2)) || usage
      : "${WAYLAND_SESSION_STATE:?--control runs only inside a session}"
      case "$2" in
        kill) stop_sway; exit 0 ;;
        start) start_sway; exit $? ;;
        pause) kill -STOP "$(cat "$WAYLAND_SESSION_STATE/sway.pid")"; exit $? ;;
        resume) kill -CONT "$(cat "$WAYLAND_SESSION_STATE/sway.pid")"; exit $? ;;
        *) usage ;;
      esac ;;
    --inner-private-world) inner=1; shift ;;
    --outputs) (($# >= 2)) || usage; outputs=$2; shift 2 ;;
    --scale2) scale2=1; shift ;;
    --xwayland) xwayland=1; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($#)) || usage
[[ $outputs =~ ^[1-4]$ ]] || { echo "wayland-session: --outputs takes 1 to 4" >&2; exit 2; }

if ((inner == 0)); then
  forward=(--inner-private-world --outputs "$outputs")
  ((scale2)) && forward+=(--scale2)
  ((xwayland)) && forward+=(--xwayland)
  if [[ $(id -u) != 0 ]] && unshare --user --map-root-user true 2>/dev/null; then
    exec unshare --user --map-root-user --net --mount -- "$self" "${forward[@]}" -- "$@"
  fi
  exec unshare --net --mount -- "$self" "${forward[@]}" -- "$@"
fi

# ---- inside the private namespaces from here on ----
state=$(mktemp -d "${TMPDIR:-/tmp}/wayland-session.XXXXXX")
mount -t tmpfs -o mode=0700 tmpfs "$state"
export WAYLAND_SESSION_STATE=$state
export XDG_RUNTIME_DIR=$state/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# sway takes the first free wayland-N name; the runtime directory is ours
# alone, so that is wayland-1, again after a restart (the stale lock is free).
export WAYLAND_DISPLAY=wayland-1
export SWAYSOCK=$XDG_RUNTIME_DIR/sway-ipc.sock
export WAYLAND_SESSION_CONTROL="$self --control"
unset DISPLAY XAUTHORITY I3SOCK

stop_all() {
  stop_sway
  umount "$state" 2>/dev/null || true
  rmdir "$state" 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ip link set lo up 2>/dev/null || true
# No X server is reachable from here, not even one of an enclosing X world:
# a program falling back to X11 finds none.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

echo "$outputs" >"$state/outputs"
{
  if ((xwayland)); then echo "xwayland force"; else echo "xwayland disable"; fi
  # Tests move the pointer across windows; focus changes only when asked.
  echo "focus_follows_mouse no"
  echo "mouse_warping none"
  for ((i = 1; i <= outputs; i++)); do
    scale=1
    ((scale2 && i == 2)) && scale=2
    echo "output HEADLESS-$i resolution 1280x720 position $(((i - 1) * 1280)),0 scale $scale"
  done
  echo "for_window [app_id=\"^fullscreen-\"] fullscreen enable"
} >"$state/config"
start_sway || exit 1
if ((xwayland)); then
  # The private /tmp/.X11-unix holds Xwayland's socket alone.
  export XWAYLAND_LOG=$state/sway.log
  # Xwayland compiles its keymap at start, which takes seconds on a busy machine.
  for _ in $(seq 600); do
    [[ -S /tmp/.X11-unix/X0 ]] && break
    sleep 0.05
  done
  [[ -S /tmp/.X11-unix/X0 ]] || { echo "wayland-session: Xwayland did not start within 30 s" >&2; exit 1; }
  export DISPLAY=:0
fi

{ exec 3<&0; } 2>/dev/null || exec 3</dev/null
"$@" <&3 3<&- &
cmd_pid=$!
exec 3<&-
trap 'kill -TERM "$cmd_pid" 2>/dev/null; wait "$cmd_pid" 2>/dev/null; exit 143' TERM
trap 'kill -INT "$cmd_pid" 2>/dev/null; wait "$cmd_pid" 2>/dev/null; exit 130' INT
status=0
wait "$cmd_pid" || status=$?
exit "$status"
