// The 1-bit filler: its codes, the prepare hook, spans inside one byte, drop-outs, band
// splitting in the 4096-byte pool, and glyphs of two fonts against FreeType's monochrome
// rasteriser with smart drop-outs.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "src/raster/SlBitmap.h"
#include "src/raster/SlPath.h"
#include "src/raster/SlPolygonFiller.h"
#include "tests/src/raster/FtOracle.h"

namespace {

struct Bits {
  Bits(int32_t w, int32_t h) : stride((w + 7) / 8), bytes(static_cast<size_t>(stride) * h, 0) {
    bitmap = SlBitmap{kSlFormatMask1, w, h, stride, bytes.data()};
  }
  bool at(int32_t x, int32_t y) const { return (bytes[y * stride + x / 8] >> (7 - x % 8)) & 1; }
  std::vector<uint8_t> unpacked() const {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < bitmap.height; ++y)
      for (int32_t x = 0; x < bitmap.width; ++x) out.push_back(at(x, y));
    return out;
  }
  int32_t stride;
  std::vector<uint8_t> bytes;
  SlBitmap bitmap;
};

class Filler {
 public:
  explicit Filler(int32_t bytes = 4096) : pool_(static_cast<size_t>(bytes) / 4) {
    SlResult error;
    f_ = SlPolygonFiller::create(&error, pool_.data(), bytes);
  }
  ~Filler() { SlPolygonFiller::destroy(f_); }
  SlPolygonFiller* operator->() { return f_; }

 private:
  std::vector<uint32_t> pool_;
  SlPolygonFiller* f_;
};

void addPolygon(SlPointPath* path, const std::vector<SlPoint>& points, int32_t unit = 64) {
  for (size_t i = 0; i < points.size(); ++i) {
    if (i == 0) {
      path->startContour(points[i].x * unit, points[i].y * unit, kSlTagOn);
    } else {
      path->appendRawPoint(points[i].x * unit, points[i].y * unit, kSlTagOn);
    }
  }
}

TEST(PolygonFiller, Codes) {
  Bits bits(16, 16);
  Filler f;
  SlPointPath empty;
  EXPECT_EQ(f->render(empty, &bits.bitmap, 0, nullptr), kSlErrPathElement);

  SlPointPath square;
  addPolygon(&square, {{1, 1}, {5, 1}, {5, 5}, {1, 5}});
  std::vector<uint8_t> grey(256);
  SlBitmap mask8{kSlFormatMask8, 16, 16, 16, grey.data()};
  EXPECT_EQ(f->render(square, &mask8, 0, nullptr), kSlErrTargetFormat);
  SlBitmap huge{kSlFormatMask1, 40000, 1, 5000, bits.bytes.data()};
  EXPECT_EQ(f->render(square, &huge, 0, nullptr), kSlErrUnsupported);
  const SlPoint far{1 << 24, 0};
  EXPECT_EQ(f->render(square, &bits.bitmap, 0, &far), kSlErrUnsupported);

  SlPointPath lone;
  lone.startContour(0, 0, kSlTagOn);
  lone.appendRawPoint(320, 0, kSlTagCubic);
  lone.appendRawPoint(320, 320, kSlTagOn);
  EXPECT_EQ(f->render(lone, &bits.bitmap, 0, nullptr), kSlErrPathElement);

  SlResult error;
  uint32_t tiny[4];
  EXPECT_EQ(SlPolygonFiller::create(&error, tiny, sizeof tiny), nullptr);
  EXPECT_EQ(error, kSlErrBadArgument);
}

TEST(PolygonFiller, PrepareHookIsAskedFirst) {
  struct Refusing final : SlPointPath {
    SlResult prepare(const SlBitmap* target, uint32_t flags) override {
      seenTarget = target;
      seenFlags = flags;
      return answer;
    }
    const SlBitmap* seenTarget = nullptr;
    uint32_t seenFlags = 0;
    SlResult answer = 0;
  } path;
  addPolygon(&path, {{1, 1}, {5, 1}, {5, 5}, {1, 5}});
  Bits bits(8, 8);
  Filler f;
  path.answer = 0x5245001a;
  EXPECT_EQ(f->render(path, &bits.bitmap, 7, nullptr), 0x5245001a);
  EXPECT_EQ(path.seenTarget, &bits.bitmap);
  EXPECT_EQ(path.seenFlags, 7u);
  EXPECT_FALSE(bits.at(2, 2));
  path.answer = 0;
  EXPECT_EQ(f->render(path, &bits.bitmap, 0, nullptr), kSlOk);
  EXPECT_TRUE(bits.at(2, 2));
}

