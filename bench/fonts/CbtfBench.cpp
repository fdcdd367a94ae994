// cbtf glyphs against FreeType rendering a comparable glyph: a one-bit 16-pixel 'H' of the
// strikes fixture beside DejaVu Sans 'H' at 16 pixels in FreeType's mono mode, and an 8-bit
// 14-pixel 'A' beside DejaVu Sans 'A' at 14 pixels in grey. Each iteration makes the glyph image
// (bitmap included) and frees it, as a glyph-cache miss does.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/fonts/SlStream.h"
#include "src/fonts/SlTextEngine.h"
#include "src/raster/SlCbtfFace.h"

namespace {

// Times making one glyph image from a cbtf fixture against FreeType loading and rendering a
// similar glyph. A Case holds what both sides need, so each pair shares its size and character
// code. Files, faces and sizes are set up before each loop, which leaves only the glyph work
// timed. Both sides report one item per iteration, and main compares them by rate.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kRounds = 5;

// Returns an empty vector when the file cannot be opened.
std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = fopen(path.c_str(), "rb");
  // An int, so that EOF stays distinct from a 0xFF byte.
  int c;
  while (f != nullptr && (c = fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
  if (f != nullptr) fclose(f);
  return b;
}

// fixture is used only by cbtfGlyph and loadFlags only by freetypeGlyph; the benchmarks keep a
// pointer to the Case, so it must outlive the run.
struct Case {
  const char* fixture;
  int32_t size;
  int32_t code;
  FT_Int32 loadFlags;
};
const Case kMono = {"strikes", 16, 'H', FT_LOAD_RENDER | FT_LOAD_TARGET_MONO};
const Case kGrey = {"depth8", 14, 'A', FT_LOAD_RENDER};

void cbtfGlyph(benchmark::State& state, const Case* c) {
  const std::vector<uint8_t> bytes =
      readFile(std::string(QJ_SOURCE_DIR) + "/tests/src/fonts/data/cbtf/" + c->fixture + ".cbtf");
  SlResult rc;
  std::unique_ptr<SlStream> stream(
      slCreateMemoryStream(&rc, bytes.data(), static_cast<int32_t>(bytes.size()), false));
  SlTextEngine engine;
  // A null stream yields a null face, so the single test below covers both failures. Being
  // declared last of the three, the face is destroyed before the engine and the stream it was read
  // with.
  std::unique_ptr<SlCbtfFace> face(stream ? readCbtfFace(&rc, &engine, stream.get()) : nullptr);
  if (face == nullptr) {
    state.SkipWithError("no cbtf face");
    return;
  }
  SlFontDescription request;
  // The style is copied from the face itself, so the request asks for the style the face already
  // has.
  request.style = face->description().style;
  request.instance.size = c->size;
  face->setInstance(&engine, request, 1);
  for (auto _ : state) {
    SlGlyphImage* image = face->renderGlyph(&rc, &engine, c->code, 0);
    benchmark::DoNotOptimize(image);
    delete image;
  }
  state.SetItemsProcessed(state.iterations());
}

void freetypeGlyph(benchmark::State& state, const Case* c) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0) {
    state.SkipWithError("no FreeType");
    return;
  }
  if (FT_New_Face(library, kDejaVu, 0, &face) != 0) {
    FT_Done_FreeType(library);
    state.SkipWithError("no DejaVu Sans");
    return;
  }
  // A width of 0 tells FreeType to use the height for both.
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(c->size));
  for (auto _ : state) {
    // Looks up the character, loads it and renders it into the face's single glyph slot. The next
    // load reuses the slot, so there is nothing to free here.
    FT_Load_Char(face, static_cast<FT_ULong>(c->code), c->loadFlags);
    benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
  }
  state.SetItemsProcessed(state.iterations());
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace

int main(int argc, char** argv) {
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("CbtfMono16", cbtfGlyph, &kMono)->UseRealTime();
    benchmark::RegisterBenchmark("FreeTypeMono16", freetypeGlyph, &kMono)->UseRealTime();
    benchmark::RegisterBenchmark("CbtfGrey14", cbtfGlyph, &kGrey)->UseRealTime();
    benchmark::RegisterBenchmark("FreeTypeGrey14", freetypeGlyph, &kGrey)->UseRealTime();
  }
  using benchpairs::Reading;
  return benchpairs::runInterleaved(&argc, argv,
                                    {{"CbtfMono16", "FreeTypeMono16", Reading::kRate},
                                     {"CbtfGrey14", "FreeTypeGrey14", Reading::kRate}});
}
