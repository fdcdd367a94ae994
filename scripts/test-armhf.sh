#!/usr/bin/env bash
# Builds the whole project for the device's processor (32-bit ARM, NEON, hard float) with the
# cross toolchain and runs every test under qemu's user-mode emulator. Benchmarks and fuzzers are
# not built for it. Exits non-zero on the first failure.
#
#   ARMHF_JOBS   parallel compile and test jobs (default: the number of processors)
#   ARMHF_BUILD  build directory (default: build-ci/armhf)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup-armhf.sh

jobs=${ARMHF_JOBS:-$(nproc)}
dir=${ARMHF_BUILD:-build-ci/armhf}
start=$(date +%s)
mkdir -p "$(dirname "$dir")"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQJ_BUILD_BENCHMARKS=OFF -DQJ_BUILD_FUZZERS=OFF \
  > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
ninja -C "$dir" -j "$jobs"
built=$(date +%s)

# Emulated programs run several times slower than native ones: the time-out is generous, and
# each test's own time limits must allow for it.
(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900)

echo "== armhf: built in $((built - start))s, tested in $(( $(date +%s) - built ))s"
