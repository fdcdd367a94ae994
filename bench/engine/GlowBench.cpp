// Glow on a 22 px glyph (DejaVu Sans 'o', the widest glow code: radius 6 and a margin of 2)
// beside pixman compositing the same mask through PIXMAN_FILTER_CONVOLUTION with the same
// kernel into a mask of the same size. Ours also makes and replaces the glyph's bitmap.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/engine/SlGlyphEffect.h"
#include "src/raster/SlGlyphImage.h"

namespace {

// Times the engine's glow effect against a pixman convolution that starts from the same rendered
// mask. glyphO renders that mask once and keeps it in a function static, so both sides read the
// same tightly packed pixels. Ours rebuilds the glyph in each iteration, while Pixman lays out its
// padded source, destination and kernel before the loop and times only the composite.
constexpr int kRounds = 5;
constexpr uint32_t kGlowCode = 0x1900;

struct Mask {
  int width = 0, height = 0, left = 0, top = 0;
  std::vector<uint8_t> pixels;
};

const Mask& glyphO() {
  static Mask mask = [] {
    Mask m;
    FT_Library lib;
    FT_Face face;
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face);
    FT_Set_Pixel_Sizes(face, 0, 22);
    FT_Load_Char(face, 'o', FT_LOAD_RENDER);
    const FT_Bitmap& b = face->glyph->bitmap;
    m.width = static_cast<int>(b.width);
    m.height = static_cast<int>(b.rows);
    m.left = face->glyph->bitmap_left;
    // FreeType counts bitmap_top upward from the baseline; the sign is turned for coordinates that
    // grow downward.
    m.top = -face->glyph->bitmap_top;
    m.pixels.resize(static_cast<size_t>(m.width) * m.height);
    for (int y = 0; y < m.height; ++y)
      std::memcpy(&m.pixels[y * m.width], b.buffer + y * b.pitch, m.width);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return m;
  }();
  return mask;
}

void Ours(benchmark::State& state) {
  const Mask& m = glyphO();
  SlGlowKernel kernels;
  for (auto _ : state) {
    SlResult error;
    SlBitmap* b =
        slCreateBitmap(&error, kSlFormatMask8, m.width, m.height, m.width, m.pixels.data());
    SlBitmapGlyph glyph(&error, nullptr, {m.left, m.top, 14 << 16, m.width, m.height}, nullptr, 0,
                        b);
    uint32_t applied;
    slApplyStandardEffect(&kernels, 22 << 16, &glyph, kGlowCode, &applied);
    benchmark::DoNotOptimize(glyph.bitmap->pixels);
  }
}

void Pixman(benchmark::State& state) {
  const Mask& m = glyphO();
  // The padding holds the blur's reach plus the margin: with r = 6 it is 8, so each dimension
  // grows by 16.
  const int r = slGlowRadius(22 << 16, 8), margin = 2, pad = r + margin;
  const int w = m.width + 2 * pad, h = m.height + 2 * pad;
  // pixman needs a stride that is a multiple of 4 bytes, so a width of 29 becomes 32.
  const int stride = (w + 3) & ~3;
  std::vector<uint8_t> src(static_cast<size_t>(stride) * h, 0), dst(src.size(), 0);
  for (int y = 0; y < m.height; ++y)
    std::memcpy(&src[(y + pad) * stride + pad], &m.pixels[y * m.width], m.width);
  SlGlowKernel kernels;
  SlResult error;
  const uint8_t* kernel = kernels.get(&error, r, 255);
  const int side = 2 * r + 1;
  // pixman reads the kernel's width and height first, then its weights row by row: r = 6 gives
  // side 13 and 2 + 169 values.
  std::vector<pixman_fixed_t> params(2 + side * side);
  params[0] = pixman_int_to_fixed(side);
  params[1] = pixman_int_to_fixed(side);
  // r * r / 2 is an integer division, so r must be at least 2. For r = 6 the divisor is 18, and a
  // kernel byte of 255 becomes a weight of about 0.111.
  const double scale = 2.0 / (r * r / 2);
  for (int i = 0; i < side * side; ++i)
    params[2 + i] = pixman_double_to_fixed(kernel[i] / 255.0 * scale);
  pixman_image_t* s =
      pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(src.data()), stride);
  pixman_image_t* d =
      pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t*>(dst.data()), stride);
  pixman_image_set_filter(s, PIXMAN_FILTER_CONVOLUTION, params.data(),
                          static_cast<int>(params.size()));
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::DoNotOptimize(dst.data());
  }
  // The images borrow the vectors' memory, so they are released while src and dst still exist.
  pixman_image_unref(s);
  pixman_image_unref(d);
}

}  // namespace

int main(int argc, char** argv) {
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("glow/ours", Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("glow/pixman_convolution", Pixman)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  return benchpairs::runInterleaved(
      &argc, argv, {{"glow/ours", "glow/pixman_convolution", benchpairs::Reading::kCost}});
}
