// The Hangul hinter per syllable beside FreeType's autohinter, over 128 NanumGothic syllables
// spread over the whole block, at 10, 13 and 16 pixels.
//
// Ours: the FreeType sink (decomposing the unhinted outline) and the hinter. The reference:
// FreeType's load with FT_LOAD_FORCE_AUTOHINT less a plain unhinted load of the same glyph, the
// autohinter's own share. The three runs are interleaved round by round on wall-clock time; the
// ratio line divides our median by the difference of the two reference medians.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/freetype/SlHangulFtSink.h"

namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
constexpr int kSyllables = 128;

struct Fixture {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<FT_UInt> glyphs;
  std::vector<uint32_t> codes;
  std::vector<FT_Outline> outlines;  // unhinted, per size
  std::vector<int32_t> advances;
  int size = 0;

  bool open() {
    if (face != nullptr) return true;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFont, 0, &face) != 0) {
      return false;
    }
    for (int i = 0; i < kSyllables; ++i) {
      const uint32_t code = 0xAC00 + static_cast<uint32_t>(i) * 11172 / kSyllables;
      codes.push_back(code);
      glyphs.push_back(FT_Get_Char_Index(face, code));
    }
    return true;
  }

  void setSize(int ppem) {
    if (size == ppem) return;
    for (FT_Outline& o : outlines) FT_Outline_Done(library, &o);
    outlines.clear();
    advances.clear();
    FT_Set_Pixel_Sizes(face, 0, ppem);
    for (FT_UInt g : glyphs) {
      FT_Load_Glyph(face, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
      const FT_Outline& source = face->glyph->outline;
      FT_Outline copy;
      FT_Outline_New(library, source.n_points, source.n_contours, &copy);
      FT_Outline_Copy(&source, &copy);
      outlines.push_back(copy);
      advances.push_back(static_cast<int32_t>(face->glyph->metrics.horiAdvance));
    }
    size = ppem;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void hinterOurs(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.open()) return state.SkipWithError("NanumGothic is missing");
  f.setSize(static_cast<int>(state.range(0)));
  static SlHangulOutlineStore<4096, 64> store;
  SlGlyphZones zones;
  zones.scaling.input[kSlScalePixelSize] = f.size << 16;
  zones.scaling.input[kSlScaleHorizontal] = 65536;
  zones.scaling.input[kSlScaleEmHeight] = static_cast<int32_t>(f.face->units_per_EM);
  for (auto _ : state) {
    for (int i = 0; i < kSyllables; ++i) {
      store.clear();
      SlHangulFtSink sink(&store, 65536, 4);
      sink.decompose(f.outlines[i]);
      SlGlyphFitRecord record;
      record.code = static_cast<int32_t>(f.codes[i]);
      record.rightLimit = f.advances[i];
      THangulHinter hinter;
      benchmark::DoNotOptimize(hinter.Hint(store.outline(), zones, record));
    }
  }
  state.SetItemsProcessed(state.iterations() * kSyllables);
}

void loadWith(benchmark::State& state, FT_Int32 flags) {
  Fixture& f = fixture();
  if (!f.open()) return state.SkipWithError("NanumGothic is missing");
  f.setSize(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (FT_UInt g : f.glyphs) benchmark::DoNotOptimize(FT_Load_Glyph(f.face, g, flags));
  }
  state.SetItemsProcessed(state.iterations() * kSyllables);
}

void autohintLoad(benchmark::State& state) {
  loadWith(state, FT_LOAD_FORCE_AUTOHINT | FT_LOAD_NO_BITMAP);
}
void plainLoad(benchmark::State& state) { loadWith(state, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP); }

}  // namespace

int main(int argc, char** argv) {
  const int sizes[] = {10, 13, 16};
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    for (int size : sizes) {
      const std::string suffix = "/" + std::to_string(size);
      benchmark::RegisterBenchmark(("HangulHint/ours" + suffix).c_str(), hinterOurs)
          ->Arg(size)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("HangulHint/autohint" + suffix).c_str(), autohintLoad)
          ->Arg(size)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("HangulHint/plain" + suffix).c_str(), plainLoad)
          ->Arg(size)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  benchpairs::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Each size loads with its own settings, so its rounds are named by size.
  for (int size : sizes) {
    const std::string suffix = "/" + std::to_string(size);
    const double ours = reporter.median("HangulHint/ours" + suffix);
    const double autohint = reporter.median("HangulHint/autohint" + suffix);
    const double plain = reporter.median("HangulHint/plain" + suffix);
    if (ours <= 0 || autohint <= plain) continue;
    std::printf("ratio hinter%s vs autohinter%s %.2f\n", suffix.c_str(), suffix.c_str(),
                ours / (autohint - plain));
  }
  std::fflush(stdout);
  return 0;
}
