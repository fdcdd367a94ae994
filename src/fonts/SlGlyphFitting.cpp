// Grid fitting of composed stroke-font outlines (see SlGlyphFitting.h).
#include "src/fonts/SlGlyphFitting.h"

#include <cstdlib>

#include "src/fonts/SlFontFace.h"
#include "src/unicode/SlUnicode.h"

namespace {

// Set once at start-up, before any text is drawn (see the header).
SlHangulHintHook gHangulHook = nullptr;
// Handed back to the hook unchanged with each call; this code does not look into it.
void* gHangulContext = nullptr;

// Without a hook the outline stays as the general fitting left it.
void applyHangulHook(SlGlyphOutline* outline, const SlGlyphZones& zones,
                     const SlGlyphFitRecord& record) {
  if (gHangulHook != nullptr) gHangulHook(gHangulContext, outline, zones, record);
}

}  // namespace

void slSetHangulHintHook(SlHangulHintHook hook, void* context) {
  gHangulHook = hook;
  gHangulContext = context;
}

namespace {

// Rounds a 26.6 value to whole pixels, halves upwards: 31 gives 0, 32 gives 64, -32 gives 0 and
// -33 gives -64.
int32_t round26(int64_t v) { return static_cast<int32_t>((v + 32) & ~int64_t{63}); }

// Limits a 26.6 value to 32768 pixels either way, so that the casts to 32 bits after it cannot
// overflow.
int64_t clampWide(int64_t v) {
  const int64_t limit = int64_t{32768} * 64;
  return v < -limit ? -limit : (v > limit ? limit : v);
}

// Any of these flags starts the vertical step of fitOutline. Modifiers such as kSlFitKeepInGrid
// are not in the set, as they have an effect only inside that step.
constexpr uint32_t kVerticalFlags = kSlFitKeepBottom | kSlFitCentreEven | kSlFitHeightQuad |
                                    kSlFitTopToPrimary | kSlFitBothZones | kSlFitMinHeight2 |
                                    kSlFitSnapBox | kSlFitTwoZone | kSlFitGridOffsets;
constexpr uint32_t kHorizontalFlags = 0x1f | kSlFitMinWidth2 | kSlFitGridSpanWidth | kSlFitSnapBox |
                                      kSlFitTwoZone | kSlFitMinWidth3 | kSlFitSpanWidth;
constexpr int64_t kBoxLimit = int64_t{32768} * 64;

// `any` is false when no point was counted; the four numbers are then zeros without meaning.
struct Extent {
  int32_t xMin, xMax, yMin, yMax;
  bool any;
};

// The extent of the points of the contours the mask keeps; with `skipFlatEnds` a contour's end
// points that lie level with their neighbour are left out.
Extent measure(const SlGlyphOutline& o, const SlGlyphFitRecord& record, bool skipFlatEnds) {
  Extent e = {0, 0, 0, 0, false};
  for (int32_t c = 0; c < o.contourCount; ++c) {
    // Bit 0 of a mask takes the contour out of the measurement. Contours beyond `maskCount` count
    // as kept.
    if (c < record.maskCount && record.contourMasks != nullptr &&
        (record.contourMasks[c] & 1) != 0) {
      continue;
    }
    const int32_t first = o.contourStart(c), last = o.contourEnds[c];
    for (int32_t i = first; i <= last; ++i) {
      // The test for more than one point ensures that the neighbours i + 1 and i - 1 lie in the
      // same contour.
      if (skipFlatEnds && last > first) {
        if (i == first && o.points[i].y == o.points[i + 1].y) continue;
        if (i == last && o.points[i].y == o.points[i - 1].y) continue;
      }
      const SlPoint& p = o.points[i];
      if (!e.any) {
        e = {p.x, p.x, p.y, p.y, true};
        continue;
      }
      if (p.x < e.xMin) e.xMin = p.x;
      if (p.x > e.xMax) e.xMax = p.x;
      if (p.y < e.yMin) e.yMin = p.y;
      if (p.y > e.yMax) e.yMax = p.y;
    }
  }
  return e;
}

// Maps [s0, s1] onto [t0, t1] linearly about the midpoints, the ends exactly onto the ends; a
// source of no extent is moved (ratio 1), not scaled.
int32_t mapLinear(int32_t v, int32_t s0, int32_t s1, int32_t t0, int32_t t1) {
  // Working with doubled midpoints avoids losing halves. Mapping 15 from [0, 20] to [0, 64] gives
  // (30 - 20) * 64 / 40 = 16, plus the midpoint 32, which is 48.
  const int64_t targetMid2 = int64_t{t0} + t1;  // twice the midpoints
  if (s1 <= s0) {
    return static_cast<int32_t>(clampWide(targetMid2 / 2 + (int64_t{v} - s0)));
  }
  const int64_t num = (2 * int64_t{v} - s0 - s1) * (int64_t{t1} - t0);
  const int64_t den = 2 * (int64_t{s1} - s0);
  // Rounds to nearest with halves away from zero, so points at equal distances on both sides of
  // the midpoint move alike.
  const int64_t q = num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
  return static_cast<int32_t>(clampWide((targetMid2 >> 1) + q));
}

// The y axis points up here, so `top` takes the largest y. An empty range leaves the box at its
// default.
void boxOf(const SlGlyphOutline& o, int32_t first, int32_t last, SlFitBox* box) {
  *box = SlFitBox();
  if (last < first) return;
  *box = {o.points[first].x, o.points[first].y, o.points[first].x, o.points[first].y};
  for (int32_t i = first + 1; i <= last; ++i) {
    const SlPoint& p = o.points[i];
    if (p.x < box->left) box->left = p.x;
    if (p.x > box->right) box->right = p.x;
    if (p.y > box->top) box->top = p.y;
    if (p.y < box->bottom) box->bottom = p.y;
  }
}

// Scales points [first, last] horizontally from their leftmost point, rounded to the grid, to an
// even pixel width of at least two pixels.
void scaleToEvenWidth(SlGlyphOutline* o, int32_t first, int32_t last) {
  SlFitBox b;
  boxOf(*o, first, last, &b);
  const int64_t d = int64_t{b.right} - b.left;
  // Rounds to the nearest multiple of two pixels: a width of 200 becomes 256, one of 100 becomes
  // 128. Points without any width all land on the left edge.
  int64_t width = ((d + 64) / 128) * 128;
  if (width < 128) width = 128;
  const int32_t left = round26(b.left);
  for (int32_t i = first; i <= last; ++i) {
    int64_t x = left;
    if (d > 0) x += ((int64_t{o->points[i].x} - b.left) * width + d / 2) / d;
    o->points[i].x = static_cast<int32_t>(clampWide(x));
  }
}

// Contours a and b are copies of each other: same point count, y within 2 pairwise, x offsets
// from their first points within 2.
bool copies(const SlGlyphOutline& o, int32_t a, int32_t b) {
  const int32_t fa = o.contourStart(a), fb = o.contourStart(b);
  const int32_t n = o.contourEnds[a] - fa;
  if (o.contourEnds[b] - fb != n) return false;
  for (int32_t i = 0; i <= n; ++i) {
    const SlPoint& p = o.points[fa + i];
    const SlPoint& q = o.points[fb + i];
    // Heights are compared directly and x relative to the first point, so a copy shifted sideways
    // is recognised while one shifted vertically is not.
    if (std::abs(p.y - q.y) > 2) return false;
    if (std::abs((p.x - o.points[fa].x) - (q.x - o.points[fb].x)) > 2) return false;
  }
  return true;
}

void moveContour(SlGlyphOutline* o, int32_t c, int32_t dx, int32_t dy) {
  for (int32_t i = o->contourStart(c); i <= o->contourEnds[c]; ++i) {
    o->points[i].x += dx;
    o->points[i].y += dy;
  }
}

// Declared ahead because slFitGlyphOutline calls it before its definition.
int32_t fitOutline(SlGlyphOutline* outline, const SlGlyphZones& z, const SlGlyphFitRecord& record,
                   SlFitBox* fitted);

}  // namespace

