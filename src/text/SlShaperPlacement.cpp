// Mark placement and cluster layout.
//
// Pure arithmetic over the glyph facts the caller hands in; nothing is kept.
#include "src/text/SlShaper.h"

namespace {

// Turns a cluster of one base and its marks into glyph positions, an ink box and an advance.
// slLayoutCluster walks the entries in order: spacing glyphs go at the pen, and the others go to
// slPlaceMark, which aligns them to the ink box gathered so far. Each placed glyph is united into
// that box, so the order of entries decides how marks stack. Coordinates grow downwards, with the
// baseline at y 0. Boxes without area, including those with NaN edges, count as empty.
bool isEmpty(double left, double top, double right, double bottom) {
  return !(right > left) || !(bottom > top);
}

// An empty box holds no real edges, so the first glyph with ink replaces it. Merging instead would
// pull the zero origin into the result. Glyphs without ink, such as a space, leave the box alone.
void unite(SlClusterBox* box, double left, double top, double right, double bottom) {
  if (isEmpty(left, top, right, bottom)) return;
  if (isEmpty(box->left, box->top, box->right, box->bottom)) {
    *box = SlClusterBox{left, top, right, bottom};
    return;
  }
  if (left < box->left) box->left = left;
  if (top < box->top) box->top = top;
  if (right > box->right) box->right = right;
  if (bottom > box->bottom) box->bottom = bottom;
}

enum Horizontal { kLeft, kCentre, kRight };
enum Vertical { kAboveGap, kAboveTouch, kBelowGap, kBelowTouch, kMiddle, kLineFirst, kLineSecond };

// The defaults are set first, so a case writes just the axis that differs from them. Codes are
// compared whole: a value that equals no case takes the defaults.
void classify(uint32_t code, Horizontal* h, Vertical* v) {
  *h = kCentre;
  *v = kAboveGap;
  switch (code) {
    case kSlPlaceAboveLeft:
      *h = kLeft;
      break;
    case kSlPlaceAboveRight:
      *h = kRight;
      break;
    case kSlPlaceTouchAboveLeft:
      *h = kLeft;
      *v = kAboveTouch;
      break;
    case kSlPlaceTouchAboveCentre:
      *v = kAboveTouch;
      break;
    case kSlPlaceTouchAboveRight:
      *h = kRight;
      *v = kAboveTouch;
      break;
    case kSlPlaceBelowLeft:
      *h = kLeft;
      *v = kBelowGap;
      break;
    case kSlPlaceBelowCentre:
      *v = kBelowGap;
      break;
    case kSlPlaceBelowRight:
      *h = kRight;
      *v = kBelowGap;
      break;
    case kSlPlaceTouchBelowLeft:
      *h = kLeft;
      *v = kBelowTouch;
      break;
    case kSlPlaceTouchBelowCentre:
      *v = kBelowTouch;
      break;
    case kSlPlaceTouchBelowRight:
      *h = kRight;
      *v = kBelowTouch;
      break;
    case kSlPlaceCentred:
      *v = kMiddle;
      break;
    case kSlPlaceLineFirst:
      *v = kLineFirst;
      break;
    case kSlPlaceLineSecond:
      *v = kLineSecond;
      break;
    default:
      break;  // above with the gap, centred
  }
}

}  // namespace

