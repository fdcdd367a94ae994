// The anti-aliased rasteriser: small shapes with known coverage, its error codes, band splitting,
// and glyphs of two real fonts against FreeType's smooth rasteriser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/raster/SlBitmap.h"
#include "src/raster/SlOutlineRasterizer.h"
#include "src/raster/SlPath.h"
#include "tests/src/raster/FtOracle.h"

namespace {

// An 8-bit mask over a vector (the rasteriser never sees who owns the bytes).
struct Mask {
  Mask(int32_t w, int32_t h) : bytes(static_cast<size_t>(w) * h, 0) {
    bitmap = SlBitmap{kSlFormatMask8, w, h, w, bytes.data()};
  }
  uint8_t at(int32_t x, int32_t y) const {
    return bytes[static_cast<size_t>(y) * bitmap.width + x];
  }
  std::vector<uint8_t> bytes;
  SlBitmap bitmap;
};

// A closed polygon in whole pixels or 26.6 units.
void addPolygon(SlPointPath* path, const std::vector<SlPoint>& points, int32_t unit = 64) {
  for (size_t i = 0; i < points.size(); ++i) {
    if (i == 0) {
      path->startContour(points[i].x * unit, points[i].y * unit, kSlTagOn);
    } else {
      path->appendRawPoint(points[i].x * unit, points[i].y * unit, kSlTagOn);
    }
  }
}

class Rasterizer {
 public:
  explicit Rasterizer(int32_t bytes = 16384) : buffer_(static_cast<size_t>(bytes) / 4 + 1) {
    SlResult error;
    r_ = slCreateOutlineRasterizer(&error, buffer_.data(), bytes);
  }
  ~Rasterizer() { delete r_; }
  SlOutlineRasterizer* operator->() { return r_; }