void SlGlyphZones::setUp(const SlGlyphScaling& s) {
  scaling = s;
  const int32_t* in = s.input;
  designSize = in[kSlScalePixelSize];
  // At least 1, because the scales below divide by it.
  designUnits = in[kSlScaleEmHeight] < 1 ? 1 : in[kSlScaleEmHeight];
  ratio = in[kSlScaleXHeight];
  // Takes the pen's extra rows off the 16.16 pixel size, so that the drawn strokes fit the height.
  // A size of 16 with pen rows 0 to 1 leaves 15 pixels.
  const int64_t base = int64_t{in[kSlScalePixelSize]} -
                       (int64_t{in[kSlScalePenBottom]} - in[kSlScalePenTop]) * 65536;
  const int64_t vertical = base / designUnits;
  const int64_t horizontal = base * in[kSlScaleHorizontal] / 65536 / designUnits;
  const bool mirror = (in[kSlScaleFlags] & 0xff) != 0;
  const int64_t yy = mirror ? -vertical : vertical;
  // Chosen so that the top zone lands exactly `kSlScalePenBottom` pixels below zero; a value of 1
  // puts primaryZone at -64.
  const int64_t ty = -int64_t{in[kSlScaleTopZone]} * yy - int64_t{in[kSlScalePenBottom]} * 65536;
  transform.set(static_cast<SlFixed>(horizontal), 0, 0, static_cast<SlFixed>(yy), 0,
                static_cast<SlFixed>(ty));
  // Design units to 26.6.
  auto mapX = [&](int64_t units) {
    // The shift by 10 turns 16.16 into 26.6, and 512 makes it round to nearest. There is no
    // horizontal offset, so this function serves for positions and lengths alike.
    return static_cast<int32_t>(clampWide((units * horizontal + 512) >> 10));
  };
  auto mapY = [&](int64_t units) {
    return static_cast<int32_t>(clampWide((units * yy + ty + 512) >> 10));
  };
  auto scaleY = [&](int64_t units) {
    // For lengths: unlike mapY it leaves out the offset.
    return static_cast<int32_t>(clampWide((units * yy + 512) >> 10));
  };
  primaryZone = mapY(in[kSlScaleTopZone]);
  baselineZone = mapY(in[kSlScaleBaseline]);
  int32_t r = (baselineZone + 32) >> 6;
  const int32_t m = (mapY(in[kSlScaleMaxTop]) + 32) >> 6;
  if (m <= -4) {
    // Keeps the baseline row within bounds, the upper bound being applied last and so winning.
    // With m = -10, pen top 0 and pen bottom 1, the row ends up between -8 and -5.
    const int32_t low = 1 - in[kSlScalePenTop] + m + in[kSlScalePenBottom];
    if (r < low) r = low;
    if (r > m / 2) r = m / 2;
  }
  baselineRounded = r * 64;

  // Kept unrounded as well, because fitOutline measures from it how far the glyph has to move to
  // meet the rounded target.
  designTopUnrounded = mapY(in[kSlScaleBoxTop]);
  designBox.left = round26(mapX(in[kSlScaleBoxLeft]));
  designBox.top = round26(designTopUnrounded);
  // The width is added to the rounded left edge, so rounding that edge moves the box without
  // changing its width.
  designBox.right = designBox.left + mapX(in[kSlScaleBoxWidth]);
  designBox.bottom = designBox.top + scaleY(in[kSlScaleBoxHeight]);
  designBoxRounded = {designBox.left, designBox.top, round26(designBox.right),
                      round26(designBox.bottom)};
  insetX = mapX(6);
  insetY = std::abs(scaleY(6));
  // The inset is six design units but not less than one pixel, so at small sizes the inset box
  // still differs from the design box.
  if (insetX < 64) insetX = 64;
  if (insetY < 64) insetY = 64;
  insetBox = {designBox.left + insetX, designBox.top - insetY, designBox.right - insetX,
              designBox.bottom + insetY};
  // The snap distances use the full pixel size, not the size reduced by the pen.
  snapA = static_cast<int32_t>(
      clampWide((int64_t{in[kSlScalePixelSize]} * in[kSlScaleSnapA] / designUnits + 512) >> 10));
  snapB = static_cast<int32_t>(
      clampWide((int64_t{in[kSlScalePixelSize]} * in[kSlScaleSnapB] / designUnits + 512) >> 10));
  gridWord = in[kSlScaleRenderMode];
  grid = {in[kSlScalePenLeft], in[kSlScalePenTop], in[kSlScalePenRight], in[kSlScalePenBottom]};
  int32_t span = (designBoxRounded.right - designBoxRounded.left) >> 6;
  // A box that starts at zero is widened by the pen's columns beyond the first.
  if (designBoxRounded.left == 0) span += grid.right - grid.left;
  const int32_t parity = (in[kSlScaleFlags] >> 8) & 0xff;
  // Parity 1 asks for an odd span and 2 for an even one, reached by adding a pixel: 16 with parity
  // 1 becomes 17.
  if (parity == 1 && (span & 1) == 0) ++span;
  if (parity == 2 && (span & 1) != 0) ++span;
  gridSpan = span;
}

