// The Hangul glyph hinter (see the header). The work runs in five steps over fixed arrays:
//
// 1. Cuts: the glyph's contours are split into intervals along one axis (contours closer than
//    one design unit share an interval); two or more intervals make children, component groups
//    with spacer groups for the gaps between them, and every new component is cut along the
//    other axis in turn until no cut makes a group. The result is a tree of at most 40 groups.
// 2. Measures, from the leaves up: per axis the pixels a group needs, how many of them it may
//    give up and the smallest size it may reach, with the shape features of leaf components.
// 3. Fitting, per axis: what the tree needs above the target box is given up in passes of
//    growing aggressiveness (spacers first, then components' shrinkable pixels, in the last
//    pass anything above the minimum); a syllable narrower than its own box gets its spacers
//    widened back.
// 4. Parity of centred components (so that they can stay centred on one another) and the
//    widening before a final tick.
// 5. Placement: pixel positions down the tree, then every point of a leaf is mapped from the
//    leaf's old box onto its pixel box, anchored on the nearer edge.
#include "src/fonts/SlHangulHinter.h"

#include <cmath>
#include <cstdlib>

#include "src/base/SlContext.h"

namespace {

constexpr int32_t kMaxExtent = 4096;  // 64 pixels: larger glyphs need no help
// Glyphs lie near the origin; far away, pixel arithmetic in 32 bits could overflow.
constexpr int32_t kMaxCoordinate = 1 << 29;

int32_t roundPx(int32_t v) { return (v + 32) >> 6; }     // 26.6 to whole pixels
int32_t roundGrid(int32_t v) { return (v + 32) & ~63; }  // 26.6 onto the pixel grid
int32_t absolute(int32_t v) { return v < 0 ? -v : v; }
int32_t minimum(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t maximum(int32_t a, int32_t b) { return a > b ? a : b; }

int32_t& coordinate(SlPoint& p, int32_t axis) { return axis == 0 ? p.x : p.y; }

bool excluded(const SlGlyphFitRecord& record, int32_t contour) {
  return record.contourMasks != nullptr && contour < record.maskCount &&
         (record.contourMasks[contour] & 1) != 0;
}

// A segment between two points that lie on the outline, neither put there by flattening.
bool straight(const uint8_t* tags, int32_t j) {
  if (tags == nullptr) return true;
  const uint8_t a = tags[j], b = tags[j + 1];
  return (a & b & kSlOutlineOnCurve) != 0 && ((a | b) & kSlOutlineFlattened) == 0;
}

struct Interval {
  int32_t lo, hi;
  uint32_t mask;
};

const char* const kFeatureNames[2][8] = {
    {" closed-curve", " spanning-closed-curve", " small-closed-curve-left",
     " small-closed-curve-right", " tick-left", " tick-right", " even-size", " multiple-of-4"},
    {" closed-curve", " spanning-closed-curve", " small-closed-curve-above",
     " small-closed-curve-below", " tick-above", " tick-below", " even-size", " multiple-of-4"},
};

SlDebugArg text(const char* s) { return {reinterpret_cast<intptr_t>(s), 1, 0}; }
SlDebugArg decimal(int32_t v) { return {v, 2, 10}; }
SlDebugArg hex(uint32_t v) { return {static_cast<intptr_t>(v), 3, 16}; }

}  // namespace

THangulHinter::THangulHinter() {
  for (SlHangulGroup& g : groups_) g = SlHangulGroup{};
}

SlPoint* THangulHinter::points(int32_t contour, int32_t* count, const uint8_t** tags) const {
  const int32_t start = outline_->contourStart(contour);
  *count = outline_->contourEnds[contour] + 1 - start;
  if (tags != nullptr) *tags = outline_->tags == nullptr ? nullptr : outline_->tags + start;
  return outline_->points + start;
}

SlResult THangulHinter::Hint(SlGlyphOutline& outline, const SlGlyphZones& zones,
                             const SlGlyphFitRecord& record) {
  outline_ = &outline;
  record_ = &record;
  contourCount_ = outline.contourCount;
  if (contourCount_ > kSlHangulMaxContours) return kSlErrTooManyContours;

  // 16.16 pixels per design unit: the pixel size less the pen's footprint over the em, and
  // horizontally times the face's horizontal factor.
  const int32_t* in = zones.scaling.input;
  int64_t scale[2] = {0, 0};
  if (in[kSlScaleEmHeight] > 0) {
    scale[1] = (static_cast<int64_t>(in[kSlScalePixelSize]) -
                static_cast<int64_t>(in[kSlScalePenBottom] - in[kSlScalePenTop]) * 65536) /
               in[kSlScaleEmHeight];
    const int64_t horizontal = in[kSlScaleHorizontal] == 0 ? 65536 : in[kSlScaleHorizontal];
    scale[0] = scale[1] * horizontal / 65536;
  }
  for (int32_t a = 0; a < 2; ++a) {
    const int64_t s = scale[a] < 0 ? 0 : scale[a];
    axes_[a].t1 = static_cast<int32_t>((s + 1023) >> 10);
    axes_[a].t5 = static_cast<int32_t>((5 * s + 1023) >> 10);
    axes_[a].t32 = static_cast<int32_t>((32 * s + 1023) >> 10);
  }
  if (debug_) {
    slDebugPrint(text("\nTHangulHinter::Hint: U+"), hex(static_cast<uint32_t>(record.code)),
                 text(" contours="), decimal(contourCount_), text("\n"));
  }

  // The box of the contours that take part.
  mask_ = 0;
  box_[0] = box_[1] = INT32_MAX;
  box_[2] = box_[3] = INT32_MIN;
  for (int32_t i = 0; i < contourCount_; ++i) {
    int32_t n = 0;
    SlPoint* p = points(i, &n, nullptr);
    SlPoint* end = p + n;
    int32_t* b = contourBox_[i];
    b[0] = b[1] = INT32_MAX;
    b[2] = b[3] = INT32_MIN;
    for (; p < end; ++p) {
      b[0] = minimum(b[0], p->x);
      b[1] = minimum(b[1], p->y);
      b[2] = maximum(b[2], p->x);
      b[3] = maximum(b[3], p->y);
    }
    if (b[0] > b[2] || excluded(record, i)) continue;
    mask_ |= 1u << i;
    for (int32_t k = 0; k < 2; ++k) box_[k] = minimum(box_[k], b[k]);
    for (int32_t k = 2; k < 4; ++k) box_[k] = maximum(box_[k], b[k]);
  }
  if (mask_ == 0) return kSlOk;
  if (static_cast<int64_t>(box_[2]) - box_[0] > kMaxExtent ||
      static_cast<int64_t>(box_[3]) - box_[1] > kMaxExtent || box_[0] < -kMaxCoordinate ||
      box_[1] < -kMaxCoordinate || box_[2] > kMaxCoordinate || box_[3] > kMaxCoordinate) {
    return kSlOk;
  }

  // Syllables stack vertically first; these vowels are side by side at the top.
  const uint32_t code = static_cast<uint32_t>(record.code);
  const int32_t startAxis = (code == 0x1153 || code == 0x1158 || code == 0x3185) ? 0 : 1;
  if (SlResult r = cutTree(startAxis)) return r;
  measure();
  if (debug_) dump();

  // The target box: the outline's own, or horizontally a syllable's advance box.
  int32_t target[4] = {roundPx(box_[0]), roundPx(box_[1]), roundPx(box_[2]), roundPx(box_[3])};
  if (code >= 0xAC00 && record.rightLimit > record.left) {
    target[0] = roundPx(record.left);
    target[2] = roundPx(record.rightLimit);
  }
  fitAxis(1, target[1], target[3], 3);
  fitAxis(0, target[0], target[2], 7);
  parity();
  place(1, target[1], target[3]);
  place(0, target[0], target[2]);
  remap();
  return kSlOk;
}

// Step 1: the cut tree. Group 0 is the whole glyph.
SlResult THangulHinter::cutTree(int32_t startAxis) {
  groupCount_ = 1;
  SlHangulGroup& root = groups_[0];
  root = SlHangulGroup{};
  root.mask = mask_;
  for (int32_t k = 0; k < 4; ++k) root.box[k] = root.ink[k] = box_[k];
  root.next = root.child = root.parent = -1;
  root.axis = -1;
  int32_t intervals = 0;
  if (SlResult r = split(0, startAxis, &intervals)) return r;
  if (intervals < 2) {
    if (SlResult r = split(0, 1 - startAxis, &intervals)) return r;
  }
  // Groups are appended behind their parents, so one walk in index order cuts every new group
  // along the other axis than its parent's, pass after pass, until no cut adds any.
  for (int32_t i = 1; i < groupCount_; ++i) {
    if (groups_[i].mask == 0) continue;
    if (SlResult r = split(i, 1 - groups_[groups_[i].parent].axis, &intervals)) return r;
  }
  return kSlOk;
}

SlResult THangulHinter::split(int32_t index, int32_t axis, int32_t* count) {
  // Room for one interval per contour: a later contour may bridge two, so the count is judged
  // once every contour is in.
  Interval iv[kSlHangulMaxContours];
  int32_t n = 0;
  const int32_t t1 = axes_[axis].t1;
  const uint32_t mask = groups_[index].mask;
  for (int32_t c = 0; c < contourCount_; ++c) {
    if ((mask & (1u << c)) == 0) continue;
    const int32_t lo = contourBox_[c][axis];
    const int32_t hi = contourBox_[c][axis + 2];
    int32_t into = -1;
    for (int32_t j = 0; j < n && into < 0; ++j) {
      if (lo <= iv[j].hi + t1 && hi >= iv[j].lo - t1) into = j;
    }
    if (into < 0) {
      iv[n++] = Interval{lo, hi, 1u << c};
      continue;
    }
    iv[into].lo = minimum(iv[into].lo, lo);
    iv[into].hi = maximum(iv[into].hi, hi);
    iv[into].mask |= 1u << c;
    // The grown interval may now reach others: fold them in until none does.
    for (bool merged = true; merged;) {
      merged = false;
      for (int32_t j = 0; j < n; ++j) {
        if (j == into) continue;
        if (iv[j].lo <= iv[into].hi + t1 && iv[j].hi >= iv[into].lo - t1) {
          iv[into].lo = minimum(iv[into].lo, iv[j].lo);
          iv[into].hi = maximum(iv[into].hi, iv[j].hi);
          iv[into].mask |= iv[j].mask;
          iv[j] = iv[--n];
          if (into == n) into = j;
          merged = true;
          break;
        }
      }
    }
  }
  if (n > kSlHangulMaxIntervals) return kSlErrTooManyContours;
  for (int32_t i = 1; i < n; ++i) {
    const Interval v = iv[i];
    int32_t j = i;
    for (; j > 0 && iv[j - 1].lo > v.lo; --j) iv[j] = iv[j - 1];
    iv[j] = v;
  }
  *count = n;
  SlHangulGroup& parent = groups_[index];
  // The ink box of the group's own points.
  parent.ink[0] = parent.ink[1] = INT32_MAX;
  parent.ink[2] = parent.ink[3] = INT32_MIN;
  for (int32_t c = 0; c < contourCount_; ++c) {
    if ((mask & (1u << c)) == 0) continue;
    for (int32_t k = 0; k < 2; ++k) parent.ink[k] = minimum(parent.ink[k], contourBox_[c][k]);
    for (int32_t k = 2; k < 4; ++k) parent.ink[k] = maximum(parent.ink[k], contourBox_[c][k]);
  }
  if (n < 2) return kSlOk;
  if (groupCount_ + 2 * n - 1 > kSlHangulMaxGroups) return kSlErrTooManyContours;

  parent.axis = static_cast<int8_t>(axis);
  int32_t previous = -1;
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t kind = (k == 0 ? 1 : 0); kind < 2; ++kind) {
      const int32_t at = groupCount_++;
      SlHangulGroup& g = groups_[at];
      g = SlHangulGroup{};
      for (int32_t j = 0; j < 4; ++j) g.box[j] = parent.box[j];
      if (kind == 0) {  // the gap before interval k
        g.box[axis] = iv[k - 1].hi;
        g.box[axis + 2] = iv[k].lo;
      } else {
        g.mask = iv[k].mask;
        g.box[axis] = iv[k].lo;
        g.box[axis + 2] = iv[k].hi;
      }
      for (int32_t j = 0; j < 4; ++j) g.ink[j] = g.box[j];
      g.next = g.child = -1;
      g.axis = -1;
      g.parent = static_cast<int8_t>(index);
      if (previous < 0) {
        parent.child = static_cast<int8_t>(at);
      } else {
        groups_[previous].next = static_cast<int8_t>(at);
      }
      previous = at;
    }
  }
  return kSlOk;
}

