#!/usr/bin/env bash
# Runs a command inside a private GNOME world: fresh user, PID, network and
# mount namespaces, a tmpfs runtime directory and home, a session bus of its
# own (dbus-run-session), PipeWire, and a headless mutter with virtual
# monitors, so tests can neither reach nor disturb a real desktop.
#
#   tests/gnome-session.sh [--monitors N] [--no-pipewire] [--shell EXTENSION_DIR [--layouts L1,L2]] [--] CMD...
#
# mutter runs as an ordinary user (a user namespace of its own) that stands
# for the caller outside, as the bus daemon sees it. CMD gets WAYLAND_DISPLAY,
# XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS, and GNOME_SESSION_CONTROL: a
# command that takes "kill" (ends mutter), "start" (starts it again), "pause"
# (stops mutter, so it answers nothing) or "resume". DISPLAY is unset. With
# --no-pipewire the world has no PipeWire, so mutter can start no screen cast.
# With --shell it runs GNOME Shell (mutter inside) in place of mutter, with the
# extension in EXTENSION_DIR installed for the world's user and enabled;
# --layouts makes the user's input sources those xkb layouts, the first in use.
# Monitors are 1280x800, side by side. The exit status is CMD's own; whatever
# the world started ends with its PID namespace.
set -euo pipefail

usage() {
  echo "usage: $0 [--monitors N] [--no-pipewire] [--shell EXTENSION_DIR [--layouts L1,L2]] [--] CMD..." >&2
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
  local compositor=mutter
  [[ -f $GNOME_SESSION_STATE/shell ]] && compositor=gnome-shell
  # In a subshell, so that this shell does not report how it ended (GNOME
  # Shell ends on a signal with a crash of its own).
  (
    setsid unshare --user --map-user=1000 --map-group=1000 -- \
      "$compositor" --headless --wayland --no-x11 "${monitors[@]}" --wayland-display="$WAYLAND_DISPLAY" \
      </dev/null >>"$GNOME_SESSION_STATE/mutter.log" 2>&1 &
    echo $! >"$GNOME_SESSION_STATE/mutter.pid"
  )
  local _
  # Ready once mutter's interface answers, and under GNOME Shell once the
  # extension does too (the shell loads extensions after its start-up).
  local ready=(dbus-send --session --print-reply --dest=org.gnome.Mutter.RemoteDesktop
    /org/gnome/Mutter/RemoteDesktop org.freedesktop.DBus.Properties.Get
    string:org.gnome.Mutter.RemoteDesktop string:Version)
  [[ $compositor == gnome-shell ]] &&
    ready=(dbus-send --session --print-reply --dest=org.gnome.Shell /io/github/deskhand/Shell
      io.github.deskhand.Shell1.Pointer)
  for _ in $(seq 1200); do
    mutter_running || { sed 's/^/gnome-session: mutter: /' "$GNOME_SESSION_STATE/mutter.log" >&2; return 1; }
    if [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] && "${ready[@]}" >/dev/null 2>&1; then
      [[ $compositor == gnome-shell ]] && { leave_overview || return 1; }
      return 0
    fi
    sleep 0.05
  done
  sed 's/^/gnome-session: mutter: /' "$GNOME_SESSION_STATE/mutter.log" >&2
  echo "gnome-session: $compositor did not answer within 60 s" >&2
  return 1
}

# GNOME Shell ends its start-up in its overview, where a new window gets no
# keyboard focus: the world starts on the desktop, as after a user's click.
leave_overview() {
  local property=(org.freedesktop.DBus.Properties string:org.gnome.Shell string:OverviewActive) _
  for _ in $(seq 400); do
    if grep -q "GNOME Shell started" "$GNOME_SESSION_STATE/mutter.log"; then
      dbus-send --session --print-reply --dest=org.gnome.Shell /org/gnome/Shell "${property[0]}.Set" \
        "${property[@]:1}" variant:boolean:false >/dev/null 2>&1
      dbus-send --session --print-reply --dest=org.gnome.Shell /org/gnome/Shell "${property[0]}.Get" \
        "${property[@]:1}" 2>/dev/null | grep -q 'boolean false' && return 0
    fi
    sleep 0.05
  done
  echo "gnome-session: GNOME Shell did not leave its overview" >&2
  return 1
}

stop_mutter() {
  local pid _
  pid=$(cat "$GNOME_SESSION_STATE/mutter.pid" 2>/dev/null) || return 0
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  : >"$GNOME_SESSION_STATE/mutter.pid"
}

stage=outer
monitors=1
pipewire=1
extension=""
layouts=""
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
    --shell) (($# >= 2)) || usage; extension=$(readlink -f "$2"); shift 2 ;;
    --layouts) (($# >= 2)) || usage; layouts=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($#)) || usage
[[ $monitors =~ ^[1-4]$ ]] || { echo "gnome-session: --monitors takes 1 to 4" >&2; exit 2; }
[[ -z $layouts || ( -n $extension && $layouts =~ ^[a-z]+(,[a-z]+)*$ ) ]] ||
  { echo "gnome-session: --layouts takes xkb layouts, with --shell" >&2; exit 2; }

case "$stage" in
  outer)
    forward=(--stage namespaces --monitors "$monitors")
    ((pipewire)) || forward+=(--no-pipewire)
    [[ -n $extension ]] && forward+=(--shell "$extension")
    [[ -n $layouts ]] && forward+=(--layouts "$layouts")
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
    if [[ -n $extension ]]; then
      touch "$state/shell"
      # GNOME Shell turns to logind where it sees seats, and ends without a
      # system bus: hide the one, give it an empty one of the world's own.
      [[ -d /run/systemd ]] && mount -t tmpfs tmpfs /run/systemd
      mkdir "$state/system-bus"
      cat >"$state/system-bus.conf" <<EOC
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=$state/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <!-- The session bus's own rules: anyone may do anything. -->
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOC
      DBUS_SYSTEM_BUS_ADDRESS=$(dbus-daemon --config-file="$state/system-bus.conf" --fork --print-address | head -n 1)
      export DBUS_SYSTEM_BUS_ADDRESS
      local_extensions=$XDG_DATA_HOME/gnome-shell/extensions
      mkdir -p "$local_extensions" "$XDG_CONFIG_HOME/glib-2.0/settings"
      cp -r "$extension" "$local_extensions/"
      printf "[org/gnome/shell]\nenabled-extensions=['%s']\ndisable-user-extensions=false\n" \
        "$(basename "$extension")" >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
      if [[ -n $layouts ]]; then
        sources=""
        for layout in ${layouts//,/ }; do sources+="${sources:+, }('xkb', '$layout')"; done
        printf "[org/gnome/desktop/input-sources]\nsources=[%s]\n" "$sources" \
          >>"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
      fi
    fi
    forward=(--stage bus --monitors "$monitors")
    ((pipewire)) || forward+=(--no-pipewire)
    [[ -n $extension ]] && forward+=(--shell "$extension")
    exec dbus-run-session -- "$self" "${forward[@]}" -- "$@"
    ;;
  bus) ;;
  *) usage ;;
esac

# ---- inside the world's session bus from here on ----
export WAYLAND_DISPLAY=wayland-gnome
export GNOME_SESSION_CONTROL="$self --control"
# Settings in memory (GNOME Shell's in a file of the world's home, which
# enables the extension) and no accessibility bus: nothing of the world
# outlives it.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
[[ -f $GNOME_SESSION_STATE/shell ]] && export GSETTINGS_BACKEND=keyfile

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
