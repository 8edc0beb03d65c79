#!/usr/bin/env bash
# Runs a command in a world of its own (fresh network, mount and PID
# namespaces, so no outer X server is reachable) whose one X server, :0, the
# caller can kill and start again while the command runs.
#
#   restartable-world.sh CONTROL_FIFO [--no-server] [--] CMD...
#
# Orders, one per line written to CONTROL_FIFO: "kill" ends the server at once
# (SIGKILL, the crash case), "start" starts it again. After every start and
# kill the script writes "restartable-world: server up" / "... server down" on
# standard error, which the command shares. Everything started here ends with
# the command: the namespace's first process is this script.
set -euo pipefail

if [[ ${1:-} != --inner ]]; then
  exec unshare --net --mount --pid --fork --mount-proc --kill-child -- "$(readlink -f "${BASH_SOURCE[0]}")" --inner "$@"
fi
shift
control=$1
shift
start_now=1
if [[ ${1:-} == --no-server ]]; then start_now=0; shift; fi
[[ ${1:-} == -- ]] && shift

mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

xvfb_pid=""
start_server() {
  Xvfb :0 -screen 0 1024x768x24 -nolisten tcp -noreset -nolock +extension XTEST \
    </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do
    if xdpyinfo -display :0 >/dev/null 2>&1; then
      echo "restartable-world: server up" >&2
      return
    fi
    sleep 0.05
  done
  echo "restartable-world: server did not start" >&2
}
kill_server() {
  if [[ -n $xvfb_pid ]]; then
    kill -KILL "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=""
  echo "restartable-world: server down" >&2
}

((start_now)) && start_server

# Standard input goes to the command; background jobs would get /dev/null.
exec 3<&0
"$@" <&3 3<&- &
cmd_pid=$!
exec 3<&-

# Orders are taken until the command ends; a blocked open of the FIFO does not
# keep the script alive, as the kernel ends it with the namespace.
(
  set +e
  while kill -0 "$cmd_pid" 2>/dev/null; do
    if read -r order <"$control"; then
      case "$order" in
        kill) kill_server ;;
        start) start_server ;;
      esac
    fi
  done
) &

status=0
wait "$cmd_pid" || status=$?
exit "$status"