// Step 2: children have higher indices than their parents, so measuring backwards goes from
// the leaves up.
void THangulHinter::measure() {
  for (int32_t i = groupCount_ - 1; i >= 0; --i) {
    SlHangulGroup& g = groups_[i];
    if (g.child >= 0) {
      measureParent(g);
    } else if (g.mask == 0) {
      measureSpacer(i, groups_[g.parent].axis);
    } else {
      measureLeaf(g, 0);
      measureLeaf(g, 1);
    }
    for (int32_t a = 0; a < 2; ++a) {
      g.size[a] = g.need[a];
      g.shrinkLeft[a] = g.shrink[a];
    }
  }
}

void THangulHinter::measureLeaf(SlHangulGroup& g, int32_t axis) {
  const int32_t across = 1 - axis;
  const Axis& t = axes_[axis];
  const int32_t nearEdge = roundGrid(g.ink[axis]);
  const int32_t farEdge = roundGrid(g.ink[axis + 2]);
  uint32_t proposed = 0;
  uint32_t vetoed = 0;
  int32_t minimumPx = 1;
  int32_t runs = 0;
  bool runNear = false;
  bool runFar = false;
  for (int32_t c = 0; c < contourCount_; ++c) {
    if ((g.mask & (1u << c)) == 0) continue;
    int32_t n = 0;
    const uint8_t* tags = nullptr;
    SlPoint* p = points(c, &n, &tags);
    const bool closed = n > 2 && p[0].x == p[n - 1].x && p[0].y == p[n - 1].y;
    if (closed) minimumPx = maximum(minimumPx, 2);
    if (n == 2) {
      // A stroke: a short one is a tick on both sides, a long one rules ticks out.
      if (absolute(coordinate(p[1], across) - coordinate(p[0], across)) <= t.t5) {
        if (absolute(coordinate(p[1], axis) - coordinate(p[0], axis)) < t.t32) {
          proposed |= kSlHangulTickNear | kSlHangulTickFar;
        } else {
          vetoed |= kSlHangulTickNear | kSlHangulTickFar;
        }
      }
      continue;
    }
    bool touchNear = false;
    bool touchFar = false;
    int32_t contourRuns = 0;
    int32_t runLo = 0;
    int32_t runHi = 0;
    bool inRun = false;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t v = roundGrid(coordinate(p[j], axis));
      if (v == nearEdge) vetoed |= kSlHangulTickNear;
      if (v == farEdge) vetoed |= kSlHangulTickFar;
      // Runs of straight segments, flat across the axis and long along it.
      const bool flat =
          j + 1 < n && straight(tags, j) &&
          absolute(coordinate(p[j + 1], across) - coordinate(p[j], across)) < 4 * t.t1;
      if (flat) {
        const int32_t a0 = coordinate(p[j], axis);
        const int32_t a1 = coordinate(p[j + 1], axis);
        if (!inRun) {
          runLo = runHi = a0;
          inRun = true;
        }
        runLo = minimum(runLo, minimum(a0, a1));
        runHi = maximum(runHi, maximum(a0, a1));
        continue;
      }
      if (inRun && runHi - runLo > 4 * t.t1) {
        ++contourRuns;
        if (roundGrid(runLo) == nearEdge) touchNear = true;
        if (roundGrid(runHi) == farEdge) touchFar = true;
      }
      inRun = false;
    }
    runs += contourRuns;
    runNear = runNear || touchNear;
    runFar = runFar || touchFar;
    const int32_t* b = contourBox_[c];
    if (closed && contourRuns > 0) {
      proposed |= kSlHangulClosedCurve;
      if (touchNear && touchFar) proposed |= kSlHangulSpanningClosedCurve;
      if (b[2] - b[0] <= 7 * 64 && b[3] - b[1] <= 7 * 64) {
        if (touchNear) proposed |= kSlHangulSmallClosedNear;
        if (touchFar) proposed |= kSlHangulSmallClosedFar;
      }
    }
    // Rectangles of five and nine points whose middle point lies halfway between their ends.
    if (axis == 0 && (n == 5 || n == 9) && roundGrid(b[0]) == nearEdge &&
        roundGrid(b[2]) == farEdge) {
      const int32_t middle = p[n / 2].x;
      const int32_t half = static_cast<int32_t>((static_cast<int64_t>(p[0].x) + p[n - 1].x) / 2);
      if (absolute(middle - half) <= t.t1) {
        proposed |= n == 5 ? kSlHangulEvenSize : kSlHangulMultipleOf4;
      }
    }
  }
  uint32_t features = proposed & ~vetoed;
  if (static_cast<uint32_t>(record_->code) < 0xAC00 &&
      (features & (kSlHangulSmallClosedFar | kSlHangulTickNear)) != 0) {
    features |= kSlHangulEvenSize;
  }
  if (runs > 0) {
    const int32_t fromRuns = 2 * runs - 2 + (runNear ? 0 : 1) + (runFar ? 0 : 1);
    if (fromRuns > minimumPx) minimumPx = minimum(fromRuns, 6);
  }

  // A filled outline's ring is a contour inside another: wall, hole and wall need three
  // pixels each way, or the hole closes up.
  bool ring = false;
  for (int32_t c = 0; c < contourCount_ && !ring; ++c) {
    if ((g.mask & (1u << c)) == 0) continue;
    for (int32_t d = 0; d < contourCount_ && !ring; ++d) {
      if (d == c || (g.mask & (1u << d)) == 0) continue;
      const int32_t* outer = contourBox_[c];
      const int32_t* inner = contourBox_[d];
      ring =
          outer[0] < inner[0] && outer[1] < inner[1] && outer[2] > inner[2] && outer[3] > inner[3];
    }
  }
  if (ring) minimumPx = maximum(minimumPx, 3);

  int32_t c = (farEdge - nearEdge) >> 6;
  if (ring) c = maximum(c, 3);
  if (c < 1 && g.ink[axis + 2] > g.ink[axis]) c = 1;  // a hairline still gets its pixel
  if (features & kSlHangulEvenSize) c += c & 1;
  if (features & kSlHangulClosedCurve) c = maximum(c, 2);
  if (features & kSlHangulMultipleOf4) {
    c = maximum(c, 4);
    if ((c & 3) == 1) --c;
    if ((c & 3) == 3) ++c;
  }
  int32_t shrink;
  const bool closedCurve = (features & kSlHangulClosedCurve) != 0;
  if (closedCurve && ((features & kSlHangulSpanningClosedCurve) != 0 || c > 4)) {
    shrink = c / 3;
  } else if (closedCurve) {
    shrink = c / 6;
  } else if (c < 3 && (features & (kSlHangulTickNear | kSlHangulTickFar)) == 0) {
    shrink = 0;
  } else {
    shrink = (c + 1) / 3;
  }
  shrink = minimum(shrink, maximum(0, c - minimumPx));
  g.need[axis] = static_cast<int16_t>(c);
  g.shrink[axis] = static_cast<int16_t>(shrink);
  g.minimum[axis] = static_cast<int16_t>(minimum(minimumPx, c));
  g.features[axis] = static_cast<uint8_t>(features);
}

