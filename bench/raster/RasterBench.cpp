// The scalar blitters beside pixman on the same surfaces: premultiplied OVER, RGB565 to
// ARGB8888, fills, copies, a quarter turn and a bilinear stretch to 1280x720, at 1920x1080 and
// 800x480. Each pair runs interleaved (ours, pixman, ours, pixman, ...) on wall-clock time; after
// the run one line per pair gives the ratio of the median rounds:
//   ratio <ours> vs <pixman> x.xx   (below 1: ours is faster)
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "raster/RasterBlit.h"
#include "raster/RasterOps.h"

namespace {

// An odd number of rounds makes the median one of the measured rounds instead of an average of
// two.
constexpr int kRounds = 3;

struct Size {
  int w, h;
};
// Widths must stay even: pixman strides are whole 32-bit words, and a row of 16-bit pixels fills
// whole words only when the width is even.
const Size kSizes[] = {{1920, 1080}, {800, 480}};

// The generator is seeded by the caller, so both sides of a pair get identical pixels for the same
// n and seed. Blends need every colour at most its alpha, which the loop below guarantees.
std::vector<uint32_t> premultiplied(size_t n, uint32_t seed) {
  // A mix like UI layers: transparent, opaque and partly covered pixels.
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(n);
  for (auto& p : v) {
    const uint32_t pick = rng() % 4;
    // About a quarter of the pixels get alpha 0, a quarter 255, and the rest any value from 0 to
    // 255.
    const uint32_t a = pick == 0 ? 0 : pick == 1 ? 255 : rng() & 255;
    p = a << 24;
    // The modulus a + 1 caps each channel at the alpha and is never zero: alpha 64 gives channels
    // 0 to 64, and alpha 0 gives only 0.
    for (int sh = 0; sh < 24; sh += 8) p |= (rng() % (a + 1)) << sh;
  }
  return v;
}

// Raw generator output cut to the width of T. Colours may exceed alpha here, which is fine for the
// conversions, copies, turns and stretches that use it, but not for premultiplied blending.
template <typename T>
std::vector<T> randomPixels(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  for (auto& p : v) p = static_cast<T>(rng());
  return v;
}

// Holds one pixman reference and drops it at the end of the scope. The pixels stay with the
// caller, so the vector is declared before the image and outlives it. Don't copy an object of this
// type, since each destructor drops a reference.
struct PixmanImage {
  pixman_image_t* image;
  // The stride is in bytes here, unlike pixman_fill and pixman_blt further down, which count
  // 32-bit words.
  PixmanImage(pixman_format_code_t f, int w, int h, void* bits, int strideBytes)
      : image(pixman_image_create_bits(f, w, h, static_cast<uint32_t*>(bits), strideBytes)) {}
  ~PixmanImage() { pixman_image_unref(image); }
};

// Reports throughput in pixels, so call it after the timed loop, when the iteration count is
// final. The 64-bit count comes first in the product, which keeps the whole multiplication in 64
// bits.
void label(benchmark::State& state, const Size& s) {
  state.SetItemsProcessed(state.iterations() * s.w * s.h);
}

// ---- OVER

void oursOver(benchmark::State& state, Size s) {
  auto src = premultiplied(size_t(s.w) * s.h, 1);
  auto dst = premultiplied(size_t(s.w) * s.h, 2);
  // The destination isn't restored between iterations, so each pass blends onto the previous
  // result. The pixman side does the same from the same starting pixels.
  for (auto _ : state) {
    RasterBlendARGB8888PreC(src.data(), s.w, s.w, s.h, dst.data(), s.w);
    // Makes the compiler assume the pixels are read, so the writes of an iteration can't be
    // dropped as unused.
    benchmark::ClobberMemory();
  }
  label(state, s);
}

void pixmanOver(benchmark::State& state, Size s) {
  auto src = premultiplied(size_t(s.w) * s.h, 1);
  auto dst = premultiplied(size_t(s.w) * s.h, 2);
  PixmanImage is(PIXMAN_a8r8g8b8, s.w, s.h, src.data(), s.w * 4);
  PixmanImage id(PIXMAN_a8r8g8b8, s.w, s.h, dst.data(), s.w * 4);
  for (auto _ : state) {
    // No mask is given and the six zeros are the source, mask and destination origins, so the
    // whole surface is blended.
    pixman_image_composite32(PIXMAN_OP_OVER, is.image, nullptr, id.image, 0, 0, 0, 0, 0, 0, s.w,
                             s.h);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

// ---- RGB565 to ARGB8888

void ours565(benchmark::State& state, Size s) {
  auto src = randomPixels<uint16_t>(size_t(s.w) * s.h, 3);
  // The vector zeroes its memory, so the destination pages have been touched before timing starts.
  std::vector<uint32_t> dst(size_t(s.w) * s.h);
  for (auto _ : state) {
    RasterRGB565toARGB8888C(src.data(), s.w, s.w, s.h, dst.data(), s.w);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

void pixman565(benchmark::State& state, Size s) {
  auto src = randomPixels<uint16_t>(size_t(s.w) * s.h, 3);
  std::vector<uint32_t> dst(size_t(s.w) * s.h);
  PixmanImage is(PIXMAN_r5g6b5, s.w, s.h, src.data(), s.w * 2);
  PixmanImage id(PIXMAN_a8r8g8b8, s.w, s.h, dst.data(), s.w * 4);
  for (auto _ : state) {
    // SRC replaces the destination instead of blending. The 565 source has no alpha, so pixman
    // writes opaque pixels.
    pixman_image_composite32(PIXMAN_OP_SRC, is.image, nullptr, id.image, 0, 0, 0, 0, 0, 0, s.w,
                             s.h);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

// ---- Fills (32- and 16-bit)

void oursFill32(benchmark::State& state, Size s) {
  std::vector<uint32_t> dst(size_t(s.w) * s.h);
  for (auto _ : state) {
    RasterFillC32(dst.data(), s.w, 0, s.w, s.h, 0xFF3366CCu);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

void pixmanFill32(benchmark::State& state, Size s) {
  std::vector<uint32_t> dst(size_t(s.w) * s.h);
  for (auto _ : state) {
    pixman_fill(dst.data(), s.w, 32, 0, 0, s.w, s.h, 0xFF3366CCu);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

void oursFill16(benchmark::State& state, Size s) {
  std::vector<uint16_t> dst(size_t(s.w) * s.h);
  for (auto _ : state) {
    RasterFillC16(dst.data(), s.w, 0, s.w, s.h, 0x3C5A);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

void pixmanFill16(benchmark::State& state, Size s) {
  std::vector<uint16_t> dst(size_t(s.w) * s.h);
  for (auto _ : state) {
    // pixman_fill counts its stride in 32-bit words even at 16 bits per pixel: 800 pixels are 1600
    // bytes, hence 400 words.
    pixman_fill(reinterpret_cast<uint32_t*>(dst.data()), s.w / 2, 16, 0, 0, s.w, s.h, 0x3C5A);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

// ---- Copies (32-bit)

void oursBlt(benchmark::State& state, Size s) {
  auto src = randomPixels<uint32_t>(size_t(s.w) * s.h, 4);
  std::vector<uint32_t> dst(size_t(s.w) * s.h);
  for (auto _ : state) {
    RasterCopyC32(src.data(), s.w, 0, dst.data(), s.w, 0, s.w, s.h);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

void pixmanBlt(benchmark::State& state, Size s) {
  auto src = randomPixels<uint32_t>(size_t(s.w) * s.h, 4);
  std::vector<uint32_t> dst(size_t(s.w) * s.h);
  for (auto _ : state) {
    // Both strides are in 32-bit words, which at 32 bits per pixel equals the width in pixels.
    pixman_blt(src.data(), dst.data(), s.w, s.w, 32, 32, 0, 0, 0, 0, s.w, s.h);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

// A copy of a rectangle inside a larger surface (strides differ from the width).
void oursBltRect(benchmark::State& state, Size s) {
  // The 64 spare pixels leave room for the column offsets below: at width 1920 the destination
  // ends at column 17 + 1920 = 1937 of 1984.
  const int stride = s.w + 64;
  auto src = randomPixels<uint32_t>(size_t(stride) * s.h, 4);
  std::vector<uint32_t> dst(size_t(stride) * s.h);
  for (auto _ : state) {
    // Starting at columns 3 and 17 puts source and destination rows 12 and 68 bytes in, so the two
    // sides are aligned differently.
    RasterCopyC32(src.data(), stride, 3, dst.data(), stride, 17, s.w, s.h);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

void pixmanBltRect(benchmark::State& state, Size s) {
  const int stride = s.w + 64;
  auto src = randomPixels<uint32_t>(size_t(stride) * s.h, 4);
  std::vector<uint32_t> dst(size_t(stride) * s.h);
  for (auto _ : state) {
    pixman_blt(src.data(), dst.data(), stride, stride, 32, 32, 3, 0, 17, 0, s.w, s.h);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

// ---- Quarter turn clockwise (32-bit)

void oursRotate(benchmark::State& state, Size s) {
  auto src = randomPixels<uint32_t>(size_t(s.w) * s.h, 5);
  std::vector<uint32_t> dst(size_t(s.w) * s.h);
  for (auto _ : state) {
    // The turned surface is s.h pixels wide and s.w tall, so its stride is s.h while the pixel
    // count stays the same.
    RasterRotateARGB8888C(src.data(), s.w, dst.data(), s.h, s.w, s.h, 3);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

void pixmanRotate(benchmark::State& state, Size s) {
  auto src = randomPixels<uint32_t>(size_t(s.w) * s.h, 5);
  std::vector<uint32_t> dst(size_t(s.w) * s.h);
  PixmanImage is(PIXMAN_a8r8g8b8, s.w, s.h, src.data(), s.w * 4);
  PixmanImage id(PIXMAN_a8r8g8b8, s.h, s.w, dst.data(), s.h * 4);
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  // A pixman transform maps destination points back to the source: here source x = destination y
  // and source y = s.h - destination x. With height 1080, the centre of the first destination
  // pixel (0.5, 0.5) maps to (0.5, 1079.5), so the bottom left pixel lands at the top left, a
  // clockwise turn.
  t.matrix[0][0] = 0, t.matrix[0][1] = pixman_fixed_1, t.matrix[0][2] = 0;
  t.matrix[1][0] = -pixman_fixed_1, t.matrix[1][1] = 0, t.matrix[1][2] = pixman_int_to_fixed(s.h);
  pixman_image_set_transform(is.image, &t);
  // The turn maps pixel centres onto pixel centres, so nearest sampling moves each pixel
  // unchanged.
  pixman_image_set_filter(is.image, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : state) {
    // The extent is that of the destination, so width and height are swapped.
    pixman_image_composite32(PIXMAN_OP_SRC, is.image, nullptr, id.image, 0, 0, 0, 0, 0, 0, s.h,
                             s.w);
    benchmark::ClobberMemory();
  }
  label(state, s);
}

// ---- Bilinear stretch to 1280x720

constexpr int kOutW = 1280, kOutH = 720;

// The two sizes exercise both directions: 1920x1080 shrinks by 1.5 each way, while 800x480 grows
// by 1.6 across and 1.5 down.
void oursStretch(benchmark::State& state, Size s) {
  auto src = randomPixels<uint32_t>(size_t(s.w) * s.h, 6);
  std::vector<uint32_t> dst(size_t(kOutW) * kOutH);
  for (auto _ : state) {
    RasterStretchARGB8888C(src.data(), s.w, s.w, s.h, dst.data(), kOutW, kOutW, kOutH);
    benchmark::ClobberMemory();
  }
  // Counts output pixels, 921600 per iteration, where label() would count source pixels.
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}

void pixmanStretch(benchmark::State& state, Size s) {
  auto src = randomPixels<uint32_t>(size_t(s.w) * s.h, 6);
  std::vector<uint32_t> dst(size_t(kOutW) * kOutH);
  PixmanImage is(PIXMAN_a8r8g8b8, s.w, s.h, src.data(), s.w * 4);
  PixmanImage id(PIXMAN_a8r8g8b8, kOutW, kOutH, dst.data(), kOutW * 4);
  pixman_transform_t t;
  // The scale is the source step per output pixel in 16.16 fixed point. Converting before dividing
  // keeps the fraction: 800 * 65536 / 1280 = 40960, or 0.625, where 800 / 1280 in integers would
  // be 0.
  pixman_transform_init_scale(&t, pixman_int_to_fixed(s.w) / kOutW,
                              pixman_int_to_fixed(s.h) / kOutH);
  pixman_image_set_transform(is.image, &t);
  pixman_image_set_filter(is.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // Near the border the filter reads outside the source: at step 0.625 the first sample falls at
  // 0.3125, left of the first pixel centre at 0.5. Padding repeats the edge pixel there instead of
  // mixing in transparency.
  pixman_image_set_repeat(is.image, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, is.image, nullptr, id.image, 0, 0, 0, 0, 0, 0, kOutW,
                             kOutH);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kOutW * kOutH);
}

// Both functions must prepare the same surfaces and count the same items, or their ratio means
// nothing.
struct Pair {
  const char* name;
  void (*ours)(benchmark::State&, Size);
  void (*ref)(benchmark::State&, Size);
};
const Pair kPairs[] = {
    {"OVER", oursOver, pixmanOver},         {"565to8888", ours565, pixman565},
    {"Fill32", oursFill32, pixmanFill32},   {"Fill16", oursFill16, pixmanFill16},
    {"Blt32", oursBlt, pixmanBlt},          {"Blt32Rect", oursBltRect, pixmanBltRect},
    {"Rotate90", oursRotate, pixmanRotate}, {"Bilinear720p", oursStretch, pixmanStretch},
};

std::string sizeName(const Size& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

}  // namespace

// Eight pairs at two sizes give sixteen variants, with names such as OVER/1920x1080/ours.
int main(int argc, char** argv) {
  // Each round registers every pair back to back, so both sides see the same machine state.
  std::vector<benchpairs::VariantPair> variants;
  for (const Pair& p : kPairs)
    for (const Size& s : kSizes) {
      const std::string base = std::string(p.name) + "/" + sizeName(s);
      // The lambdas run after these loops have ended, so they capture the pair and the size by
      // value.
      variants.push_back({base + "/ours", base + "/pixman",
                          [p, s](benchmark::State& state) { p.ours(state, s); },
                          [p, s](benchmark::State& state) { p.ref(state, s); }});
    }
  return benchpairs::runInterleaved(
      &argc, argv,
      benchpairs::interleavePairs(kRounds, variants, benchpairs::Reading::kCost,
                                  benchmark::kMillisecond));
}