int32_t slFitGlyphOutline(SlGlyphOutline* outline, const SlGlyphZones& zones,
                          const SlGlyphFitRecord& record, SlFitBox* box) {
  SlFitBox fitted;
  const int32_t rc = fitOutline(outline, zones, record, &fitted);
  if (box != nullptr) *box = fitted;
  return rc;
}

namespace {

// Measures the outline, fits it vertically, then horizontally, and last applies the steps for
// copies, Hangul and single characters. The order matters: the width may depend on the fitted
// height, and the later steps work on points already fitted.
int32_t fitOutline(SlGlyphOutline* outline, const SlGlyphZones& z, const SlGlyphFitRecord& record,
                   SlFitBox* fitted) {
  SlGlyphOutline& o = *outline;
  uint32_t flags = record.flags;
  // Filled before the early returns, so that an outline left alone still reports its box.
  boxOf(o, 0, o.pointCount - 1, fitted);
  if (flags == 0 || o.pointCount == 0) return 0;
  const Extent e = measure(o, record, (flags & kSlFitIgnoreFlatEnds) != 0);
  if (!e.any) return 0;
  // Coordinates beyond this limit leave the outline unfitted, which keeps the 32-bit sums below in
  // range.
  if (e.xMin < -kBoxLimit || e.xMax > kBoxLimit || e.yMin < -kBoxLimit || e.yMax > kBoxLimit) {
    return 0;
  }
  const int32_t* in = z.scaling.input;
  // Both pen edges are included: columns 0 to 1 make 128 units, two pixels.
  const int32_t gridWidth = (z.grid.right - z.grid.left + 1) * 64;
  const int32_t gridHeight = (z.grid.bottom - z.grid.top + 1) * 64;
  const bool twoZone = (flags & kSlFitTwoZone) != 0;
  const bool snap = (flags & kSlFitSnapBox) != 0;

  // Targets.
  SlFitBox target = z.designBoxRounded;
  int32_t offset = 0;
  if ((flags & (kSlFitSnapBox | kSlFitTwoZone | kSlFitGridOffsets)) != 0) {
    target.left -= in[kSlScalePenLeft] * 64;
    target.top -= in[kSlScalePenTop] * 64;
    target.right -= in[kSlScalePenRight] * 64;
    target.bottom -= in[kSlScalePenBottom] * 64;
    // Moves the glyph from the unrounded design top to the target's top. It stays 0 for flags that
    // do not use the box.
    offset = target.top - z.designTopUnrounded;
  }

  int32_t bottom = e.yMin, top = e.yMax;  // fitted vertical interval
  if ((flags & kVerticalFlags) != 0) {
    const int32_t s0 = e.yMin, s1 = e.yMax;
    // `o0` and `g` are the wanted bottom and top before rounding; `t` and `v` below are the same
    // ends on the grid.
    int32_t o0 = e.yMin + offset, g = e.yMax + offset;
    bool keepHeight = false;
    if (twoZone) {
      // A bottom below the inset box sits one inset distance above the box's bottom, a top above
      // it one inset distance below the box's top; inside the box they keep their place.
      if (e.yMin < z.insetBox.bottom) o0 = target.bottom + z.insetY;
      if (e.yMax > z.insetBox.top) g = target.top - z.insetY;
      if (g < o0) g = o0;
    } else if (snap) {
      const bool bottomSnaps = std::abs(o0 - target.bottom) <= z.snapA;
      const bool topSnaps = std::abs(g - target.top) <= z.snapB;
      if (bottomSnaps && topSnaps) {
        o0 = target.bottom;
        g = target.top;
      } else if (bottomSnaps) {
        // When one end snaps, the other moves by the same amount, so the height survives. The flag
        // set here, or `keepHeight` in the opposite case, makes the rounding below start from the
        // snapped end.
        g += target.bottom - o0;
        o0 = target.bottom;
        flags |= kSlFitKeepBottom;
      } else if (topSnaps) {
        o0 += target.top - g;
        g = target.top;
        keepHeight = true;
      }
    } else {
      // A bottom less than half a pixel from the baseline is put on the baseline too, not just the
      // top on its zone.
      if ((flags & kSlFitTopToPrimary) != 0 && std::abs(e.yMin - z.baselineZone) <= 31) {
        flags |= kSlFitBothZones;
      }
      // The glyph's own top and bottom are what lands on the zones.
      if ((flags & (kSlFitTopToPrimary | kSlFitBothZones)) != 0) g = z.primaryZone;
      if ((flags & kSlFitBothZones) != 0) {
        o0 = (flags & kSlFitRoundedBaseline) != 0 ? z.baselineRounded : z.baselineZone;
      }
      if (g < o0) g = o0;
    }
    int32_t t = round26(o0);
    const int32_t u = round26(int64_t{g} - o0);
    // Keeping the bottom rounds the height, otherwise the top is rounded by itself. For 30 to 100,
    // `t` is 0 and `v` is 64 in the first case and 128 in the second.
    int32_t v = (flags & kSlFitKeepBottom) != 0 ? t + u : round26(g);
    if (keepHeight) t = v - u;
    const int32_t w = (v - t) / 64;
    if ((flags & kSlFitCentreEven) != 0) {
      if (w >= 1) {
        // An odd height grows by one pixel. For 0 to 192, three pixels, the centre 96 rounds to
        // 128 and the result is 0 to 256.
        const int32_t even = w + (w & 1);
        const int32_t centre = round26((int64_t{g} + o0) / 2);
        t = centre - even * 32;
        v = t + even * 64;
        t = round26(t);
        v = t + even * 64;
      } else if (e.yMax > e.yMin) {
        // A glyph that rounds to no height but has some gets one pixel on either side of its
        // place.
        t -= 64;
        v += 64;
      }
    }
    if ((flags & kSlFitHeightQuad) != 0) {
      const int32_t h = (v - t) / 64;
      // Takes the nearest multiple of four, at least 4: 5 becomes 4 and 6 becomes 8. An odd change
      // goes to the top end.
      int32_t a = (h + 2) & ~3;
      if (a < 4) a = 4;
      const int32_t growth = a - h;
      t -= (growth / 2) * 64;
      v += (growth - growth / 2) * 64;
    } else if ((v - t) / 64 < (g - o0) / 64) {
      t -= 64;
      if ((flags & kSlFitCentreEven) != 0) v += 64;
    }
    // The missing height is added below, so the top stays where it was fitted.
    if ((flags & kSlFitMinHeight2) != 0 && v - t < 128) t = v - 128;
    if ((flags & kSlFitKeepInGrid) != 0) {
      // The pen's upper rows must stay below the record's limit.
      const int32_t excess = v + in[kSlScalePenBottom] * 64 - record.limit;
      if (excess > 0) {
        // Moves by whole pixels, rounded up, so the ends stay on the grid: an excess of 70 moves
        // both ends by 128.
        const int32_t move = (excess + 63) & ~63;
        t -= move;
        v -= move;
      }
    }
    for (int32_t i = 0; i < o.pointCount; ++i) {
      int32_t& y = o.points[i].y;
      // Points outside the measured interval can come from masked contours or skipped flat ends.
      // They stay put except in the two-zone case, which places them one inset beyond the fitted
      // ends.
      if (y >= s0 && y <= s1) {
        y = mapLinear(y, s0, s1, t, v);
      } else if (twoZone) {
        y = y < s0 ? t - z.insetY : v + z.insetY;
      }
    }
    bottom = t;
    top = v;
  }

  if ((flags & kHorizontalFlags) != 0) {
    const int32_t d = e.xMax - e.xMin;
    // The width is rounded to a multiple of `q`, and `bias` is half of it for rounding to nearest.
    // With q = 128, a width of 150 becomes 128.
    int32_t q = 64, bias = 32;
    if (flags & kSlFitQuantum2) {
      q = 128, bias = 64;
    } else if (flags & kSlFitQuantum3) {
      q = 192, bias = 96;
    } else if (flags & kSlFitQuantum4) {
      q = 256, bias = 128;
    }
    const bool anyQuantum = (flags & (kSlFitQuantum2 | kSlFitQuantum3 | kSlFitQuantum4)) != 0;
    // Limits for the 16.16 scale, about 2/3 to 4/3, or 3/4 to 5/4 when the width follows the
    // height.
    int64_t low = 43690, high = 87381;
    if ((flags & kSlFitWidthFromHeight) != 0 && !anyQuantum) low = 0xc000, high = 81920;
    bool forced = (flags & kSlFitForceHorizontal) != 0;
    int32_t v = ((bias + d) / q) * q;
    if ((flags & kSlFitWidthFromHeight) != 0) {
      const int32_t height = e.yMax - e.yMin;
      v = ((bias + height) / q) * q;
      // The width comes from the height before fitting; another step is added if the fitted height
      // is still larger.
      if (v < top - bottom) v += q;
    }
    if (v == 0 && anyQuantum && (flags & kSlFitCentreHorizontal) == 0 && d > 0) v = q;
    // The first of these width rules whose flag is set is the one applied. `forced` lets the
    // result through even if the scale lies outside the limits.
    if ((flags & kSlFitMinWidth2) != 0) {
      if (v < 128) v = 128;
      forced = true;
    } else if ((flags & kSlFitMinWidth3) != 0) {
      if (v < 192) v = 192;
      forced = true;
    } else if ((flags & kSlFitSpanWidth) != 0) {
      const int32_t span = (z.gridSpan / 2 + in[kSlScalePenLeft] - in[kSlScalePenRight] - 1) * 64;
      if (span > v) {
        v = span;
        forced = true;
      }
    } else if ((flags & kSlFitGridSpanWidth) != 0) {
      int32_t n = q == 64 ? 1 : (q == 128 ? 2 : 3);
      if ((flags & kSlFitGridSpanLess) != 0) --n;
      int32_t minimum = (in[kSlScalePenRight] - in[kSlScalePenLeft] + 1) * n * 64;
      // With one pen width the remaining gap keeps the grid span's parity.
      if (n == 1 && (((minimum >> 6) ^ z.gridSpan) & 1) != 0) minimum += 64;
      if (v < minimum) v = minimum;
    }
    if (record.code == 87 && q == 256 && o.pointCount == 5 && o.points[0].x == o.points[4].x &&
        gridWidth >= 128) {
      v = 384;
    }
    int32_t l;
    if ((flags & kSlFitCentreHorizontal) != 0) {
      // Free space in whole pixels. With limits 0 and 640 and a width of 192 there are 7, so the
      // glyph starts at 192, or at 256 when the direction flag gives the odd pixel to the left
      // side.
      const int32_t free = (record.rightLimit - record.left - v) / 64;
      l = record.left + (free / 2) * 64;
      if ((free & 1) != 0 && (flags & kSlFitCentreDirection) != 0) l += 64;
    } else {
      // A left edge just right of zero would round to 0 and lose its gap, so it goes to the first
      // full pixel instead.
      l = (e.xMin >= 1 && e.xMin <= 31) ? 64 : round26(e.xMin);
    }
    if (twoZone) {
      if (e.xMin < z.insetBox.left) l = target.left + z.insetX;
      if (e.xMax > z.insetBox.right) v = target.right - z.insetX - l;
      if (v < 0) v = 0;
    } else if (snap) {
      if (std::abs(l - target.left) <= z.snapA) l = target.left;
      // The left edge is settled first, so a snapping right edge changes the width and not the
      // position.
      if (std::abs(l + v - target.right) <= z.snapB) v = target.right - l;
      if (v < 0) v = 0;
      forced = true;
    }
    const int64_t ratio = d > 0 ? (int64_t{v} << 16) / d : 65536;
    // Outside the limits the whole horizontal step is dropped, the shift to `l` included. A width
    // of 40 fitted to 64 is a scale of 1.6 and stays as it was unless forced.
    if (forced || (ratio >= low && ratio <= high)) {
      for (int32_t i = 0; i < o.pointCount; ++i) {
        int32_t& x = o.points[i].x;
        if (x >= e.xMin && x <= e.xMax) {
          x = static_cast<int32_t>(clampWide(l + (((int64_t{x} - e.xMin) * ratio + 0x8000) >> 16)));
        } else if (twoZone) {
          x = x < e.xMin ? l - z.insetX : l + v + z.insetX;
        }
      }
    }
  }

  if ((flags & kSlFitEqualise) != 0) {
    for (int32_t a = 0; a < o.contourCount; ++a) {
      for (int32_t b = a + 1; b < o.contourCount; ++b) {
        if (!copies(o, a, b)) continue;
        const int32_t pa = o.points[o.contourStart(a)].x, pb = o.points[o.contourStart(b)].x;
        const int32_t distance = round26(std::abs(pb - pa));
        // Copies at least one pen width apart do not overlap when drawn and stay as they are.
        // Closer ones are moved by what is missing: at distance 64 with a pen of 128, by 64. Later
        // pairs see the moved positions.
        if (distance >= gridWidth) continue;
        const int32_t move = gridWidth - distance;
        // The later copy moves away: right when it lies to the right, else left.
        moveContour(&o, b, pb >= pa ? move : -move, 0);
      }
    }
  }

  if ((flags & kSlFitHangul) != 0) applyHangulHook(outline, z, record);

  if ((flags & kSlFitPerCharacter) != 0) {
    const int32_t code = record.code;
    if ((code == 0x20AA || code == 0x05D4 || code == 0x05E7) && o.contourCount == 2) {
      for (int32_t c = 0; c < 2; ++c) {
        const int32_t first = o.contourStart(c), last = o.contourEnds[c];
        if (last <= first) continue;
        // Looks at both ends of a contour, the end point first and its neighbour second, and
        // passes the pair on only when the segment is exactly vertical.
        const int32_t ends[2][2] = {{first, first + 1}, {last, last - 1}};
        for (const auto& pair : ends) {
          SlPoint& p = o.points[pair[0]];
          SlPoint& n = o.points[pair[1]];
          if (p.x == n.x) slKeepApart(&p.y, &n.y, bottom, top, gridHeight);
        }
      }
    } else if (code == 0x2122 && (o.contourCount == 3 || o.contourCount == 8)) {
      // The contours up to `split` and those after it form two parts, and each part gets an even
      // width of its own.
      const int32_t split = o.contourCount == 3 ? 1 : 2;
      scaleToEvenWidth(&o, 0, o.contourEnds[split]);
      scaleToEvenWidth(&o, o.contourEnds[split] + 1, o.pointCount - 1);
    } else if (code == 0xF8EB && o.contourCount == 4) {
      SlFitBox boxes[4];
      int32_t order[4] = {0, 1, 2, 3};
      for (int32_t c = 0; c < 4; ++c) {
        SlGlyphOutline one;
        const int32_t first = o.contourStart(c);
        int32_t end = o.contourEnds[c] - first;
        // The temporary outline points into the arrays of the large one, so fitting it changes the
        // real points. Its contour end is counted from its own first point.
        one.points = o.points + first;
        one.tags = o.tags + first;
        one.pointCount = end + 1;
        one.contourEnds = &end;
        one.contourFlags = o.contourFlags + c;
        one.contourCount = 1;
        SlGlyphFitRecord alone;
        // Code 0 matches none of the character cases, so the nested call cannot come back here.
        alone.code = 0;
        alone.flags = kSlFitKeepBottom | 1;
        fitOutline(&one, z, alone, &boxes[c]);
      }
      // Sorts the contour numbers by left edge and leaves the contours in place; equal edges keep
      // their order.
      for (int32_t i = 1; i < 4; ++i) {
        for (int32_t j = i; j > 0 && boxes[order[j]].left < boxes[order[j - 1]].left; --j) {
          const int32_t t = order[j];
          order[j] = order[j - 1];
          order[j - 1] = t;
        }
      }
      // Side by side, one grid width apart.
      for (int32_t i = 1; i < 4; ++i) {
        const SlFitBox& before = boxes[order[i - 1]];
        SlFitBox& b = boxes[order[i]];
        // Can be negative, so contours too far apart are pulled together. The box moves along
        // because the next contour is placed against it.
        const int32_t dx = before.right + gridWidth - b.left;
        moveContour(&o, order[i], dx, 0);
        b.left += dx;
        b.right += dx;
      }
    }
  }
  // Measured again since the steps above moved points after the first measurement.
  boxOf(o, 0, o.pointCount - 1, fitted);
  return 0;
}

}  // namespace