// A spacer needs its gap; it may give all of it up unless its neighbours face each other across
// the gap, where one pixel stays so that they do not run into one another.
void THangulHinter::measureSpacer(int32_t index, int32_t axis) {
  SlHangulGroup& g = groups_[index];
  const int32_t across = 1 - axis;
  const SlHangulGroup& parent = groups_[g.parent];
  int32_t before = -1;
  for (int32_t k = parent.child; k >= 0 && k != index; k = groups_[k].next) before = k;
  const SlHangulGroup& a = groups_[before];
  const SlHangulGroup& b = groups_[g.next];
  const bool facing =
      minimum(a.ink[across + 2], b.ink[across + 2]) > maximum(a.ink[across], b.ink[across]);
  const int32_t floorPx = facing ? 1 : 0;
  const int32_t gap = maximum(roundPx(g.box[axis + 2]) - roundPx(g.box[axis]), floorPx);
  g.need[axis] = static_cast<int16_t>(gap);
  g.shrink[axis] = static_cast<int16_t>(gap - floorPx);
  g.minimum[axis] = static_cast<int16_t>(floorPx);
  g.need[across] = g.shrink[across] = g.minimum[across] = 0;
  g.features[0] = g.features[1] = 0;
}

void THangulHinter::measureParent(SlHangulGroup& g) {
  const int32_t along = g.axis;
  const int32_t across = 1 - along;
  int32_t need = 0, shrink = 0, least = 0;
  int32_t acrossNeed = roundPx(g.ink[across + 2]) - roundPx(g.ink[across]);
  int32_t acrossLeast = 0;
  bool first = true;
  uint32_t fAlong = 0, fAcross = 0;
  for (int32_t k = g.child; k >= 0; k = groups_[k].next) {
    const SlHangulGroup& c = groups_[k];
    need += c.need[along];
    shrink += c.shrink[along];
    least += c.minimum[along];
    if (c.mask == 0) continue;
    acrossNeed = maximum(acrossNeed, c.need[across]);
    acrossLeast = maximum(acrossLeast, c.minimum[across]);
    if (first) {
      fAlong = c.features[along];
      fAcross = c.features[across];
      first = false;
    } else {
      fAlong = (fAlong & 0x15) | (c.features[along] & 0x29);
      fAcross = (fAcross & c.features[across] & 0x30) | ((fAcross | c.features[across]) & 0x03);
    }
  }
  // Across, the group gives no more than its tightest child can follow.
  int32_t acrossShrink = INT32_MAX;
  for (int32_t k = g.child; k >= 0; k = groups_[k].next) {
    const SlHangulGroup& c = groups_[k];
    if (c.mask == 0) continue;
    acrossShrink = minimum(acrossShrink, acrossNeed - c.need[across] + c.shrink[across]);
  }
  g.need[along] = static_cast<int16_t>(need);
  g.shrink[along] = static_cast<int16_t>(shrink);
  g.minimum[along] = static_cast<int16_t>(least);
  g.need[across] = static_cast<int16_t>(acrossNeed);
  g.shrink[across] = static_cast<int16_t>(acrossShrink == INT32_MAX ? 0 : acrossShrink);
  g.minimum[across] = static_cast<int16_t>(acrossLeast);
  g.features[along] = static_cast<uint8_t>(fAlong);
  g.features[across] = static_cast<uint8_t>(fAcross);
}

