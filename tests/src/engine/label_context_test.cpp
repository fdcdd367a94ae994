// The label placement context over a scripted text: each glyph is an 8-bit mask (a box of set
// bytes with one empty corner) laid out one advance after the other, at a point or along a
// path. Occupancy maps are small 1087 bitmaps; a map's hash shows that a failed placement
// wrote nothing.
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "src/engine/SlGlyphCache.h"
#include "src/engine/SlLabelContext.h"
#include "src/engine/SlTextEngine.h"
#include "src/engine/SlTextLayout.h"
#include "src/engine/SlTextLayoutOptions.h"
#include "src/fonts/SlStream.h"

namespace {

using Ctx = SlLabelContext;

struct BitmapDeleter {
  void operator()(SlBitmap* b) const { slDestroyBitmap(b); }
};
using BitmapPtr = std::unique_ptr<SlBitmap, BitmapDeleter>;

BitmapPtr makeMap(int32_t w, int32_t h, uint32_t format = kSlFormatArgb) {
  SlResult e = kSlOk;
  BitmapPtr map(slCreateBitmap(&e, format, w, h, 0, nullptr));
  EXPECT_NE(map, nullptr);
  slFillBitmap(map.get(), 0);
  return map;
}

uint32_t cell(const SlBitmap& map, int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, map.pixels + static_cast<size_t>(y) * map.stride + 4 * x, 4);
  return v;
}
void setCell(SlBitmap* map, int32_t x, int32_t y, uint32_t v) {
  std::memcpy(map->pixels + static_cast<size_t>(y) * map->stride + 4 * x, &v, 4);
}
uint64_t hashOf(const SlBitmap& map) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t y = 0; y < map.height; ++y)
    for (int32_t x = 0; x < map.width; ++x) h = (h ^ cell(map, x, y)) * 1099511628211ull;
  return h;
}
int32_t takenCells(const SlBitmap& map) {
  int32_t n = 0;
  for (int32_t y = 0; y < map.height; ++y)
    for (int32_t x = 0; x < map.width; ++x) n += cell(map, x, y) != 0;
  return n;
}

// A w x h mask, every pixel set but the top-left one.
BitmapPtr makeMask(int32_t w, int32_t h, uint32_t format = kSlFormatMask8) {
  SlResult e = kSlOk;
  BitmapPtr m(slCreateBitmap(&e, format, w, h, 0, nullptr));
  EXPECT_NE(m, nullptr);
  const uint32_t full = (1u << slFormatBits(format)) - 1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) slPutPixel(m.get(), {x, y}, (x | y) != 0 ? full : 0, 0);
  return m;
}

// A polyline as contours.
class Polyline : public SlContourSource {
 public:
  explicit Polyline(std::vector<std::vector<SlPointD>> contours) {
    for (const auto& c : contours) {
      std::vector<SlPathPointD> points;
      for (const SlPointD& p : c) points.push_back({0, 0, p.x, p.y, 0});
      contours_.push_back(points);
    }
  }
  int32_t contourCount() const override { return static_cast<int32_t>(contours_.size()); }
  void contour(int32_t index, const SlPathPointD** first, const SlPathPointD** end) const override {
    *first = contours_[index].data();
    *end = contours_[index].data() + contours_[index].size();
  }
  double length() const {
    double total = 0;
    for (const auto& c : contours_)
      for (size_t i = 1; i < c.size(); ++i)
        total += std::hypot(c[i].x - c[i - 1].x, c[i].y - c[i - 1].y);
    return total;
  }
  // The unit direction of the first contour's segment at `distance` (a segment ends where the
  // next begins, as the layout reads it).
  SlPointD direction(double distance) const {
    const auto& c = contours_[0];
    SlPointD u = {1, 0};
    for (size_t i = 1; i < c.size(); ++i) {
      const double len = std::hypot(c[i].x - c[i - 1].x, c[i].y - c[i - 1].y);
      if (len <= 0) continue;
      u = {(c[i].x - c[i - 1].x) / len, (c[i].y - c[i - 1].y) / len};
      if (distance <= len) break;
      distance -= len;
    }
    return u;
  }
  // The point at `distance` along the first contour (its last point past the end).
  SlPointD at(double distance) const {
    const auto& c = contours_[0];
    for (size_t i = 1; i < c.size(); ++i) {
      const double len = std::hypot(c[i].x - c[i - 1].x, c[i].y - c[i - 1].y);
      if (distance <= len && len > 0) {
        const double t = distance / len;
        return {c[i - 1].x + t * (c[i].x - c[i - 1].x), c[i - 1].y + t * (c[i].y - c[i - 1].y)};
      }
      distance -= len;
    }
    return {c.back().x, c.back().y};
  }

 private:
  std::vector<std::vector<SlPathPointD>> contours_;
};

// The scripted text: `glyphs` masks of `mask`'s size, `advance` pixels apart, their top-left at
// the pen position (at a point, or the path's point at the pen's distance, read from the path's
// end when the placement is reversed).
class ScriptedText : public SlLabelText {
 public:
  ScriptedText(int32_t glyphs, const SlBitmap* mask, int32_t advance)
      : glyphs_(glyphs), mask_(mask), advance_(advance) {}