 private:
  std::vector<uint32_t> buffer_;
  SlOutlineRasterizer* r_;
};

TEST(OutlineRasterizer, UnitSquareFillsExactlyItsPixel) {
  SlPointPath path;
  addPolygon(&path, {{2, 3}, {3, 3}, {3, 4}, {2, 4}});
  Mask mask(8, 8);
  Rasterizer r;
  ASSERT_EQ(r->renderToMask(path, &mask.bitmap, kSlFillNonZero, nullptr), kSlOk);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      EXPECT_EQ(mask.at(x, y), (x == 2 && y == 3) ? 255 : 0) << x << "," << y;
}

TEST(OutlineRasterizer, HalfCoveredColumnGivesHalfCoverageInBothOrientations) {
  for (bool reversed : {false, true}) {
    SlPointPath path;
    std::vector<SlPoint> square{{64, 64}, {64 * 3 + 32, 64}, {64 * 3 + 32, 64 * 5}, {64, 64 * 5}};
    if (reversed) std::swap(square[1], square[3]);
    addPolygon(&path, square, 1);
    Mask mask(6, 6);
    Rasterizer r;
    ASSERT_EQ(r->renderToMask(path, &mask.bitmap, kSlFillNonZero, nullptr), kSlOk);
    for (int32_t y = 1; y < 5; ++y) {
      EXPECT_EQ(mask.at(1, y), 255);
      EXPECT_EQ(mask.at(3, y), 128) << reversed;
      EXPECT_EQ(mask.at(4, y), 0);
    }
  }
}

TEST(OutlineRasterizer, OverlapFollowsTheFillRule) {
  SlPointPath path;
  addPolygon(&path, {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  addPolygon(&path, {{2, 2}, {6, 2}, {6, 6}, {2, 6}});
  struct Case {
    int32_t rule;
    uint8_t overlap;
  } cases[] = {{kSlFillNonZero, 255}, {kSlFillEvenOdd, 0}};
  for (const Case& c : cases) {
    Mask mask(8, 8);
    Rasterizer r;
    ASSERT_EQ(r->renderToMask(path, &mask.bitmap, c.rule, nullptr), kSlOk);
    EXPECT_EQ(mask.at(3, 3), c.overlap);
    EXPECT_EQ(mask.at(1, 1), 255);
    EXPECT_EQ(mask.at(5, 5), 255);
    EXPECT_EQ(mask.at(1, 5), 0);
  }
}

TEST(OutlineRasterizer, ShapesOutsideOrClippedAwayDrawNothing) {
  SlPointPath left, below, clipped;
  addPolygon(&left, {{-10, 1}, {-2, 1}, {-2, 5}, {-10, 5}});
  addPolygon(&below, {{1, 20}, {5, 20}, {5, 30}, {1, 30}});
  addPolygon(&clipped, {{1, 1}, {3, 1}, {3, 3}, {1, 3}});
  const SlRect clip{4, 4, 8, 8};
  for (const SlPointPath* p : {&left, &below, &clipped}) {
    Mask mask(8, 8);
    Rasterizer r;
    EXPECT_EQ(r->renderToMask(*p, &mask.bitmap, kSlFillNonZero, &clip), kSlOk);
    EXPECT_EQ(std::vector<uint8_t>(64, 0), mask.bytes);
  }
  // A shape reaching in from the left keeps its cover: the visible part is full.
  SlPointPath wide;
  addPolygon(&wide, {{-100000, 1}, {3, 1}, {3, 2}, {-100000, 2}});
  Mask mask(8, 8);
  Rasterizer r;
  ASSERT_EQ(r->renderToMask(wide, &mask.bitmap, kSlFillNonZero, nullptr), kSlOk);
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(mask.at(x, 1), x < 3 ? 255 : 0) << x;
}

TEST(OutlineRasterizer, ErrorCodes) {
  SlPointPath square;
  addPolygon(&square, {{0, 0}, {6, 0}, {6, 6}, {0, 6}});
  {
    // Fewer than two cells a band: even two-row bands overflow.
    Mask mask(8, 8);
    Rasterizer r(16);
    EXPECT_EQ(r->renderToMask(square, &mask.bitmap, kSlFillNonZero, nullptr), kSlErrCellStorage);
  }
  {
    std::vector<uint8_t> bytes(64);
    SlBitmap wrong{kSlFormatMask1, 8, 8, 1, bytes.data()};
    Rasterizer r;
    EXPECT_EQ(r->renderToMask(square, &wrong, kSlFillNonZero, nullptr), kSlErrTargetFormat);
  }
  {
    // Span x positions are 16-bit.
    struct Wide final : SlSpanSink {
      void renderSpans(int32_t, int32_t, const SlSpan*) override {}
      int32_t width() const override { return 40000; }
      int32_t height() const override { return 8; }
    } wide;
    Rasterizer r;
    EXPECT_EQ(r->renderToSink(square, &wide, kSlFillNonZero, nullptr), kSlErrUnsupported);
  }
  {
    SlPointPath far;
    addPolygon(&far, {{0, 0}, {1 << 26, 0}, {1 << 26, 64}, {0, 64}}, 1);
    Mask mask(8, 8);
    Rasterizer r;
    EXPECT_EQ(r->renderToMask(far, &mask.bitmap, kSlFillNonZero, nullptr), kSlErrUnsupported);
  }
  {
    SlPointPath lone;
    lone.startContour(0, 0, kSlTagOn);
    lone.appendRawPoint(64, 64, kSlTagCubic);
    lone.appendRawPoint(128, 0, kSlTagOn);
    Mask mask(8, 8);
    Rasterizer r;
    EXPECT_EQ(r->renderToMask(lone, &mask.bitmap, kSlFillNonZero, nullptr), kSlErrPathElement);
  }
}

// Spans arrive in rows, left to right, at most 32 at a time, adjacent equal ones merged.
TEST(OutlineRasterizer, SpansAreBatchedAndMerged) {
  struct Recorder final : SlSpanSink {
    void renderSpans(int32_t row, int32_t count, const SlSpan* spans) override {
      EXPECT_LE(count, 32);
      EXPECT_GT(count, 0);
      for (int32_t i = 0; i < count; ++i) {
        if (i > 0) {
          EXPECT_GE(spans[i].x, spans[i - 1].x + spans[i - 1].length);
          EXPECT_FALSE(spans[i].x == spans[i - 1].x + spans[i - 1].length &&
                       spans[i].coverage == spans[i - 1].coverage);
        }
        covered += spans[i].length;
      }
      ++calls;
    }
    int32_t width() const override { return 200; }
    int32_t height() const override { return 4; }
    int32_t calls = 0;
    int32_t covered = 0;
  } sink;
  // 40 separate one-pixel squares in one row: two batches.
  SlPointPath path;
  for (int32_t i = 0; i < 40; ++i)
    addPolygon(&path, {{i * 3, 1}, {i * 3 + 1, 1}, {i * 3 + 1, 2}, {i * 3, 2}});
  addPolygon(&path, {{0, 2}, {150, 2}, {150, 3}, {0, 3}});
  Rasterizer r;
  ASSERT_EQ(r->renderToSink(path, &sink, kSlFillNonZero, nullptr), kSlOk);
  EXPECT_EQ(sink.calls, 3);
  EXPECT_EQ(sink.covered, 40 + 150);
}

struct Stats {
  int32_t maxDiff = 0;
  int64_t total = 0;
  int64_t beyondOne = 0;
  int64_t pixels = 0;
  void add(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
      const int32_t d = std::abs(a[i] - b[i]);
      maxDiff = std::max(maxDiff, d);
      total += d;
      beyondOne += d > 1;
    }
    pixels += static_cast<int64_t>(a.size());
  }
  double mean() const { return pixels == 0 ? 0 : static_cast<double>(total) / pixels; }
};

// Renders each glyph through both rasterisers. With `flatten` both get the same polygon (our
// flattening of the glyph), so only the rasterisers' rounding differs; otherwise each splits
// the curves its own way.
Stats compareFont(const char* font, const std::vector<uint32_t>& characters,
                  const std::vector<int32_t>& sizes, bool evenOdd, bool flatten) {
  Stats stats;
  ftoracle::Face face(font);
  EXPECT_TRUE(face.ok()) << font;
  if (!face.ok()) return stats;
  Rasterizer r(4096);
  SlPointPath path;
  SlPointPath raw;
  for (int32_t size : sizes) {
    for (uint32_t ch : characters) {
      FT_Outline* outline = face.load(face.glyphOf(ch), size);
      if (outline == nullptr || outline->n_points == 0) continue;
      ftoracle::OwnedOutline polygon;
      if (flatten) {
        ftoracle::toPath(*outline, &raw);
        SlResult error;
        SlPointPath* flat = raw.flatten(&error, 0.02, true, false);
        EXPECT_NE(flat, nullptr);
        if (flat == nullptr) continue;
        for (int32_t c = 0; c < flat->contourCount(); ++c) {
          const SlPathPoint* p;
          const SlPathPoint* end;
          flat->contour(c, &p, &end);
          polygon.addContour(std::vector<SlPathPoint>(p, end));
        }
        delete flat;
        outline = polygon.get();
      }
      const ftoracle::Placement place = ftoracle::placeOutline(*outline, 1);
      ftoracle::shiftOutline(outline, place);
      ftoracle::toPlacedPath(*outline, ftoracle::Placement{0, 0, place.width, place.height}, &path);
      Mask mask(place.width, place.height);
      EXPECT_EQ(
          r->renderToMask(path, &mask.bitmap, evenOdd ? kSlFillEvenOdd : kSlFillNonZero, nullptr),
          kSlOk);
      stats.add(mask.bytes, ftoracle::renderSmooth(face.library(), outline, place.width,
                                                   place.height, evenOdd));
    }
  }
  return stats;
}

std::vector<uint32_t> printableAscii() {
  std::vector<uint32_t> v;
  for (uint32_t c = 33; c < 127; ++c) v.push_back(c);
  return v;
}

const std::vector<uint32_t> kCjk{0x4e00, 0x4e2d, 0x56fd, 0x6c34, 0x9f98, 0x99ac, 0x9ebb,
                                 0x9b31, 0x3042, 0x30a2, 0xac00, 0x41,   0x67};

// On the same polygons the two agree within 1 (FreeType rounds a half-covered pixel to 127 or
// 128 by orientation, and even-odd coverage 1.5 to 127; we give 128 for both), but for the
// rare cell where two edges meet and each side's rounding adds up to 2. With curves each side
// splits its own way: small differences near curves.
TEST(OutlineRasterizer, GlyphsMatchFreeTypeSmooth) {
  struct Case {
    const char* font;
    const std::vector<uint32_t>* characters;
    std::vector<int32_t> sizes;
  };
  const std::vector<uint32_t> ascii = printableAscii();
  const Case cases[] = {{ftoracle::kDejaVuSans, &ascii, {8, 11, 16, 23, 32, 48, 64}},
                        {ftoracle::kWqyZenHei, &kCjk, {8, 12, 16, 24, 33, 48, 64}}};
  for (const Case& c : cases) {
    for (bool evenOdd : {false, true}) {
      const Stats polygons = compareFont(c.font, *c.characters, c.sizes, evenOdd, true);
      EXPECT_LE(polygons.maxDiff, 2) << c.font << " even-odd " << evenOdd;
      EXPECT_LT(polygons.beyondOne, polygons.pixels / 1000) << c.font << " even-odd " << evenOdd;
      const Stats curves = compareFont(c.font, *c.characters, c.sizes, evenOdd, false);
      EXPECT_LE(curves.maxDiff, 32) << c.font;
      EXPECT_LT(curves.mean(), 0.25) << c.font;
      std::printf(
          "%s even-odd %d: polygons max %d (%lld of %lld pixels beyond 1), curves max %d mean "
          "%.3f\n",
          c.font, evenOdd, polygons.maxDiff, static_cast<long long>(polygons.beyondOne),
          static_cast<long long>(polygons.pixels), curves.maxDiff, curves.mean());
    }
  }
}

// A cell buffer just large enough to force band splits gives the mask of a large one.
TEST(OutlineRasterizer, SmallCellBuffersSplitBandsToTheSameMask) {
  ftoracle::Face face(ftoracle::kDejaVuSans);
  ASSERT_TRUE(face.ok());
  SlPointPath path;
  for (uint32_t ch : {'@', 'W', 'g', '%'}) {
    FT_Outline* outline = face.load(face.glyphOf(ch), 64);
    ASSERT_NE(outline, nullptr);
    const ftoracle::Placement place = ftoracle::placeOutline(*outline, 0);
    ftoracle::toPlacedPath(*outline, place, &path);
    Mask big(place.width, place.height);
    Rasterizer large(1 << 20);
    ASSERT_EQ(large->renderToMask(path, &big.bitmap, kSlFillNonZero, nullptr), kSlOk);
    EXPECT_EQ(large->bandSplits(), 0);
    // Shrink the buffer until bands split; the first few such sizes are the tight ones.
    int32_t splitting = 0;
    for (int32_t bytes = 8192; bytes >= 256 && splitting < 4; bytes -= 128) {
      Mask small(place.width, place.height);
      Rasterizer r(bytes);
      ASSERT_EQ(r->renderToMask(path, &small.bitmap, kSlFillNonZero, nullptr), kSlOk) << bytes;
      if (r->bandSplits() == 0) continue;
      ++splitting;
      EXPECT_EQ(small.bytes, big.bytes) << char(ch) << " " << bytes;
    }
    EXPECT_EQ(splitting, 4) << char(ch);
  }
}

// A square wound 32767 and 32768 times (a path holds at most 2^17 points): a row's accumulated
// cover times 512 reaches 2^32 for the second, which the sweep must not wrap (non-zero would give
// 0). Inside, non-zero gives 255 and even-odd 255 or 0 by the parity; every store gives the mask
// of the row lists.
TEST(OutlineRasterizer, DeeplyStackedContoursKeepTheirCoverage) {
  for (int32_t depth : {32767, 32768}) {
    // One contour going round `depth` times.
    std::vector<SlPoint> loops;
    for (int32_t i = 0; i < depth; ++i) loops.insert(loops.end(), {{1, 1}, {5, 1}, {5, 4}, {1, 4}});
    SlPointPath path;
    addPolygon(&path, loops);
    ASSERT_EQ(path.contourCount(), 1);
    for (int32_t rule : {kSlFillNonZero, kSlFillEvenOdd}) {
      Mask mask(8, 6), reference(8, 6);
      Rasterizer r, lists(65536 * 16 + 4096);
      ASSERT_EQ(r->renderToMask(path, &mask.bitmap, rule, nullptr), kSlOk);
      ASSERT_EQ(lists->renderToMask(path, &reference.bitmap, rule, nullptr), kSlOk);
      const uint8_t inside = rule == kSlFillEvenOdd && depth % 2 == 0 ? 0 : 255;
      // (Had a point been refused, the even-odd parity would show it.)
      for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
          const bool in = x >= 1 && x < 5 && y >= 1 && y < 4;
          EXPECT_EQ(mask.at(x, y), in ? inside : 0) << depth << " " << rule << " " << x << "," << y;
        }
      }
      EXPECT_EQ(mask.bytes, reference.bytes) << depth << " " << rule;
    }
  }
}

