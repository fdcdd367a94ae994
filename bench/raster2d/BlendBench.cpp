// 16 x 16 glyph masks onto an 800 x 480 screen, ours against pixman: RGB565 on a uniform and on
// a varied ground, and the premultiplied 32-bit target against pixman's a8r8g8b8. Each pair runs
// interleaved (ours, pixman, ours, ...) on wall-clock time; the end prints a line
// `ratio <ours> vs <ref> x.xx` from the median times per glyph (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlColour.h"
#include "src/raster/SlMaskBlit.h"

namespace {

constexpr int32_t kWidth = 800, kHeight = 480, kGlyph = 16;
// 50 columns by 30 rows, 1500 glyphs a frame. The glyph size divides both screen sides exactly, so
// no glyph is clipped.
constexpr int32_t kColumns = kWidth / kGlyph, kRows = kHeight / kGlyph;
constexpr int32_t kGlyphsPerFrame = kColumns * kRows;
constexpr int32_t kShapes = 32;
// runPixman spells out the same colour in its own format, so change both together.
constexpr uint32_t kColour = 0x00203040;  // internal form: opaque dark blue-grey
constexpr int32_t kRounds = 5;

// Glyph-like coverage: anti-aliased rings and bars, about half the pixels empty.
std::vector<std::vector<uint8_t>> makeShapes() {
  std::vector<std::vector<uint8_t>> shapes;
  for (int32_t s = 0; s < kShapes; ++s) {
    std::vector<uint8_t> m(kGlyph * kGlyph);
    // Centres stay between 6.5 and 8.5 and radii between 4 and 7. The cycles of 3, 5 and 4 line up
    // again only after 60 shapes, so all 32 rings differ.
    const double cx = 7.5 + (s % 3) - 1, cy = 7.5 + (s % 5) / 2.0 - 1, r = 4.0 + (s % 4);
    for (int32_t y = 0; y < kGlyph; ++y) {
      for (int32_t x = 0; x < kGlyph; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        // Coverage is full within 0.6 pixels of the circle and fades to zero at 1.6. With radius
        // 4, a pixel centre at distance 5 gets 0.6, stored as 153.
        double c = std::clamp(1.6 - std::abs(d - r), 0.0, 1.0);
        // Odd shapes also get a solid bar three columns wide and as tall as the glyph: shape 1
        // fills columns 3 to 5.
        if (s % 2 && std::abs(x - 3 - s % 7) < 1.5) c = std::max(c, 1.0);
        m[size_t(y) * kGlyph + x] = uint8_t(std::lround(c * 255));
      }
    }
    shapes.push_back(std::move(m));
  }
  return shapes;
}

// Drawing goes to pixels, while ground keeps the untouched background that is copied back before
// every frame.
struct Screen {
  uint32_t format;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> ground;
  int32_t stride;
};

Screen makeScreen(uint32_t format, bool uniform) {
  Screen s;
  s.format = format;
  const int32_t bytes = format == kSlFormatRgb565 ? 2 : 4;
  // The stride is in bytes with no padding: 1600 for RGB565 and 3200 for 32-bit pixels, both
  // multiples of 4 as pixman requires.
  s.stride = kWidth * bytes;
  s.ground.resize(size_t(s.stride) * kHeight);
  uint32_t seed = 12345;
  for (int32_t i = 0; i < kWidth * kHeight; ++i) {
    seed = seed * 1103515245 + 12345;
    // The varied ground takes the upper 24 bits of the generator, whose low bits repeat quickly,
    // and forces alpha to 255.
    const uint32_t v = uniform ? 0xffe0c0a0u : (seed >> 8) | 0xff000000u;
    if (bytes == 2) {
      const uint16_t w = uint16_t(slReduce565(v));
      std::memcpy(&s.ground[size_t(i) * 2], &w, 2);
    } else {
      std::memcpy(&s.ground[size_t(i) * 4], &v, 4);  // opaque premultiplied
    }
  }
  s.pixels = s.ground;
  return s;
}

// Built on the first call and kept until exit, so both sides draw the same masks and pointers into
// them stay valid.
const std::vector<std::vector<uint8_t>>& shapes() {
  static const auto all = makeShapes();
  return all;
}

void runOurs(benchmark::State& state, uint32_t format, bool uniform) {
  Screen screen = makeScreen(format, uniform);
  std::vector<SlBitmap> masks;
  for (const auto& m : shapes()) {
    masks.push_back({kSlFormatMask8, kGlyph, kGlyph, kGlyph, const_cast<uint8_t*>(m.data())});
  }
  // Stores a raw pointer into screen.pixels, so that vector must not reallocate while the target
  // is in use.
  SlBitmap target = {format, kWidth, kHeight, screen.stride, screen.pixels.data()};
  SlColourCache cache;
  SlBlendState blend;
  blend.colour = kColour;
  // Only the RGB565 target gets a colour cache. It is created outside the loop, so its contents
  // carry over from frame to frame.
  blend.cache = format == kSlFormatRgb565 ? &cache : nullptr;
  int64_t glyphs = 0;
  for (auto _ : state) {
    // Restoring the ground is kept out of the measured time. Without it, later frames would blend
    // onto glyphs already drawn.
    state.PauseTiming();
    screen.pixels = screen.ground;
    state.ResumeTiming();
    int32_t n = 0;
    for (int32_t row = 0; row < kRows; ++row) {
      for (int32_t col = 0; col < kColumns; ++col, ++n) {
        // The shape index runs on across rows, so row 1 starts with shape 50 % 32 = 18. Cells
        // don't overlap, so each glyph meets only the ground.
        slDrawMask(&target, masks[size_t(n % kShapes)], {col * kGlyph, row * kGlyph}, &blend,
                   nullptr);
      }
    }
    glyphs += kGlyphsPerFrame;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(glyphs);
}

void runPixman(benchmark::State& state, uint32_t format, bool uniform) {
  Screen screen = makeScreen(format, uniform);
  const pixman_format_code_t code = format == kSlFormatRgb565 ? PIXMAN_r5g6b5 : PIXMAN_a8r8g8b8;
  pixman_image_t* dst = pixman_image_create_bits(
      code, kWidth, kHeight, reinterpret_cast<uint32_t*>(screen.pixels.data()), screen.stride);
  std::vector<pixman_image_t*> masks;
  for (const auto& m : shapes()) {
    // The image points at the shared mask bytes. The 16-byte rows meet pixman's rule that strides
    // are multiples of 4.
    masks.push_back(pixman_image_create_bits(
        PIXMAN_a8, kGlyph, kGlyph, reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(m.data())),
        kGlyph));
  }
  // kColour with each 8-bit channel widened to 16 bits by repeating the byte, 0x20 to 0x2020, and
  // full alpha.
  const pixman_color_t colour = {0x2020, 0x3030, 0x4040, 0xffff};
  pixman_image_t* src = pixman_image_create_solid_fill(&colour);
  int64_t glyphs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    screen.pixels = screen.ground;  // same buffer: the assignment copies in place
    state.ResumeTiming();
    int32_t n = 0;
    for (int32_t row = 0; row < kRows; ++row) {
      for (int32_t col = 0; col < kColumns; ++col, ++n) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, masks[size_t(n % kShapes)], dst, 0, 0, 0, 0,
                                 col * kGlyph, row * kGlyph, kGlyph, kGlyph);
      }
    }
    glyphs += kGlyphsPerFrame;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(glyphs);
  // Releases the images only; the mask bytes and the screen pixels have other owners.
  for (pixman_image_t* m : masks) pixman_image_unref(m);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

struct Pair {
  const char* ours;
  const char* reference;
  uint32_t format;
  bool uniform;
};

// The last pair runs on the uniform ground only.
const Pair kPairs[] = {
    {"rgb565_uniform/ours", "rgb565_uniform/pixman", kSlFormatRgb565, true},
    {"rgb565_varied/ours", "rgb565_varied/pixman", kSlFormatRgb565, false},
    {"premultiplied/ours", "a8r8g8b8/pixman", kSlFormatPremultiplied, true},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<benchpairs::VariantPair> variants;
  for (const Pair& p : kPairs) {
    variants.push_back({p.ours, p.reference,
                        [p](benchmark::State& s) { runOurs(s, p.format, p.uniform); },
                        [p](benchmark::State& s) { runPixman(s, p.format, p.uniform); }});
  }
  // kItemCost compares time per item, and both sides count one item per glyph.
  const std::vector<benchpairs::Pair> pairs = benchpairs::interleavePairs(
      kRounds, variants, benchpairs::Reading::kItemCost, benchmark::kMicrosecond);
  return benchpairs::runInterleaved(&argc, argv, pairs);
}
