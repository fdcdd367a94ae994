// The text engine's raster half: the pen (an 8-point circle of radius 32 in 26.6 under the pen
// matrix, with its width and height), the scratch paths of the stroking operations, the
// FreeType library the round-pen stroker runs on, and the two rasterisers with their work
// memory. Stroking (round pens through FreeType's stroker, other pens through the library's own
// sweeper), arcs on point paths, and rendering a path into a mask.
//
// The engine owns everything here except the FreeType library, which its creator makes (with
// the library's memory hooks, src/freetype) and keeps alive. One thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlFixed.h"
#include "src/base/SlMatrix.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlOutlineRasterizer.h"
#include "src/raster/SlPath.h"
#include "src/raster/SlPolygonFiller.h"

struct FT_LibraryRec_;

// The pen record: its width and height in 26.6 units.
struct SlPenRecord {
  int32_t width;
  int32_t height;
};

class SlEngineRaster : public SlObject {
 public:
  // The engine's cell buffer and filler pool sizes.
  static constexpr int32_t kCellBytes = 16384;
  static constexpr int32_t kPoolBytes = 4096;

  // Null with *error 1 when memory fails. `freetype` may be null (round pens then give 2).
  static SlEngineRaster* create(SlResult* error, FT_LibraryRec_* freetype);
  ~SlEngineRaster();

  // The pen under `matrix` (16.16; the pen's unit circle has a diameter of one pixel).
  void setPenTransform(const SlMatrix& matrix);
  // The one-pixel round pen.
  void resetPen();
  const SlPenRecord& pen() const { return pen_; }
  bool roundPen() const { return pen_.width == pen_.height; }
  const SlPointPath& penPath() const { return penPath_; }
  SlPointPath* scratch() { return &scratch_; }
  SlPointPath* scratch2() { return &scratch2_; }
  FT_LibraryRec_* freetype() const { return freetype_; }
  // The library of the round-pen stroker, once the engine has one (not owned).
  void setFreetype(FT_LibraryRec_* library) { freetype_ = library; }

  // Renders the 26.6 `path` (offset in 26.6 or null) into `mask`: format 0 through the polygon
  // filler, format 7 through the outline rasteriser (non-zero rule); other formats 0x5245000c.
  SlResult renderPath(const SlPath& path, SlBitmap* mask, const SlPoint* offset);
  // Renders the 26.6 `path` (offset as above) as spans into `sink`, rows and columns limited
  // to `clip` (pixels, or null).
  SlResult renderSpans(const SlPath& path, SlSpanSink* sink, const SlPoint* offset,
                       const SlRect* clip);

 private:
  SlEngineRaster() = default;

  SlPenRecord pen_ = {64, 64};
  SlPointPath penPath_;
  SlPointPath scratch_;
  SlPointPath scratch2_;
  FT_LibraryRec_* freetype_ = nullptr;
  SlOutlineRasterizer* rasterizer_ = nullptr;
  SlPolygonFiller* filler_ = nullptr;
  alignas(16) unsigned char cells_[kCellBytes];
  alignas(16) int32_t pool_[kPoolBytes / 4];
};

// Strokes `source` with the engine's pen under `penMatrix` into `target` (appended). `fixed26`:
// the coordinates are 26.6, else whole pixels. With `closed` and a round pen the whole path goes
// through FreeType's stroker at once; otherwise each contour is stroked by itself, closed when
// it has at least three points and its first and last points match in position and tag (else as
// `closed` says). 2 when FreeType's stroker cannot be made, 1 for memory.
SlResult slStrokePath(SlPointPath* target, SlEngineRaster* engine, const SlPath& source,
                      const SlMatrix& penMatrix, bool fixed26, bool closed);
// One contour with the current pen.
SlResult slStrokeContour(SlPointPath* target, SlEngineRaster* engine, const SlPathPoint* points,
                         int32_t count, bool fixed26, bool closed);
// A new path (the caller deletes it) with the stroke, or null with *error.
SlPointPath* slStrokeToNewPath(SlResult* error, SlEngineRaster* engine, const SlPath& source,
                               const SlMatrix& penMatrix, bool fixed26, bool closed);

// The outline sink that sweeps the engine's (non-round) pen along every segment it is given;
// curves are flattened into line pieces first. Consecutive segments of a contour meet in a mitred
// join (the offset edges on the outer side intersected; a mitre longer than four pen extents
// keeps the bevel the pens already cover); with `closed` the last segment meets the first the
// same way once finish() is called (moveTo calls it for the previous contour).
class SlPathBuilder : public SlOutlineSink {
 public:
  SlPathBuilder(SlEngineRaster* engine, SlPointPath* target, bool fixed26, bool closed)
      : engine_(engine), target_(target), fixed26_(fixed26), closed_(closed) {}
  SlResult moveTo(const SlPoint& to) override;
  SlResult lineTo(const SlPoint& to) override;
  SlResult conicTo(const SlPoint& control, const SlPoint& to) override;
  SlResult cubicTo(const SlPoint& control1, const SlPoint& control2, const SlPoint& to) override;
  // Ends the current contour (the closing join of a closed one).
  SlResult finish();

 private:
  struct Direction {
    double cosine, sine;
  };
  struct PenSample {
    double x, y;
    int32_t tag;
  };
  SlResult sweep(SlPoint from, SlPoint to);
  SlResult join(SlPoint at, const Direction& before, const Direction& after);
  // Splits the engine's pen once per builder (the pen does not change while it sweeps).
  bool preparePen();

  SlEngineRaster* engine_;
  SlPointPath* target_;
  bool fixed26_;
  bool closed_;
  SlPoint current_ = {0, 0};
  SlPoint segment_[4] = {};
  // The contour so far (26.6): its first segment's start and direction, the last segment's end
  // and direction.
  bool hasSegment_ = false;
  SlPoint contourStart_ = {0, 0};
  Direction first_ = {1, 0};
  SlPoint lastEnd_ = {0, 0};
  Direction last_ = {1, 0};
  // The pen in the segment's frame, split at its lowest and highest points.
  PenSample pen_[16];
  int32_t penCount_ = -1;
  int32_t low_ = -1, high_ = -1;
  double extent_ = 0;   // the farthest pen point from the centre
  double penArea_ = 0;  // twice the signed area: the pen's winding
};

// Sweeps a square pen of side `side` (26.6; half-widths side / 2 to the left of the travel and
// side - side / 2 to the right, the same behind the start and beyond the end) along the
// polyline of `count` points (26.6) as one closed contour of 2 * count + 7 on-curve points: the
// back-left corner, the left offsets of every point (mitred at interior points by the integer
// intersection of the offset edges), the front-left corner, the front centre, the front-right
// corner, the right offsets back to the start, the back-right corner, the back centre, and the
// first point again. Stroking with the engine's pen does not use it.
SlResult slSweepSquarePen(SlPointPath* target, const SlPoint* points, int32_t count, int32_t side);

// Appends the circular arc around `centre` from `start` to `end` (26.6) as cubic pieces of at
// most a quarter turn each, the short way round. With `emitStart` the start point comes first
// (starting a new contour with `newContour`). Start equal to end, or either at the centre,
// appends only the start (when asked).
SlResult slAppendArc(SlPointPath* path, SlPoint centre, SlPoint start, SlPoint end, bool emitStart,
                     bool newContour);
