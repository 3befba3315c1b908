#!/usr/bin/env bash
# Checks that a built VST 3 bundle works on a workstation that has none of our libraries:
#   1. each shared object in it needs only the C library and libraries inside the bundle
#      (readelf -d), and the plug-in finds those through its run path $ORIGIN;
#   2. the plug-in exports only the module's three entry points (nm -D);
#   3. a copy of the bundle, in another folder, loads and processes a block while the system's
#      libebur128 is out of reach: in a private mount namespace an empty file is bound over it.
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
bundled=()
for object in "$bin_dir"/*.so*; do
  mapfile -t needed < <(readelf -d "$object" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  echo "$(basename "$object") needs: ${needed[*]}"
  for library in "${needed[@]}"; do
    if [[ -f $bin_dir/$library ]]; then
      bundled+=("$library")
    elif [[ $system_libraries != *" $library "* ]]; then
      fail "$(basename "$object") needs $library, which is neither in the bundle nor part of the C library"
    fi
  done
done
for library in ${bundled[@]+"${bundled[@]}"}; do
  [[ -f $bundle/Contents/Resources/${library%%.so*}-LICENSE.txt ]] ||
    fail "no licence text for $library in Contents/Resources"
done
runpath=$(readelf -d "$plugin" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
if ((${#bundled[@]})) && [[ $runpath != "\$ORIGIN" ]]; then
  fail "$name.so needs libraries of the bundle but its run path is '$runpath', not '\$ORIGIN'"
fi
glibc=$(objdump -T "$bin_dir"/*.so* | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)
echo "newest glibc symbol version needed: ${glibc#GLIBC_}"

# 2. The exports.
exports=$(nm -D --defined-only "$plugin" | awk '$2 != "A" { print $3 }' | sort | tr '\n' ' ')
[[ $exports == "GetPluginFactory ModuleEntry ModuleExit " ]] || fail "$name.so exports: $exports"

# 3. A copy, loaded with the system's libebur128 hidden.
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cp -R -- "$bundle" "$work/"
: >"$work/empty"
mapfile -t hidden < <(
  { ldconfig -p | awk '/libebur128\.so/ { print $NF }'; find /usr/lib /usr/local/lib -name 'libebur128.so*' 2>/dev/null; } |
    xargs -r realpath -e -- 2>/dev/null | sort -u)
namespace=(--mount --propagation private)
if [[ $(id -u) -ne 0 ]]; then namespace+=(--map-root-user); fi # a user may mount in a namespace of its own
# shellcheck disable=SC2016
unshare "${namespace[@]}" bash -euo pipefail -c '
  empty=$1 copy=$2 loader=$3; shift 3
  for file in "$@"; do
    mount --bind "$empty" "$file"
    [[ ! -s $file ]] || { echo "check-vst3-bundle: could not hide $file" >&2; exit 1; }
  done
  echo "hidden: ${*:-nothing, there is no libebur128 on this system}"
  "$loader" "$copy"
' check "$work/empty" "$work/$name.vst3" "$loader" ${hidden[@]+"${hidden[@]}"}
echo "The VST 3 bundle is self-contained."
