#!/usr/bin/env bash
# Sets up, builds in Release and runs the stand-in host: on the built-in demo (written with its
# result to build/release/demo/) or on the audio file given, with any further tarvik-host options:
#   scripts/run.sh                          the demo
#   scripts/run.sh song.wav [out.wav] [--learn-first] [--amount 50] ...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target tarvik-host
host="$root/build/release/host/tarvik-host"

if [[ $# -eq 0 ]]; then
  mkdir -p "$root/build/release/demo"
  cd "$root/build/release/demo"
  echo "Results in $PWD"
fi
exec "$host" "$@"
