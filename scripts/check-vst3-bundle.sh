#!/usr/bin/env bash
# Checks that a built VST 3 bundle works on a workstation that has none of our libraries:
#   1. each shared object in it needs nothing outside the C library (readelf -d);
#   2. the plug-in exports only the module's three entry points (nm -D);
#   3. a copy of the bundle, in another folder, loads and processes a block.
# It also prints the newest glibc symbol version the bundle needs.
#   scripts/check-vst3-bundle.sh [bundle] [loader]
# The bundle defaults to the Release one (build/release), the loader to the ASan build's
# vst3bundle_load (which itself is built without sanitisers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bundle=$(realpath -- "${1:-$root/build/release/TarvikSorvelin.vst3}")
loader=$(realpath -- "${2:-$root/build/asan/tests/vst3bundle/vst3bundle_load}")
name=$(basename "$bundle" .vst3)
bin_dir=$bundle/Contents/$(uname -m)-linux
plugin=$bin_dir/$name.so
system_libraries=" libc.so.6 libm.so.6 ld-linux-x86-64.so.2 libdl.so.2 libpthread.so.0 librt.so.1 "

fail() { echo "check-vst3-bundle: $*" >&2; exit 1; }
[[ -f $plugin ]] || fail "no $plugin"
[[ -x $loader ]] || fail "no loader at $loader"

# 1. What each shared object needs.
for object in "$bin_dir"/*.so*; do
  mapfile -t needed < <(readelf -d "$object" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  echo "$(basename "$object") needs: ${needed[*]}"
  for library in "${needed[@]}"; do
    [[ $system_libraries == *" $library "* ]] || fail "$(basename "$object") needs $library, which is not part of the C library"
  done
done
glibc=$(objdump -T "$bin_dir"/*.so* | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)
echo "newest glibc symbol version needed: ${glibc#GLIBC_}"

# 2. The exports.
exports=$(nm -D --defined-only "$plugin" | awk '$2 != "A" { print $3 }' | sort | tr '\n' ' ')
[[ $exports == "GetPluginFactory ModuleEntry ModuleExit " ]] || fail "$name.so exports: $exports"

# 3. A copy, in another folder, loaded.
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cp -R -- "$bundle" "$work/"
"$loader" "$work/$name.vst3"
echo "The VST 3 bundle is self-contained."
