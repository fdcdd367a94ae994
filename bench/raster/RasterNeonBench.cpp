// The vector blitters on a 1080p surface beside their scalar twins and pixman, for information:
// on x86 the vector code runs through SIMDe, whose de-interleaving loads are scalar loops, so the
// figure that matters is the device's instruction count (bench/raster/neon_icount.sh). Each
// kernel's implementations run in rounds, alternating, on wall-clock time; the medians give the
// `ratio` lines.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "raster/RasterBlit.h"
#include "raster/RasterNeon.h"
#include "raster/RasterOps.h"

namespace {

constexpr int kRounds = 3;
// Both must stay even, because the stretch kernels read a source of W / 2 by H / 2.
constexpr int W = 1920, H = 1080;

// One set of surfaces serves all kernels. gD32 takes its size from gS32, so gS32 must be declared
// first.
std::vector<uint32_t> gS32(static_cast<size_t>(W) * H), gD32(gS32.size());
std::vector<uint16_t> gS16(gS32.size()), gD16(gS32.size());

// Runs once, before any kernel. The kernels only read the sources, but they write the
// destinations, which are not refilled: a blend starts from whatever the kernel before it left
// there.
void fillInputs() {
  // Any fixed non-zero seed works; a xorshift generator started at zero would stay at zero.
  uint32_t x = 12345;
  for (size_t i = 0; i < gS32.size(); ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Premultiplied-looking sources with mixed alphas, opaque grey destinations.
    const uint32_t a = (x >> 24) | ((i & 7) == 0 ? 0xFF : 0);
    // Scaling by a / 255 keeps the colour at or below the alpha. For alpha 128 and a low byte of
    // 200, c is 25600 / 255 = 100, so red, green and blue become 100, 50 and 33.
    const uint32_t c = (x & 0xFF) * a / 255;
    gS32[i] = a << 24 | c << 16 | (c / 2) << 8 | c / 3;
    gD32[i] = 0xFF808080u;
    gS16[i] = static_cast<uint16_t>(x);
    // Mid grey in 565: red 15, green 31, blue 15.
    gD16[i] = 0x7BEF;
  }
}

// Wraps the given memory without taking it over. The stride is in bytes, and the caller must unref
// the image.
pixman_image_t* image(pixman_format_code_t f, int w, int h, void* bits, int strideBytes) {
  return pixman_image_create_bits(f, w, h, static_cast<uint32_t*>(bits), strideBytes);
}

// pixman composite of the whole surface; mask alpha 0 means no mask.
void pixmanRun(benchmark::State& state, pixman_op_t op, pixman_format_code_t sf, void* s, int sw,
               int sh, int sstride, pixman_format_code_t df, void* d, int dstride,
               uint16_t maskAlpha, bool bilinear2x) {
  // Images, mask and transform are built before the timed loop, so only compositing is measured.
  // The source has its own size, while the destination is always W by H.
  pixman_image_t* si = image(sf, sw, sh, s, sstride);
  pixman_image_t* di = image(df, W, H, d, dstride);
  pixman_image_t* mi = nullptr;
  if (maskAlpha != 0) {
    // Only the alpha of the solid mask scales the source, so its colour channels can stay zero.
    pixman_color_t c = {0, 0, 0, maskAlpha};
    mi = pixman_image_create_solid_fill(&c);
  }
  if (bilinear2x) {
    pixman_transform_t t;
    // Half a source pixel per destination pixel, so a source of W / 2 by H / 2 covers the whole
    // destination.
    pixman_transform_init_scale(&t, pixman_fixed_1 / 2, pixman_fixed_1 / 2);
    pixman_image_set_transform(si, &t);
    pixman_image_set_filter(si, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // The first sample lies at 0.25, left of the first source pixel centre, so the edge pixel has
    // to be repeated outward.
    pixman_image_set_repeat(si, PIXMAN_REPEAT_PAD);
  }
  for (auto _ : state) pixman_image_composite32(op, si, mi, di, 0, 0, 0, 0, 0, 0, W, H);
  // Frees only the image objects, since their pixels belong to the global vectors.
  if (mi) pixman_image_unref(mi);
  pixman_image_unref(si);
  pixman_image_unref(di);
}

uint32_t* S() { return gS32.data(); }
uint32_t* D() { return gD32.data(); }
uint16_t* S16() { return gS16.data(); }
uint16_t* D16() { return gD16.data(); }

// Turns one call into a benchmark function. The lambda captures nothing, so it converts to the
// plain function pointers of Kernel, and the surfaces therefore come from globals. The expression
// is evaluated on every iteration and must yield a value for DoNotOptimize.
#define LOOP(expr)                                       \
  [](benchmark::State& state) {                          \
    for (auto _ : state) benchmark::DoNotOptimize(expr); \
  }

// One operation in up to three implementations, each a complete benchmark function with its own
// timed loop.
struct Kernel {
  const char* name;
  void (*vec)(benchmark::State&);
  void (*scalar)(benchmark::State&);
  void (*pixman)(benchmark::State&);  // null: no counterpart
};

// Implementations in a row must cover the same area of the same surfaces, although their parameter
// lists differ. Rotations read the source as H wide and W tall, so that the result fills W by H.
const Kernel kKernels[] =
    {
        {"OverPre", LOOP(RasterBlendARGB8888PreNeon(S(), W, W, H, D(), W)),
         LOOP(RasterBlendARGB8888PreC(S(), W, W, H, D(), W)),
         [](benchmark::State& s) {
           pixmanRun(s, PIXMAN_OP_OVER, PIXMAN_a8r8g8b8, S(), W, H, W * 4, PIXMAN_a8r8g8b8, D(),
                     W * 4, 0, false);
         }},
        {"OverPreGlobal", LOOP(RasterBlendGlobalARGB8888PreNeon(S(), W, W, H, D(), W, 128)),
         LOOP(RasterBlendGlobalARGB8888PreC(S(), W, W, H, D(), W, 128)),
         [](benchmark::State& s) {
           // pixman's mask alpha has 16 bits: 128 * 257 = 0x8080, exactly the same fraction as the
           // 128 of 255 passed to the other two.
           pixmanRun(s, PIXMAN_OP_OVER, PIXMAN_a8r8g8b8, S(), W, H, W * 4, PIXMAN_a8r8g8b8, D(),
                     W * 4, 0x8080, false);
         }},
        {"BlendStraight", LOOP(RasterBlendARGB8888Neon(S(), W, W, H, D(), W)),
         LOOP(RasterBlendARGB8888C(S(), W, W, H, D(), W)), nullptr},
        {"BlendGlobalOnlyRGB565",
         LOOP(RasterBlendGlobalOnlyRGB565Neon(S16(), W, W, H, D16(), W, 128)),
         LOOP(RasterBlendGlobalOnlyRGB565C(S16(), W, W, H, D16(), W, 128)), nullptr},
        {"RGB565toARGB8888", LOOP(RasterRGB565toARGB8888Neon(S16(), W, W, H, D(), W)),
         LOOP(RasterRGB565toARGB8888C(S16(), W, W, H, D(), W)),
         [](benchmark::State& s) {
           pixmanRun(s, PIXMAN_OP_SRC, PIXMAN_r5g6b5, S16(), W, H, W * 2, PIXMAN_a8r8g8b8, D(),
                     W * 4, 0, false);
         }},
        // pixman narrows by truncation, ours dithers.
        {"ARGB8888toRGB565", LOOP(RasterARGB8888toRGB565Neon(S(), W, W, H, D16(), W)),
         LOOP(RasterARGB8888toRGB565C(S(), W, W, H, D16(), W)),
         [](benchmark::State& s) {
           pixmanRun(s, PIXMAN_OP_SRC, PIXMAN_a8r8g8b8, S(), W, H, W * 4, PIXMAN_r5g6b5, D16(),
                     W * 2, 0, false);
         }},
        {"Copy32", LOOP(RasterCopyC32Neon(S(), W, 0, 0, D(), W, 0, 0, W, H, 1)),
         LOOP(RasterCopyC32(S(), W, 0, D(), W, 0, W, H)),
         LOOP(pixman_blt(S(), D(), W, W, 32, 32, 0, 0, 0, 0, W, H))},
        {"Fill32", LOOP(RasterFillC32Neon(D(), W, 0, W, H, 0x80402010u)),
         LOOP(RasterFillC32(D(), W, 0, W, H, 0x80402010u)),
         LOOP(pixman_fill(D(), W, 32, 0, 0, W, H, 0x80402010u))},
        {"Stretch2xARGB8888",
         LOOP(RasterStretchARGB8888Neon(S(), W / 2, W / 2, H / 2, D(), W, W, H)),
         LOOP(RasterStretchARGB8888C(S(), W / 2, W / 2, H / 2, D(), W, W, H)),
         [](benchmark::State& s) {
           // W * 2 is the stride in bytes of a half-width row: W / 2 pixels of 4 bytes.
           pixmanRun(s, PIXMAN_OP_SRC, PIXMAN_a8r8g8b8, S(), W / 2, H / 2, W * 2, PIXMAN_a8r8g8b8,
                     D(), W * 4, 0, true);
         }},
        {"Stretch2xRGB565",
         LOOP(RasterStretch16_neon_zel(S16(), W / 2, W / 2, H / 2, D16(), W, W, H)),
         LOOP(RasterStretchBltC16(S16(), W / 2, 0, W / 2, H / 2, D16(), W, 0, W, H)),
         [](benchmark::State& s) {
           // At 2 bytes per pixel the half-width source row takes exactly W bytes.
           pixmanRun(s, PIXMAN_OP_SRC, PIXMAN_r5g6b5, S16(), W / 2, H / 2, W, PIXMAN_r5g6b5, D16(),
                     W * 2, 0, true);
         }},
        {"Rotate90ARGB8888", LOOP(RasterRotate32_neon_zel(S(), H, H, W, D(), W, 1)),
         LOOP(RasterRotateARGB8888C(S(), H, D(), W, H, W, 1)), nullptr},
};

}  // namespace

int main(int argc, char** argv) {
  fillInputs();
  std::vector<benchpairs::Variant> round;
  std::vector<benchpairs::Pair> pairs;
  // Every variant shares these settings: results in milliseconds and at least 0.05 seconds of
  // measuring per run.
  auto settings = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->MinTime(0.05);
  };
  for (const Kernel& k : kKernels) {
    const std::string n = k.name;
    // The three pointers have one type, which lets a braced list of pairs drive a single loop.
    for (auto [kind, fn] : {std::make_pair("_neon", k.vec), std::make_pair("_c", k.scalar),
                            std::make_pair("_pixman", k.pixman)}) {
      // An implementation that is null is not added to the round.
      if (fn != nullptr) round.push_back({n + kind, fn, settings});
    }
    // Pairs refer to variants by name, so these strings must match the ones built above, such as
    // OverPre_neon and OverPre_c.
    pairs.push_back({n + "_neon", n + "_c", benchpairs::Reading::kCost});
    pairs.push_back({n + "_neon", n + "_pixman", benchpairs::Reading::kCost});
  }
  // Needs the finished list: rounds over all kernels are what makes the implementations alternate.
  // It must come before the run.
  benchpairs::interleave(kRounds, round);
  return benchpairs::runInterleaved(&argc, argv, pairs);
}
