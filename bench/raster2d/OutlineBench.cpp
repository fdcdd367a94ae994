// The rasterisers and the bounding box against FreeType over DejaVu Sans' printable ASCII: the
// anti-aliased rasteriser against FreeType's smooth renderer and the 1-bit filler against its
// monochrome one (smart drop-outs) at 16 and 48 pixels, our exact bounding box against
// FT_Outline_Get_BBox. Both sides render the same outlines into cleared bitmaps of the glyph's
// size; the filler works in the text engine's 4096-byte pool, the rasteriser in a 16 KB cell
// buffer (FreeType's smooth renderer has a pool of that size). Each pair runs interleaved on
// wall-clock time for several rounds; the end prints a line `ratio <ours> vs <ref> x.xx` from the
// median times per glyph (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <ft2build.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include "bench/common/InterleavedPairs.h"
#include "bench/raster2d/BenchGlyphs.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlOutlineRasterizer.h"
#include "src/raster/SlPath.h"
#include "src/raster/SlPolygonFiller.h"
#include "tools/slrender/FtOutline.h"

namespace {

constexpr int32_t kRounds = 5;
constexpr int32_t kPool = 4096;

struct Glyph {
  FT_Outline outline{};               // shifted into its bitmap, y up
  std::unique_ptr<SlPointPath> path;  // the same, y down
  int32_t width = 0;
  int32_t height = 0;
};

struct Set {
  FT_Library library = nullptr;
  std::vector<Glyph> glyphs;
  std::vector<uint8_t> pixels;  // large enough for every glyph at 8 bits
};

Set* load(int32_t size) {
  auto* set = new Set;
  FT_Init_FreeType(&set->library);
  size_t largest = 0;
  benchglyphs::forEachAsciiOutline(set->library, size, [&](const FT_Outline& src) {
    Glyph g;
    FT_Outline_New(set->library, static_cast<FT_UInt>(src.n_points), src.n_contours, &g.outline);
    FT_Outline_Copy(&src, &g.outline);
    FT_BBox box;
    FT_Outline_Get_CBox(&g.outline, &box);
    const FT_Pos left = box.xMin & ~63, bottom = box.yMin & ~63;
    FT_Outline_Translate(&g.outline, -left, -bottom);
    g.width = static_cast<int32_t>(((box.xMax + 63) & ~63) - left) / 64;
    g.height = static_cast<int32_t>(((box.yMax + 63) & ~63) - bottom) / 64;
    g.path = std::make_unique<SlPointPath>();
    slrAppendOutline(g.outline, 0, g.height * 64, true, g.path.get());
    largest = std::max(largest, static_cast<size_t>(g.width) * g.height);
    set->glyphs.push_back(std::move(g));
  });
  set->pixels.resize(largest);
  return set;
}

Set& glyphs(int32_t size) {
  static std::map<int32_t, Set*> sets;
  Set*& s = sets[size];
  if (s == nullptr) s = load(size);
  return *s;
}

void rasterizer(benchmark::State& state, int32_t size) {
  Set& set = glyphs(size);
  constexpr int32_t kCells = 16384;
  std::vector<uint32_t> cells(kCells / 4);
  SlResult error;
  std::unique_ptr<SlOutlineRasterizer> r(slCreateOutlineRasterizer(&error, cells.data(), kCells));
  int64_t n = 0;
  for (auto _ : state) {
    for (Glyph& g : set.glyphs) {
      std::memset(set.pixels.data(), 0, static_cast<size_t>(g.width) * g.height);
      SlBitmap mask{kSlFormatMask8, g.width, g.height, g.width, set.pixels.data()};
      benchmark::DoNotOptimize(r->renderToMask(*g.path, &mask, kSlFillNonZero, nullptr));
    }
    n += static_cast<int64_t>(set.glyphs.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(n);
}

void freetype(benchmark::State& state, int32_t size, bool mono) {
  Set& set = glyphs(size);
  int64_t n = 0;
  for (auto _ : state) {
    for (Glyph& g : set.glyphs) {
      const int32_t pitch = mono ? (g.width + 7) / 8 : g.width;
      std::memset(set.pixels.data(), 0, static_cast<size_t>(pitch) * g.height);
      FT_Bitmap bitmap;
      std::memset(&bitmap, 0, sizeof bitmap);
      bitmap.rows = static_cast<unsigned>(g.height);
      bitmap.width = static_cast<unsigned>(g.width);
      bitmap.pitch = pitch;
      bitmap.buffer = set.pixels.data();
      bitmap.pixel_mode = mono ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY;
      bitmap.num_grays = mono ? 2 : 256;
      g.outline.flags = mono ? FT_OUTLINE_SMART_DROPOUTS | FT_OUTLINE_HIGH_PRECISION : 0;
      benchmark::DoNotOptimize(FT_Outline_Get_Bitmap(set.library, &g.outline, &bitmap));
    }
    n += static_cast<int64_t>(set.glyphs.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(n);
}

void filler(benchmark::State& state, int32_t size) {
  Set& set = glyphs(size);
  std::vector<uint32_t> pool(kPool / 4);
  SlResult error;
  SlPolygonFiller* f = SlPolygonFiller::create(&error, pool.data(), kPool);
  int64_t n = 0;
  for (auto _ : state) {
    for (Glyph& g : set.glyphs) {
      const int32_t stride = (g.width + 7) / 8;
      std::memset(set.pixels.data(), 0, static_cast<size_t>(stride) * g.height);
      SlBitmap bits{kSlFormatMask1, g.width, g.height, stride, set.pixels.data()};
      benchmark::DoNotOptimize(f->render(*g.path, &bits, 0, nullptr));
    }
    n += static_cast<int64_t>(set.glyphs.size());
    benchmark::ClobberMemory();
  }
  SlPolygonFiller::destroy(f);
  state.SetItemsProcessed(n);
}

void boxOurs(benchmark::State& state) {
  Set& set = glyphs(48);
  int64_t n = 0;
  for (auto _ : state) {
    for (Glyph& g : set.glyphs) {
      SlRect box;
      benchmark::DoNotOptimize(g.path->boundingBox(&box, nullptr, nullptr));
      benchmark::DoNotOptimize(box);
    }
    n += static_cast<int64_t>(set.glyphs.size());
  }
  state.SetItemsProcessed(n);
}

void boxFreetype(benchmark::State& state) {
  Set& set = glyphs(48);
  int64_t n = 0;
  for (auto _ : state) {
    for (Glyph& g : set.glyphs) {
      FT_BBox box;
      benchmark::DoNotOptimize(FT_Outline_Get_BBox(&g.outline, &box));
      benchmark::DoNotOptimize(box);
    }
    n += static_cast<int64_t>(set.glyphs.size());
  }
  state.SetItemsProcessed(n);
}

const std::vector<benchpairs::VariantPair> kPairs = {
    {"rasterizer16/ours", "smooth16/freetype", [](benchmark::State& s) { rasterizer(s, 16); },
     [](benchmark::State& s) { freetype(s, 16, false); }},
    {"rasterizer48/ours", "smooth48/freetype", [](benchmark::State& s) { rasterizer(s, 48); },
     [](benchmark::State& s) { freetype(s, 48, false); }},
    {"filler16/ours", "mono16/freetype", [](benchmark::State& s) { filler(s, 16); },
     [](benchmark::State& s) { freetype(s, 16, true); }},
    {"filler48/ours", "mono48/freetype", [](benchmark::State& s) { filler(s, 48); },
     [](benchmark::State& s) { freetype(s, 48, true); }},
    {"bbox/ours", "bbox/freetype", boxOurs, boxFreetype},
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<benchpairs::Pair> pairs = benchpairs::interleavePairs(
      kRounds, kPairs, benchpairs::Reading::kItemCost, benchmark::kMicrosecond);
  return benchpairs::runInterleaved(&argc, argv, pairs);
}