// Step 3. The pixels group `index` would give up along `axis` at `pass` (0..9): spacers give
// down to one pixel in pass 0 and down to their floor after; components give nothing in the
// first two passes, then their shrinkable pixels, one more per pass, and in pass 9 anything
// above their minimum.
int32_t THangulHinter::capacity(int32_t index, int32_t axis, int32_t pass) const {
  const SlHangulGroup& g = groups_[index];
  if (g.child < 0) {
    const int32_t size = g.size[axis];
    if (g.mask == 0) {
      if (groups_[g.parent].axis != axis) return 0;
      const int32_t keep = pass == 0 ? maximum(1, g.minimum[axis]) : g.minimum[axis];
      return maximum(0, size - keep);
    }
    const int32_t aboveMinimum = maximum(0, size - maximum(1, g.minimum[axis]));
    if (pass < 2) return 0;
    if (pass < 9) return minimum(aboveMinimum, minimum(g.shrinkLeft[axis], pass - 1));
    return aboveMinimum;
  }
  if (g.axis == axis) {
    int32_t sum = 0;
    for (int32_t k = g.child; k >= 0; k = groups_[k].next) sum += capacity(k, axis, pass);
    return sum;
  }
  int32_t least = INT32_MAX;
  for (int32_t k = g.child; k >= 0; k = groups_[k].next) {
    if (groups_[k].mask == 0) continue;
    least = minimum(least, g.size[axis] - groups_[k].size[axis] + capacity(k, axis, pass));
  }
  return least == INT32_MAX ? 0 : least;
}

