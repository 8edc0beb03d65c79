#!/usr/bin/env bash
# Runs a command inside a private X world: fresh network and mount namespaces,
# a tmpfs over /tmp/.X11-unix and an Xvfb on :0 (optionally with openbox), so
# tests can neither reach nor disturb a real desktop, and suites started side by
# side cannot collide (abstract X sockets live per network namespace, the socket
# directory per mount namespace).
#
#   tests/x-session.sh [--wm] [--screen WxHxD] [--] CMD...
#
# DISPLAY=:0 is exported for CMD; the exit status is CMD's own. Everything the
# script started is stopped by PID when it leaves.
set -euo pipefail

usage() {
  echo "usage: $0 [--wm] [--screen WxHxD] [--] CMD..." >&2
  exit 2
}

inner=0
with_wm=0
screen=1920x1080x24
while (($#)); do
  case "$1" in
    --inner-private-world) inner=1; shift ;;
    --wm) with_wm=1; shift ;;
    --screen) (($# >= 2)) || usage; screen=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($#)) || usage
[[ $screen =~ ^[0-9]+x[0-9]+x[0-9]+$ ]] || { echo "x-session: bad --screen '$screen'" >&2; exit 2; }

if ((inner == 0)); then
  self=$(readlink -f "${BASH_SOURCE[0]}")
  forward=(--inner-private-world --screen "$screen")
  ((with_wm)) && forward+=(--wm)
  # Root can make the namespaces directly; everyone else needs a user namespace
  # that maps them to root inside it.
  if [[ $(id -u) != 0 ]] && unshare --user --map-root-user true 2>/dev/null; then
    exec unshare --user --map-root-user --net --mount -- "$self" "${forward[@]}" -- "$@"
  fi
  exec unshare --net --mount -- "$self" "${forward[@]}" -- "$@"
fi

# ---- inside the private namespaces from here on ----
xvfb_pid=""
wm_pid=""
probe_pid=""
log_dir=$(mktemp -d "${TMPDIR:-/tmp}/x-session.XXXXXX")

stop_all() {
  local pid
  for pid in $probe_pid $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $probe_pid $wm_pid $xvfb_pid; do
    # Give each a moment to go, then insist.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$log_dir"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

die() {
  echo "x-session: $*" >&2
  [[ -s $log_dir/xvfb.log ]] && sed 's/^/x-session: Xvfb: /' "$log_dir/xvfb.log" >&2
  exit 1
}

# Anything below /tmp/.X11-unix now is this world's alone.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
# Loopback is down in a new network namespace; some clients like it up.
ip link set lo up 2>/dev/null || true

# -noreset: without it the server resets (keyboard map included) whenever its
# last client leaves. -nolock: /tmp/.X0-lock is shared with the outer world.
Xvfb :0 -screen 0 "$screen" -nolisten tcp -noreset -nolock +extension XTEST \
  >"$log_dir/xvfb.log" 2>&1 &
xvfb_pid=$!

export DISPLAY=:0
unset XAUTHORITY WAYLAND_DISPLAY

ready=0
for _ in $(seq 200); do
  kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb exited during start-up"
  if xdpyinfo >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.05
done
((ready)) || die "Xvfb did not accept connections within 10 s"

# The windows on the root's client list, one a line; fails while there is none.
client_list() {
  local line
  line=$(xprop -root _NET_CLIENT_LIST 2>/dev/null) || return 1
  [[ $line == '_NET_CLIENT_LIST(WINDOW)'* ]] || return 1
  grep -o '0x[0-9a-f]*' <<<"$line" || true
}

# openbox announces itself, and even publishes its (empty) client list, before
# it is ready to manage windows; a window mapped in between stays unmanaged for
# good. So a probe window is shown, anew after each second in which openbox did
# not list it, until it is listed; then it goes and the list is empty again.
wm_manages_a_probe() {
  local managed=0 end=$((SECONDS + 10))
  while ((managed == 0 && SECONDS < end)); do
    kill -0 "$wm_pid" 2>/dev/null || return 1
    xmessage -geometry +0+0 probe >/dev/null 2>&1 &
    probe_pid=$!
    for _ in $(seq 20); do
      if [[ -n $(client_list) ]]; then managed=1; break; fi
      sleep 0.05
    done
    kill "$probe_pid" 2>/dev/null || true
    wait "$probe_pid" 2>/dev/null || true
    probe_pid=""
  done
  ((managed)) || return 1
  for _ in $(seq 200); do
    [[ -z $(client_list) ]] && return 0
    sleep 0.05
  done
  return 1
}

if ((with_wm)); then
  openbox --sm-disable >"$log_dir/openbox.log" 2>&1 &
  wm_pid=$!
  ready=0
  for _ in $(seq 200); do
    kill -0 "$wm_pid" 2>/dev/null || die "openbox exited during start-up"
    if client_list >/dev/null; then ready=1; break; fi
    sleep 0.05
  done
  ((ready)) || die "openbox did not publish its client list within 10 s"
  wm_manages_a_probe || die "openbox did not manage a window within 10 s"
fi

# CMD runs as a child we can name, so a TERM sent to this script reaches it too.
# Background jobs get /dev/null as stdin unless told otherwise; CMD keeps ours.
# A caller without any stdin at all (closed, not even /dev/null) gets /dev/null.
{ exec 3<&0; } 2>/dev/null || exec 3</dev/null
"$@" <&3 3<&- &
cmd_pid=$!
exec 3<&-
trap 'kill -TERM "$cmd_pid" 2>/dev/null; wait "$cmd_pid" 2>/dev/null; exit 143' TERM
trap 'kill -INT "$cmd_pid" 2>/dev/null; wait "$cmd_pid" 2>/dev/null; exit 130' INT
status=0
wait "$cmd_pid" || status=$?
exit "$status"
