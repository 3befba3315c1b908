#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz, replays each target's regression corpus
# (fuzz/corpus/<name>), then fuzzes each target for FUZZ_SECONDS (default 55) from that corpus.
# Crashing inputs are written to build/fuzz/findings; the inputs found along the way are kept in
# build/fuzz/found/<name> (merge the worthwhile ones into the corpus with -merge=1).
# JOBS (default: the number of processors) is how many compilers the build runs at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=${FUZZ_SECONDS:-55}
workers=$(( $(nproc) < 4 ? $(nproc) : 4 ))
jobs=${JOBS:-$(nproc)}

# The fuzz preset of CMakePresets.json: clang, RelWithDebInfo, the fuzz targets only.
(cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/findings"
for corpus in "$root"/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  target="$build/fuzz/fuzz_$name"
  found="$build/found/$name"
  rm -rf "$found" && mkdir -p "$found"
  echo "== fuzz_$name: replaying $(find "$corpus" -type f | wc -l) corpus inputs"
  if ! "$target" -runs=0 "$corpus" >"$build/replay_$name.log" 2>&1; then
    tail -n 80 "$build/replay_$name.log" >&2
    exit 1
  fi
  echo "== fuzz_$name: fuzzing for $seconds s with $workers workers"
  log="$build/fuzz_$name.log"
  if ! "$target" -fork="$workers" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/findings/$name-" "$found" "$corpus" >"$log" 2>&1; then
    tail -n 80 "$log" >&2
    echo "fuzz_$name failed; the input is in $build/findings, the log in $log" >&2
    exit 1
  fi
  grep -E '^#[0-9]+: ' "$log" | tail -n 1
done
