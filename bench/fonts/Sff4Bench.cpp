// An sff4 CJK character drawn by the stroke face (compose from the component cache, fit,
// stroke, render an 8-bit mask, make the glyph image) beside FreeType loading and rendering
// the same characters from wqy-zenhei at the same pixel size. A second pair clears the
// component cache before every character, so that composition is paid each time.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlSff4Face.h"
#include "src/raster/SlSff4Renderer.h"

namespace {

constexpr int32_t kCodes[] = {0x6C38, 0x56FD, 0x9F8D, 0x8A9E, 0x6F22, 0x5B57};
constexpr int32_t kPixels = 24;
constexpr int kRounds = 5;

struct Fixture {
  Fixture() {
    std::ifstream in(std::string(QJ_SOURCE_DIR) + "/tests/src/fonts/data/sff4_cjk.sff4",
                     std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
    FT_Init_FreeType(&library);
    SlResult error;
    raster = SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library));
    SlDataReader reader(data.data(), static_cast<int32_t>(data.size()));
    face = readSff4Face(&error, &engine, reader);
    if (face == nullptr || raster == nullptr) return;
    renderer = new SlSff4RasterRenderer(raster);
    face->setRenderer(renderer);
    SlFontDescription request;
    request.instance.size = kPixels;
    request.instance.renderMode = 2;
    face->setInstance(&engine, request, 1);
    FT_New_Face(library, "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0, &ftFace);
    if (ftFace != nullptr) FT_Set_Pixel_Sizes(ftFace, 0, kPixels);
  }
  std::vector<uint8_t> data;
  FT_Library library = nullptr;
  FT_Face ftFace = nullptr;
  SlEngineRaster* raster = nullptr;
  SlTextEngine engine;
  SlSff4Face* face = nullptr;
  SlSff4RasterRenderer* renderer = nullptr;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void ours(benchmark::State& state, bool cached) {
  Fixture& f = fixture();
  if (f.face == nullptr) {
    state.SkipWithError("no sff4 face");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    if (!cached) f.face->releaseCaches();
    SlResult error;
    SlGlyphImage* image = f.face->renderGlyph(&error, &f.engine, kCodes[i++ % 6], 0);
    benchmark::DoNotOptimize(image);
    delete image;
  }
  state.SetItemsProcessed(state.iterations());
}

void freetype(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.ftFace == nullptr) {
    state.SkipWithError("no wqy-zenhei");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    FT_Load_Char(f.ftFace, static_cast<FT_ULong>(kCodes[i++ % 6]), FT_LOAD_DEFAULT);
    FT_Render_Glyph(f.ftFace->glyph, FT_RENDER_MODE_NORMAL);
    benchmark::DoNotOptimize(f.ftFace->glyph->bitmap.buffer);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<benchpairs::Pair> pairs = {
      {"Sff4/cjk24", "FreeType/wqy24", benchpairs::Reading::kCost},
      {"Sff4Uncached/cjk24", "FreeType/wqy24", benchpairs::Reading::kCost}};
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("Sff4/cjk24", ours, true)->MinTime(0.1)->UseRealTime();
    benchmark::RegisterBenchmark("FreeType/wqy24", freetype)->MinTime(0.1)->UseRealTime();
    benchmark::RegisterBenchmark("Sff4Uncached/cjk24", ours, false)->MinTime(0.1)->UseRealTime();
  }
  return benchpairs::runInterleaved(&argc, argv, pairs);
}
