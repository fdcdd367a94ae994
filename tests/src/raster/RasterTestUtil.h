// Helpers of the raster tests: owned bitmaps and random fixtures.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "src/raster/SlBitmap.h"

struct BitmapDeleter {
  void operator()(SlBitmap* b) const { slDestroyBitmap(b); }
};
using BitmapPtr = std::unique_ptr<SlBitmap, BitmapDeleter>;

inline BitmapPtr makeBitmap(uint32_t format, int32_t width, int32_t height, int32_t stride = 0) {
  SlResult error = -1;
  BitmapPtr b(slCreateBitmap(&error, format, width, height, stride, nullptr));
  return b;
}

// Random pixel values at the bitmap's depth; `density` of the pixels non-zero (masks), in runs
// so that packing has something to find.
inline void fillRandom(SlBitmap* b, std::mt19937* rng, double density = 0.5) {
  const int32_t bits = slFormatBits(b->format);
  const uint32_t mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
  std::uniform_real_distribution<double> u(0, 1);
  for (int32_t y = 0; y < b->height; ++y) {
    bool on = u(*rng) < density;
    uint32_t value = (*rng)() & mask;
    for (int32_t x = 0; x < b->width; ++x) {
      if (u(*rng) < 0.2) on = u(*rng) < density;
      if (u(*rng) < 0.3) value = (*rng)() & mask;
      slPutPixel(b, {x, y}, on ? value : 0, kSlPutReplace);
    }
  }
}
