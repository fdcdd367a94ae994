#!/usr/bin/env bash
# Installs what the 32-bit ARM (armhf) build and its emulated test run need on Debian 12: the
# cross compiler, qemu's user-mode emulator and the armhf multiarch libraries the project links.
# Installing needs root; with everything installed any user may run it. Safe to run again; quick
# when everything is installed.
set -euo pipefail

as_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup-armhf: run as root to install the armhf build's packages" >&2
    exit 1
  fi
  "$@"
}
apt_get() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

host_packages=(g++-arm-linux-gnueabihf qemu-user)
armhf_packages=(
  libsqlite3-dev:armhf libssl-dev:armhf libgtest-dev:armhf libgmock-dev:armhf libicu-dev:armhf
  libpixman-1-dev:armhf libpng-dev:armhf libfreetype-dev:armhf zlib1g-dev:armhf
  libharfbuzz-dev:armhf
)
# The graphics stack includes the Khronos EGL and OpenGL ES headers; they are the same for every
# processor, and the cross compiler reads them from /usr/include, where scripts/setup.sh installs
# them (libegl-dev, libgles-dev). Nothing of Mesa is linked or run on armhf.
# Installed when the archive has it; the armhf build does not need it (benchmarks are off there).
optional_packages=(libbenchmark-dev:armhf)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

updated=0
update_once() {
  if [ "$updated" = 0 ]; then apt_get update; updated=1; fi
}

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  as_root dpkg --add-architecture armhf
  update_once
fi

missing=()
for p in "${host_packages[@]}" "${armhf_packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  update_once
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

for p in "${optional_packages[@]}"; do
  if ! installed "$p"; then
    update_once
    apt_get install -y --no-install-recommends "$p" || echo "setup-armhf: $p not installed (optional)"
  fi
done