  SlResult draw(SlDrawingContext* context, const SlTextLayoutOptions&,
                const SlLabelPlacement& placement) override {
    ++draws;
    lastPlacement = placement;
    for (int32_t i = 0; i < glyphs_; ++i) {
      SlPoint at = {placement.origin.x + i * advance_, placement.origin.y};
      if (placement.path != nullptr) {
        const Polyline& line = *static_cast<const Polyline*>(placement.path);
        double d = placement.offset + i * advance_;
        if (placement.reverse) d = line.length() - d;
        const SlPointD p = line.at(d);
        at = {static_cast<int32_t>(std::floor(p.x)), static_cast<int32_t>(std::floor(p.y))};
      }
      SlResult r;
      if (temporaryMasks) {
        // A mask that does not outlive the call, as rotated glyphs of a path layout.
        BitmapPtr copy(slCreateBitmap(&r, mask_->format, mask_->width, mask_->height, mask_->stride,
                                      mask_->pixels));
        r = context->drawMask(*copy, at);
        std::memset(copy->pixels, 0, static_cast<size_t>(copy->stride) * copy->height);
      } else {
        r = context->drawMask(*mask_, at);
      }
      if (r == kSlOk && underline)
        r = context->fillRect({at.x, at.y + 5, at.x + advance_, at.y + 6}, true);
      if (i == failAt) return failWith;
      if (r != kSlOk && !ignoreRefusals) return r;
    }
    return kSlOk;
  }
  SlResult measure(const SlTextLayoutOptions&, double* advance, double* height) override {
    *advance = glyphs_ * advance_;
    *height = mask_->height;
    return kSlOk;
  }

  int32_t draws = 0;
  SlLabelPlacement lastPlacement;
  bool temporaryMasks = false;
  bool ignoreRefusals = false;
  bool underline = false;  // a rectangle under each glyph, 5 rows down
  int32_t failAt = -1;
  SlResult failWith = kSlOk;

 private:
  int32_t glyphs_;
  const SlBitmap* mask_;
  int32_t advance_;
};

class LabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SlResult e = kSlOk;
    cache_ = SlGlyphCache::create(&e);
    ASSERT_NE(cache_, nullptr);
    ctx_ = new SlLabelContext(nullptr, cache_);
    map_ = makeMap(64, 32);
    ASSERT_EQ(ctx_->setTarget(map_.get()), kSlOk);
  }
  void TearDown() override {
    delete ctx_;
    delete cache_;
  }
  SlResult placeAt(ScriptedText* text, SlPoint at, uint32_t value) {
    SlLabelPlacement placement;
    placement.origin = at;
    return ctx_->placeText(text, 0, options_, &placement, value, Ctx::kAtPoint);
  }

  SlGlyphCache* cache_ = nullptr;
  SlLabelContext* ctx_ = nullptr;
  BitmapPtr map_;
  SlTextLayoutOptions options_;
};

TEST_F(LabelTest, SlotsAndTarget) {
  EXPECT_EQ(ctx_->backend(), 8);
  EXPECT_EQ(ctx_->map(), map_.get());
  // The base's target request is not taken up: the map changes only through setTarget.
  BitmapPtr other = makeMap(8, 8);
  static_cast<SlDrawingContext*>(ctx_)->setTarget(other.get());
  ctx_->sync();
  EXPECT_EQ(ctx_->map(), map_.get());

  struct Case {
    uint32_t format;
    SlResult expected;
  };
  const Case cases[] = {{kSlFormatArgb, kSlOk},      {kSlFormatXrgb, kSlErrUnsupported},
                        {kSlFormatPremultiplied, 4}, {kSlFormatMask8, 4},
                        {kSlFormatRgb565, 4},        {kSlFormatColour32, 4}};
  for (const Case& c : cases) {
    ASSERT_EQ(ctx_->setTarget(map_.get()), kSlOk);
    BitmapPtr map = makeMap(8, 8, c.format);
    EXPECT_EQ(ctx_->setTarget(map.get()), c.expected) << c.format;
    EXPECT_EQ(ctx_->map(), c.expected == kSlOk ? map.get() : map_.get()) << c.format;
  }
  EXPECT_EQ(ctx_->setTarget(nullptr), kSlOk);
  EXPECT_EQ(ctx_->map(), nullptr);
  BitmapPtr mask = makeMask(2, 2);
  EXPECT_EQ(ctx_->isFree(*mask, {0, 0}, true), Ctx::kNoPlace);
  EXPECT_EQ(ctx_->reserveRect({0, 0, 1, 1}), Ctx::kNoPlace);
  SlArrayOf<SlLabelStretch> out;
  Polyline line({{{0, 0}, {10, 0}}});
  EXPECT_EQ(ctx_->freeStretches(line, &out, 0), Ctx::kNoTarget);
}

TEST_F(LabelTest, IsFree) {
  // 4 x 4 masks (top-left pixel empty) against a map with taken cells at (10, 10), (10, 1).
  setCell(map_.get(), 10, 10, 0x10000);
  setCell(map_.get(), 10, 1, 0x10000);
  struct Case {
    SlPoint at;
    bool clip;
    SlResult expected;
  };
  const Case cases[] = {
      {{20, 20}, false, kSlOk},        // free area
      {{10, 10}, false, kSlOk},        // the taken cell under the empty pixel
      {{8, 8}, false, Ctx::kNoPlace},  // taken cell under a set pixel
      {{7, 7}, false, Ctx::kNoPlace},
      {{6, 6}, false, kSlOk},            // taken cell just outside the mask
      {{11, 11}, false, kSlOk},          // just outside on the other side
      {{-2, 0}, false, Ctx::kNoPlace},   // leaves the map
      {{-2, 0}, true, kSlOk},            // cut to the map
      {{61, 29}, false, Ctx::kNoPlace},  // leaves at the bottom right
      {{61, 29}, true, kSlOk},
      {{9, -2}, true, Ctx::kNoPlace},  // its visible part covers the taken cell
      {{60, 28}, false, kSlOk},        // fits exactly in the corner
      {{-100, -100}, true, kSlOk},     // wholly outside: nothing to test
      {{-100, -100}, false, Ctx::kNoPlace},
      {{INT32_MAX - 1, INT32_MAX - 1}, false, Ctx::kNoPlace},
      {{INT32_MAX - 1, INT32_MAX - 1}, true, kSlOk},
      {{INT32_MIN, 5}, true, kSlOk},
  };
  // 8-bit masks byte by byte, the others through the pixel reader.
  const uint32_t formats[] = {kSlFormatMask8, kSlFormatMask1, kSlFormatMask4};
  for (uint32_t format : formats) {
    BitmapPtr mask = makeMask(4, 4, format);
    for (const Case& c : cases) {
      EXPECT_EQ(ctx_->isFree(*mask, c.at, c.clip), c.expected)
          << "format " << format << " at " << c.at.x << "," << c.at.y << " clip " << c.clip;
    }
  }
}

