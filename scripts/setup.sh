#!/usr/bin/env bash
# Installs, only when missing, the Debian packages the project needs. Idempotent, and silent when
# nothing is missing; all it prints goes to standard error.
#   scripts/setup.sh           what building and running tarvik-host and the VST 3 bundle need
#   scripts/setup.sh --all     also what the tests, the benchmarks, the fuzz targets and the format
#                              check need
set -euo pipefail
exec >&2
root=$(cd "$(dirname "$0")/.." && pwd)

# Building the host and the bundle: the compiler, the libraries, the VST 3 interface headers, Python
# (embeds the editor page) and Node (inlines the page's npm packages).
packages=(
  g++ cmake make pkg-config
  nlohmann-json3-dev libsndfile1-dev libcpp-httplib-dev juce-modules-source-data
  python3 nodejs
)
all=0
case ${1-} in
  "") ;;
  --all) all=1 ;;
  *) echo "usage: scripts/setup.sh [--all]"; exit 2 ;;
esac
if ((all)); then
  packages+=(
    clang libclang-rt-dev clang-format-14 locales
    libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
    python3-numpy python3-scipy ffmpeg
    juce-modules-source chromium
  )
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
apt_install() {
  echo "setup: installing $*"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "$@"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v npm >/dev/null; then missing+=(npm); fi
if ((${#missing[@]})); then apt_install "${missing[@]}"; fi

# A locale with a decimal comma, for the tests that check texts do not follow the process locale.
if ((all)) && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "setup: generating the de_DE.UTF-8 locale"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The editor page's npm packages (pinned by package-lock.json), reinstalled only when the lock
# file changed. No install scripts run, so nothing downloaded is executed.
if ! cmp -s "$root/package-lock.json" "$root/node_modules/.installed-lock.json"; then
  echo "setup: npm ci"
  (cd "$root" && npm ci --ignore-scripts --no-audit --no-fund)
  cp "$root/package-lock.json" "$root/node_modules/.installed-lock.json"
fi
