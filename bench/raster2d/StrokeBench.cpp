// Stroking and the drawing context against their references over DejaVu Sans' printable ASCII:
// round-pen strokes against bare FreeType stroking (1 px pen), the elliptical pen sweep plus
// rasterising against cairo_stroke into A8 (round 1 px pen) at 16 and 48 px, glyph fills through
// SlBitmapContext::drawPath into an 800 x 480 RGB565 target against cairo_fill into RGB16_565,
// and whole-screen fillRect per target format against pixman. Each pair runs interleaved on
// wall-clock time for several rounds; the end prints a line `ratio <ours> vs <ref> x.xx` from the
// median times per item (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <ft2build.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include "bench/common/InterleavedPairs.h"
#include "bench/raster2d/BenchGlyphs.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlDrawingContext.h"
#include "src/raster/SlEngineRaster.h"
#include "src/raster/SlPath.h"
#include "tools/slrender/FtOutline.h"

namespace {

constexpr int32_t kRounds = 5;

// One letter in two placements: the outline keeps its own origin for FreeType's stroker, which
// needs no bitmap, while the path is moved so that its stroke fits a width x height mask.
struct Glyph {
  FT_Outline outline{};  // y up, as loaded
  SlPointPath path;      // y down, placed at a 2-pixel margin in its box
  int32_t width = 0, height = 0;
};

struct Set {
  FT_Library library = nullptr;
  std::vector<std::unique_ptr<Glyph>> glyphs;
  SlEngineRaster* engine = nullptr;
  // Scratch mask shared by the sweep and cairo strokes of this size; each glyph clears just the
  // part it uses before drawing.
  std::vector<uint8_t> pixels;
};

Set* load(int32_t size) {
  auto* set = new Set;
  FT_Init_FreeType(&set->library);
  SlResult error;
  set->engine = SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(set->library));
  benchglyphs::forEachAsciiOutline(set->library, size, [set](const FT_Outline& src) {
    auto g = std::make_unique<Glyph>();
    FT_Outline_New(set->library, static_cast<FT_UInt>(src.n_points), src.n_contours, &g->outline);
    FT_Outline_Copy(&src, &g->outline);
    FT_BBox box;
    FT_Outline_Get_CBox(&g->outline, &box);
    // Whole-pixel bounds from the 26.6 control box, rounded outwards, plus 2 pixels on each side
    // for the pen. With xMin = -70 and xMax = 600, the shifts give columns -2 to 10, so left is -4
    // and width is 10 + 4 + 2 = 16. The right shift rounds negative values down, where a division
    // would round them towards zero.
    const int32_t left = static_cast<int32_t>(box.xMin >> 6) - 2;
    const int32_t top = static_cast<int32_t>((box.yMax + 63) >> 6) + 2;
    g->width = static_cast<int32_t>((box.xMax + 63) >> 6) - left + 2;
    g->height = top - static_cast<int32_t>(box.yMin >> 6) + 2;
    slrAppendOutline(src, -left * 64, top * 64, true, &g->path);
    // Sized for the largest glyph so far. The 4 spare bytes per row cover strides rounded up to a
    // multiple of four, which add at most 3.
    set->pixels.resize(std::max(set->pixels.size(), static_cast<size_t>(g->width + 4) * g->height));
    set->glyphs.push_back(std::move(g));
  });
  return set;
}

// Loads a size on first use and returns the same set afterwards. Callers fetch it ahead of their
// timed loop, so loading is not measured.
Set* glyphs(int32_t size) {
  static std::map<int32_t, Set*> sets;
  Set*& s = sets[size];
  if (s == nullptr) s = load(size);
  return s;
}

SlMatrix scaling(double w, double h) {
  SlMatrix m;
  m.setFromDoubles(w, 0, 0, h, 0, 0);
  return m;
}

// Reports the glyphs drawn, not the iterations, so that times are read per glyph.
void perGlyph(benchmark::State& state, Set* set, int64_t done) {
  state.SetItemsProcessed(done);
  (void)set;
}

// ---- round pens ----

