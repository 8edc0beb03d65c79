#!/usr/bin/env bash
# Runs a command in a world of its own: fresh network, mount and PID
# namespaces with an empty /tmp/.X11-unix, so no X server of the caller is
# reachable, plus the Xvfb servers asked for (each ready before the command
# starts). When the command ends, the namespace's first process leaves and the
# kernel ends every server started here with it.
#
#   isolated-world.sh [--xvfb N:WxHxD]... [--] CMD...
set -euo pipefail

inner=0
servers=()
while (($#)); do
  case "$1" in
    --inner-isolated) inner=1; shift ;;
    --xvfb) servers+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
(($#)) || { echo "usage: $0 [--xvfb N:WxHxD]... [--] CMD..." >&2; exit 2; }

if ((inner == 0)); then
  self=$(readlink -f "${BASH_SOURCE[0]}")
  forward=(--inner-isolated)
  for server_arg in "${servers[@]}"; do forward+=(--xvfb "$server_arg"); done
  user=()
  if [[ $(id -u) != 0 ]]; then user=(--user --map-root-user); fi
  # --kill-child: if this launcher is killed, the namespace goes with it.
  # --mount-proc: tools that read /proc/self/task (LeakSanitizer) need a /proc
  # that matches the new PID namespace.
  exec unshare "${user[@]}" --net --mount --pid --fork --mount-proc --kill-child -- "$self" "${forward[@]}" -- "$@"
fi

mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

for server_arg in "${servers[@]}"; do
  number=${server_arg%%:*}
  screen=${server_arg#*:}
  Xvfb ":$number" -screen 0 "$screen" -nolisten tcp -noreset -nolock +extension XTEST \
    </dev/null >/dev/null 2>&1 &
  ready=0
  for _ in $(seq 200); do
    if xdpyinfo -display ":$number" >/dev/null 2>&1; then ready=1; break; fi
    sleep 0.05
  done
  ((ready)) || { echo "isolated-world: Xvfb :$number did not start" >&2; exit 1; }
done

# The command runs as a child rather than replacing this shell: the first
# process of a PID namespace ignores signals it has no handler for, SIGPIPE
# included, and the command must keep their default actions.
status=0
"$@" || status=$?
exit "$status"
