// An sff4 CJK character drawn by the stroke face (compose from the component cache, fit,
// stroke, render an 8-bit mask, make the glyph image) beside FreeType loading and rendering
// the same characters from wqy-zenhei at the same pixel size. A second pair clears the
// component cache before every character, so that composition is paid each time. A third
// compares the same job done by FreeType's own tools: the face composes and fits the centre
// lines, FreeType's round stroker strokes them and its smooth renderer draws the mask.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H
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

// Times drawing six CJK characters through the stroke face and through two FreeType routes, all at
// 24 pixels. One Fixture, built on first use, holds the FreeType library, the faces and the raster
// that the runs share. A run whose face failed to load reports an error and returns instead of
// timing. main registers four variants a round and compares them in three pairs, matched by name.
constexpr int32_t kCodes[] = {0x6C38, 0x56FD, 0x9F8D, 0x8A9E, 0x6F22, 0x5B57};
constexpr int32_t kPixels = 24;
constexpr int kRounds = 5;

// Loads in dependency order: library, raster on that library, face, renderer on the raster, then
// the instance. Returning early leaves ftFace null as well, so without the sff4 face the FreeType
// runs are skipped too.
struct Fixture {
  Fixture() {
    std::ifstream in(std::string(QJ_SOURCE_DIR) + "/tests/src/fonts/data/sff4_cjk.sff4",
                     std::ios::binary);
    // A file that cannot be opened leaves data empty, and the reader below then gets a size of 0.
    data.assign(std::istreambuf_iterator<char>(in), {});
    FT_Init_FreeType(&library);
    SlResult error;
    raster = SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library));
    SlDataReader reader(data.data(), static_cast<int32_t>(data.size()));
    face = readSff4Face(&error, &engine, reader);
    if (face == nullptr || raster == nullptr) return;
    renderer = new SlSff4RasterRenderer(raster);
    // The renderer is attached before the instance is set and before any glyph is drawn.
    face->setRenderer(renderer);
    SlFontDescription request;
    request.instance.size = kPixels;
    request.instance.renderMode = 2;
    face->setInstance(&engine, request, 1);
    // Index 0 picks the first face of the collection. A font that is not installed leaves ftFace
    // null, which freetype() tests.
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

// Both variants use the same face. With cached true, components stay available from one character
// to the next; otherwise the caches are emptied before each one, and that emptying is part of the
// measured time.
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
    // The index runs on and is reduced modulo 6, the length of kCodes; the two must change
    // together.
    SlGlyphImage* image = f.face->renderGlyph(&error, &f.engine, kCodes[i++ % 6], 0);
    benchmark::DoNotOptimize(image);
    delete image;
  }
  // One character is one item, so the report also shows characters per second.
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
    // FT_LOAD_DEFAULT permits hinting, and an embedded bitmap where the font has one at this size.
    FT_Load_Char(f.ftFace, static_cast<FT_ULong>(kCodes[i++ % 6]), FT_LOAD_DEFAULT);
    FT_Render_Glyph(f.ftFace->glyph, FT_RENDER_MODE_NORMAL);
    benchmark::DoNotOptimize(f.ftFace->glyph->bitmap.buffer);
  }
  state.SetItemsProcessed(state.iterations());
}

