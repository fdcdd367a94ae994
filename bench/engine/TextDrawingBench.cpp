// The engine's text drawing beside cairo: the drawing benchmark's string in DejaVu Sans 16 px
// into a 512x512 surface, glyphs warm in both caches; one iteration draws the string once.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/api/SlGraphicsEngine.h"

namespace {

// Times drawing one string through the engine and through cairo into an ARGB32 and an RGB565 image
// surface. main builds one Ours and two Cairo objects, publishes them through the global pointers,
// and then registers the three benchmarks round by round. Each benchmark draws once before its
// loop so that the loop finds its glyphs cached. Our one result is compared with both cairo
// formats.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// An array rather than a pointer, because sizeof kText has to give the string's length with its
// terminator.
constexpr const char kText[] = "Quick brown fox jumps over the lazy dog 1,234,567,890 TIMES.";
constexpr int kRounds = 7;

struct Ours {
  SlGraphicsEngine* engine = nullptr;
  SlSurface* surface = nullptr;
  SlFontHandle* font = nullptr;
  std::vector<uint16_t> text;
  Ours() {
    SlResult e = 0;
    engine = slCreateEngine(&e, false, 0);
    // Widens the ASCII path byte by byte to 16-bit units; the + 1 carries the terminating zero
    // along.
    std::vector<uint16_t> path(kDejaVu, kDejaVu + std::strlen(kDejaVu) + 1);
    SlFontFile* file = nullptr;
    if (engine == nullptr || engine->addFontFile(&file, path.data(), nullptr, nullptr) != kSlOk) {
      std::fprintf(stderr, "cannot set up the engine\n");
      // Leaves font and surface null, which main tests before it registers anything.
      return;
    }
    SlFontRequest request;
    slInitFontRequest(&request);
    request.size = 16;
    font = engine->createFont(&e, &request);
    surface = engine->createSurface(&e, 0, nullptr);
    text.assign(kText, kText + sizeof kText);
  }
  ~Ours() {
    delete font;
    delete surface;
    slDestroyEngine(engine);
  }
};

struct Cairo {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  cairo_font_face_t* fontFace = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  explicit Cairo(cairo_format_t format) {
    FT_Init_FreeType(&library);
    FT_New_Face(library, kDejaVu, 0, &face);
    // cairo does not take ownership of the FT_Face, so the destructor drops the cairo objects
    // first, then the face, then the library.
    fontFace = cairo_ft_font_face_create_for_ft_face(face, 0);
    surface = cairo_image_surface_create(format, 512, 512);
    cr = cairo_create(surface);
    cairo_set_font_face(cr, fontFace);
    cairo_set_font_size(cr, 16);
    cairo_set_source_rgb(cr, 0, 0, 0);
  }
  ~Cairo() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(fontFace);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
};

// The registered functions receive only the State, so they reach their fixtures here. The objects
// are locals of main and outlive the run.
Ours* gOurs = nullptr;
Cairo* gArgb = nullptr;
Cairo* gRgb565 = nullptr;

void OursDraw(benchmark::State& state) {
  Ours& o = *gOurs;
  o.engine->drawText(o.surface, o.font, o.text.data(), 100, 100, 0, -1, nullptr, nullptr);
  for (auto _ : state) {
    const SlResult r =
        o.engine->drawText(o.surface, o.font, o.text.data(), 100, 100, 0, -1, nullptr, nullptr);
    benchmark::DoNotOptimize(r);
  }
}

void CairoDraw(benchmark::State& state, Cairo* c) {
  cairo_move_to(c->cr, 100, 100);
  cairo_show_text(c->cr, kText);
  for (auto _ : state) {
    // cairo_show_text moves the current point to the end of the text, so without this reset each
    // draw would start further right and soon leave the surface.
    cairo_move_to(c->cr, 100, 100);
    cairo_show_text(c->cr, kText);
  }
  // Completes any pending drawing, outside the timed loop.
  cairo_surface_flush(c->surface);
}

void CairoArgb(benchmark::State& state) { CairoDraw(state, gArgb); }
void CairoRgb565(benchmark::State& state) { CairoDraw(state, gRgb565); }

}  // namespace

int main(int argc, char** argv) {
  Ours ours;
  Cairo argb(CAIRO_FORMAT_ARGB32);
  Cairo rgb565(CAIRO_FORMAT_RGB16_565);
  gOurs = &ours;
  gArgb = &argb;
  gRgb565 = &rgb565;
  if (ours.font == nullptr || ours.surface == nullptr) return 1;
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("SlDrawText", OursDraw)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("cairo_show_text_argb32", CairoArgb)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("cairo_show_text_rgb565", CairoRgb565)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  return benchpairs::runInterleaved(
      &argc, argv,
      {{"SlDrawText", "cairo_show_text_argb32", benchpairs::Reading::kCost},
       {"SlDrawText", "cairo_show_text_rgb565", benchpairs::Reading::kCost}});
}
