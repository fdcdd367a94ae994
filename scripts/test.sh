#!/usr/bin/env bash
# Sets up the machine and runs every test: the plain build, the address + undefined behaviour
# sanitizer build, the thread sanitizer build of the threaded tests, and the fuzz targets for a
# bounded time. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  ninja -C "$dir" -j "$jobs"
}

run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@")
}

start=$(date +%s)
mkdir -p build-ci

echo "== plain build"
configure_and_build build-ci/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build-ci/plain

echo "== address and undefined behaviour sanitizers"
configure_and_build build-ci/asan -DCMAKE_BUILD_TYPE=Debug -DQJ_SANITIZE=address,undefined -DQJ_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-ci/asan

echo "== thread sanitizer (threaded tests)"
configure_and_build build-ci/tsan -DCMAKE_BUILD_TYPE=Debug -DQJ_SANITIZE=thread -DQJ_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build-ci/tsan -L threaded

echo "== fuzz targets, ${fuzz_seconds}s each"
configure_and_build build-ci/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQJ_BUILD_FUZZERS=ON -DQJ_BUILD_TESTS=OFF -DQJ_BUILD_BENCHMARKS=OFF
found=0
while IFS= read -r target; do
  found=1
  name=$(basename "$target")
  echo "-- $name"
  corpus="build-ci/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/$name"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "${args[@]}" > "build-ci/fuzz/$name.log" 2>&1 \
    || { tail -60 "build-ci/fuzz/$name.log"; exit 1; }
  tail -3 "build-ci/fuzz/$name.log"
done < <(find build-ci/fuzz/fuzz -type f -executable -name 'fuzz_*' 2>/dev/null | sort)
[ "$found" = 1 ] || echo "(no fuzz targets)"

if [ -x scripts/test-armhf.sh ]; then
  echo "== armhf build under emulation"
  bash scripts/test-armhf.sh
fi

echo "== all tests passed in $(( $(date +%s) - start ))s"
