#!/usr/bin/env bash
# Installs, only when missing, the Debian packages the project needs. Idempotent.
set -euo pipefail

packages=(
  g++ cmake make pkg-config clang libclang-rt-dev locales
  libgtest-dev libgmock-dev libbenchmark-dev
  libebur128-dev nlohmann-json3-dev libsndfile1-dev
  python3 python3-numpy python3-scipy ffmpeg
  juce-modules-source-data juce-modules-source
  libcpp-httplib-dev chromium
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, for the tests that check texts do not follow the process locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "setup: generating the de_DE.UTF-8 locale"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The editor page's npm packages (pinned by package-lock.json), reinstalled only when the lock
# file changed. No install scripts run, so nothing downloaded is executed.
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v npm >/dev/null; then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends npm
fi
if ! cmp -s "$root/package-lock.json" "$root/node_modules/.installed-lock.json"; then
  echo "setup: npm ci"
  (cd "$root" && npm ci --ignore-scripts --no-audit --no-fund)
  cp "$root/package-lock.json" "$root/node_modules/.installed-lock.json"
fi
