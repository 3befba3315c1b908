#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them (all, or those whose name matches $1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --all
cmake -S "$root" -B "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DBUILD_BENCH=ON >/dev/null
cmake --build "$root/build/bench" -j "$(nproc)"
for b in "$root"/build/bench/bench/*_bench; do
  if [[ -z "${1:-}" || "$b" == *"$1"* ]]; then "$b" --benchmark_min_time=0.2; fi
done