TEST_F(LabelTest, IsFreeMatchesACellByCellScan) {
  // Random maps and masks with a row stride wider than the row, against the plain scan.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    slFillBitmap(map_.get(), 0);
    for (int i = 0; i < 6; ++i) setCell(map_.get(), rng() % 64, rng() % 32, 1 + rng() % 5);
    const int32_t w = 1 + rng() % 20, h = 1 + rng() % 12;
    SlResult e;
    BitmapPtr mask(slCreateBitmap(&e, kSlFormatMask8, w, h, w + 5, nullptr));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w + 5; ++x)
        mask->pixels[y * mask->stride + x] = x < w && rng() % 3 != 0 ? 1 + rng() % 255 : 0;
    const SlPoint at = {static_cast<int32_t>(rng() % 80) - 8, static_cast<int32_t>(rng() % 44) - 6};
    const bool clip = rng() % 2 == 0;
    bool inside = at.x >= 0 && at.y >= 0 && at.x + w <= 64 && at.y + h <= 32;
    bool taken = false;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t mx = at.x + x, my = at.y + y;
        if (mx < 0 || my < 0 || mx >= 64 || my >= 32) continue;
        taken |= mask->pixels[y * mask->stride + x] != 0 && cell(*map_, mx, my) != 0;
      }
    const SlResult expected = (!inside && !clip) || taken ? Ctx::kNoPlace : kSlOk;
    ASSERT_EQ(ctx_->isFree(*mask, at, clip), expected) << round;
  }
}

TEST_F(LabelTest, ReserveRect) {
  ctx_->setLabelValue(0x777);
  EXPECT_EQ(ctx_->reserveRect({2, 3, 6, 5}), kSlOk);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const bool in = x >= 2 && x < 6 && y >= 3 && y < 5;
      ASSERT_EQ(cell(*map_, x, y), in ? 0x777u : 0u) << x << "," << y;
    }
  // One taken cell in the rectangle: nothing is written.
  const uint64_t before = hashOf(*map_);
  EXPECT_EQ(ctx_->reserveRect({5, 4, 20, 20}), Ctx::kNoPlace);
  EXPECT_EQ(hashOf(*map_), before);
  // Cut to the map: the visible part is reserved.
  EXPECT_EQ(ctx_->reserveRect({60, -10, 100, 2}), kSlOk);
  EXPECT_EQ(takenCells(*map_), 8 + 4 * 2);
  EXPECT_EQ(cell(*map_, 63, 1), 0x777u);
  // Wholly outside or empty: nothing to reserve.
  EXPECT_EQ(ctx_->reserveRect({100, 100, 200, 200}), kSlOk);
  EXPECT_EQ(ctx_->reserveRect({10, 10, 10, 20}), kSlOk);
  EXPECT_EQ(ctx_->reserveRect({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}), Ctx::kNoPlace);
  EXPECT_EQ(takenCells(*map_), 16);
}

TEST_F(LabelTest, PlacedTwiceAtOnePoint) {
  BitmapPtr mask = makeMask(5, 7);
  ScriptedText text(3, mask.get(), 6);
  EXPECT_EQ(placeAt(&text, {4, 4}, 0x10000), kSlOk);
  EXPECT_EQ(text.draws, 1);  // committed from the records
  EXPECT_EQ(takenCells(*map_), 3 * (5 * 7 - 1));
  EXPECT_NE(cell(*map_, 5, 4), 0u);
  EXPECT_EQ(cell(*map_, 4, 4), 0u);  // the masks' empty corner stays free
  const uint64_t before = hashOf(*map_);
  EXPECT_EQ(placeAt(&text, {4, 4}, 0x20000), Ctx::kNoPlace);
  EXPECT_EQ(hashOf(*map_), before);
  EXPECT_FALSE(ctx_->recording());
  EXPECT_EQ(cache_->busy, 0);
}

TEST_F(LabelTest, ClipFlag) {
  BitmapPtr mask = makeMask(4, 4);
  ScriptedText text(2, mask.get(), 4);  // 8 pixels wide, half outside at x = 60
  const uint64_t before = hashOf(*map_);
  EXPECT_EQ(placeAt(&text, {60, 10}, 0x10000), Ctx::kNoPlace);
  EXPECT_EQ(hashOf(*map_), before);
  ctx_->setClipFlag(true);
  EXPECT_EQ(placeAt(&text, {60, 10}, 0x10000), kSlOk);
  EXPECT_EQ(takenCells(*map_), 4 * 4 - 1);  // the visible half
  for (int32_t y = 10; y < 14; ++y)
    for (int32_t x = 60; x < 64; ++x) EXPECT_EQ(cell(*map_, x, y) != 0, x > 60 || y > 10);
}

TEST_F(LabelTest, CommitBeyondTheRecords) {
  // 48 masks are drawn from the records, 49 by a second layout pass; both mark the same cells.
  BitmapPtr mask = makeMask(1, 1);
  slPutPixel(mask.get(), {0, 0}, 0xff, 0);
  for (int32_t glyphs : {47, 48, 49, 60}) {
    slFillBitmap(map_.get(), 0);
    ScriptedText text(glyphs, mask.get(), 1);
    EXPECT_EQ(placeAt(&text, {0, 3}, 0x10000), kSlOk);
    EXPECT_EQ(text.draws, glyphs > Ctx::kRecords ? 2 : 1) << glyphs;
    EXPECT_EQ(takenCells(*map_), glyphs) << glyphs;
    EXPECT_EQ(ctx_->recordCount(), 0);
  }
}

TEST_F(LabelTest, RecordedMasksAreCopies) {
  BitmapPtr mask = makeMask(4, 4);
  ScriptedText text(3, mask.get(), 5);
  text.temporaryMasks = true;
  EXPECT_EQ(placeAt(&text, {1, 1}, 0x10000), kSlOk);
  EXPECT_EQ(takenCells(*map_), 3 * 15);
}

