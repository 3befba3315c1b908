#!/usr/bin/env bash
# Sets up, builds and runs every test, one stage after another:
#   1. all tests under AddressSanitizer + UndefinedBehaviorSanitizer,
#   2. the tests labelled "threads" under ThreadSanitizer,
#   3. the Release build (the plug-in bundle and tarvik-host) and the benchmarks (built, not run),
#   4. the independent VST 3 host checks the Release bundle, a copy of the bundle that needs nothing
#      outside the C library loads, and the Release bundle's process() is counted allocating and
#      freeing nothing, the C library's allocations included,
#   5. the fuzz targets (clang + libFuzzer), when present, replay their corpus and fuzz for a while,
#   6. every C++ file is checked against .clang-format.
# Every stage runs even when an earlier one failed, except those that need a build that failed;
# the summary at the end lists the stages that failed, and the exit status is 1 if any did.
# JOBS (default: the number of processors) is how many compilers, and tests, run at once.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --all || exit 1
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

failed=()
skipped=()

# stage [--needs=<stage>,...] <name> <command...>: runs one stage and records whether it failed.
# A stage that needs others (the builds it tests) is skipped when one of them failed.
stage() {
  local needs=""
  if [[ $1 == --needs=* ]]; then needs=${1#--needs=}; shift; fi
  local name=$1; shift
  local need f
  for need in ${needs//,/ }; do
    for f in ${failed[@]+"${failed[@]}"}; do
      if [[ $f == "$need" ]]; then
        echo "== stage $name: skipped, $need failed" >&2
        skipped+=("$name")
        return
      fi
    done
  done
  echo "== stage $name"
  if "$@"; then
    echo "== stage $name: passed"
  else
    echo "== stage $name: FAILED" >&2
    failed+=("$name")
  fi
}

# The builds and test runs are the presets of CMakePresets.json (which cmake and ctest read from
# the source folder): asan in build/asan, tsan in build/tsan, release in build/release, bench in
# build/bench, and fuzz in build/fuzz (scripts/fuzz.sh).
release=$root/build/release
configure_and_build() { # <preset>
  (cd "$root" && cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs")
}

# Under AddressSanitizer + UndefinedBehaviorSanitizer (the preset sets ASAN_OPTIONS and UBSAN_OPTIONS).
asan_tests() {
  (cd "$root" && ctest --preset asan --output-on-failure -j "$jobs")
}

# The tests labelled "threads", under ThreadSanitizer (the preset sets TSAN_OPTIONS).
tsan_tests() {
  (cd "$root" && ctest --preset tsan --output-on-failure -j "$jobs")
}

# The independent VST 3 host (built once, in the ASan build) checks the Release bundle.
vst3host_on_release_bundle() {
  local vst3host=$root/build/asan/tests/vst3host/vst3host_test
  [[ -x $vst3host ]] || { echo "missing $vst3host" >&2; return 1; }
  [[ -d $release/TarvikSorvelin.vst3 ]] || { echo "missing the Release bundle" >&2; return 1; }
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$vst3host" --bundle="$release/TarvikSorvelin.vst3" --reference-host="$release/host/tarvik-host"
}

# Every C++ file of the tree (not the build folders) as the project's .clang-format lays it out,
# with Debian 12's clang-format 14: any other version may lay out the same code otherwise.
# Reformat the tree with the same command, -i in place of --dry-run --Werror.
check_format() {
  (cd "$root" && find . \( -path ./build -o -path ./node_modules -o -path ./.git \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format-14 --style=file --dry-run --Werror)
}

stage asan-build configure_and_build asan
stage --needs=asan-build asan-tests asan_tests

stage tsan-build configure_and_build tsan
stage --needs=tsan-build tsan-tests tsan_tests

stage release-build configure_and_build release
stage bench-build configure_and_build bench
stage --needs=asan-build,release-build vst3host-release-bundle vst3host_on_release_bundle

# The Release bundle needs nothing outside the C library, and a copy of it elsewhere loads and plays
# (the loader comes from the ASan build, without sanitisers).
stage --needs=asan-build,release-build vst3-bundle-self-contained \
  "$root/scripts/check-vst3-bundle.sh" "$release/TarvikSorvelin.vst3" "$root/build/asan/tests/vst3bundle/vst3bundle_load"

# What process() allocates and frees through the Release bundle's VST 3 interface, counted by an
# executable that replaces the C library's allocator (built in the ASan build, without sanitisers).
stage --needs=asan-build,release-build vst3-audio-thread-allocations \
  "$root/build/asan/tests/vst3bundle/vst3_audio_allocations" "$release/TarvikSorvelin.vst3"

if [[ -x "$root/scripts/fuzz.sh" ]]; then
  stage fuzz "$root/scripts/fuzz.sh"
fi

stage format check_format

echo
if ((${#failed[@]})); then
  echo "Failed stages: ${failed[*]}" >&2
  if ((${#skipped[@]})); then echo "Not run (a build they need failed): ${skipped[*]}" >&2; fi
  exit 1
fi
echo "All tests passed."
