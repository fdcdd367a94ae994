// Framework overhead per call: a copy, a fill and a blend of a tiny surface through the raster
// framework (checks, hash, bucket walk, chooser, adapter) against the same blitter called
// directly. Each pair runs in rounds, ours and the direct call alternating, on wall-clock time;
// the medians give a `ratio` line and the overhead in nanoseconds per call (goal: under 1 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

struct PairSpec {
  const char* ours;
  void (*oursFn)(benchmark::State&);
  const char* reference;
  void (*referenceFn)(benchmark::State&);
};

const PairSpec kPairs[] = {
    {"ZelRasterFwCopy", FwCopy16, "RasterCopyC16", DirectCopy16},
    {"ZelRasterFwFill", FwFill32, "RasterFillC32", DirectFill32},
    {"ZelRasterFwBlend", FwBlendGlobalOnly, "RasterBlendGlobalOnlyARGB8888C",
     DirectBlendGlobalOnly},
};

// Keeps each run's real time per call (ns) under its family name (the part before '/').
class Collector : public benchmark::ConsoleReporter {
 public:
  // Plain text: the ratio lines that follow must start their lines.
  Collector() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find('/'));
      times_[name].push_back(r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) {
    std::vector<double> v = times_[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  RasterFwCapabilities caps{};
  if (ZelRasterFwInit(&gHandle, &caps, 1) != 1) {
    std::fprintf(stderr, "bench_raster_fw: init failed\n");
    return 1;
  }
  for (int round = 0; round < kRounds; ++round) {
    for (const PairSpec& p : kPairs) {
      const std::string suffix = "/round:" + std::to_string(round);
      benchmark::RegisterBenchmark((std::string(p.ours) + suffix).c_str(), p.oursFn)
          ->UseRealTime()
          ->Unit(benchmark::kNanosecond);
      benchmark::RegisterBenchmark((std::string(p.reference) + suffix).c_str(), p.referenceFn)
          ->UseRealTime()
          ->Unit(benchmark::kNanosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  for (const PairSpec& p : kPairs) {
    const double ours = collector.median(p.ours), reference = collector.median(p.reference);
    if (ours <= 0 || reference <= 0) continue;
    std::printf("ratio %s vs %s %.2f\n", p.ours, p.reference, ours / reference);
    std::printf("overhead %s %.1f ns per call\n", p.ours, ours - reference);
  }
  return 0;
}
