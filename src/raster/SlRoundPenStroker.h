// The round-pen stroker of stroke-font glyphs: every contour of a centre-line outline (an open
// run of lines and quadratic curves in 26.6, y up) becomes one closed contour of its stroke
// outline, offset by the pen's radius on both sides with round joins and round caps, written
// straight into an FT_Outline for FreeType's smooth renderer (nonzero fill: strokes that cross
// are not merged, their windings add up). The contours are handed over from right to left,
// the order that renderer finds its cells fastest in.
//
// The outline has the edges FreeType's own stroker makes for the same lines with round caps and
// joins, up to the rounding of a unit and without its repeated points (glyph masks are checked
// against that stroker within one grey level): curves are halved until each piece turns by less
// than 30 degrees and offset as one quadratic each, joins turn through at most two cubic quarter
// arcs, the inner side of a join between two lines meets at the offset lines' crossing when both
// lines are long enough. Normals come from one square root per direction, arcs from the turn's
// half-angle formulas; nothing walks angles.
//
// Where two halves of a curve meet at a kink (tiny pieces, whose direction is their chord) they
// get a round join, as FreeType's stroker gives them. The few inputs that stroker draws in ways
// of its own are refused, and the caller strokes them with FreeType: a line or curve turning
// straight back on itself, a curve too tight to halve into gentle pieces (a near-cusp), a
// contour that starts with a curve of no length, a contour that starts or ends off the curve.
//
// One thread at a time; the stroker owns its storage and reuses it from glyph to glyph.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

#include "src/base/SlFixed.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/fonts/SlGlyphFitting.h"

class SlRoundPenStroker {
 public:
  SlRoundPenStroker() = default;
  ~SlRoundPenStroker();
  SlRoundPenStroker(const SlRoundPenStroker&) = delete;
  SlRoundPenStroker& operator=(const SlRoundPenStroker&) = delete;

  // Strokes `lines` moved by `offset` with a pen of `radius` (26.6, at least 1). kSlOk with the
  // outline in outline(); kSlErrUnsupported for the inputs refused above; kSlErrNoMemory, or
  // kSlErrFontSection when the outline would pass FreeType's 32767 points or contours.
  SlResult stroke(const SlGlyphOutline& lines, int32_t radius, SlPoint offset);
  // The last stroke's outline; valid until the next stroke.
  FT_Outline* outline() { return &outline_; }

 private:
  // Storage that keeps its first `keep` elements when it grows (library allocator).
  template <typename T>
  struct Store {
    T* items = nullptr;
    int32_t capacity = 0;
    SlResult fit(int64_t needed, int32_t keep);
    void release();
  };
  // A border of the current contour; the left one also holds the finished contours before it
  // (from `start` on is the current one). Every edit asked room() first.
  struct Border {
    Store<SlPoint> points;
    Store<char> tags;
    int32_t start = 0;
    int32_t count = 0;
    bool movable = false;  // the last point may still move to the inner corner of a join

    void add(SlPoint p, char tag) {
      points.items[count] = p;
      tags.items[count] = tag;
      ++count;
    }
    void moveTo(SlPoint p) {
      add(p, FT_CURVE_TAG_ON);
      movable = false;
    }
    void lineTo(SlPoint p, bool movableAfter) {
      if (movable) {
        // Lines going straight on, or the inner corner of a join: the last point moves.
        points.items[count - 1] = p;
      } else {
        if (count > start) {
          const SlPoint& last = points.items[count - 1];
          const int32_t dx = p.x - last.x, dy = p.y - last.y;
          if (dx > -2 && dx < 2 && dy > -2 && dy < 2) return;  // no line under a unit long
        }
        add(p, FT_CURVE_TAG_ON);
      }
      movable = movableAfter;
    }
    void conicTo(SlPoint control, SlPoint to) {
      add(control, FT_CURVE_TAG_CONIC);
      add(to, FT_CURVE_TAG_ON);
      movable = false;
    }
    void cubicTo(SlPoint control1, SlPoint control2, SlPoint to) {
      add(control1, FT_CURVE_TAG_CUBIC);
      add(control2, FT_CURVE_TAG_CUBIC);
      add(to, FT_CURVE_TAG_ON);
      movable = false;
    }
  };
  struct Direction {
    int64_t dx, dy;  // the segment's integer delta (turn signs are exact)
    double ux, uy;   // unit vector
    SlPoint normal;  // left normal times the radius, rounded
    int64_t length;  // rounded
  };

  SlResult strokeContour(const SlPoint* points, const uint8_t* tags, int32_t count);
  Direction direction(int64_t dx, int64_t dy) const;
  SlResult lineTo(SlPoint to);
  SlResult conicTo(SlPoint control, SlPoint to);
  SlResult conicPiece(SlPoint p0, SlPoint control, SlPoint p2, int32_t depth, bool* first);
  void corner(const Direction& out, int64_t lineLength);
  void startPath(const Direction& d);
  // Quarter arcs around `centre` from radial0 (through radialMid when `pieces` is 2) to
  // radial1, as cubics with the control distance `coefficient` (16.16, signed as the turn).
  void arc(Border* border, SlPoint centre, SlPoint radial0, SlPoint radialMid, SlPoint radial1,
           int32_t pieces, int32_t coefficient);
  // A round cap on the left border around `centre` (the point at centre + normal is the last).
  void cap(SlPoint centre, SlPoint normal, SlPoint ahead);
  SlResult finishContour();
  // The contours from right to left into the sorted arrays.
  SlResult order();
  SlResult room(int32_t points);

  int32_t radius_ = 0;
  Border left_, right_;
  SlPoint centre_ = {0, 0};
  SlPoint start_ = {0, 0};
  Direction in_ = {};
  Direction first_ = {};
  int64_t lineLength_ = 0;  // the last segment's rounded length, 0 after a curve
  bool open_ = false;       // a segment of the current contour was stroked
  int32_t leftmost_ = 0;    // the current contour's leftmost centre-line x
  int32_t pointCount_ = 0;
  int32_t contourCount_ = 0;
  Store<SlPoint> scratch_;  // the centre lines moved by the offset
  // The outline handed to FreeType.
  Store<FT_Vector> points_;
  Store<char> tags_;
  Store<short> ends_;     // NOLINT(runtime/int)
  Store<int32_t> lefts_;  // each contour's leftmost x
  Store<int32_t> order_;
  Store<FT_Vector> sortedPoints_;
  Store<char> sortedTags_;
  Store<short> sortedEnds_;  // NOLINT(runtime/int)
  FT_Outline outline_ = {};
};