TEST_F(LabelTest, DryRunEndsCleanOnEveryWayOut) {
  BitmapPtr mask = makeMask(4, 4);
  setCell(map_.get(), 12, 2, 5);
  struct Case {
    const char* name;
    int32_t failAt;
    SlResult failWith;
    bool ignoreRefusals;
    SlResult expected;
  };
  const Case cases[] = {
      {"layout error", 1, kSlErrNoMemory, false, kSlErrNoMemory},
      {"refused mask", -1, kSlOk, false, Ctx::kNoPlace},
      {"layout goes on after a refusal", -1, kSlOk, true, Ctx::kNoPlace},
      {"path error", 0, Ctx::kBackwards, false, Ctx::kBackwards},
  };
  for (const Case& c : cases) {
    ScriptedText text(4, mask.get(), 4);
    text.failAt = c.failAt;
    text.failWith = c.failWith;
    text.ignoreRefusals = c.ignoreRefusals;
    const uint64_t before = hashOf(*map_);
    EXPECT_EQ(placeAt(&text, {2, 1}, 0x10000), c.expected) << c.name;
    EXPECT_EQ(hashOf(*map_), before) << c.name;
    EXPECT_FALSE(ctx_->recording()) << c.name;
    EXPECT_EQ(cache_->busy, 0) << c.name;
    EXPECT_EQ(text.draws, 1) << c.name;
    // Outside a placement, masks are drawn, not tested.
    EXPECT_EQ(ctx_->drawMask(*mask, {40, 20}), kSlOk);
    EXPECT_NE(cell(*map_, 41, 20), 0u) << c.name;
    setCell(map_.get(), 41, 20, 0);
  }
}

TEST_F(LabelTest, AlignedOrigin) {
  struct Case {
    SlPointD point;
    double advance;
    int32_t alignment;
    SlPoint expected;
  };
  const Case cases[] = {
      {{10.4, 5.6}, 30, Ctx::kAlignStart, {10, 6}},
      {{10.5, 5.5}, 30, Ctx::kAlignCentre, {-4, 6}},
      {{10, 5}, 31, Ctx::kAlignCentre, {-5, 5}},
      {{10, 5}, 30, 0, {-20, 5}},
      {{10, 5}, 30, 514, {-20, 5}},
      {{-0.6, -0.4}, 0, Ctx::kAlignStart, {-1, 0}},
      {{1e12, -1e12}, 0, Ctx::kAlignStart, {INT32_MAX, INT32_MIN}},
      {{NAN, 3}, 0, Ctx::kAlignStart, {INT32_MIN, 3}},
  };
  for (const Case& c : cases) {
    const SlPoint p = Ctx::alignedOrigin(c.point, c.advance, c.alignment);
    EXPECT_EQ(p.x, c.expected.x) << c.point.x << " " << c.alignment;
    EXPECT_EQ(p.y, c.expected.y) << c.point.y << " " << c.alignment;
  }
  // Through placeAtPoint: three 4-pixel glyphs 5 apart (advance 15) ending at x = 30.
  BitmapPtr mask = makeMask(4, 4);
  ScriptedText text(3, mask.get(), 5);
  EXPECT_EQ(ctx_->placeAtPoint(&text, options_, {30.2, 8.7}, 0x10000, 0), kSlOk);
  EXPECT_EQ(text.lastPlacement.origin.x, 15);
  EXPECT_EQ(text.lastPlacement.origin.y, 9);
  EXPECT_EQ(text.lastPlacement.path, nullptr);
  EXPECT_EQ(cell(*map_, 15, 9), 0u);
  EXPECT_NE(cell(*map_, 16, 9), 0u);
}

TEST_F(LabelTest, PathPlacements) {
  BitmapPtr mask = makeMask(2, 2);
  ScriptedText text(4, mask.get(), 3);  // 12 pixels
  Polyline rightward({{{2, 10}, {30, 10}, {50, 10}}});
  Polyline leftward({{{50, 20}, {2, 20}}});
  struct Case {
    const char* name;
    const Polyline* path;
    double offset;
    int32_t mode;
    SlResult expected;
    double placedOffset;
    uint8_t reverse;
  };
  const Case cases[] = {
      {"forwards", &rightward, 10, Ctx::kAlongPath, kSlOk, 10, 0},
      {"across a corner", &rightward, 24, Ctx::kAlongPath, kSlOk, 24, 0},
      {"ends exactly at the end", &rightward, 36, Ctx::kAlongPath, kSlOk, 36, 0},
      {"too short", &rightward, 37, Ctx::kAlongPath, Ctx::kPathTooShort, 37, 0},
      {"negative offset", &rightward, -1, Ctx::kAlongPath, Ctx::kPathTooShort, -1, 0},
      {"from the path's end", &rightward, 10, Ctx::kFromPathEnd, kSlOk, 48 - 22, 1},
      {"reads backwards: turned", &leftward, 5, Ctx::kAlongPath, kSlOk, 48 - 17, 1},
  };
  for (const Case& c : cases) {
    slFillBitmap(map_.get(), 0);
    SlLabelPlacement placement;
    placement.path = c.path;
    placement.offset = c.offset;
    const uint64_t before = hashOf(*map_);
    EXPECT_EQ(ctx_->placeText(&text, 12, options_, &placement, 0x10000, c.mode), c.expected)
        << c.name;
    EXPECT_DOUBLE_EQ(placement.offset, c.placedOffset) << c.name;
    EXPECT_EQ(placement.reverse, c.reverse) << c.name;
    if (c.expected != kSlOk) {
      EXPECT_EQ(hashOf(*map_), before) << c.name;
    } else {
      EXPECT_EQ(takenCells(*map_), 4 * 3) << c.name;
    }
  }
  // At a point the path is not followed; unknown modes are refused.
  slFillBitmap(map_.get(), 0);
  SlLabelPlacement atPoint;
  atPoint.path = &rightward;
  atPoint.origin = {3, 3};
  EXPECT_EQ(ctx_->placeText(&text, 12, options_, &atPoint, 0x10000, Ctx::kAtPoint), kSlOk);
  EXPECT_EQ(text.lastPlacement.path, nullptr);
  EXPECT_NE(cell(*map_, 4, 3), 0u);
  const uint64_t before = hashOf(*map_);
  for (int32_t mode : {0, 255, Ctx::kSearchPath, 512}) {
    EXPECT_EQ(ctx_->placeText(&text, 12, options_, &atPoint, 0x10000, mode), kSlErrUnsupported)
        << mode;
  }
  EXPECT_EQ(hashOf(*map_), before);
  // Other modes of placeOnPath scale the offset by the transform.
  SlMatrixD twice;
  twice.set(2, 0, 0, 2, 7, 9);
  slFillBitmap(map_.get(), 0);
  SlLabelPlacement placement;
  placement.offset = 5;
  EXPECT_EQ(ctx_->placeOnPath(&text, options_, rightward, &twice, 0x10000, false, Ctx::kAlongPath,
                              &placement),
            kSlOk);
  EXPECT_DOUBLE_EQ(text.lastPlacement.offset, 10);
}

