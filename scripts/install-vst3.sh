#!/usr/bin/env bash
# Builds the VST 3 plug-in in Release (the release preset, in build/release) and copies its bundle,
# TarvikSorvelin.vst3, into the user's VST 3 folder (~/.vst3, where Linux hosts look first),
# replacing an earlier copy.
#   scripts/install-vst3.sh [folder]     another destination folder instead of ~/.vst3
# JOBS (default: the number of processors) is how many compilers the build runs at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-"$HOME/.vst3"}
build="$root/build/release"
jobs=${JOBS:-$(nproc)}

"$root/scripts/setup.sh"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" --target TarvikSorvelin_vst3)

mkdir -p -- "$dest"
rm -rf -- "$dest/TarvikSorvelin.vst3"
cp -R -- "$build/TarvikSorvelin.vst3" "$dest/"
echo "Installed $dest/TarvikSorvelin.vst3"