int32_t THangulHinter::giveUp(int32_t index, int32_t axis, int32_t pass, int32_t amount) {
  SlHangulGroup& g = groups_[index];
  int32_t given = 0;
  if (amount <= 0) return 0;
  if (g.child < 0) {
    given = minimum(amount, capacity(index, axis, pass));
    g.shrinkLeft[axis] = static_cast<int16_t>(maximum(0, g.shrinkLeft[axis] - given));
  } else if (g.axis == axis) {
    // Along the children: one pixel at a time round them, so that no child pays for all.
    for (bool progress = true; progress && given < amount;) {
      progress = false;
      for (int32_t k = g.child; k >= 0 && given < amount; k = groups_[k].next) {
        if (giveUp(k, axis, pass, 1) == 1) {
          ++given;
          progress = true;
        }
      }
    }
    g.size[axis] = static_cast<int16_t>(g.size[axis] - given);
    return given;
  } else {
    // Across the children: every child larger than the new size comes down to it.
    given = minimum(amount, capacity(index, axis, pass));
    const int32_t size = g.size[axis] - given;
    for (int32_t k = g.child; k >= 0; k = groups_[k].next) {
      if (groups_[k].mask == 0) continue;
      giveUp(k, axis, pass, groups_[k].size[axis] - size);
    }
  }
  g.size[axis] = static_cast<int16_t>(g.size[axis] - given);
  return given;
}

// Widens the spacer children of `index` (whose children lie along `axis`) by `amount` pixels,
// one at a time round them, the gaps that lost most first in each round.
void THangulHinter::widen(int32_t index, int32_t axis, int32_t amount) {
  SlHangulGroup& g = groups_[index];
  while (amount > 0) {
    int32_t best = -1;
    int32_t bestLoss = INT32_MIN;
    for (int32_t k = g.child; k >= 0; k = groups_[k].next) {
      const SlHangulGroup& s = groups_[k];
      if (s.mask != 0) continue;
      const int32_t loss = s.need[axis] - s.size[axis];
      if (loss > bestLoss) {
        bestLoss = loss;
        best = k;
      }
    }
    if (best < 0) return;
    ++groups_[best].size[axis];
    ++g.size[axis];
    --amount;
  }
}

void THangulHinter::fitAxis(int32_t axis, int32_t boxLo, int32_t boxHi, int32_t groupPasses) {
  SlHangulGroup& root = groups_[0];
  const int32_t boxSize = boxHi - boxLo;
  const int32_t own = minimum(boxSize, roundPx(root.ink[axis + 2]) - roundPx(root.ink[axis]));
  int32_t excess = root.size[axis] - boxSize;
  for (int32_t pass = 0; pass < 10 && excess > 0; ++pass) excess -= giveUp(0, axis, pass, excess);
  if (root.axis == axis && root.size[axis] < own) widen(0, axis, own - root.size[axis]);

  // Then every group against what it was given, from the top down.
  static const int32_t kThree[] = {0, 5, 9};
  static const int32_t kSeven[] = {0, 2, 4, 6, 7, 8, 9};
  const int32_t* passes = groupPasses == 3 ? kThree : kSeven;
  for (int32_t i = 0; i < groupCount_; ++i) {
    SlHangulGroup& g = groups_[i];
    if (g.child < 0) continue;
    if (g.axis == axis) {
      int32_t sum = 0;
      for (int32_t k = g.child; k >= 0; k = groups_[k].next) sum += groups_[k].size[axis];
      const int32_t size = g.size[axis];
      if (sum < size) {
        g.size[axis] = static_cast<int16_t>(sum);
        widen(i, axis, size - sum);
      }
      for (int32_t p = 0; p < groupPasses && sum > size; ++p) {
        for (int32_t k = g.child; k >= 0 && sum > size; k = groups_[k].next) {
          sum -= giveUp(k, axis, passes[p], 1);
        }
      }
    } else {
      for (int32_t k = g.child; k >= 0; k = groups_[k].next) {
        if (groups_[k].mask == 0) continue;
        for (int32_t p = 0; p < groupPasses; ++p) {
          giveUp(k, axis, passes[p], groups_[k].size[axis] - g.size[axis]);
        }
      }
    }
  }
}

// Grows the sizes above `index` after it grew along `axis`.
void THangulHinter::growUp(int32_t index, int32_t axis) {
  for (int32_t i = index; groups_[i].parent >= 0;) {
    const int32_t up = groups_[i].parent;
    SlHangulGroup& p = groups_[up];
    if (p.axis == axis) {
      int32_t sum = 0;
      for (int32_t k = p.child; k >= 0; k = groups_[k].next) sum += groups_[k].size[axis];
      if (sum <= p.size[axis]) return;
      p.size[axis] = static_cast<int16_t>(sum);
    } else {
      if (groups_[i].size[axis] <= p.size[axis]) return;
      p.size[axis] = groups_[i].size[axis];
    }
    i = up;
  }
}

