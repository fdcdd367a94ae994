#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks and the demo need on Debian 12.
# Installing needs root; with everything installed any user may run it. Safe to run again.
set -euo pipefail

native_packages=(
  build-essential cmake ninja-build pkg-config git python3 perl xz-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libssl-dev libicu-dev unicode-data
  clang libclang-rt-14-dev llvm
  libpixman-1-dev libpng-dev libfreetype-dev libsimde-dev libcairo2-dev
  fonts-dejavu-core fonts-wqy-zenhei python3-fonttools libfontconfig-dev
  libharfbuzz-dev libharfbuzz-bin fonts-nanum fonts-urw-base35 fonts-noto-core fonts-thai-tlwg
  fonts-noto-color-emoji
  libegl-dev libgles-dev libegl1 libegl-mesa0 libgles1 libgles2 libgl1-mesa-dri
)

missing=()
for p in "${native_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
    --no-install-recommends "${missing[@]}"
fi
