// Outline faces beside FreeType, interleaved in one run: renderGlyph at 16 pixels (4-bit gray
// and mono) against FT_Load_Char + FT_Render_Glyph under the same load flags, and the own cmap
// reader of a face read through the stream against FT_Get_Char_Index (DejaVu Sans), once over
// running text and once over codes scattered across the subtable (each lookup then lands on
// another page of the stream's cache), also through a stream whose cache holds one page (the
// 5000-byte window of fonts named by path).
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/fonts/SlStream.h"
#include "src/freetype/SlOutlineFace.h"
#include "src/raster/SlGlyphImage.h"

namespace {

// Times this project's glyph rendering and cmap lookup against FreeType on one font. main
// registers each pair of functions once a round, and runInterleaved runs them and compares them by
// name. The bodies draw everything from one Setup, built on first use and kept until the process
// ends. Before its timed loop a render run must call apply, which sets the size and mode of the
// shared in-memory face; lookup runs use the file-backed faces as opened. Every loop walks its
// code list in order and wraps round at the end.
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kRounds = 5;

// Holds the fonts and code lists shared by the runs. The raw pointers are not released here,
// because the single instance lives as long as the process.
struct Setup {
  SlTextEngine engine;
  SlOutlineFontProvider* provider = nullptr;
  SlStream* memory = nullptr;
  SlStream* file = nullptr;
  SlStream* smallFile = nullptr;  // a cache of one page
  SlFontFile* memoryFont = nullptr;
  SlFontFile* fileFont = nullptr;
  SlFontFile* smallFileFont = nullptr;
  FT_Face reference = nullptr;
  std::vector<int32_t> text;       // rendered characters
  std::vector<int32_t> text16;     // looked-up characters of running text
  std::vector<int32_t> scattered;  // looked-up characters spread over the first 12,288 codes

  // Opens streams first, then fonts over them, then the FreeType face, each step needing the one
  // before. Failure shows as a null pointer or a nonzero FreeType code; the SlResult is not read.
  // On false the caller exits the process, so what was already opened is not released.
  bool open() {
    SlResult e;
    provider = SlOutlineFontProvider::create(&e);
    memory = slReadFileToMemory(&e, kFont);
    // The budget is sixteen page charges here and 5000 bytes, room for one page, in the next
    // stream; the two file faces differ only in this.
    file = slCreateFileStream(&e, kFont, 16 * SlCachedFileStream::kPageCharge, true, nullptr);
    smallFile = slCreateFileStream(&e, kFont, 5000, true, nullptr);
    if (provider == nullptr || memory == nullptr || file == nullptr || smallFile == nullptr)
      return false;
    memoryFont = provider->openFont(&e, &engine, memory);
    fileFont = provider->openFont(&e, &engine, file);
    smallFileFont = provider->openFont(&e, &engine, smallFile);
    if (memoryFont == nullptr || fileFont == nullptr || smallFileFont == nullptr) return false;
    // The reference face is created in the provider's own FreeType library, so both sides run on
    // the same library instance.
    if (FT_New_Face(provider->library(), kFont, 0, &reference) != 0) return false;
    // A width of 0 means the same as the height, giving 16 by 16 pixels, the size apply requests.
    FT_Set_Pixel_Sizes(reference, 0, 16);
    // 0x21 to 0x7e gives 94 printable ASCII characters without the space; the five below make 99.
    for (int32_t c = 0x21; c < 0x7f; ++c) text.push_back(c);
    for (int32_t c : {0xe9, 0x416, 0x3b1, 0x20ac, 0x2192}) text.push_back(c);
    // Running text: Latin with accents and punctuation, then Greek, then Cyrillic.
    const char16_t kText[] =
        u"Les thés de l’été, à Zürich — Œuvres complètes (1887–1913), № 42; "
        u"Η γρήγορη καφέ αλεπού πηδάει πάνω από τον τεμπέλη σκύλο. "
        u"Съешь же ещё этих мягких французских булок, да выпей чаю!";
    // Each UTF-16 unit is taken as one code, which holds because the text has no surrogate pairs.
    // The closing zero ends the loop and is not added.
    for (const char16_t* p = kText; *p != 0; ++p) text16.push_back(*p);
    // The product wraps at 32 bits before the remainder is taken, so neighbouring k land far
    // apart: k = 0, 1, 2 give 0, 6577, 9058. The sequence is the same in every run, and 0x3000
    // keeps it below 12,288.
    for (uint32_t k = 0; k < 4096; ++k)
      scattered.push_back(static_cast<int32_t>((k * 2654435761u) % 0x3000));
    // Setup fails unless both file-backed faces have a stream cmap, since the lookup pairs are
    // meant to time that reader. The casts rely on this provider's faces being SlOutlineFace.
    return static_cast<SlOutlineFace*>(fileFont->face(0))->streamCmap() != nullptr &&
           static_cast<SlOutlineFace*>(smallFileFont->face(0))->streamCmap() != nullptr;
  }
  // Selects a 16-pixel instance in the given mode, keeping the face's own family and style, under
  // a new instance id each time. The gray and mono runs share this face, so each must call it
  // again before rendering.
  void apply(int32_t mode) {
    SlFontFace* face = memoryFont->face(0);
    SlFontDescription request;
    request.family = face->description().family;
    request.style = face->description().style;
    request.instance.size = 16;
    request.instance.renderMode = mode;
    face->setInstance(&engine, request, engine.nextInstanceId++);
  }
};

// The function-local static builds the Setup once; later calls only return the pointer. Callers
// fetch it before their timed loop, so opening the fonts is not measured.
Setup* setup() {
  static Setup* s = [] {
    auto* made = new Setup();
    if (!made->open()) {
      fprintf(stderr, "bench_outline: cannot open %s\n", kFont);
      exit(1);
    }
    return made;
  }();
  return s;
}

// Google Benchmark may call this several times while it settles the iteration count; apply then
// runs again, outside the timing.
void oursRender(benchmark::State& state, int32_t mode) {
  Setup* s = setup();
  s->apply(mode);
  SlFontFace* face = s->memoryFont->face(0);
  size_t i = 0;
  for (auto _ : state) {
    SlResult e;
    // Creating and deleting the image both fall inside the timed loop, whereas FreeType reuses the
    // glyph slot of its face.
    SlGlyphImage* image = face->renderGlyph(&e, &s->engine, s->text[i], 0);
    benchmark::DoNotOptimize(image);
    delete image;
    if (++i == s->text.size()) i = 0;
  }
}

void freetypeRender(benchmark::State& state, FT_Int32 flags, FT_Render_Mode mode) {
  Setup* s = setup();
  size_t i = 0;
  for (auto _ : state) {
    // FT_Load_Char takes a character code and does the cmap lookup itself, as renderGlyph is also
    // given a code, so both sides start from the same input.
    FT_Load_Char(s->reference, static_cast<FT_ULong>(s->text[i]), flags);
    FT_Render_Glyph(s->reference->glyph, mode);
    benchmark::DoNotOptimize(s->reference->glyph->bitmap.buffer);
    if (++i == s->text.size()) i = 0;
  }
}

void BM_OursGray(benchmark::State& state) { oursRender(state, 4); }
void BM_FreeTypeGray(benchmark::State& state) {
  // NO_BITMAP keeps embedded bitmaps out, so an outline is what gets rendered.
  freetypeRender(state, FT_LOAD_NO_BITMAP, FT_RENDER_MODE_NORMAL);
}
void BM_OursMono(benchmark::State& state) { oursRender(state, 1); }
void BM_FreeTypeMono(benchmark::State& state) {
  // The load target picks hinting for mono output and has to agree with the render mode.
  freetypeRender(state, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP, FT_RENDER_MODE_MONO);
}

// The default font is evaluated only when a caller omits it. The face is fetched before the loop,
// leaving glyphIndex and the index step as the timed work.
void oursCmap(benchmark::State& state, const std::vector<int32_t>& codes,
              SlFontFile* font = setup()->fileFont) {
  SlFontFace* face = font->face(0);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(face->glyphIndex(codes[i]));
    if (++i == codes.size()) i = 0;
  }
}