TEST_F(LabelTest, FreeStretches) {
  // A map 64 wide with cells 20..29 of row 5 taken.
  for (int32_t x = 20; x < 30; ++x) setCell(map_.get(), x, 5, 1);
  struct Case {
    const char* name;
    std::vector<std::vector<SlPointD>> contours;
    double minimum;
    std::vector<SlLabelStretch> expected;
  };
  const Case cases[] = {
      {"across the taken cells", {{{0, 5.5}, {64, 5.5}}}, 0, {{0.5, 19.5}, {30.5, 63.5}}},
      {"minimum length", {{{0, 5.5}, {64, 5.5}}}, 25, {{30.5, 63.5}}},
      {"backwards", {{{64, 5.5}, {0, 5.5}}}, 0, {{0.5, 34}, {44.5, 63.5}}},
      {"free row", {{{0, 8.5}, {40, 8.5}}}, 0, {{0.5, 40}}},
      {"leaves the map and comes back",
       {{{10, 8.5}, {10, -20.5}, {10, 8.5}}},
       0,
       {{0, 8.5}, {50, 58}}},
      {"far outside", {{{-1e9, -1e9}, {1e9, -1e9}}}, 0, {}},
      {"from far away across the map", {{{-1e9, 8.5}, {1e9, 8.5}}}, 0, {{1e9 + 0.5, 1e9 + 63.5}}},
      {"distance carried over segments and contours",
       {{{0, 8.5}, {10, 8.5}}, {{0, 12.5}, {10, 12.5}}},
       0,
       {{0.5, 20}}},
      {"one point and nan", {{{3, 3}}, {{NAN, 3}, {10, 3}}}, 0, {}},
      {"diagonal", {{{0, 0}, {30, 30}}}, 0, {{std::sqrt(0.5), 30 * std::sqrt(2.0)}}},
  };
  for (const Case& c : cases) {
    Polyline path(c.contours);
    SlArrayOf<SlLabelStretch> out;
    ASSERT_EQ(ctx_->freeStretches(path, &out, c.minimum), kSlOk) << c.name;
    ASSERT_EQ(out.count(), static_cast<int32_t>(c.expected.size())) << c.name;
    for (int32_t i = 0; i < out.count(); ++i) {
      // Cell centres projected on the segment: within a pixel of the exact crossing.
      EXPECT_NEAR(out[i].start, c.expected[i].start, 1.0) << c.name << " " << i;
      EXPECT_NEAR(out[i].end, c.expected[i].end, 1.0) << c.name << " " << i;
    }
  }
}

TEST_F(LabelTest, SearchAlongPath) {
  BitmapPtr mask = makeMask(2, 2);
  ScriptedText text(4, mask.get(), 3);  // advance 12, height 2: stretches of 20 or more
  Polyline street({{{0, 10.5}, {64, 10.5}}});
  // Taken at x 10 and 40: free stretches 0..10 (too short), 11..40 and 41..64.
  setCell(map_.get(), 10, 10, 1);
  setCell(map_.get(), 40, 10, 1);
  SlLabelPlacement placement;
  EXPECT_EQ(ctx_->placeOnPath(&text, options_, street, nullptr, 0x10000, false, Ctx::kSearchPath,
                              &placement),
            kSlOk);
  EXPECT_NEAR(text.lastPlacement.offset, (11 + 40 - 12) / 2.0, 1.0);
  EXPECT_EQ(takenCells(*map_), 2 + 4 * 3);
  // The second label goes into the last stretch, the third finds none.
  EXPECT_EQ(ctx_->placeOnPath(&text, options_, street, nullptr, 0x10000, false, Ctx::kSearchPath,
                              &placement),
            kSlOk);
  EXPECT_NEAR(text.lastPlacement.offset, (41 + 64 - 12) / 2.0, 1.0);
  const uint64_t before = hashOf(*map_);
  EXPECT_EQ(ctx_->placeOnPath(&text, options_, street, nullptr, 0x10000, false, Ctx::kSearchPath,
                              &placement),
            Ctx::kNoPlace);
  EXPECT_EQ(hashOf(*map_), before);
  // A stretch on the path whose glyphs hang over taken cells beside it is skipped.
  slFillBitmap(map_.get(), 0);
  setCell(map_.get(), 10, 10, 1);
  setCell(map_.get(), 40, 10, 1);
  for (int32_t x = 11; x < 41; ++x) setCell(map_.get(), x, 11, 1);
  EXPECT_EQ(ctx_->placeOnPath(&text, options_, street, nullptr, 0x10000, false, Ctx::kSearchPath,
                              &placement),
            kSlOk);
  EXPECT_NEAR(text.lastPlacement.offset, (41 + 64 - 12) / 2.0, 1.0);
}

