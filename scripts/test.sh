#!/usr/bin/env bash
# Sets up, builds and runs every test:
#   1. all tests under AddressSanitizer + UndefinedBehaviorSanitizer,
#   2. the tests labelled "threads" under ThreadSanitizer,
#   3. the benchmarks are built (Release) but not run,
#   4. the fuzz targets (clang + libFuzzer), when present, replay their corpus and fuzz for a while.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --all
jobs=$(nproc)

configure_and_build() { # <dir> <cmake args...>
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -DWERROR=ON "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

configure_and_build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"

configure_and_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -L threads

configure_and_build build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DBUILD_BENCH=ON

# The independent VST 3 host (built once, in the ASan build) also checks the Release bundle.
vst3host=$root/build/asan/tests/vst3host/vst3host_test
if [[ -x $vst3host && -d $root/build/bench/TarvikSorvelin.vst3 ]]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$vst3host" --bundle="$root/build/bench/TarvikSorvelin.vst3" --reference-host="$root/build/bench/host/tarvik-host"
fi

# The Release bundle needs nothing outside itself but the C library: a copy of it loads and plays
# with the system's libebur128 hidden (the loader comes from the ASan build, without sanitisers).
"$root/scripts/check-vst3-bundle.sh" "$root/build/bench/TarvikSorvelin.vst3" "$root/build/asan/tests/vst3bundle/vst3bundle_load"

if [[ -x "$root/scripts/fuzz.sh" ]]; then
  "$root/scripts/fuzz.sh"
fi
echo "All tests passed."