// Spans whose ends share a byte set only the bits between them (OR-ing the two masks would
// fill the byte); spans with no pixel centre write nothing unless a drop-out asks.
TEST(PolygonFiller, SpansSetExactlyTheirBits) {
  struct Case {
    int32_t left, right;  // pixels
    uint8_t byte0, byte1;
  } cases[] = {{2, 6, 0x3c, 0x00},
               {0, 8, 0xff, 0x00},
               {6, 10, 0x03, 0xc0},
               {9, 10, 0x00, 0x40},
               {7, 8, 0x01, 0x00}};
  for (const Case& c : cases) {
    SlPointPath path;
    addPolygon(&path, {{c.left, 1}, {c.right, 1}, {c.right, 3}, {c.left, 3}});
    Bits bits(16, 4);
    Filler f;
    ASSERT_EQ(f->render(path, &bits.bitmap, 0, nullptr), kSlOk);
    EXPECT_EQ(bits.bytes[1 * 2 + 0], c.byte0) << c.left << "-" << c.right;
    EXPECT_EQ(bits.bytes[1 * 2 + 1], c.byte1) << c.left << "-" << c.right;
    EXPECT_EQ(bits.bytes[0], 0);
    EXPECT_EQ(bits.bytes[3 * 2], 0);
  }
}

// Thin strokes keep a pixel on every scan line (and every column) but for their ends, which
// are stubs.
TEST(PolygonFiller, HairlinesKeepOnePixelPerScanLine) {
  // A slanted stroke a tenth of a pixel wide, and a horizontal one.
  SlPointPath slanted, flat;
  slanted.startContour(64 * 2, 0, kSlTagOn);
  slanted.appendRawPoint(64 * 2 + 6, 0, kSlTagOn);
  slanted.appendRawPoint(64 * 9 + 6, 64 * 20, kSlTagOn);
  slanted.appendRawPoint(64 * 9, 64 * 20, kSlTagOn);
  flat.startContour(64 * 1, 64 * 3 + 10, kSlTagOn);
  flat.appendRawPoint(64 * 14, 64 * 3 + 10, kSlTagOn);
  flat.appendRawPoint(64 * 14, 64 * 3 + 16, kSlTagOn);
  flat.appendRawPoint(64 * 1, 64 * 3 + 16, kSlTagOn);
  {
    Bits bits(16, 20);
    Filler f;
    ASSERT_EQ(f->render(slanted, &bits.bitmap, 0, nullptr), kSlOk);
    for (int32_t y = 1; y < 19; ++y) {
      int32_t set = 0;
      for (int32_t x = 0; x < 16; ++x) set += bits.at(x, y);
      EXPECT_GE(set, 1) << "row " << y;
      EXPECT_LE(set, 2) << "row " << y;
    }
  }
  {
    Bits bits(16, 8);
    Filler f;
    ASSERT_EQ(f->render(flat, &bits.bitmap, 0, nullptr), kSlOk);
    for (int32_t x = 2; x < 13; ++x) EXPECT_TRUE(bits.at(x, 3)) << "column " << x;
    for (int32_t x = 0; x < 16; ++x) EXPECT_FALSE(bits.at(x, 2) || bits.at(x, 4));
  }
}

TEST(PolygonFiller, ContourStartingWithAControlAfterAControl) {
  // All controls: the walk starts at the midpoint of the last and first; the same shape with
  // that point written out draws the same pixels.
  SlPointPath implied, explicitStart;
  const SlPathPoint pts[] = {{0, 64, 64, kSlTagConic},
                             {0, 960, 64, kSlTagConic},
                             {0, 960, 960, kSlTagConic},
                             {0, 64, 960, kSlTagConic}};
  for (int i = 0; i < 4; ++i) {
    if (i == 0) {
      implied.startContour(pts[i].x, pts[i].y, pts[i].tag);
    } else {
      implied.appendRawPoint(pts[i].x, pts[i].y, pts[i].tag);
    }
  }
  explicitStart.startContour(64, 512, kSlTagOn);
  for (const SlPathPoint& p : pts) explicitStart.appendRawPoint(p.x, p.y, p.tag);
  Bits a(16, 16), b(16, 16);
  Filler f;
  ASSERT_EQ(f->render(implied, &a.bitmap, 0, nullptr), kSlOk);
  ASSERT_EQ(f->render(explicitStart, &b.bitmap, 0, nullptr), kSlOk);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_TRUE(a.at(8, 8));
  EXPECT_FALSE(a.at(1, 1));
}

// A shape too large for the pool is drawn completely through band splitting; one needing more
// than seven pending bands gives the overflow code.
TEST(PolygonFiller, BandsSplitWhenThePoolOverflows) {
  SlPointPath triangle;
  addPolygon(&triangle, {{2, 1}, {3000, 1500}, {1, 2999}});
  Bits small(3001, 3000), large(3001, 3000);
  Filler f(4096);
  Filler big(1 << 22);
  ASSERT_EQ(f->render(triangle, &small.bitmap, 0, nullptr), kSlOk);
  ASSERT_EQ(big->render(triangle, &large.bitmap, 0, nullptr), kSlOk);
  EXPECT_EQ(small.bytes, large.bytes);
  EXPECT_TRUE(small.at(1000, 1500));
  EXPECT_TRUE(small.at(2, 1500));
  EXPECT_FALSE(small.at(2500, 500));

  SlPointPath tall;
  addPolygon(&tall, {{1, 0}, {2, 0}, {2, 30000}, {1, 30000}});
  Bits bits(4, 30000);
  Filler tiny(256);
  EXPECT_EQ(tiny->render(tall, &bits.bitmap, 0, nullptr), kSlErrEdgeStorage);
}