TEST_F(LabelTest, RandomLabelsNeverOverlap) {
  std::mt19937 rng(22);
  std::vector<BitmapPtr> masks;
  for (int i = 0; i < 4; ++i) {
    SlResult e;
    const int32_t w = 2 + rng() % 5, h = 2 + rng() % 6;
    BitmapPtr m(slCreateBitmap(&e, kSlFormatMask8, w, h, 0, nullptr));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) m->pixels[y * m->stride + x] = rng() % 4 ? 0xff : 0;
    masks.push_back(std::move(m));
  }
  std::vector<uint32_t> before(64 * 32);
  int placed = 0, failed = 0;
  for (int round = 0; round < 400; ++round) {
    ScriptedText text(1 + rng() % 60, masks[rng() % masks.size()].get(), 1 + rng() % 4);
    ctx_->setClipFlag(rng() % 2 == 0);
    const uint32_t value = 0x10000 * (1 + round % 200);
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 64; ++x) before[y * 64 + x] = cell(*map_, x, y);
    const uint64_t hash = hashOf(*map_);
    const SlPoint at = {static_cast<int32_t>(rng() % 80) - 10,
                        static_cast<int32_t>(rng() % 40) - 5};
    const SlResult r = rng() % 4 == 0 ? ctx_->reserveRect({at.x, at.y, at.x + 3, at.y + 2})
                                      : placeAt(&text, at, value);
    if (r != kSlOk) {
      ASSERT_EQ(r, Ctx::kNoPlace);
      ASSERT_EQ(hashOf(*map_), hash) << round;
      ++failed;
      continue;
    }
    ++placed;
    // A taken cell keeps its content: the new label used free cells only.
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 64; ++x)
        if (before[y * 64 + x] != 0) {
          ASSERT_EQ(cell(*map_, x, y), before[y * 64 + x]) << round;
        }
    if (round % 50 == 49) slFillBitmap(map_.get(), 0);  // a new frame
  }
  EXPECT_GT(placed, 40);
  EXPECT_GT(failed, 40);
}

TEST_F(LabelTest, RectanglesOfALayout) {
  // Rectangles (decorations) are tested like masks and drawn by a second pass.
  BitmapPtr mask = makeMask(3, 3);
  ScriptedText text(3, mask.get(), 4);
  text.underline = true;
  setCell(map_.get(), 9, 16, 1);  // under the third glyph's line only
  const uint64_t before = hashOf(*map_);
  EXPECT_EQ(placeAt(&text, {1, 11}, 0x10000), Ctx::kNoPlace);
  EXPECT_EQ(hashOf(*map_), before);
  EXPECT_EQ(placeAt(&text, {1, 12}, 0x10000), kSlOk);
  EXPECT_EQ(text.draws, 3);
  EXPECT_EQ(takenCells(*map_), 1 + 3 * 8 + 12);
  for (int32_t x = 1; x < 13; ++x) EXPECT_NE(cell(*map_, x, 17), 0u) << x;
}

// Counts the layout passes of another text.
class CountingText : public SlLabelText {
 public:
  explicit CountingText(SlLabelText* inner) : inner_(inner) {}
  SlResult draw(SlDrawingContext* context, const SlTextLayoutOptions& options,
                const SlLabelPlacement& placement) override {
    ++draws;
    return inner_->draw(context, options, placement);
  }
  SlResult measure(const SlTextLayoutOptions& options, double* advance, double* height) override {
    return inner_->measure(options, advance, height);
  }
  int32_t draws = 0;

 private:
  SlLabelText* inner_;
};

// Over the text layout with DejaVu Sans: the cells a placement marks are those a plain drawing
// of the same text covers.
class LabelLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SlResult e = kSlOk;
    engine_ = SlTextEngine::create(&e);
    ASSERT_NE(engine_, nullptr) << e;
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    SlUtf16String name;
    name.appendUtf8(reinterpret_cast<const uint8_t*>(path), static_cast<int32_t>(strlen(path)));
    SlFontSource source{};
    source.kind = kSlSourcePath;
    source.path = &name;
    SlFontFile* file = nullptr;
    ASSERT_EQ(engine_->addFont(&source, &file, nullptr, false, 0, 0, 0), kSlOk);
    family_.assignAscii("DejaVu Sans");
    font_ = new SlFont(engine_, SlUtf16StringView(family_.data(), family_.length()), 12, 0);
    ctx_ = new SlLabelContext(engine_->raster(), engine_->glyphCache());
    map_ = makeMap(480, 40);
    ASSERT_EQ(ctx_->setTarget(map_.get()), kSlOk);
    options_.direction = kSlDirLeftToRight;
  }
  void TearDown() override {
    delete ctx_;
    delete font_;
    delete engine_;
  }
  // The cells a plain context covers drawing `text` at `origin`.
  BitmapPtr drawn(const std::vector<uint16_t>& text, SlPoint origin) {
    BitmapPtr map = makeMap(map_->width, map_->height);
    SlBitmapContext plain(engine_->raster(), map.get(), nullptr);
    plain.setColor(0x10000);
    SlResult e = kSlOk;
    SlTextLayout::layoutText(&e, &plain, font_,
                             SlUtf16StringView(text.data(), int32_t(text.size())), origin,
                             &options_, nullptr, 0, nullptr);
    EXPECT_EQ(e, kSlOk);
    return map;
  }
  static std::vector<uint16_t> u16(const char* s) {
    return std::vector<uint16_t>(s, s + strlen(s));
  }
  static bool sameCells(const SlBitmap& a, const SlBitmap& b) {
    for (int32_t y = 0; y < a.height; ++y)
      for (int32_t x = 0; x < a.width; ++x)
        if ((cell(a, x, y) != 0) != (cell(b, x, y) != 0)) return false;
    return true;
  }

  SlTextEngine* engine_ = nullptr;
  SlUtf16String family_;
  SlFont* font_ = nullptr;
  SlLabelContext* ctx_ = nullptr;
  BitmapPtr map_;
  SlTextLayoutOptions options_;
};

