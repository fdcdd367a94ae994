// Opaque text blitted into 32-bit colour beside pixman: the drawing benchmark's string in DejaVu
// Sans 16 px, FreeType's hinted grey glyphs packed into the glyph cache's 4-bit masks for our
// side and kept as 8-bit masks in a pixman glyph cache for pixman_composite_glyphs_no_mask (the
// call cairo's image backend makes for a solid source). One iteration draws the 52 inked glyphs
// of the string once; layout, lookups and clipping set-up are not part of either side.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include <pixman.h>

#include <cstdint>
#include <cstdio>
#include <vector>
#include FT_FREETYPE_H

#include "bench/common/InterleavedPairs.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlMaskBlit.h"

namespace {

constexpr char kText[] = "Quick brown fox jumps over the lazy dog 1,234,567,890 TIMES.";
constexpr int32_t kBaseline = 100;
constexpr int kRounds = 5;

struct Glyph {
  SlPoint at;                 // top-left of the mask on the surface
  SlBitmap* mask4 = nullptr;  // ours
  // Backing store of image: pixman_image_create_bits wraps these bytes without copying them, so
  // they must outlive it. Moving the Glyph hands over the vector's heap buffer, which keeps that
  // pointer valid.
  std::vector<uint8_t> mask8;
  pixman_image_t* image = nullptr;
};

struct Scene {
  std::vector<Glyph> glyphs;
  SlBitmap* target = nullptr;
  // pixmanTarget draws straight into this buffer, so it must not be resized after setUp.
  std::vector<uint32_t> pixels = std::vector<uint32_t>(512 * 512);
  pixman_image_t* pixmanTarget = nullptr;
  pixman_glyph_cache_t* cache = nullptr;
  std::vector<pixman_glyph_t> placed;

  bool setUp() {
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face) != 0) {
      return false;
    }
    FT_Set_Pixel_Sizes(face, 0, 16);
    SlResult e;
    target = slCreateBitmap(&e, kSlFormatColour32, 512, 512, 0, nullptr);
    pixmanTarget = pixman_image_create_bits(PIXMAN_a8r8g8b8, 512, 512, pixels.data(), 512 * 4);
    cache = pixman_glyph_cache_create();
    // pixman accepts insertions only while the cache is frozen, so the freeze comes before the
    // loop and the thaw after it.
    pixman_glyph_cache_freeze(cache);
    int32_t x = 100;
    for (const char* p = kText; *p != 0; ++p) {
      FT_Load_Char(face, static_cast<FT_ULong>(*p), FT_LOAD_DEFAULT);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
      const FT_Bitmap& b = face->glyph->bitmap;
      const int32_t w = static_cast<int32_t>(b.width), h = static_cast<int32_t>(b.rows);
      // A space renders to an empty bitmap: it gets no masks and no cache entry, but the pen still
      // advances below.
      if (w > 0 && h > 0) {
        Glyph g;
        g.at = {x + face->glyph->bitmap_left, kBaseline - face->glyph->bitmap_top};
        g.mask4 = slCreateBitmap(&e, kSlFormatMask4, w, h, 0, nullptr);
        // pixman strides must be multiples of four bytes, so a 9-pixel row takes 12.
        const int32_t stride = (w + 3) & ~3;
        g.mask8.assign(static_cast<size_t>(stride) * h, 0);
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t i = 0; i < w; ++i) {
            // The next FT_Load_Char overwrites the glyph slot's bitmap, so both masks are filled
            // from it now.
            const uint8_t v = b.buffer[y * b.pitch + i];
            g.mask8[static_cast<size_t>(y) * stride + i] = v;
            // Rounds 0..255 to the nearest of 0..15: 8 gives 247 / 255 = 0, 9 gives 262 / 255 = 1,
            // 128 gives 2047 / 255 = 8 and 255 gives 15.
            slPutPixel(g.mask4, {i, y}, (v * 15u + 127) / 255, kSlPutReplace);
          }
        }
        g.image = pixman_image_create_bits(PIXMAN_a8, w, h,
                                           reinterpret_cast<uint32_t*>(g.mask8.data()), stride);
        // The key is the character's position plus one: never null, and different even for
        // repeated letters, so each inked character has its own entry.
        const void* key = reinterpret_cast<const void*>(static_cast<intptr_t>(p - kText + 1));
        // pixman subtracts the origin given here from the placed position, which yields x +
        // bitmap_left and kBaseline - bitmap_top, the same corner as g.at.
        const void* cached =
            pixman_glyph_cache_insert(cache, const_cast<void*>(key), nullptr,
                                      -face->glyph->bitmap_left, face->glyph->bitmap_top, g.image);
        placed.push_back({x, kBaseline, cached});
        glyphs.push_back(std::move(g));
      }
      x += static_cast<int32_t>(face->glyph->advance.x >> 6);
    }
    pixman_glyph_cache_thaw(cache);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return target != nullptr && pixmanTarget != nullptr;
  }
};

// Benchmark functions receive only their State, so they reach the scene through this pointer; main
// sets it before the run, and the scene lives on main's stack until the run is over.
Scene* gScene = nullptr;

void Ours(benchmark::State& state) {
  SlBlendState blend;
  blend.colour = 0x000000;
  for (auto _ : state) {
    for (const Glyph& g : gScene->glyphs)
      slDrawMask(gScene->target, *g.mask4, g.at, &blend, nullptr);
  }
}

void Pixman(benchmark::State& state) {
  const pixman_color_t black = {0, 0, 0, 0xffff};
  pixman_image_t* source = pixman_image_create_solid_fill(&black);
  for (auto _ : state) {
    // The zero offsets make the positions in placed absolute target coordinates.
    pixman_composite_glyphs_no_mask(PIXMAN_OP_OVER, source, gScene->pixmanTarget, 0, 0, 0, 0,
                                    gScene->cache, static_cast<int>(gScene->placed.size()),
                                    gScene->placed.data());
  }
  pixman_image_unref(source);
}

}  // namespace

int main(int argc, char** argv) {
  Scene scene;
  if (!scene.setUp()) {
    std::fprintf(stderr, "cannot set up the glyphs\n");
    return 1;
  }
  gScene = &scene;
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("SlDrawMask/text16", Ours)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("pixman_composite_glyphs/text16", Pixman)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  return benchpairs::runInterleaved(
      &argc, argv,
      {{"SlDrawMask/text16", "pixman_composite_glyphs/text16", benchpairs::Reading::kCost}});
}