void strokeOurs(benchmark::State& state) {
  Set* set = glyphs(16);
  SlPointPath out;
  int64_t n = 0;
  for (auto _ : state) {
    for (const auto& g : set->glyphs) {
      // The path is reused across glyphs, so the previous stroke has to be dropped first.
      out.clear();
      slStrokePath(&out, set->engine, g->path, scaling(1, 1), true, true);
      benchmark::DoNotOptimize(out.pointCount());
      ++n;
    }
  }
  perGlyph(state, set, n);
}

void strokeFreetype(benchmark::State& state) {
  Set* set = glyphs(16);
  int64_t n = 0;
  for (auto _ : state) {
    for (const auto& g : set->glyphs) {
      // The stroker is created and released for each glyph, so its set-up is part of the measured
      // time.
      FT_Stroker stroker;
      FT_Stroker_New(set->library, &stroker);
      // The radius is in 26.6 units: 32 is half a pixel, hence a 1-pixel pen. The last argument is
      // the miter limit, which round joins do not use.
      FT_Stroker_Set(stroker, 32, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0x10000);
      // False means that the contours are closed, so they get joins all round and no caps.
      FT_Stroker_ParseOutline(stroker, &g->outline, false);
      FT_UInt points, contours;
      FT_Stroker_GetCounts(stroker, &points, &contours);
      FT_Outline out;
      FT_Outline_New(set->library, points, static_cast<FT_Int>(contours), &out);
      // FT_Outline_New sets the counts to the full capacity, and FT_Stroker_Export appends after
      // the points already counted. Without the zeroes it would write past the arrays.
      out.n_points = 0;
      out.n_contours = 0;
      FT_Stroker_Export(stroker, &out);
      benchmark::DoNotOptimize(out.n_points);
      FT_Outline_Done(set->library, &out);
      FT_Stroker_Done(stroker);
      ++n;
    }
  }
  perGlyph(state, set, n);
}

// ---- elliptical sweep + rasterising vs cairo_stroke into A8 ----

void sweepOurs(benchmark::State& state, int32_t size) {
  Set* set = glyphs(size);
  SlPointPath out;
  int64_t n = 0;
  for (auto _ : state) {
    for (const auto& g : set->glyphs) {
      out.clear();
      // Unequal scales make the pen an ellipse, 1 wide and 0.75 high, where strokeOurs passes a
      // round one.
      slStrokePath(&out, set->engine, g->path, scaling(1, 0.75), true, true);
      const int32_t stride = (g->width + 3) & ~3;
      std::memset(set->pixels.data(), 0, static_cast<size_t>(stride) * g->height);
      SlBitmap mask = {kSlFormatMask8, g->width, g->height, stride, set->pixels.data()};
      set->engine->renderPath(out, &mask, nullptr);
      benchmark::DoNotOptimize(set->pixels[0]);
      ++n;
    }
  }
  perGlyph(state, set, n);
}

// Replays a path as cairo calls in pixels, turning 26.6 coordinates into doubles and quadratic
// curves into cubics. It only appends to the current path; the caller strokes or fills it.
void addCairoPath(cairo_t* cr, const SlPointPath& path) {
  for (int32_t c = 0; c < path.contourCount(); ++c) {
    const SlPathPoint* p;
    const SlPathPoint* end;
    path.contour(c, &p, &end);
    const int32_t n = static_cast<int32_t>(end - p);
    // Wraps any index into the contour: with 12 points, 12 gives 0 and -1 gives 11. The walk can
    // therefore start at any point and look ahead past the end.
    auto at = [&](int32_t i) { return p[(i % n + n) % n]; };
    // TrueType contours: on-curve points and quadratic controls (implied midpoints).
    int32_t first = 0;
    while (first < n && at(first).tag != kSlTagOn) ++first;
    double cx = at(first).x / 64.0, cy = at(first).y / 64.0;
    cairo_move_to(cr, cx, cy);
    // Runs to n inclusive so that the last step leads back to the starting point.
    for (int32_t k = 1; k <= n; ++k) {
      const SlPathPoint q = at(first + k);
      if (q.tag == kSlTagOn) {
        cairo_line_to(cr, q.x / 64.0, q.y / 64.0);
        cx = q.x / 64.0, cy = q.y / 64.0;
        continue;
      }
      // q is a control, so the curve's end depends on the point after it. An on-curve r is the end
      // itself and is skipped by the extra ++k. Otherwise the end is the midpoint of q and r, and
      // r stays to be the next control: x values of 64 and 192 give 256 / 128 = 2 pixels.
      const SlPathPoint r = at(first + k + 1);
      double ex = r.x / 64.0, ey = r.y / 64.0;
      if (r.tag != kSlTagOn)
        ex = (q.x + r.x) / 128.0, ey = (q.y + r.y) / 128.0;
      else
        ++k;
      const double qx = q.x / 64.0, qy = q.y / 64.0;
      // The cubic equal to a quadratic has its controls two thirds of the way from each end to q:
      // ends 0 and 6 with q at 3 give 2 and 4.
      cairo_curve_to(cr, cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy),
                     ex + 2.0 / 3 * (qx - ex), ey + 2.0 / 3 * (qy - ey), ex, ey);
      cx = ex, cy = ey;
    }
    // Closing joins the last segment to the first; an open contour would be stroked with caps
    // there.
    cairo_close_path(cr);
  }
}

