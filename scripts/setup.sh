#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks and the demo need on Debian 12.
# Run as root (or with sudo available). Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

native_packages=(
  build-essential cmake ninja-build pkg-config git python3 perl xz-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libssl-dev libicu-dev unicode-data
  clang libclang-rt-14-dev llvm
  libpixman-1-dev libsimde-dev
)

missing=()
for p in "${native_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