TEST_F(LabelLayoutTest, PlacesWhereTheTextIsDrawn) {
  for (const char* s :
       {"Main Street", "More-than-forty-eight-glyphs:abcdefghijklmnopqrstuvwxyzABCDEF"}) {
    slFillBitmap(map_.get(), 0);
    const std::vector<uint16_t> chars = u16(s);
    SlLabelFontText font(font_, SlUtf16StringView(chars.data(), int32_t(chars.size())), nullptr);
    CountingText text(&font);
    SlLabelPlacement placement;
    placement.origin = {4, 24};
    ASSERT_EQ(ctx_->placeText(&text, 0, options_, &placement, 0x10000, Ctx::kAtPoint), kSlOk) << s;
    // The short label is committed from its records, the long one by a second pass.
    EXPECT_EQ(text.draws, chars.size() > 48 ? 2 : 1) << s;
    EXPECT_GT(takenCells(*map_), 0) << s;
    EXPECT_TRUE(sameCells(*map_, *drawn(chars, {4, 24}))) << s;
    EXPECT_EQ(engine_->glyphCache()->busy, 0) << s;
    // The same label again, and one step aside: no place, nothing written.
    const uint64_t before = hashOf(*map_);
    EXPECT_EQ(ctx_->placeText(&text, 0, options_, &placement, 0x20000, Ctx::kAtPoint),
              Ctx::kNoPlace)
        << s;
    placement.origin = {6, 25};
    EXPECT_EQ(ctx_->placeText(&text, 0, options_, &placement, 0x20000, Ctx::kAtPoint),
              Ctx::kNoPlace)
        << s;
    EXPECT_EQ(hashOf(*map_), before) << s;
    EXPECT_FALSE(ctx_->recording());
  }
}

TEST_F(LabelLayoutTest, PlaceAtPointAlignments) {
  const std::vector<uint16_t> chars = u16("Harbour");
  SlLabelFontText text(font_, SlUtf16StringView(chars.data(), int32_t(chars.size())), nullptr);
  double advance = 0, height = 0;
  ASSERT_EQ(text.measure(options_, &advance, &height), kSlOk);
  EXPECT_GT(advance, 30);
  EXPECT_GE(height, 12);
  const struct {
    int32_t alignment;
    double start;
  } cases[] = {{Ctx::kAlignStart, 160}, {Ctx::kAlignCentre, 160 - advance / 2}, {0, 160 - advance}};
  for (const auto& c : cases) {
    slFillBitmap(map_.get(), 0);
    ASSERT_EQ(ctx_->placeAtPoint(&text, options_, {160, 24}, 0x10000, c.alignment), kSlOk);
    const SlPoint origin = {static_cast<int32_t>(std::floor(c.start + 0.5)), 24};
    EXPECT_TRUE(sameCells(*map_, *drawn(chars, origin))) << c.alignment;
  }
}

// The clusters of a layout pass: where each was placed (pixels from the origin) and its
// advance.
struct ClusterPositions : SlTextRunObserver {
  struct Placed {
    double x, y, advance;
  };
  void begin(SlPoint) override { placed.clear(); }
  void cluster(const SlTextClusterReport& r) override {
    if (!r.final) placed.push_back({r.penX64 / 64.0, r.penY64 / 64.0, r.advance64 / 64.0});
  }
  std::vector<Placed> placed;
};

// Along a bent path: every cluster's centre (its origin plus half its advance, turned to the
// segment there) lies on the path at the label's offset plus the advances before it plus half
// its own, counted from the path's end and read the other way when the placement is reversed.
// The cells the label marks are those the same layout draws into a plain context.
class LabelPathTest : public LabelLayoutTest {
 protected:
  void SetUp() override {
    LabelLayoutTest::SetUp();
    map_ = makeMap(200, 200);
    ASSERT_EQ(ctx_->setTarget(map_.get()), kSlOk);
    // Kerning off: the positions follow from the advances alone.
    extras_.kerning = 0;
    options_.extras = &extras_;
  }
  // The 26.6 path the layout follows for `line`.
  static std::unique_ptr<SlPointPath> pathOf(const std::vector<SlPointD>& line) {
    std::unique_ptr<SlPointPath> path(new SlPointPath());
    for (size_t i = 0; i < line.size(); ++i) {
      const int32_t x = static_cast<int32_t>(line[i].x * 64),
                    y = static_cast<int32_t>(line[i].y * 64);
      EXPECT_EQ(i == 0 ? path->startContour(x, y, kSlTagOn) : path->appendRawPoint(x, y, kSlTagOn),
                kSlOk);
    }
    return path;
  }
  static void expectAlong(const Polyline& line, const SlLabelPlacement& placement,
                          const std::vector<ClusterPositions::Placed>& placed, const char* name) {
    double d = placement.offset;
    for (size_t i = 0; i < placed.size(); ++i) {
      const double mid = d + placed[i].advance / 2;
      const double s = placement.reverse ? line.length() - mid : mid;
      // A centre on a corner belongs to the segment the walk leaves there.
      SlPointD u = line.direction(placement.reverse ? s + 1e-9 : s);
      if (placement.reverse) u = {-u.x, -u.y};
      const SlPointD want = line.at(s);
      EXPECT_NEAR(placed[i].x + u.x * placed[i].advance / 2, want.x, 0.05) << name << " " << i;
      EXPECT_NEAR(placed[i].y + u.y * placed[i].advance / 2, want.y, 0.05) << name << " " << i;
      d += placed[i].advance;
    }
  }
  // The cells a plain context covers drawing the text along `path` as `placement` says.
  BitmapPtr drawnAlong(const std::vector<uint16_t>& text, const SlPath* path,
                       const SlLabelPlacement& placement) {
    BitmapPtr map = makeMap(map_->width, map_->height);
    SlBitmapContext plain(engine_->raster(), map.get(), nullptr);
    plain.setColor(0x10000);
    SlTextLayoutExtras extras = extras_;
    extras.path = path;
    extras.pathOffset = static_cast<SlFixed>(std::lround(placement.offset * 65536));
    extras.pathReverse = placement.reverse;
    SlTextLayoutOptions options = options_;
    options.extras = &extras;
    SlResult e = kSlOk;
    SlTextLayout::layoutText(&e, &plain, font_,
                             SlUtf16StringView(text.data(), int32_t(text.size())), {0, 0}, &options,
                             nullptr, 0, nullptr);
    EXPECT_EQ(e, kSlOk);
    return map;
  }