void cairoStroke(benchmark::State& state, int32_t size) {
  Set* set = glyphs(size);
  int64_t n = 0;
  for (auto _ : state) {
    for (const auto& g : set->glyphs) {
      // cairo rejects a stride that does not suit the format, so it is asked for the right one.
      const int32_t stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, g->width);
      std::memset(set->pixels.data(), 0, static_cast<size_t>(stride) * g->height);
      cairo_surface_t* s = cairo_image_surface_create_for_data(set->pixels.data(), CAIRO_FORMAT_A8,
                                                               g->width, g->height, stride);
      cairo_t* cr = cairo_create(s);
      addCairoPath(cr, g->path);
      cairo_set_line_width(cr, 1.0);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(cr);
      cairo_destroy(cr);
      cairo_surface_destroy(s);
      benchmark::DoNotOptimize(set->pixels[0]);
      ++n;
    }
  }
  perGlyph(state, set, n);
}

// ---- glyph fills into an 800 x 480 RGB565 screen ----

std::vector<uint8_t>& screen() {
  // Four bytes per pixel is enough for the 32-bit formats; RGB565 uses the first half. Both sides
  // of a pair draw into the same memory.
  static std::vector<uint8_t> pixels(800 * 480 * 4, 0x5a);
  return pixels;
}

// A screen context keeps a colour cache, as the API's software surfaces do.
class ScreenContext : public SlBitmapContext {
 public:
  using SlBitmapContext::SlBitmapContext;
  SlColourCache* colourCache() override { return &cache_; }

 private:
  // Lives as long as the context, so its contents can serve all the drawPath calls of a benchmark.
  SlColourCache cache_;
};

void fillOurs(benchmark::State& state, int32_t size) {
  Set* set = glyphs(size);
  SlBitmap target = {kSlFormatRgb565, 800, 480, 1600, screen().data()};
  ScreenContext context(set->engine, &target, nullptr);
  context.setColor(0x00203040);
  int64_t n = 0;
  for (auto _ : state) {
    int32_t x = 0, y = 0;
    for (const auto& g : set->glyphs) {
      // The offset is in 26.6 units like the path, so pixel 53 becomes 3392.
      const SlPoint at = {x * 64, y * 64};
      context.drawPath(g->path, kSlPathFormat26, true, false, &at);
      // Spreads the glyphs over the screen. Origins stay below 700 and 400, which leaves at least
      // 101 columns and 81 rows for a glyph. fillCairo takes the same steps, so both sides draw at
      // the same places.
      x = (x + 53) % 700;
      y = (y + 31) % 400;
      ++n;
    }
  }
  perGlyph(state, set, n);
}

