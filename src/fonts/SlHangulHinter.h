// The Hangul glyph hinter: grid fitting of Hangul syllables and jamo at small pixel sizes.
//
// THangulHinter groups an outline's contours into the syllable's components by cutting the
// glyph along alternate axes, detects their shape features (closed curves, ticks, even sizes),
// shares the pixels of the glyph box out among the components and moves the points so that
// every component's edges fall on pixel boundaries. It works in 26.6 with y growing downwards,
// as the library's glyph paths do. A companion pass evens the spacing of runs of parallel
// horizontal edges.
//
// Outlines come in through the outline buffer, filled by the sinks (SlHangulPointSink here for
// the library's points, src/freetype/SlHangulFtSink.h for FreeType's outlines), which flatten
// curves. Nothing here allocates: the hinter lives on the caller's stack with fixed arrays
// (20 contours, 40 groups) and the buffer's storage is the caller's. No locks.
#pragma once

#include <cstdint>

#include "src/base/SlFixed.h"
#include "src/base/SlOutlineSink.h"
#include "src/base/sl_error.h"
#include "src/fonts/SlGlyphFitting.h"

// A tag bit of the points the sinks write: on the outline, but put there by flattening a
// curve (with kSlOutlineOnCurve). Segments that touch such a point are not straight.
constexpr uint8_t kSlOutlineFlattened = 2;

constexpr int32_t kSlHangulMaxContours = 20;
constexpr int32_t kSlHangulMaxGroups = 40;
constexpr int32_t kSlHangulMaxIntervals = 10;

// Feature bits, one byte per axis (near side: left or above; far side: right or below).
constexpr uint8_t kSlHangulClosedCurve = 0x01;
constexpr uint8_t kSlHangulSpanningClosedCurve = 0x02;
constexpr uint8_t kSlHangulSmallClosedNear = 0x04;
constexpr uint8_t kSlHangulSmallClosedFar = 0x08;
constexpr uint8_t kSlHangulTickNear = 0x10;
constexpr uint8_t kSlHangulTickFar = 0x20;
constexpr uint8_t kSlHangulEvenSize = 0x40;
constexpr uint8_t kSlHangulMultipleOf4 = 0x80;

// A node of the cut tree. Axis 0 is horizontal (x), 1 vertical (y).
struct SlHangulGroup {
  uint32_t mask;    // the contours of the group; 0 for a spacer (the gap between two components)
  int32_t box[4];   // x0, y0, x1, y1 as the cut made it (26.6)
  int32_t ink[4];   // the box of the group's own points (a spacer: its box)
  int16_t need[2];  // pixels needed per axis
  int16_t shrink[2];
  int16_t minimum[2];
  uint8_t features[2];
  int8_t next;   // next sibling, -1 none
  int8_t child;  // first child, -1 none
  int8_t axis;   // the axis along which the children lie, -1 for a leaf
  int8_t parent;
  // Fitting: the pixels given and the pixel position, per axis.
  int16_t size[2];
  int16_t shrinkLeft[2];
  int32_t pos[2];
};

class THangulHinter {
 public:
  THangulHinter();

  // Fits `outline` to the pixel grid in place. The zone record gives the scale of the design
  // units (the thresholds of the shape tests are 1, 5 and 32 of them); the fitting record gives
  // the code point, the contours left out (bit 0 of their mask byte: not grouped, not moved) and,
  // for syllables, the advance box (left to rightLimit) into which the glyph is fitted
  // horizontally. Answers 0, also for outlines left alone (no contours, or more than 64 pixels in
  // either direction, or lying beyond 2^29 units); 0x52450012 for more than 20 contours, more than
  // 10 intervals in one cut or more than 40 groups, in which case no point has moved.
  SlResult Hint(SlGlyphOutline& outline, const SlGlyphZones& zones, const SlGlyphFitRecord& record);

  // With debug on, Hint writes its cut tree through slDebugPrint.
  void setDebug(bool on) { debug_ = on; }

  int32_t groupCount() const { return groupCount_; }
  const SlHangulGroup& group(int32_t index) const { return groups_[index]; }

 private:
  struct Axis {
    int32_t t1, t5, t32;
  };

  SlResult cutTree(int32_t startAxis);
  SlResult split(int32_t index, int32_t axis, int32_t* intervals);
  void measure();
  void measureLeaf(SlHangulGroup& g, int32_t axis);
  void measureSpacer(int32_t index, int32_t axis);
  void measureParent(SlHangulGroup& g);
  int32_t capacity(int32_t index, int32_t axis, int32_t pass) const;
  int32_t giveUp(int32_t index, int32_t axis, int32_t pass, int32_t amount);
  void widen(int32_t index, int32_t axis, int32_t amount);
  void fitAxis(int32_t axis, int32_t boxLo, int32_t boxHi, int32_t groupPasses);
  void parity();
  void growUp(int32_t index, int32_t axis);
  void place(int32_t axis, int32_t boxLo, int32_t boxHi);
  void remap();
  void dump() const;

