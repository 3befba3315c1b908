#!/usr/bin/env bash
# Builds the benchmarks in Release (the bench preset, in build/bench) and runs them (all, or those
# whose name matches $1). JOBS (default: the number of processors) is how many compilers the build
# runs at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
"$root/scripts/setup.sh" --all
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j "$jobs")
for b in "$root"/build/bench/bench/*_bench; do
  if [[ -z "${1:-}" || "$b" == *"$1"* ]]; then "$b" --benchmark_min_time=0.2; fi
done