// Step 4, horizontally: components centred on one another keep one parity, so that they stay
// centred in whole pixels.
void THangulHinter::parity() {
  for (int32_t i = 0; i < groupCount_; ++i) {
    const SlHangulGroup& parent = groups_[i];
    if (parent.child < 0) continue;
    for (int32_t k = parent.child; k >= 0; k = groups_[k].next) {
      const SlHangulGroup& a = groups_[k];
      if (a.mask == 0) continue;
      const int64_t centre = static_cast<int64_t>(a.ink[0]) + a.ink[2];
      // The widest of the siblings centred with `a` (4 units apart at most) is the reference;
      // every group of centred siblings is handled once, from its first member.
      int32_t reference = k;
      bool firstOfSet = true;
      for (int32_t j = parent.child; j >= 0; j = groups_[j].next) {
        const SlHangulGroup& b = groups_[j];
        if (b.mask == 0) continue;
        if (std::llabs(static_cast<int64_t>(b.ink[0]) + b.ink[2] - centre) > 8) continue;
        if (j < k) firstOfSet = false;
        if (b.size[0] > groups_[reference].size[0]) reference = j;
      }
      if (!firstOfSet) continue;
      const SlHangulGroup& ref = groups_[reference];
      const bool even = (ref.features[0] & kSlHangulEvenSize) != 0 &&
                        (ref.features[0] & kSlHangulMultipleOf4) == 0;
      const bool plain = (ref.features[0] & kSlHangulEvenSize) == 0;
      for (int32_t j = parent.child; j >= 0; j = groups_[j].next) {
        SlHangulGroup& b = groups_[j];
        if (b.mask == 0 || j == reference) continue;
        if (std::llabs(static_cast<int64_t>(b.ink[0]) + b.ink[2] - centre) > 8) continue;
        if (plain && ((b.size[0] ^ ref.size[0]) & 1) != 0) {
          ++b.size[0];
          growUp(j, 0);
        } else if (even && (b.size[0] & 1) != 0) {
          if (b.size[0] < ref.size[0]) {
            ++b.size[0];
            growUp(j, 0);
          } else if (b.shrinkLeft[0] > 0 && b.size[0] > 1) {
            --b.size[0];
            --b.shrinkLeft[0];
          }
        }
      }
    }
    // A closing tick on the far side needs room before it.
    if (parent.axis == 0) {
      int32_t last = parent.child, before = -1;
      while (groups_[last].next >= 0) {
        before = last;
        last = groups_[last].next;
      }
      if (before >= 0 && (groups_[last].features[0] & kSlHangulTickFar) != 0 &&
          groups_[before].size[0] <= 1) {
        ++groups_[before].size[0];
        growUp(before, 0);
      }
    }
  }
}

// Step 5: pixel positions. The root keeps its own rounded place inside the target box; children
// along an axis follow one another, children across keep their place in proportion.
void THangulHinter::place(int32_t axis, int32_t boxLo, int32_t boxHi) {
  SlHangulGroup& root = groups_[0];
  int32_t pos = roundPx(root.ink[axis]);
  if (pos + root.size[axis] > boxHi) pos = boxHi - root.size[axis];
  if (pos < boxLo) pos = boxLo;
  root.pos[axis] = pos;
  const uint32_t code = static_cast<uint32_t>(record_->code);
  const bool alignBottom = code < 0xAC00 || (code <= 0xD7A3 && (code - 0xAC00) % 28 == 14);
  for (int32_t i = 0; i < groupCount_; ++i) {
    const SlHangulGroup& g = groups_[i];
    if (g.child < 0) continue;
    if (g.axis == axis) {
      int32_t at = g.pos[axis];
      int32_t last = -1;
      for (int32_t k = g.child; k >= 0; k = groups_[k].next) {
        groups_[k].pos[axis] = at;
        at += groups_[k].size[axis];
        last = k;
      }
      SlHangulGroup& l = groups_[last];
      if (axis == 1 && alignBottom && absolute(l.ink[3] - g.ink[3]) <= axes_[1].t1) {
        l.pos[1] = g.pos[1] + g.size[1] - l.size[1];
      }
      continue;
    }
    const int32_t extent = g.ink[axis + 2] - g.ink[axis];
    for (int32_t k = g.child; k >= 0; k = groups_[k].next) {
      SlHangulGroup& c = groups_[k];
      int32_t offset = 0;
      if (extent > 0) {
        offset = static_cast<int32_t>(
            (static_cast<int64_t>(c.ink[axis] - g.ink[axis]) * g.size[axis] * 64 / extent + 32) >>
            6);
      }
      offset = minimum(offset, g.size[axis] - c.size[axis]);
      offset = maximum(offset, 0);
      c.pos[axis] = g.pos[axis] + offset;
    }
  }
}

