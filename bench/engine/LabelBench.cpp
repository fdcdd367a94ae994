// The label context's occupancy test (SlLabelContext::isFree) beside a plain scan of the same
// cells: 16 x 16 glyph-like 8-bit masks over every place of a free 800 x 480 map, so that each
// test looks at every cell under its mask. Interleaved rounds on wall-clock time; the end prints
// `ratio <ours> vs <ref> x.xx` (time per frame of tests, below 1: ours is cheaper).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/engine/SlLabelContext.h"

namespace {

constexpr int32_t kWidth = 800, kHeight = 480, kGlyph = 16, kRounds = 5;

struct Fixture {
  Fixture() : context(nullptr, nullptr) {
    SlResult e = kSlOk;
    map = slCreateBitmap(&e, kSlFormatArgb, kWidth, kHeight, 0, nullptr);
    slFillBitmap(map, 0);
    context.setTarget(map);
    // Rings: about half of each mask empty, as glyphs are.
    for (int32_t s = 0; s < 8; ++s) {
      SlBitmap* m = slCreateBitmap(&e, kSlFormatMask8, kGlyph, kGlyph, 0, nullptr);
      const double r = 3.5 + s % 4;
      for (int32_t y = 0; y < kGlyph; ++y)
        for (int32_t x = 0; x < kGlyph; ++x) {
          const double d = std::hypot(x + 0.5 - 8, y + 0.5 - 8);
          const double c = 1.6 - std::fabs(d - r);
          m->pixels[y * m->stride + x] = c <= 0 ? 0 : c >= 1 ? 255 : uint8_t(c * 255);
        }
      masks.push_back(m);
    }
  }
  ~Fixture() {
    for (SlBitmap* m : masks) slDestroyBitmap(m);
    slDestroyBitmap(map);
  }

  SlBitmap* map;
  SlLabelContext context;
  std::vector<SlBitmap*> masks;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// What a caller would write without the context: stop at the first taken cell.
bool plainScan(const SlBitmap& map, const SlBitmap& mask, SlPoint at) {
  for (int32_t y = 0; y < mask.height; ++y) {
    const uint8_t* m = mask.pixels + size_t(y) * mask.stride;
    const uint8_t* c = map.pixels + size_t(at.y + y) * map.stride + 4 * size_t(at.x);
    for (int32_t x = 0; x < mask.width; ++x) {
      uint32_t v;
      std::memcpy(&v, c + 4 * x, 4);
      if (m[x] != 0 && v != 0) return false;
    }
  }
  return true;
}

void Ours(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    int32_t free = 0, i = 0;
    for (int32_t y = 0; y + kGlyph <= kHeight; y += 7)
      for (int32_t x = 0; x + kGlyph <= kWidth; x += 5)
        free += f.context.isFree(*f.masks[i++ & 7], {x, y}, false) == kSlOk;
    benchmark::DoNotOptimize(free);
  }
}

void Plain(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    int32_t free = 0, i = 0;
    for (int32_t y = 0; y + kGlyph <= kHeight; y += 7)
      for (int32_t x = 0; x + kGlyph <= kWidth; x += 5)
        free += plainScan(*f.map, *f.masks[i++ & 7], {x, y});
    benchmark::DoNotOptimize(free);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("SlLabelContext_isFree", Ours)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("plain_scan", Plain)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  return benchpairs::runInterleaved(
      &argc, argv, {{"SlLabelContext_isFree", "plain_scan", benchpairs::Reading::kCost}});
}
