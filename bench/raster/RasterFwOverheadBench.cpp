// Framework overhead per call: a copy, a fill and a blend of a tiny surface through the raster
// framework (checks, hash, bucket walk, chooser, adapter) against the same blitter called
// directly. Each pair runs in rounds, ours and the direct call alternating, on wall-clock time;
// the medians give a `ratio` line and the overhead in nanoseconds per call (goal: under 1 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "raster/RasterBlit.h"
#include "raster/RasterFw.h"
#include "raster/RasterOps.h"

namespace {

constexpr int kRounds = 5;
constexpr uint16_t kSide = 4;

uint32_t gSrc[kSide * kSide];
uint32_t gDst[kSide * kSide];
RfwHandle gHandle = 0;

BitMap bitmap(uint32_t type, void* data, uint32_t bytesPerPixel) {
  return BitMap{type, kSide, kSide, data, kSide * bytesPerPixel};
}

RasterFwOpts options() {
  RasterFwOpts o{};
  o.reserved0 = o.reserved1 = 1;
  return o;
}

void FwCopy16(benchmark::State& state) {
  BitMap s = bitmap(197, gSrc, 2), d = bitmap(197, gDst, 2);
  RasterFwOpts o = options();
  for (auto _ : state) benchmark::DoNotOptimize(ZelRasterFwCopy(gHandle, &s, &d, &o));
}
void DirectCopy16(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(RasterCopyC16(gSrc, kSide, 0, gDst, kSide, 0, kSide, kSide));
}

void FwFill32(benchmark::State& state) {
  BitMap d = bitmap(5120, gDst, 4);
  RasterFwOpts o = options();
  BlendOpts b{};
  for (auto _ : state) benchmark::DoNotOptimize(ZelRasterFwFill(gHandle, &d, 0x80402010, &b, &o));
}
void DirectFill32(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(RasterFillC32(gDst, kSide, 0, kSide, kSide, 0x80402010));
}

void FwBlendGlobalOnly(benchmark::State& state) {
  BitMap s = bitmap(7168, gSrc, 4), d = bitmap(7168, gDst, 4);
  RasterFwOpts o = options();
  BlendOpts b{2, 128, 1, 0};
  for (auto _ : state) benchmark::DoNotOptimize(ZelRasterFwBlend(gHandle, &s, &d, &b, &o));
}
void DirectBlendGlobalOnly(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        RasterBlendGlobalOnlyARGB8888C(gSrc, kSide, kSide, kSide, gDst, kSide, 128));
}

const std::vector<benchpairs::VariantPair> kPairs = {
    {"ZelRasterFwCopy", "RasterCopyC16", FwCopy16, DirectCopy16},
    {"ZelRasterFwFill", "RasterFillC32", FwFill32, DirectFill32},
    {"ZelRasterFwBlend", "RasterBlendGlobalOnlyARGB8888C", FwBlendGlobalOnly,
     DirectBlendGlobalOnly},
};

}  // namespace

int main(int argc, char** argv) {
  RasterFwCapabilities caps{};
  if (ZelRasterFwInit(&gHandle, &caps, 1) != 1) {
    std::fprintf(stderr, "bench_raster_fw: init failed\n");
    return 1;
  }
  const std::vector<benchpairs::Pair> pairs =
      benchpairs::interleavePairs(kRounds, kPairs, benchpairs::Reading::kCost);
  benchpairs::MedianReporter reporter;
  if (benchpairs::runInterleaved(&argc, argv, pairs, &reporter) != 0) return 1;
  for (const benchpairs::Pair& p : pairs) {
    const double ours = reporter.median(p.ours), reference = reporter.median(p.reference);
    if (ours <= 0 || reference <= 0) continue;
    std::printf("overhead %s %.1f ns per call\n", p.ours.c_str(), (ours - reference) * 1e9);
  }
  return 0;
}