void fillCairo(benchmark::State& state, int32_t size) {
  Set* set = glyphs(size);
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(screen().data(), CAIRO_FORMAT_RGB16_565, 800, 480, 1600);
  cairo_t* cr = cairo_create(s);
  // The same colour as 0x00203040 in fillOurs, as fractions of 255.
  cairo_set_source_rgb(cr, 0x20 / 255.0, 0x30 / 255.0, 0x40 / 255.0);
  int64_t n = 0;
  for (auto _ : state) {
    int32_t x = 0, y = 0;
    for (const auto& g : set->glyphs) {
      // Without the save and restore, each translation would add to the one before. The path needs
      // no reset, since cairo_fill clears it.
      cairo_save(cr);
      cairo_translate(cr, x, y);
      addCairoPath(cr, g->path);
      cairo_fill(cr);
      cairo_restore(cr);
      x = (x + 53) % 700;
      y = (y + 31) % 400;
      ++n;
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  perGlyph(state, set, n);
}

// ---- whole-screen fillRect per format ----

void rectOurs(benchmark::State& state, uint32_t format) {
  // Bytes per pixel here, but bits per pixel in rectPixman.
  const int32_t bpp = format == kSlFormatRgb565 ? 2 : 4;
  SlBitmap target = {format, 800, 480, 800 * bpp, screen().data()};
  // Only the engine of the 16-pixel set is needed; its glyphs are not drawn.
  SlBitmapContext context(glyphs(16)->engine, &target, nullptr);
  context.setColor(0x00336699);
  int64_t n = 0;
  for (auto _ : state) {
    context.fillRect({0, 0, 800, 480}, true);
    ++n;
  }
  state.SetItemsProcessed(n);
}

void rectPixman(benchmark::State& state, uint32_t format) {
  const int32_t bpp = format == kSlFormatRgb565 ? 16 : 32;
  const uint32_t value = bpp == 16 ? 0x334d : 0xff336699;
  int64_t n = 0;
  for (auto _ : state) {
    // pixman_fill takes its stride in 32-bit words: 800 * 16 / 32 = 400 for RGB565 and 800 for the
    // others.
    pixman_fill(reinterpret_cast<uint32_t*>(screen().data()), 800 * bpp / 32, bpp, 0, 0, 800, 480,
                value);
    ++n;
  }
  state.SetItemsProcessed(n);
}

// Each entry names our side, then the reference, then gives their functions in that order. The
// lambdas fix the size or format, as a benchmark function takes only its State. For the three
// 32-bit formats pixman performs the same fill, so those rows differ on our side alone.
const std::vector<benchpairs::VariantPair> kPairs = {
    {"stroke16/ours", "stroke16/freetype", strokeOurs, strokeFreetype},
    {"sweep16/ours", "stroke16/cairo", [](benchmark::State& s) { sweepOurs(s, 16); },
     [](benchmark::State& s) { cairoStroke(s, 16); }},
    {"sweep48/ours", "stroke48/cairo", [](benchmark::State& s) { sweepOurs(s, 48); },
     [](benchmark::State& s) { cairoStroke(s, 48); }},
    {"fill16/ours", "fill16/cairo", [](benchmark::State& s) { fillOurs(s, 16); },
     [](benchmark::State& s) { fillCairo(s, 16); }},
    {"fill48/ours", "fill48/cairo", [](benchmark::State& s) { fillOurs(s, 48); },
     [](benchmark::State& s) { fillCairo(s, 48); }},
    {"rect47/ours", "rect47/pixman", [](benchmark::State& s) { rectOurs(s, kSlFormatRgb565); },
     [](benchmark::State& s) { rectPixman(s, kSlFormatRgb565); }},
    {"rect1087/ours", "rect1087/pixman", [](benchmark::State& s) { rectOurs(s, kSlFormatArgb); },
     [](benchmark::State& s) { rectPixman(s, kSlFormatArgb); }},
    {"rect3135/ours", "rect3135/pixman", [](benchmark::State& s) { rectOurs(s, kSlFormatXrgb); },
     [](benchmark::State& s) { rectPixman(s, kSlFormatXrgb); }},
    {"rect5183/ours", "rect5183/pixman",
     [](benchmark::State& s) { rectOurs(s, kSlFormatPremultiplied); },
     [](benchmark::State& s) { rectPixman(s, kSlFormatPremultiplied); }},
};

}  // namespace

int main(int argc, char** argv) {
  // The readings are per item, which is why each benchmark above sets its items processed.
  const std::vector<benchpairs::Pair> pairs = benchpairs::interleavePairs(
      kRounds, kPairs, benchpairs::Reading::kItemCost, benchmark::kMicrosecond);
  return benchpairs::runInterleaved(&argc, argv, pairs);
}
