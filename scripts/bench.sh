#!/usr/bin/env bash
# Builds the release configuration in build/release and runs the benchmark inside
# a private X world with openbox: deskhand from the host's side beside the
# limit of the same work, rounds alternating. Writes bench/RESULTS.md and
# bench/results.json. Takes a few minutes; run it on a quiet machine.
#
#   scripts/bench.sh            the full benchmark
#   scripts/bench.sh --smoke    tiny counts, results in build/release/smoke
#   JOBS=2 scripts/bench.sh     build parallelism (default 2)
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."
build=build/release

# The release preset builds the benchmark beside the program and its tests.
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target deskhand_bench

args=(--out bench)
if [[ ${1:-} == --smoke ]]; then
  mkdir -p "$build/smoke"
  args=(--smoke --out "$build/smoke")
elif [[ -f bench/results-before.json ]]; then
  # Medians of the program before the latest changes, for the before/after table.
  args+=(--earlier bench/results-before.json)
fi

echo "bench.sh: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" >&2
tests/x-session.sh --wm -- "$build/bench/deskhand_bench" "${args[@]}"
