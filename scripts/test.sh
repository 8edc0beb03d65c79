#!/usr/bin/env bash
# Builds deskhand and runs the whole test suite inside a private X world (the
# Wayland tests start a private headless sway, the GNOME ones a private
# headless mutter, the KDE ones a private headless KWin, of their own inside
# it), first
# as a plain debug build, then under AddressSanitizer + UndefinedBehaviorSanitizer,
# then under ThreadSanitizer. Installs the Debian packages it needs when they
# are missing (as root; otherwise it prints the command to run).
#
# Then the plain debug suite runs once more beside two busy loops that keep
# the CPUs loaded, so tests that only pass on an idle machine show up. Last,
# a build with each backend alone is checked in its world.
#
#   scripts/test.sh            all three builds, the debug suite under load, the single-backend builds
#   PRESETS="debug" scripts/test.sh   only the ones named
#   PRESETS="tsan+load" scripts/test.sh   a build's suite under load only
#   JOBS=2 scripts/test.sh     build parallelism (default: number of CPUs)
set -euo pipefail

say() { echo "test.sh: $*" >&2; }

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."

packages=(cmake ninja-build g++ pkg-config libx11-dev libxtst-dev libxcb1-dev
  libgtest-dev libbenchmark-dev xvfb openbox x11-utils x11-xkb-utils xkb-data x11-xserver-utils xauth
  clang util-linux mount python3
  sway libwayland-dev wayland-protocols libxkbcommon-dev
  chromium xterm foot xwayland python3-tk python3-gi gir1.2-gtk-3.0 python3-pyqt5 qtwayland5
  libsystemd-dev libpipewire-0.3-dev mutter gnome-shell pipewire wireplumber dbus-daemon dbus-bin
  kwin-wayland plasma-wayland-protocols ibus)

source scripts/packages.sh

ensure_packages "${packages[@]}"

jobs=${JOBS:-$(nproc)}
presets=(${PRESETS:-debug asan tsan debug+load single-backend})

# Any sanitizer report fails the test that produced it.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp

# ThreadSanitizer cannot map its shadow memory under the strongest address
# randomisation some kernels use; running without randomisation avoids that.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi

# Busy loops beside a suite, ended by their PIDs (also when the script is
# interrupted).
load_pids=()
stop_load() {
  ((${#load_pids[@]})) || return 0
  kill "${load_pids[@]}" 2>/dev/null || true
  wait "${load_pids[@]}" 2>/dev/null || true
  load_pids=()
}
trap stop_load EXIT

# NAME builds and runs preset NAME's suite; NAME+load runs it beside two busy
# loops (building it first if needed).
run_preset() {
  local preset=${1%+load} runner=() status=0
  if [[ $1 == single-backend ]]; then
    say "[$1] a build with each backend alone, each in its world"
    tests/single-backend.sh build >&2
    return
  fi
  say "[$1] configuring and building"
  cmake --preset "$preset" >&2 || return 1
  cmake --build --preset "$preset" -j "$jobs" >&2 || return 1
  [[ $preset == tsan ]] && runner=("${no_aslr[@]}")
  # Worlds of real applications that only the plain builds need (labelled in CMake).
  local select=()
  [[ $preset == asan || $preset == tsan ]] && select=(-LE slow-world)
  if [[ $1 == *+load ]]; then
    say "[$1] two busy loops beside the suite"
    sh -c 'while :; do :; done' & load_pids+=($!)
    sh -c 'while :; do :; done' & load_pids+=($!)
  fi
  say "[$1] running the suite in a private X world"
  # Serial: every test of one run shares the private :0, its pointer and
  # keyboard. Each test runs once: one that fails only sometimes is a fault.
  tests/x-session.sh -- "${runner[@]}" ctest --preset "$preset" --no-tests=error "${select[@]}" >&2 ||
    status=$?
  stop_load
  return "$status"
}

summary=()
failed=0
started=$SECONDS
for preset in "${presets[@]}"; do
  begin=$SECONDS
  if run_preset "$preset"; then
    summary+=("$preset passed ($((SECONDS - begin)) s)")
  else
    summary+=("$preset FAILED ($((SECONDS - begin)) s)")
    failed=1
  fi
done

result=$([[ $failed == 0 ]] && echo "all passed" || echo "FAILURES")
say "summary: $(IFS=,; echo "${summary[*]}" | sed 's/,/, /g'); $result in $((SECONDS - started)) s"
exit "$failed"
