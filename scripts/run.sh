#!/usr/bin/env bash
# Sets up, builds in Release (the release preset, in build/release) and runs the stand-in host: on
# the built-in demo (written with its result to build/release/demo/) or on the audio file given,
# with any further tarvik-host options:
#   scripts/run.sh                          the demo
#   scripts/run.sh --learn-first            the demo, with options
#   scripts/run.sh song.wav [out.wav] [--learn-first] [--amount 50] ...
# JOBS (default: the number of processors) is how many compilers the build runs at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
# Only the program's own output goes to standard output (scripts/run.sh song.wav --json | jq .):
# setting up and building report on standard error.
"$root/scripts/setup.sh"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" --target tarvik-host >&2)
host="$root/build/release/host/tarvik-host"

# Without a file name the demo is written into the current folder: run it in the demo folder,
# with the file names given to options made absolute first. A missing or empty value is passed on
# as it is, for tarvik-host to report (exit status 2).
absolute() { if [[ -n $1 ]]; then realpath -m -- "$1"; fi; }
args=()
files=0
while [[ $# -gt 0 ]]; do
  case $1 in
    -b|--block-size|--dark-bright|--amount)
      args+=("${@:1:2}"); shift $(($# > 1 ? 2 : 1)) ;;
    --load-state|--save-state|--load-preset|--save-preset)
      if [[ $# -gt 1 ]]; then args+=("$1" "$(absolute "$2")"); shift 2; else args+=("$1"); shift; fi ;;
    --load-state=*|--save-state=*|--load-preset=*|--save-preset=*)
      args+=("${1%%=*}=$(absolute "${1#*=}")"); shift ;;
    -*)
      args+=("$1"); shift ;;
    *)
      if [[ -n $1 ]]; then files=$((files + 1)); fi
      args+=("$(absolute "$1")"); shift ;;
  esac
done

if [[ $files -eq 0 ]]; then
  mkdir -p "$root/build/release/demo"
  cd "$root/build/release/demo"
  echo "Results in $PWD" >&2
fi
exec "$host" ${args[@]+"${args[@]}"}