// Bands that keep overflowing halve the band size for the renderings after.
TEST(OutlineRasterizer, BandSizeShrinksWhenBandsKeepOverflowing) {
  SlPointPath stripes;
  for (int32_t i = 0; i < 40; ++i)
    addPolygon(&stripes, {{i * 6, 0}, {i * 6 + 3, 0}, {i * 6 + 63, 400}, {i * 6 + 60, 400}});
  Mask mask(320, 400), reference(320, 400);
  Rasterizer r(4096);
  const int32_t before = r->bandSize();
  ASSERT_EQ(r->renderToMask(stripes, &mask.bitmap, kSlFillNonZero, nullptr), kSlOk);
  EXPECT_EQ(r->bandSize(), before / 2);
  Rasterizer large(1 << 20);
  ASSERT_EQ(large->renderToMask(stripes, &reference.bitmap, kSlFillNonZero, nullptr), kSlOk);
  EXPECT_EQ(mask.bytes, reference.bytes);
  r->reset();
  EXPECT_EQ(r->bandSize(), before);
}

}  // namespace

namespace {

// Every span as the sink received it, batch boundaries included.
struct SpanLog final : SlSpanSink {
  SpanLog(int32_t w, int32_t h) : w_(w), h_(h) {}
  void renderSpans(int32_t row, int32_t count, const SlSpan* spans) override {
    log.push_back(-1 - row);
    for (int32_t i = 0; i < count; ++i) {
      log.push_back(spans[i].x);
      log.push_back(spans[i].length);
      log.push_back(spans[i].coverage);
    }
  }
  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }
  std::vector<int32_t> log;
  int32_t w_, h_;
};