void slSnapGroups(SlGlyphOutline* outline, const int32_t* groupEnds, int32_t groupCount) {
  SlGlyphOutline& o = *outline;
  int32_t first = 0;
  for (int32_t g = 0; g < groupCount; ++g) {
    int32_t last = groupEnds[g];
    if (last >= o.pointCount) last = o.pointCount - 1;
    // An empty group is skipped, and the next one starts at the same point.
    if (last < first) continue;
    SlFitBox b;
    boxOf(o, first, last, &b);
    const int32_t midX = static_cast<int32_t>((int64_t{b.left} + b.right) / 2);
    const int32_t midY = static_cast<int32_t>((int64_t{b.bottom} + b.top) / 2);
    for (int32_t i = first; i <= last; ++i) {
      // round26 rounds halves up, so one unit less in the lower half makes the two sides round
      // apart. A group from 32 to 96 becomes 0 to 128, where plain rounding would give 64 to 128.
      if (o.points[i].x <= midX) o.points[i].x -= 1;
      if (o.points[i].y <= midY) o.points[i].y -= 1;
    }
    first = last + 1;
  }
  // Runs over all points, so those behind the last group are rounded too, without the adjustment.
  for (int32_t i = 0; i < o.pointCount; ++i) {
    o.points[i].x = round26(o.points[i].x);
    o.points[i].y = round26(o.points[i].y);
  }
}

