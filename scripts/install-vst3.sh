#!/usr/bin/env bash
# Builds the VST 3 plug-in in Release and copies its bundle, TarvikSorvelin.vst3, into the user's
# VST 3 folder (~/.vst3, where Linux hosts look first), replacing an earlier copy.
#   scripts/install-vst3.sh [folder]     another destination folder instead of ~/.vst3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-"$HOME/.vst3"}
build="$root/build/release"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DBUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target TarvikSorvelin_vst3

mkdir -p -- "$dest"
rm -rf -- "$dest/TarvikSorvelin.vst3"
cp -R -- "$build/TarvikSorvelin.vst3" "$dest/"
echo "Installed $dest/TarvikSorvelin.vst3"