// Every point of a leaf goes from the leaf's old box onto its pixel box, measured from the
// nearer edge so that both edges land on the grid; each edge is pushed one unit outwards.
void THangulHinter::remap() {
  for (int32_t i = 0; i < groupCount_; ++i) {
    const SlHangulGroup& g = groups_[i];
    if (g.child >= 0 || g.mask == 0) continue;
    int32_t lo[2], hi[2], newLo[2], newHi[2], mid[2];
    int64_t scale[2];
    for (int32_t a = 0; a < 2; ++a) {
      lo[a] = g.ink[a];
      hi[a] = g.ink[a + 2];
      mid[a] = static_cast<int32_t>((static_cast<int64_t>(lo[a]) + hi[a]) / 2);
      newLo[a] = g.pos[a] * 64;
      newHi[a] = (g.pos[a] + g.size[a]) * 64;
      scale[a] =
          hi[a] > lo[a] ? (static_cast<int64_t>(g.size[a]) * 64 << 16) / (hi[a] - lo[a]) : 0x10000;
    }
    for (int32_t c = 0; c < contourCount_; ++c) {
      if ((g.mask & (1u << c)) == 0) continue;
      int32_t n = 0;
      SlPoint* p = points(c, &n, nullptr);
      for (SlPoint* end = p + n; p < end; ++p) {
        for (int32_t a = 0; a < 2; ++a) {
          int32_t& v = coordinate(*p, a);
          if (v < mid[a]) {
            v = newLo[a] + static_cast<int32_t>(((v - lo[a]) * scale[a]) >> 16) - 1;
          } else {
            v = newHi[a] - static_cast<int32_t>(((hi[a] - v) * scale[a]) >> 16) + 1;
          }
        }
      }
    }
  }
}

void THangulHinter::dump() const {
  slDebugPrint(text("groups="), decimal(groupCount_), text("\n"));
  for (int32_t i = 0; i < groupCount_; ++i) {
    const SlHangulGroup& g = groups_[i];
    slDebugPrint(text("  group "), decimal(i), text(g.mask == 0 ? " (space)\n" : "\n"));
    const int32_t rect[5] = {0, g.box[0], g.box[1], g.box[2], g.box[3]};
    slDebugPrint(text("    bounds: "), {reinterpret_cast<intptr_t>(rect), 5, 0}, text(" width="),
                 decimal(g.need[0]), text(" height="), decimal(g.need[1]), text(" content="),
                 decimal(g.child), text(" next="), decimal(g.next), text("\n"));
    for (int32_t a = 0; a < 2; ++a) {
      SlDebugArg args[10] = {text(a == 0 ? "    h features:" : "    v features:")};
      int32_t n = 1;
      for (int32_t bit = 0; bit < 8; ++bit) {
        if (g.features[a] & (1u << bit)) args[n++] = text(kFeatureNames[a][bit]);
      }
      args[n] = text("\n");
      slDebugPrint(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8],
                   args[9]);
    }
  }
}

SlResult slHangulHint(SlGlyphOutline& outline, const SlGlyphZones& zones,
                      const SlGlyphFitRecord& record) {
  THangulHinter hinter;
  return hinter.Hint(outline, zones, record);
}

namespace {
// The hook's context is non-null when the dump is wanted.
void hintHook(void* debug, SlGlyphOutline* outline, const SlGlyphZones& zones,
              const SlGlyphFitRecord& record) {
  // An outline the hinter refuses (too many contours or groups) is drawn as the box fitting
  // left it: the hinter moves no point before it has accepted the glyph.
  if (outline == nullptr) return;
  THangulHinter hinter;
  hinter.setDebug(debug != nullptr);
  hinter.Hint(*outline, zones, record);
}
int debugOn = 1;
}  // namespace

void slInstallHangulHinter(bool debug) {
  slSetHangulHintHook(hintHook, debug ? &debugOn : nullptr);
}

// The companion pass. Per contour, the horizontal edges (two neighbouring points with one y)
// are sorted by y; a run of three to seven whose steps round to one whole number of pixels and
// whose neighbours overlap horizontally is re-spaced around its middle edge, which goes onto
// the grid. A run that started on the outline's extreme is moved back onto it.
int32_t slSpaceParallelEdges(SlGlyphOutline& outline) {
  constexpr int32_t kMaxEdges = 64;
  struct Edge {
    int32_t y, x0, x1;
  };
  int32_t top = INT32_MAX;
  const int32_t contours = outline.contourCount;
  for (int32_t i = 0; i < outline.pointCount; ++i) top = minimum(top, outline.points[i].y);
  int32_t respaced = 0;
  for (int32_t c = 0; c < contours; ++c) {
    SlPoint* p = outline.points + outline.contourStart(c);
    const int32_t n = outline.contourEnds[c] + 1 - outline.contourStart(c);
    Edge edges[kMaxEdges];
    int32_t count = 0;
    for (int32_t j = 0; j + 1 < n && count < kMaxEdges; ++j) {
      if (p[j].y != p[j + 1].y || p[j].x == p[j + 1].x) continue;
      const int32_t y = p[j].y;
      bool known = false;
      for (int32_t e = 0; e < count && !known; ++e) known = edges[e].y == y;
      if (known) continue;  // one edge per height: points of one y move together
      edges[count++] = {y, minimum(p[j].x, p[j + 1].x), maximum(p[j].x, p[j + 1].x)};
    }
    for (int32_t i = 1; i < count; ++i) {
      const Edge v = edges[i];
      int32_t j = i;
      for (; j > 0 && edges[j - 1].y > v.y; --j) edges[j] = edges[j - 1];
      edges[j] = v;
    }
    for (int32_t first = 0; first + 2 < count;) {
      const int32_t step = roundPx(edges[first + 1].y - edges[first].y);
      int32_t last = first;
      while (last + 1 < count && last - first < 6 && step > 0 &&
             roundPx(edges[last + 1].y - edges[last].y) == step &&
             minimum(edges[last].x1, edges[last + 1].x1) >
                 maximum(edges[last].x0, edges[last + 1].x0)) {
        ++last;
      }
      if (last - first < 2) {
        ++first;
        continue;
      }
      const int32_t middle = (first + last) / 2;
      const int32_t anchor = roundGrid(edges[middle].y);
      int32_t shift = 0;
      if (edges[first].y == top) shift = top - (anchor + (first - middle) * step * 64);
      int32_t moved[7];
      for (int32_t e = first; e <= last; ++e)
        moved[e - first] = anchor + (e - middle) * step * 64 + shift;
      // One walk over the points, matching old heights, so that an edge moved onto the old
      // height of another is not moved twice.
      for (int32_t j = 0; j < n; ++j) {
        for (int32_t e = first; e <= last; ++e) {
          if (p[j].y == edges[e].y) {
            p[j].y = moved[e - first];
            break;
          }
        }
      }
      ++respaced;
      first = last + 1;
    }
  }
  return respaced;
}

