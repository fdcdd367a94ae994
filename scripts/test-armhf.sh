#!/usr/bin/env bash
# Builds the whole project for the device's processor (32-bit ARM, NEON, hard float) with the
# cross toolchain and runs every test under qemu's user-mode emulator. Benchmarks and fuzzers are
# not built for it. Then keyed databases cross between it and a host build. Exits non-zero on the
# first failure. Runs beside the host builds of scripts/test.sh: it uses its own build folders.
#
#   ARMHF_JOBS        parallel compile and test jobs (default: the number of processors)
#   ARMHF_BUILD       build folder of the device build (default: build-ci/armhf)
#   ARMHF_HOST_BUILD  build folder of the host side of the keyed databases (build-ci/armhf-host)
#   ARMHF_NO_RERUN=1  no second run of a test that failed in the parallel run
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The host tools (cmake, ninja, the host build of the keyed-database check) and the cross tools.
bash scripts/setup.sh
bash scripts/setup-armhf.sh

jobs=${ARMHF_JOBS:-$(nproc)}
# The emulator writes a core file of its own for every emulated program that a signal ends, and
# death tests end many on purpose.
ulimit -c 0
dir=${ARMHF_BUILD:-build-ci/armhf}
start=$(date +%s)
mkdir -p "$(dirname "$dir")"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQJ_BUILD_BENCHMARKS=OFF -DQJ_BUILD_FUZZERS=OFF \
  > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
ninja -C "$dir" -j "$jobs"
built=$(date +%s)

# Emulated programs run several times slower than native ones, and how much slower depends on
# the machine's load: the time-out is generous, and a test that fails in the parallel run is run
# once more on its own. One that passes then is named below as timing-sensitive (its native run
# has no second chance); one that fails again fails the run. ARMHF_NO_RERUN=1 turns that off.
if ! (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900); then
  [ "${ARMHF_NO_RERUN:-0}" = 1 ] && exit 1
  failed=$(sed 's/^[0-9]*://' "$dir/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ')
  echo "== armhf: run again alone: $failed"
  (cd "$dir" && ctest --output-on-failure --rerun-failed -j 1 --timeout 900) || exit 1
  echo "== armhf: TIMING-SENSITIVE under emulation (passed only when run alone): $failed"
fi

tested=$(date +%s)

# Keyed databases cross between the device build and a host build: each side writes one that the
# other extends, then each leaves a crashed transaction (a hot rollback journal, uncommitted
# write-ahead log frames) that the other recovers. Runs once the keyed-file adapter exists.
device_tool="$dir/tests/arch/arch_keyed_db"
if [ -x "$device_tool" ]; then
  host_dir=${ARMHF_HOST_BUILD:-build-ci/armhf-host}
  mkdir -p "$(dirname "$host_dir")"
  cmake -S "$root" -B "$host_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQJ_BUILD_BENCHMARKS=OFF -DQJ_BUILD_FUZZERS=OFF > "$host_dir.configure.log" 2>&1 \
    || { cat "$host_dir.configure.log"; exit 1; }
  ninja -C "$host_dir" -j "$jobs" arch_keyed_db > "$host_dir.build.log" 2>&1 \
    || { cat "$host_dir.build.log"; exit 1; }
  device=(qemu-arm -L / "$device_tool")
  host=("$host_dir/tests/arch/arch_keyed_db")
  media=$(mktemp -d)
  trap 'rm -rf "$media"' EXIT
  k128=000102030405060708090a0b0c0d0e0f
  k256=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
  step() {
    local who=$1; shift
    local -n tool=$who
    "${tool[@]}" "$1" "$media" "${@:2}" || { echo "keyed database: $who $* failed"; exit 1; }
  }
  step device write /media/mmc/a.db $k128 0 300 delete
  step host append /media/mmc/a.db $k128 0 300 50
  step device check /media/mmc/a.db $k128 0 350
  step host write /media/usd/b.db $k256 100 300 wal
  step device append /media/usd/b.db $k256 100 300 50
  step host check /media/usd/b.db $k256 100 350
  step device crash /media/mmc/a.db $k128 0 350 20
  [ -s "$media/media/mmc/a.db-journal" ] || { echo "keyed database: no hot journal"; exit 1; }
  step host check /media/mmc/a.db $k128 0 370
  step host crash /media/usd/b.db $k256 100 350 20
  [ -s "$media/media/usd/b.db-wal" ] || { echo "keyed database: no log left"; exit 1; }
  step device check /media/usd/b.db $k256 100 370
  echo "== keyed databases cross between the armhf and the host build"
fi

echo "== armhf: built in $((built - start))s, tested in $((tested - built))s, crossed in $(( $(date +%s) - tested ))s"