  SlPoint* points(int32_t contour, int32_t* count, const uint8_t** tags) const;

  SlGlyphOutline* outline_ = nullptr;
  const SlGlyphFitRecord* record_ = nullptr;
  int32_t contourCount_ = 0;
  Axis axes_[2] = {};
  int32_t box_[4] = {};
  uint32_t mask_ = 0;
  int32_t contourBox_[kSlHangulMaxContours][4] = {};
  SlHangulGroup groups_[kSlHangulMaxGroups];
  int32_t groupCount_ = 0;
  bool debug_ = false;
};

// Builds a hinter on the stack (debug off) and runs it.
SlResult slHangulHint(SlGlyphOutline& outline, const SlGlyphZones& zones,
                      const SlGlyphFitRecord& record);

// Registers the hinter as glyph outline fitting's Hangul hook (flag 0x800000). The engine calls
// it once at start-up; a hinter's error leaves the glyph as the box fitting made it. `debug`
// (a harness's switch; off for the engine) makes every hinted glyph write its dump.
void slInstallHangulHinter(bool debug = false);

// Evens the spacing of runs of three to seven parallel horizontal edges of each contour (see
// the source). Answers the number of runs re-spaced.
int32_t slSpaceParallelEdges(SlGlyphOutline& outline);

// An outline view over caller-owned storage, filled contour by contour (the sinks write here).
// Every point it holds is on the outline: curves arrive flattened.
class SlHangulOutlineBuffer {
 public:
  SlHangulOutlineBuffer(SlPoint* points, uint8_t* tags, int32_t pointCapacity, int32_t* ends,
                        uint8_t* contourFlags, int32_t contourCapacity);

  SlGlyphOutline& outline() { return outline_; }
  // 1 when the storage is full (the outline is then incomplete).
  SlResult startContour(int32_t x, int32_t y);
  SlResult append(int32_t x, int32_t y, uint8_t tag);
  void clear();

 private:
  SlGlyphOutline outline_;
  int32_t pointCapacity_;
  int32_t contourCapacity_;
};

// The same with its storage inside.
template <int32_t kPoints, int32_t kContours>
class SlHangulOutlineStore : public SlHangulOutlineBuffer {
 public:
  SlHangulOutlineStore()
      : SlHangulOutlineBuffer(points_, tags_, kPoints, ends_, contourFlags_, kContours) {}

 private:
  SlPoint points_[kPoints];
  uint8_t tags_[kPoints];
  int32_t ends_[kContours];
  uint8_t contourFlags_[kContours];
};

// Writes outline operations into a buffer: each point scaled by `factor` (16.16) and curves
// flattened into lines, by halving in the frame of each piece's chord, until no control lies
// further than `tolerance` (26.6 units after scaling) from it. The sinks share it.
class SlHangulFlattener {
 public:
  SlHangulFlattener(SlHangulOutlineBuffer* buffer, SlFixed factor, int32_t tolerance)
      : buffer_(buffer), factor_(factor), tolerance_(tolerance < 1 ? 1 : tolerance) {}

  // Coordinates before scaling.
  SlResult moveTo(int64_t x, int64_t y);
  SlResult lineTo(int64_t x, int64_t y);
  SlResult conicTo(int64_t cx, int64_t cy, int64_t x, int64_t y);
  SlResult cubicTo(int64_t c1x, int64_t c1y, int64_t c2x, int64_t c2y, int64_t x, int64_t y);

 private:
  struct P {
    double x, y;
  };
  P scaled(int64_t x, int64_t y) const;
  SlResult curve(const P* points, int32_t order, int32_t depth);

  SlHangulOutlineBuffer* buffer_;
  SlFixed factor_;
  int32_t tolerance_;
  P current_{0, 0};
};

// The library's points into a buffer (the sink table of SlOutlineSink).
class SlHangulPointSink : public SlOutlineSink {
 public:
  SlHangulPointSink(SlHangulOutlineBuffer* buffer, SlFixed factor, int32_t tolerance)
      : flattener_(buffer, factor, tolerance) {}
  SlResult moveTo(const SlPoint& to) override;
  SlResult lineTo(const SlPoint& to) override;
  SlResult conicTo(const SlPoint& control, const SlPoint& to) override;
  SlResult cubicTo(const SlPoint& control1, const SlPoint& control2, const SlPoint& to) override;

 private:
  SlHangulFlattener flattener_;
};