namespace {

struct ClassEntry {
  uint16_t code;
  uint32_t flags;
};
// Must stay in ascending order of code, because slFittingClass searches it by halving.
constexpr ClassEntry kClassTable[] = {
    {35, 0x200002},    {36, 0x2},         {42, 0xb0},         {43, 0x82},      {45, 0x80},
    {49, 0x2},         {60, 0x80},        {61, 0x80},         {62, 0x80},      {65, 0x2},
    {73, 0x22},        {77, 0x2},         {78, 0x10},         {84, 0x2},       {86, 0x2},
    {87, 0x8},         {88, 0x2},         {89, 0x2},          {90, 0x10},      {94, 0x2},
    {98, 0x400},       {100, 0x400},      {102, 0x8400},      {104, 0x400},    {105, 0x8400},
    {106, 0x8400},     {107, 0x400},      {109, 0x2},         {116, 0x400},    {118, 0x2},
    {119, 0x8},        {120, 0x10},       {121, 0x2},         {122, 0x10},     {162, 0x2},
    {164, 0x30},       {165, 0x2},        {167, 0x42},        {171, 0x200082}, {187, 0x200082},
    {215, 0x50},       {254, 0x400},      {768, 0x70030},     {769, 0x30030},  {770, 0x30022},
    {771, 0x30020},    {772, 0x30020},    {773, 0x30020},     {774, 0x30020},  {775, 0x30020},
    {776, 0x33022},    {777, 0x20020},    {778, 0x340b0},     {779, 0x30020},  {780, 0x30022},
    {781, 0x30000},    {807, 0x20000},    {913, 0x2},         {916, 0x2},      {918, 0x10},
    {921, 0x22},       {923, 0x2},        {924, 0x2},         {925, 0x10},     {933, 0x2},
    {934, 0x2},        {935, 0x10},       {936, 0x2},         {937, 0x2},      {964, 0x2},
    {966, 0x2},        {968, 0x2},        {969, 0x2},         {978, 0x2},      {981, 0x2},
    {982, 0x2},        {1030, 0x22},      {1040, 0x2},        {1041, 0x400},   {1046, 0x8},
    {1048, 0x10},      {1049, 0x10},      {1052, 0x2},        {1058, 0x2},     {1060, 0x2},
    {1061, 0x10},      {1064, 0x2},       {1066, 0x400},      {1067, 0x400},   {1068, 0x400},
    {1073, 0x400},     {1078, 0x8},       {1080, 0x10},       {1081, 0x10},    {1084, 0x2},
    {1085, 0x10},      {1087, 0x10},      {1090, 0x2},        {1092, 0x2},     {1093, 0x10},
    {1096, 0x2},       {1098, 0x400},     {1099, 0x400},      {1100, 0x400},   {1492, 0x1000000},
    {1500, 0x400},     {1511, 0x1000000}, {1513, 0x400002},   {8230, 0x1002},  {8362, 0x1001004},
    {8482, 0x1000000}, {9642, 0x70},      {9670, 0xb0},       {9671, 0xb0},    {9672, 0xb0},
    {9702, 0x70},      {9826, 0xb0},      {9830, 0xb0},       {12296, 0x80},   {12297, 0x80},
    {12298, 0x200082}, {12299, 0x200082}, {12441, 0x8000020}, {12442, 0x4070}, {63723, 0x1000000},
    {65509, 0x32},
};
// The search has its upper index, 125, written out, so a change in the number of entries has to be
// made there as well.
static_assert(sizeof(kClassTable) / sizeof(kClassTable[0]) == 126, "per-character table");

// Searched by halving too, so new codes must be put in at their sorted place.
constexpr uint16_t kSymbols[] = {
    0x2E80, 0x2E88, 0x2E8C, 0x2E8D, 0x2E95, 0x2E9C, 0x2EA5, 0x2EA7, 0x2EAE, 0x2EB6, 0x2EBE,
    0x2ED7, 0x301C, 0x3030, 0x34C1, 0x4E00, 0x4E09, 0x4E36, 0x4E37, 0x4E4A, 0x4E59, 0x4E5B,
    0x4E8C, 0x4E94, 0x4EA0, 0x5196, 0x5200, 0x5201, 0x5338, 0x5B80, 0x5F50, 0x6B63, 0x706C,
    0x722B, 0x7389, 0x7392, 0x73A8, 0x73CF, 0x7676, 0x76BF, 0x7F52, 0x8002, 0x8279, 0x897E,
    0x8980, 0x8C47, 0xEEB7, 0xF303, 0xF306, 0xF309, 0xF30B, 0xF30D, 0xF30E, 0xF310, 0xF313,
    0xF315, 0xF317, 0xF344, 0xF34A, 0xF34B, 0xF553, 0xF572, 0xF7EA, 0xF7EB, 0xF7EE,
};
static_assert(sizeof(kSymbols) / sizeof(kSymbols[0]) == 65, "symbol list");

}  // namespace