void slPlaceMark(const SlClusterBox& baseBox, const SlShapingGlyphMetrics& mark,
                 const SlMarkPlacement& placement, const SlLineMetrics& line, double penY,
                 double* x, double* y, SlClusterBox* clusterBox, uint32_t* usedCodes) {
  const double width = mark.right - mark.left;
  const double height = mark.bottom - mark.top;
  // slLayoutCluster passes the same box as baseBox and clusterBox, so the work is done on a copy.
  SlClusterBox base = baseBox;
  // With no ink to align to, the mark's own width and the line's height stand in. A centred mark
  // then gets x 0 before its offset.
  if (isEmpty(base.left, base.top, base.right, base.bottom))
    base = SlClusterBox{mark.left, -line.ascent, mark.right, line.descent};
  const double gap = static_cast<double>((line.size + 5) / 10);
  // Negative codes advance the pen (slLayoutCluster); they place by their other bits.
  const uint32_t code = placement.code & 0x7FFFFFFFu;
  Horizontal h;
  Vertical v;
  classify(code, &h, &v);
  double left = 0.0, top = 0.0;
  switch (h) {
    case kLeft:
      left = base.left;
      break;
    case kCentre:
      left = (base.left + base.right - width) / 2;
      break;
    case kRight:
      left = base.right - width;
      break;
  }
  switch (v) {
    case kAboveGap:
      top = base.top - gap - height;
      break;
    case kAboveTouch:
      top = base.top - height;
      break;
    case kBelowGap:
      top = base.bottom + gap;
      break;
    case kBelowTouch:
      top = base.bottom;
      break;
    case kMiddle:
      top = (base.top + base.bottom - height) / 2;
      break;
    case kLineFirst:
      top = penY + line.first;
      break;
    case kLineSecond:
      // The mark's bottom edge rests on this line, whereas kLineFirst hangs its top edge from the
      // other one.
      top = penY + line.second - height;
      break;
  }
  // Absolute offsets are in 64ths of a unit; the rest are in 2048ths of the line size, so 320 at
  // size 16 moves the mark by 2.5.
  double dx = placement.dx, dy = placement.dy;
  if (placement.absolute) {
    dx /= 64;
    dy /= 64;
  } else {
    dx = dx * line.size / 2048;
    dy = dy * line.size / 2048;
  }
  left += dx;
  top += dy;
  *x = left - mark.left;
  *y = top - mark.top;
  // The offset is already included, so a later mark clears this one where it really lies. With a
  // gap of 1 and marks 3 high, a base top of -10 gives tops of -14 and then -18.
  unite(clusterBox, left, top, left + width, top + height);
  *usedCodes |= code;
}

SlResult slLayoutCluster(const SlGlyphCluster& cluster, SlGlyphFacts& facts,
                         SlClusterLayout* layout) {
  SlLineMetrics line;
  facts.lineMetrics(&line);
  *layout = SlClusterLayout{};
  const int32_t count = cluster.count < 0               ? 0
                        : cluster.count > kSlClusterMax ? kSlClusterMax
                                                        : cluster.count;
  double pen = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    SlShapingGlyphMetrics metrics;
    const SlResult result = facts.glyphMetrics(cluster.codePoints[i], &metrics);
    // On failure the count and advance keep their reset values, though positions and box may
    // already hold earlier glyphs.
    if (result != kSlOk) return result;
    const SlMarkPlacement& placement = cluster.placements[i];
    // The base, and any later entry coded kSlPlaceAbove, is a spacing glyph on the baseline. Its
    // offset shifts the ink but not the pen.
    if (i == 0 || placement.code == kSlPlaceAbove) {
      double dx = placement.dx, dy = placement.dy;
      if (placement.absolute) {
        dx /= 64;
        dy /= 64;
      } else {
        dx = dx * line.size / 2048;
        dy = dy * line.size / 2048;
      }
      layout->x[i] = pen + dx;
      layout->y[i] = dy;
      unite(&layout->box, layout->x[i] + metrics.left, dy + metrics.top,
            layout->x[i] + metrics.right, dy + metrics.bottom);
      pen += metrics.advance;
      continue;
    }
    slPlaceMark(layout->box, metrics, placement, line, 0.0, &layout->x[i], &layout->y[i],
                &layout->box, &layout->usedCodes);
    // The top bit asks for the pen to be widened to the mark's right edge. With the pen at 10, x 8
    // and right 5, the overhang is 3 and the pen becomes 13; a mark ending before the pen changes
    // nothing.
    if (static_cast<int32_t>(placement.code) < 0) {
      const double overhang = layout->x[i] + metrics.right - pen;
      if (overhang > 0) pen += overhang;
    }
  }
  layout->count = count;
  layout->advance = pen;
  return kSlOk;
}
