// A warm glyph-cache hit: the engine's font asking its cache for the glyphs of a line of Latin
// text, beside FreeType's FTC_SBitCache_Lookup of the same glyphs (DejaVu Sans, 16 px, every
// glyph cached before the timing starts).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/engine/SlTextEngine.h"
#include "src/fonts/SlStream.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kText = "The quick brown fox jumps over the lazy dog, 0123456789 times.";
constexpr int kRounds = 5;

struct Ours {
  SlTextEngine* engine = nullptr;
  SlFont* font = nullptr;
  std::vector<int32_t> codes;
};

Ours& ours() {
  static Ours o = [] {
    Ours s;
    SlResult error = kSlOk;
    s.engine = SlTextEngine::create(&error);
    if (s.engine == nullptr) std::abort();
    s.engine->fontManager->setWholeFile(false);
    SlUtf16String path;
    path.assignAscii(kDejaVu);
    SlFontSource source = {};
    source.kind = kSlSourcePath;
    source.path = &path;
    SlFontFile* file = nullptr;
    if (s.engine->addFont(&source, &file, nullptr, false, 0, 0, 0) != kSlOk) std::abort();
    SlFontDescription d;
    d.family.assignAscii("DejaVu Sans");
    d.instance.size = 16;
    s.font = new SlFont(s.engine, d);
    for (const char* p = kText; *p; ++p) {
      s.codes.push_back(*p);
      if (s.font->getGlyph(&error, *p, 2, 0, 0, true) == nullptr) std::abort();
    }
    return s;
  }();
  return o;
}

FT_Error requester(FTC_FaceID, FT_Library library, FT_Pointer, FT_Face* face) {
  return FT_New_Face(library, kDejaVu, 0, face);
}

struct Reference {
  FT_Library library = nullptr;
  FTC_Manager manager = nullptr;
  FTC_SBitCache cache = nullptr;
  FTC_ImageTypeRec type = {};
  std::vector<FT_UInt> glyphs;
};

Reference& reference() {
  static Reference r = [] {
    Reference s;
    if (FT_Init_FreeType(&s.library) != 0) std::abort();
    if (FTC_Manager_New(s.library, 0, 0, 0, requester, nullptr, &s.manager) != 0) std::abort();
    if (FTC_SBitCache_New(s.manager, &s.cache) != 0) std::abort();
    FTC_CMapCache cmaps;
    if (FTC_CMapCache_New(s.manager, &cmaps) != 0) std::abort();
    s.type.face_id = reinterpret_cast<FTC_FaceID>(1);
    s.type.width = 16;
    s.type.height = 16;
    s.type.flags = FT_LOAD_DEFAULT | FT_LOAD_RENDER;
    for (const char* p = kText; *p; ++p) {
      s.glyphs.push_back(FTC_CMapCache_Lookup(cmaps, s.type.face_id, -1, *p));
      FTC_SBit sbit;
      if (FTC_SBitCache_Lookup(s.cache, &s.type, s.glyphs.back(), &sbit, nullptr) != 0)
        std::abort();
    }
    return s;
  }();
  return r;
}

void engineHit(benchmark::State& state) {
  Ours& o = ours();
  SlResult error = kSlOk;
  for (auto _ : state) {
    for (int32_t code : o.codes) {
      SlGlyphImage* glyph = o.font->getGlyph(&error, code, 2, 0, 0, false);
      benchmark::DoNotOptimize(glyph);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(o.codes.size()));
}

void freetypeHit(benchmark::State& state) {
  Reference& r = reference();
  for (auto _ : state) {
    for (FT_UInt glyph : r.glyphs) {
      FTC_SBit sbit;
      FTC_SBitCache_Lookup(r.cache, &r.type, glyph, &sbit, nullptr);
      benchmark::DoNotOptimize(sbit);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(r.glyphs.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Both sides are set up before any timing, FreeType's first. Set up lazily inside its first
  // timed run, or after our engine, FreeType's cache answered in about 3 us a lookup instead of
  // 20 ns for the whole run (a standalone program with FreeType alone shows the same), which
  // measured where its cache landed in the heap rather than a hit.
  reference();
  ours();
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("EngineGlyphHit", engineHit)->UseRealTime();
    benchmark::RegisterBenchmark("FTC_SBitCache_Lookup", freetypeHit)->UseRealTime();
  }
  using benchpairs::Reading;
  return benchpairs::runInterleaved(&argc, argv,
                                    {{"EngineGlyphHit", "FTC_SBitCache_Lookup", Reading::kRate}});
}