uint32_t slFittingClass(int32_t codePoint) {
  int32_t c = codePoint;
  // Maps full-width forms to their ASCII characters, so they share the table entries: 0xFF21
  // becomes 0x41. The tests below see the mapped code.
  if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
  const bool half =
      c == 0x20A9 || c == 0xFFDC || (c >= 0xFF61 && c <= 0xFFDB) || (c >= 0xFFE8 && c <= 0xFFEE);
  const uint32_t category = slScriptBit(c);
  uint32_t word;
  if ((category & 0x17) != 0) {
    word = 0x201;
  } else if ((category & 0x20) != 0) {
    word = 0x1;
  } else if (c >= 0x2500 && c <= 0x257F) {
    word = 0;
  } else {
    word = 0x41;
  }
  if (half) word |= 0x10000000;
  if (category == 0x800000) {
    // Replaces the word completely, the half-width bit included.
    word = 0x800000;
  } else {
    if ((category & 0x18000000) != 0 && (word & 0x41) == 0x41) {
      word = (word & ~0x41u) | 0x4000000;
    }
    if ((category & 0x40000000) != 0) {
      word = (word & ~1u) | 0x180000;
      // Codes from 0x3380 to 0x33DD do not go through the symbol search and keep the word just
      // made.
      if (c < 0x3380 || c > 0x33DD) {
        int32_t lo = 0, hi = static_cast<int32_t>(sizeof(kSymbols) / sizeof(kSymbols[0])) - 1;
        while (lo <= hi) {
          const int32_t mid = (lo + hi) / 2;
          if (kSymbols[mid] == c) {
            // Returns a listed symbol to the general treatment: 0x180040 becomes 0x4080041, so
            // 0x80000 stays and 0x100000 goes.
            word = (word & ~0x100001u) | 0x41 | 0x4000000;
            break;
          }
          if (kSymbols[mid] < c) {
            lo = mid + 1;
          } else {
            hi = mid - 1;
          }
        }
      }
    }
  }
  // These are the first and last codes of the table; others cannot have an entry.
  if (c >= 0x23 && c <= 0xFFE5) {
    int32_t lo = 0, hi = 125;
    while (lo <= hi) {
      const int32_t mid = (lo + hi) / 2;
      if (kClassTable[mid].code == c) {
        const uint32_t entry = kClassTable[mid].flags;
        // Such entries bring their own rule, so the general bits 0x240 are cleared before the
        // entry is added: 0x41 with entry 0x80 becomes 0x81, not 0xc1.
        if ((entry & 0x8580) != 0) word &= ~0x240u;
        word |= entry;
        break;
      }
      if (kClassTable[mid].code < c) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
  }
  return word;
}