TEST(PolygonFiller, OffsetMovesEveryPoint) {
  SlPointPath square;
  addPolygon(&square, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  Bits bits(8, 8);
  Filler f;
  const SlPoint offset{64 * 3, 64 * 4};
  ASSERT_EQ(f->render(square, &bits.bitmap, 0, &offset), kSlOk);
  EXPECT_TRUE(bits.at(3, 4));
  EXPECT_TRUE(bits.at(4, 5));
  EXPECT_FALSE(bits.at(1, 1));
  EXPECT_FALSE(bits.at(5, 4));
}

struct Tally {
  int64_t differing = 0;
  int64_t pixels = 0;
  int64_t glyphs = 0;
  int64_t glyphsDiffering = 0;
};

Tally compareMono(const char* font, const std::vector<uint32_t>& characters,
                  const std::vector<int32_t>& sizes) {
  Tally tally;
  ftoracle::Face face(font);
  EXPECT_TRUE(face.ok()) << font;
  if (!face.ok()) return tally;
  Filler f;
  SlPointPath path;
  for (int32_t size : sizes) {
    for (uint32_t ch : characters) {
      FT_Outline* outline = face.load(face.glyphOf(ch), size);
      if (outline == nullptr || outline->n_points == 0) continue;
      const ftoracle::Placement place = ftoracle::placeOutline(*outline, 1);
      ftoracle::shiftOutline(outline, place);
      ftoracle::toPlacedPath(*outline, ftoracle::Placement{0, 0, place.width, place.height}, &path);
      Bits bits(place.width, place.height);
      EXPECT_EQ(f->render(path, &bits.bitmap, 0, nullptr), kSlOk);
      const std::vector<uint8_t> ours = bits.unpacked();
      const std::vector<uint8_t> theirs =
          ftoracle::renderMono(face.library(), outline, place.width, place.height);
      int64_t d = 0;
      for (size_t i = 0; i < ours.size(); ++i) d += ours[i] != theirs[i];
      if (d > 0 && getenv("SL_FILLER_DIFFS")) {
        std::printf("U+%04x at %d: %lld pixels\n", ch, size, static_cast<long long>(d));
        for (int32_t y = 0; y < place.height; ++y) {
          for (int32_t x = 0; x < place.width; ++x) {
            const size_t i = static_cast<size_t>(y) * place.width + x;
            std::putchar(ours[i] == theirs[i] ? (ours[i] ? '#' : '.') : (ours[i] ? '+' : '-'));
          }
          std::putchar('\n');
        }
      }
      tally.differing += d;
      tally.glyphsDiffering += d > 0;
      tally.pixels += static_cast<int64_t>(ours.size());
      ++tally.glyphs;
    }
  }
  return tally;
}

// FreeType's monochrome rasteriser with smart drop-outs (stubs excluded) as the oracle. It
// works at a finer precision than our 1/1024 pixel and splits curves its own way, so single
// pixels on edges where a pixel centre lies (almost) on the outline differ; wqy-zenhei draws
// its straight strokes as quadratic curves and shows more of them.
TEST(PolygonFiller, GlyphsMatchFreeTypeMono) {
  std::vector<uint32_t> ascii;
  for (uint32_t c = 33; c < 127; ++c) ascii.push_back(c);
  const std::vector<uint32_t> cjk{0x4e00, 0x4e2d, 0x56fd, 0x6c34, 0x9f98, 0x99ac,
                                  0x9ebb, 0x9b31, 0x3042, 0x30a2, 0xac00};
  const Tally dejavu =
      compareMono(ftoracle::kDejaVuSans, ascii, {8, 9, 11, 13, 16, 20, 24, 32, 48, 64});
  const Tally wqy = compareMono(ftoracle::kWqyZenHei, cjk, {8, 10, 12, 16, 24, 32, 48, 64});
  for (const Tally* t : {&dejavu, &wqy}) {
    std::printf("mono: %lld of %lld pixels differ, in %lld of %lld glyphs\n",
                static_cast<long long>(t->differing), static_cast<long long>(t->pixels),
                static_cast<long long>(t->glyphsDiffering), static_cast<long long>(t->glyphs));
  }
  EXPECT_LT(dejavu.differing * 1000, dejavu.pixels);
  EXPECT_LT(wqy.differing * 200, wqy.pixels);
}

}  // namespace