// Small buffers keep a band's cells in a grid of its columns, or a cover and an area for every
// position when the band has no more positions than cells (the small glyphs here); a buffer of
// more than 65535 cells keeps them in per-row lists, the plain form. All must give the same spans,
// in the same batches, and the same mask as the direct mask writer, with either fill rule; the
// self-crossing stars and overlapping rings exercise cells merged from many lines and cells
// whose cover and area cancel. Clipped renderings give the same spans by every store too.
TEST(OutlineRasterizer, CellGridGivesTheSpansOfRowLists) {
  std::vector<std::pair<std::string, std::unique_ptr<SlPointPath>>> shapes;
  ftoracle::Face face(ftoracle::kDejaVuSans);
  ASSERT_TRUE(face.ok());
  for (int32_t size : {9, 16, 33, 64}) {
    for (uint32_t ch : {'@', 'W', 'g', '%', 'i', 'O', '&', '8'}) {
      FT_Outline* outline = face.load(face.glyphOf(ch), size);
      ASSERT_NE(outline, nullptr);
      auto path = std::make_unique<SlPointPath>();
      ftoracle::toPlacedPath(*outline, ftoracle::placeOutline(*outline, 2), path.get());
      shapes.emplace_back(std::string(1, static_cast<char>(ch)) + std::to_string(size),
                          std::move(path));
    }
  }
  uint32_t seed = 12345;
  auto next = [&seed](int32_t range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(range));
  };
  for (int32_t k = 0; k < 12; ++k) {
    auto star = std::make_unique<SlPointPath>();
    for (int32_t contour = 0; contour < 3; ++contour) {
      std::vector<SlPoint> points;
      for (int32_t i = 0; i < 7; ++i) points.push_back({next(70 * 64) - 320, next(50 * 64)});
      addPolygon(star.get(), points, 1);
    }
    shapes.emplace_back("random" + std::to_string(k), std::move(star));
  }
  Rasterizer grid(16384), lists(65536 * 16 + 4096);
  for (const auto& [name, shape] : shapes) {
    const SlPointPath& path = *shape;
    const SlRect box = path.controlBox(nullptr);
    const int32_t w = box.right > 1 ? box.right + 1 : 2, h = box.bottom > 1 ? box.bottom + 1 : 2;
    for (int32_t rule : {kSlFillNonZero, kSlFillEvenOdd}) {
      SpanLog a(w, h), b(w, h);
      ASSERT_EQ(grid->renderToSink(path, &a, rule, nullptr), kSlOk) << name;
      ASSERT_EQ(lists->renderToSink(path, &b, rule, nullptr), kSlOk) << name;
      EXPECT_EQ(a.log, b.log) << name << " rule " << rule;
      // The spans replayed into a mask equal the mask written directly, by either store.
      Mask replayed(w, h), direct(w, h), directLists(w, h);
      for (size_t i = 0; i < a.log.size();) {
        const int32_t row = -1 - a.log[i++];
        while (i < a.log.size() && a.log[i] >= 0) {
          std::memset(&replayed.bytes[static_cast<size_t>(row) * w + a.log[i]], a.log[i + 2],
                      static_cast<size_t>(a.log[i + 1]));
          i += 3;
        }
      }
      ASSERT_EQ(grid->renderToMask(path, &direct.bitmap, rule, nullptr), kSlOk);
      ASSERT_EQ(lists->renderToMask(path, &directLists.bitmap, rule, nullptr), kSlOk);
      EXPECT_EQ(direct.bytes, replayed.bytes) << name << " rule " << rule;
      EXPECT_EQ(directLists.bytes, replayed.bytes) << name << " rule " << rule;
      // Clipped by a rectangle or by a sink smaller than the path: lines are cut at the box,
      // and pieces of them lie wholly above or below a band.
      const SlRect clips[] = {{w / 3, h / 4, w - 1, h * 3 / 4}, {1, 2, w / 2 + 1, h - 1}};
      for (const SlRect& clip : clips) {
        SpanLog c(w, h), d(w, h);
        ASSERT_EQ(grid->renderToSink(path, &c, rule, &clip), kSlOk) << name;
        ASSERT_EQ(lists->renderToSink(path, &d, rule, &clip), kSlOk) << name;
        EXPECT_EQ(c.log, d.log) << name << " rule " << rule << " clip " << clip.left;
      }
      SpanLog small(w * 2 / 3, h * 3 / 5), smallLists(w * 2 / 3, h * 3 / 5);
      ASSERT_EQ(grid->renderToSink(path, &small, rule, nullptr), kSlOk) << name;
      ASSERT_EQ(lists->renderToSink(path, &smallLists, rule, nullptr), kSlOk) << name;
      EXPECT_EQ(small.log, smallLists.log) << name << " rule " << rule << " small sink";
    }
  }
}

}  // namespace