SlHangulOutlineBuffer::SlHangulOutlineBuffer(SlPoint* points, uint8_t* tags, int32_t pointCapacity,
                                             int32_t* ends, uint8_t* contourFlags,
                                             int32_t contourCapacity)
    : pointCapacity_(pointCapacity), contourCapacity_(contourCapacity) {
  outline_.points = points;
  outline_.tags = tags;
  outline_.contourEnds = ends;
  outline_.contourFlags = contourFlags;
}

void SlHangulOutlineBuffer::clear() { outline_.pointCount = outline_.contourCount = 0; }

SlResult SlHangulOutlineBuffer::startContour(int32_t x, int32_t y) {
  if (outline_.pointCount >= pointCapacity_ || outline_.contourCount >= contourCapacity_) {
    return kSlErrNoMemory;
  }
  outline_.contourFlags[outline_.contourCount++] = 0;
  return append(x, y, kSlOutlineOnCurve);
}

SlResult SlHangulOutlineBuffer::append(int32_t x, int32_t y, uint8_t tag) {
  if (outline_.pointCount >= pointCapacity_ || outline_.contourCount == 0) return kSlErrNoMemory;
  outline_.points[outline_.pointCount] = SlPoint{x, y};
  outline_.tags[outline_.pointCount] = tag;
  outline_.contourEnds[outline_.contourCount - 1] = outline_.pointCount++;
  return kSlOk;
}

SlHangulFlattener::P SlHangulFlattener::scaled(int64_t x, int64_t y) const {
  return {static_cast<double>(x) * factor_ / 65536.0, static_cast<double>(y) * factor_ / 65536.0};
}

namespace {
int32_t toUnits(double v) {
  if (!(v > -1e9)) return -1000000000;
  if (v > 1e9) return 1000000000;
  return static_cast<int32_t>(std::lround(v));
}
}  // namespace

SlResult SlHangulFlattener::moveTo(int64_t x, int64_t y) {
  current_ = scaled(x, y);
  return buffer_->startContour(toUnits(current_.x), toUnits(current_.y));
}

SlResult SlHangulFlattener::lineTo(int64_t x, int64_t y) {
  current_ = scaled(x, y);
  return buffer_->append(toUnits(current_.x), toUnits(current_.y), kSlOutlineOnCurve);
}

SlResult SlHangulFlattener::conicTo(int64_t cx, int64_t cy, int64_t x, int64_t y) {
  const P points[3] = {current_, scaled(cx, cy), scaled(x, y)};
  if (SlResult r = curve(points, 2, 0)) return r;
  current_ = points[2];
  return buffer_->append(toUnits(current_.x), toUnits(current_.y), kSlOutlineOnCurve);
}

SlResult SlHangulFlattener::cubicTo(int64_t c1x, int64_t c1y, int64_t c2x, int64_t c2y, int64_t x,
                                    int64_t y) {
  const P points[4] = {current_, scaled(c1x, c1y), scaled(c2x, c2y), scaled(x, y)};
  if (SlResult r = curve(points, 3, 0)) return r;
  current_ = points[3];
  return buffer_->append(toUnits(current_.x), toUnits(current_.y), kSlOutlineOnCurve);
}

// Writes the inner points of the flattened curve (the caller writes the end point). In the
// frame of the chord, a control's distance from the chord is its ordinate; the curve strays
// at most 1/2 (quadratic) or 3/4 (cubic) of the largest of them.
SlResult SlHangulFlattener::curve(const P* pts, int32_t order, int32_t depth) {
  const P& a = pts[0];
  const P& b = pts[order];
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double chord = std::sqrt(dx * dx + dy * dy);
  double deviation = 0;
  for (int32_t i = 1; i < order; ++i) {
    const double ux = pts[i].x - a.x;
    const double uy = pts[i].y - a.y;
    const double d =
        chord > 0 ? std::fabs(ux * dy - uy * dx) / chord : std::sqrt(ux * ux + uy * uy);
    deviation = std::fmax(deviation, d);
  }
  deviation *= order == 2 ? 0.5 : 0.75;
  if (!(deviation > tolerance_) || depth >= 12) return kSlOk;
  // Halve by de Casteljau and flatten each half.
  P left[4] = {}, right[4] = {};
  P work[4] = {};
  for (int32_t i = 0; i <= order; ++i) work[i] = pts[i];
  left[0] = work[0];
  right[order] = work[order];
  for (int32_t level = 1; level <= order; ++level) {
    for (int32_t i = 0; i <= order - level; ++i) {
      work[i] = {(work[i].x + work[i + 1].x) / 2, (work[i].y + work[i + 1].y) / 2};
    }
    left[level] = work[0];
    right[order - level] = work[order - level];
  }
  if (SlResult r = curve(left, order, depth + 1)) return r;
  const uint8_t tag = kSlOutlineOnCurve | kSlOutlineFlattened;
  if (SlResult r = buffer_->append(toUnits(left[order].x), toUnits(left[order].y), tag)) return r;
  return curve(right, order, depth + 1);
}

SlResult SlHangulPointSink::moveTo(const SlPoint& to) { return flattener_.moveTo(to.x, to.y); }
SlResult SlHangulPointSink::lineTo(const SlPoint& to) { return flattener_.lineTo(to.x, to.y); }
SlResult SlHangulPointSink::conicTo(const SlPoint& control, const SlPoint& to) {
  return flattener_.conicTo(control.x, control.y, to.x, to.y);
}
SlResult SlHangulPointSink::cubicTo(const SlPoint& control1, const SlPoint& control2,
                                    const SlPoint& to) {
  return flattener_.cubicTo(control1.x, control1.y, control2.x, control2.y, to.x, to.y);
}