  SlTextLayoutExtras extras_;
};

TEST_F(LabelPathTest, AlongAndReversedAroundACorner) {
  const std::vector<uint16_t> chars = u16("Harbour Road");
  // Right along y = 30, then down x = 140; the same line drawn from its other end reads
  // backwards, so that placement is turned round onto the same cells.
  const std::vector<SlPointD> right = {{20, 30}, {140, 30}, {140, 190}};
  const std::vector<SlPointD> back = {{140, 190}, {140, 30}, {20, 30}};
  ClusterPositions seen;
  uint64_t forwardCells = 0;
  double width = 0;
  for (const auto* line : {&right, &back}) {
    slFillBitmap(map_.get(), 0);
    Polyline source({*line});
    std::unique_ptr<SlPointPath> path = pathOf(*line);
    SlLabelFontText text(font_, SlUtf16StringView(chars.data(), int32_t(chars.size())), path.get());
    text.setObserver(&seen);
    double height = 0;
    ASSERT_EQ(text.measure(options_, &width, &height), kSlOk);
    ASSERT_GT(width, 60);
    // The text starts 40 pixels before the corner on the forward line and crosses it.
    SlLabelPlacement placement;
    placement.offset = line == &right ? 80 : source.length() - 80 - width;
    ASSERT_EQ(ctx_->placeOnPath(&text, options_, source, nullptr, 0x10000, false, Ctx::kAlongPath,
                                &placement),
              kSlOk);
    const char* name = line == &right ? "forwards" : "turned round";
    EXPECT_EQ(placement.reverse, line == &right ? 0 : 1) << name;
    EXPECT_NEAR(placement.offset, 80, 1e-9) << name;
    ASSERT_EQ(seen.placed.size(), chars.size()) << name;
    expectAlong(source, placement, seen.placed, name);
    // Both legs carry glyphs: above the first (y < 30), right of the second (turned clockwise,
    // their tops point away from the corner's inside).
    bool first = false, second = false, astray = false;
    for (int32_t y = 0; y < map_->height; ++y)
      for (int32_t x = 0; x < map_->width; ++x) {
        if (cell(*map_, x, y) == 0) continue;
        if (y < 31 && x >= 90 && x < 141) first = true;
        if (x >= 139 && y > 35 && y < 90) second = true;
        if (!(y >= 16 && y < 34 && x >= 95) && !(x >= 136 && x < 155 && y >= 25 && y < 90))
          astray = true;
      }
    EXPECT_TRUE(first && second && !astray) << name << first << second << astray;
    EXPECT_TRUE(sameCells(*map_, *drawnAlong(chars, path.get(), placement))) << name;
    if (line == &right) {
      forwardCells = hashOf(*map_);
    } else {
      EXPECT_EQ(hashOf(*map_), forwardCells);
    }
    // The same label again fails and writes nothing.
    const uint64_t before = hashOf(*map_);
    SlLabelPlacement again;
    again.offset = placement.reverse ? source.length() - 80 - width : 80;
    EXPECT_EQ(ctx_->placeOnPath(&text, options_, source, nullptr, 0x20000, false, Ctx::kAlongPath,
                                &again),
              Ctx::kNoPlace)
        << name;
    EXPECT_EQ(hashOf(*map_), before) << name;
  }
  EXPECT_EQ(engine_->glyphCache()->busy, 0);
  EXPECT_TRUE(font_->description().instance.transform.identity);
}

TEST_F(LabelPathTest, SearchCentresTheTextInTheFreeStretchPastTakenCells) {
  const std::vector<uint16_t> chars = u16("Quay");
  const std::vector<SlPointD> line = {{10, 40}, {110, 40}, {110, 190}};
  Polyline source({line});
  std::unique_ptr<SlPointPath> path = pathOf(line);
  SlLabelFontText text(font_, SlUtf16StringView(chars.data(), int32_t(chars.size())), path.get());
  ClusterPositions seen;
  text.setObserver(&seen);
  // The first leg is taken up to x = 90: the free stretch runs from there round the corner.
  for (int32_t x = 0; x < 90; ++x) setCell(map_.get(), x, 40, 7);
  SlArrayOf<SlLabelStretch> stretches;
  ASSERT_EQ(ctx_->freeStretches(source, &stretches, 0), kSlOk);
  ASSERT_EQ(stretches.count(), 1);
  EXPECT_NEAR(stretches[0].start, 80, 1.5);
  EXPECT_NEAR(stretches[0].end, source.length(), 1e-9);
  double width = 0, height = 0;
  ASSERT_EQ(text.measure(options_, &width, &height), kSlOk);
  SlLabelPlacement placement;
  ASSERT_EQ(ctx_->placeOnPath(&text, options_, source, nullptr, 0x10000, false, Ctx::kSearchPath,
                              &placement),
            kSlOk);
  EXPECT_EQ(placement.reverse, 0);
  EXPECT_NEAR(placement.offset, (stretches[0].start + stretches[0].end - width) / 2, 1e-9);
  ASSERT_EQ(seen.placed.size(), chars.size());
  expectAlong(source, placement, seen.placed, "search");
  // Past the corner: the whole label stands on the vertical leg, turned.
  for (const auto& p : seen.placed) EXPECT_NEAR(p.x, 110, 0.05);
  EXPECT_TRUE(sameCells(
      *map_, *[&] {
        BitmapPtr want = drawnAlong(chars, path.get(), placement);
        for (int32_t x = 0; x < 90; ++x) setCell(want.get(), x, 40, 7);
        return want;
      }()));
}

}  // namespace