void freetypeCmap(benchmark::State& state, const std::vector<int32_t>& codes) {
  FT_Face face = setup()->reference;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FT_Get_Char_Index(face, static_cast<FT_ULong>(codes[i])));
    if (++i == codes.size()) i = 0;
  }
}

void BM_OursCmapText(benchmark::State& state) { oursCmap(state, setup()->text16); }
void BM_FreeTypeCmapText(benchmark::State& state) { freetypeCmap(state, setup()->text16); }
void BM_OursCmapScattered(benchmark::State& state) { oursCmap(state, setup()->scattered); }
void BM_FreeTypeCmapScattered(benchmark::State& state) { freetypeCmap(state, setup()->scattered); }
void BM_OursCmapScatteredOnePage(benchmark::State& state) {
  oursCmap(state, setup()->scattered, setup()->smallFileFont);
}

}  // namespace

// The table is the one source for both the registrations and the pair list, so the names that
// runInterleaved matches cannot drift apart.
int main(int argc, char** argv) {
  const struct {
    const char* ours;
    void (*oursRun)(benchmark::State&);
    const char* reference;
    void (*referenceRun)(benchmark::State&);
  } pairs[] = {
      {"outline_render_gray16", BM_OursGray, "freetype_render_gray16", BM_FreeTypeGray},
      {"outline_render_mono16", BM_OursMono, "freetype_render_mono16", BM_FreeTypeMono},
      {"outline_stream_cmap_text", BM_OursCmapText, "freetype_char_index_text",
       BM_FreeTypeCmapText},
      {"outline_stream_cmap_scattered", BM_OursCmapScattered, "freetype_char_index_scattered",
       BM_FreeTypeCmapScattered},
      {"outline_stream_cmap_scattered_one_page", BM_OursCmapScatteredOnePage,
       "freetype_char_index_scattered", BM_FreeTypeCmapScattered},
  };
  std::vector<benchpairs::Pair> list;
  for (const auto& p : pairs) list.push_back({p.ours, p.reference, benchpairs::Reading::kCost});
  // Repeating whole rounds puts each variant beside its reference several times, so slow drift in
  // machine speed touches both. Five pairs make ten registrations a round, fifty in all;
  // freetype_char_index_scattered stands in two pairs and so runs twice a round.
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& p : pairs) {
      benchmark::RegisterBenchmark(p.ours, p.oursRun)->MinTime(0.1)->UseRealTime();
      benchmark::RegisterBenchmark(p.reference, p.referenceRun)->MinTime(0.1)->UseRealTime();
    }
  }
  return benchpairs::runInterleaved(&argc, argv, list);
}
