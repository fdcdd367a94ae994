#!/usr/bin/env bash
# Executed instructions per destination pixel of the vector blitters on the device's processor,
# each beside pixman's NEON path on the same surfaces, counted by qemu's user-mode emulator one
# instruction per translation block (-singlestep -d exec,nochain logs every block it runs).
#
# For each kernel the counter runs four times: widths W1 and W2, 1 and 3 repeats. The repeat
# difference removes start-up and surface set-up, the width difference the per-call cost, so
#   per pixel = ((n(W2,3) - n(W2,1)) - (n(W1,3) - n(W1,1))) / (2 * 4 * (W2 - W1)).
#
#   bench/raster/neon_icount.sh [KERNEL...]     (default: all)
# Environment: ARMHF_BUILD (default build-armhf), W1 (default 256), W2 (default 512).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${ARMHF_BUILD:-build-armhf}
w1=${W1:-256}
w2=${W2:-512}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQJ_BUILD_BENCHMARKS=OFF > /dev/null
fi
ninja -C "$build" raster kd util platform > /dev/null
counter="$build/bench/raster_neon_count"
mkdir -p "$(dirname "$counter")"
# Static, so the emulator runs no dynamic loader and the counts stay small and stable.
arm-linux-gnueabihf-g++ -std=c++17 -O2 -march=armv7-a -mfpu=neon -mfloat-abi=hard -static \
  -I"$root" -I/usr/include/pixman-1 "$root/bench/raster/RasterNeonCount.cpp" \
  "$build/raster/libraster.a" "$build/kd/libkd.a" "$build/util/libutil.a" \
  "$build/platform/libplatform.a" -L/usr/lib/arm-linux-gnueabihf -l:libpixman-1.a -lpthread \
  -o "$counter"

count() {  # kernel width repeats -> executed instructions
  qemu-arm -singlestep -d exec,nochain "$counter" "$1" "$2" "$3" 2>&1 >/dev/null | grep -c '^Trace'
}

per_pixel() {
  local k=$1 a b c d
  a=$(count "$k" "$w2" 3); b=$(count "$k" "$w2" 1)
  c=$(count "$k" "$w1" 3); d=$(count "$k" "$w1" 1)
  awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v w1="$w1" -v w2="$w2" \
    'BEGIN { printf "%.2f", ((a - b) - (c - d)) / (2 * 4 * (w2 - w1)) }'
}

# kernel|pixman's counterpart (or -)
pairs=(
  "over|px_over" "over_ga|px_over_ga" "straight|-" "straight_ga|-" "global_only|-"
  "global_only_pre|-" "pma2xrgb|-" "pma2argb|-" "blend565|-" "from565|px_from565"
  "to565|px_to565" "xrgb|-" "pre2straight|-" "premultiply|-" "copy32|px_blt" "copy16|-"
  "fill32|px_fill" "fill16|-" "fillblend|-" "stretch32|px_stretch32" "stretch16|px_stretch16"
  "rotate32|-" "rotate16|-"
)
printf "%-16s %10s %10s\n" kernel ours pixman
for pair in "${pairs[@]}"; do
  k=${pair%%|*}
  ref=${pair##*|}
  if [ $# -gt 0 ] && [[ ! " $* " == *" $k "* ]]; then continue; fi
  ours=$(per_pixel "$k")
  theirs=-
  [ "$ref" != - ] && theirs=$(per_pixel "$ref")
  printf "%-16s %10s %10s\n" "$k" "$ours" "$theirs"
done