// FreeType's stroker and renderer over the face's fitted centre lines.
void freetypeStroker(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.face == nullptr) {
    state.SkipWithError("no sff4 face");
    return;
  }
  // One stroker serves all iterations, so its creation stays out of the timing.
  FT_Stroker stroker = nullptr;
  FT_Stroker_New(f.library, &stroker);
  // The buffers live outside the loop and keep their capacity. Once all six characters have been
  // through, resizing them allocates nothing more.
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;  // NOLINT(runtime/int)
  std::vector<FT_Vector> strokePoints;
  std::vector<char> strokeTags;
  std::vector<short> strokeEnds;  // NOLINT(runtime/int)
  std::vector<uint8_t> pixels;
  size_t i = 0;
  for (auto _ : state) {
    SlSff4Glyph g;
    // Composing and fitting happen here, inside the timing, as they do in ours(). SkipWithError
    // does not leave the loop by itself, hence the break, which still reaches FT_Stroker_Done.
    if (f.face->prepareGlyph(kCodes[i++ % 6], &g) != kSlOk) {
      state.SkipWithError("no glyph");
      break;
    }
    const SlGlyphOutline& o = g.outline;
    points.resize(static_cast<size_t>(o.pointCount));
    tags.resize(points.size());
    ends.resize(static_cast<size_t>(o.contourCount));
    for (int32_t k = 0; k < o.pointCount; ++k) {
      points[k] = {o.points[k].x, o.points[k].y};
      // A point without the on-curve bit becomes a quadratic control point; cubic curves have no
      // mapping here.
      tags[k] = (o.tags[k] & kSlOutlineOnCurve) != 0 ? FT_CURVE_TAG_ON : FT_CURVE_TAG_CONIC;
    }
    // FT_Outline stores contour ends and counts as 16-bit values, so a glyph has to stay within
    // that range.
    for (int32_t k = 0; k < o.contourCount; ++k) ends[k] = static_cast<short>(o.contourEnds[k]);
    FT_Outline lines = {};
    lines.n_points = static_cast<short>(o.pointCount);
    lines.n_contours = static_cast<short>(o.contourCount);
    lines.points = points.data();
    lines.tags = tags.data();
    lines.contours = ends.data();
    // The stroker takes a radius in 1/64 pixel, so half a pen of whole pixels is penWidth * 32: a
    // pen of 2 gives 64, a radius of one pixel. The call also rewinds the stroker, dropping the
    // previous character's path.
    FT_Stroker_Set(stroker, g.penWidth * 32, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND,
                   0x10000);
    // The final 1 marks the contours as open, so each centre line gets caps at its ends rather
    // than being joined into a ring.
    FT_Stroker_ParseOutline(stroker, &lines, 1);
    FT_UInt n = 0, contours = 0;
    // Counts have to be read before exporting, because FT_Stroker_Export writes into arrays the
    // caller has already sized.
    FT_Stroker_GetCounts(stroker, &n, &contours);
    strokePoints.resize(n);
    strokeTags.resize(n);
    strokeEnds.resize(contours);
    // Export appends after the outline's current points and contours, so both counts must begin at
    // zero.
    FT_Outline stroked = {};
    stroked.points = strokePoints.data();
    stroked.tags = strokeTags.data();
    stroked.contours = strokeEnds.data();
    FT_Stroker_Export(stroker, &stroked);
    FT_BBox box;
    FT_Outline_Get_CBox(&stroked, &box);
    // Masking with ~63 rounds down to a whole pixel, for negative values too. With xMin = -10 and
    // xMax = 130, left is -64 and the width is (130 + 64 + 63) >> 6 = 4 pixels.
    const FT_Pos left = box.xMin & ~63, bottom = box.yMin & ~63;
    // The bitmap begins at the origin, so the outline is moved there by whole pixels, which keeps
    // its position within the pixel grid.
    FT_Outline_Translate(&stroked, -left, -bottom);
    FT_Bitmap target = {};
    target.width = static_cast<unsigned>((box.xMax - left + 63) >> 6);
    target.rows = static_cast<unsigned>((box.yMax - bottom + 63) >> 6);
    target.pitch = static_cast<int>(target.width);
    // The renderer writes only what the outline covers, so the last character's pixels must be
    // zeroed first. assign may also move the storage, so the buffer pointer is taken afterwards.
    pixels.assign(static_cast<size_t>(target.width) * target.rows, 0);
    target.buffer = pixels.data();
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Raster_Params params = {};
    params.target = &target;
    params.source = &stroked;
    // The AA flag asks for coverage levels instead of a one-bit image, matching the gray target.
    params.flags = FT_RASTER_FLAG_AA;
    FT_Outline_Render(f.library, &stroked, &params);
    benchmark::DoNotOptimize(pixels.data());
  }
  FT_Stroker_Done(stroker);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<benchpairs::Pair> pairs = {
      {"Sff4/cjk24", "FreeType/wqy24", benchpairs::Reading::kCost},
      {"Sff4Uncached/cjk24", "FreeType/wqy24", benchpairs::Reading::kCost},
      {"Sff4/cjk24", "FreeTypeStroker/cjk24", benchpairs::Reading::kCost}};
  // Sff4/cjk24 and FreeType/wqy24 each stand in two pairs but are registered once a round, giving
  // twenty registrations over five rounds. The strings must equal those in pairs exactly.
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("Sff4/cjk24", ours, true)->MinTime(0.1)->UseRealTime();
    benchmark::RegisterBenchmark("FreeType/wqy24", freetype)->MinTime(0.1)->UseRealTime();
    benchmark::RegisterBenchmark("Sff4Uncached/cjk24", ours, false)->MinTime(0.1)->UseRealTime();
    benchmark::RegisterBenchmark("FreeTypeStroker/cjk24", freetypeStroker)
        ->MinTime(0.1)
        ->UseRealTime();
  }
  return benchpairs::runInterleaved(&argc, argv, pairs);
}
