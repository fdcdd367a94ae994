// The anti-aliased outline rasteriser: turns a path into spans of coverage (cell-and-cover
// accumulation), by default written into an 8-bit mask bitmap.
//
// The rasteriser works inside a cell buffer its creator provides and keeps for the rasteriser's
// whole life (the text engine's work memory); it allocates nothing while rendering. Rows are
// rendered in bands sized to the buffer; a band whose cells do not fit is halved, and the band
// size shrinks for later renderings when bands keep overflowing. Used by one thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlMatrix.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlPath.h"
#include "src/raster/SlSpanSink.h"

constexpr int32_t kSlFillNonZero = 0;
constexpr int32_t kSlFillEvenOdd = 1;

class SlOutlineRasterizer : public SlObject, public SlOutlineSink {
 public:
  // The buffer holds bytes / 16 cells; it must outlive the rasteriser.
  SlOutlineRasterizer(void* cellBuffer, int32_t bytes);
  virtual ~SlOutlineRasterizer() = default;
  SlOutlineRasterizer(const SlOutlineRasterizer&) = delete;
  SlOutlineRasterizer& operator=(const SlOutlineRasterizer&) = delete;

  // Clears the cells, the box, the current cell and the spans; the band size starts again at
  // capacity / 8.
  void reset();
  // Renders into `bitmap` (format 7, else 0x5245000c), overwriting each covered pixel. `fillRule`
  // bit 0 selects even-odd; `clip` (pixels, or null) limits the rows and columns drawn.
  SlResult renderToMask(const SlPath& path, SlBitmap* bitmap, int32_t fillRule, const SlRect* clip);
  // The same into the caller's sink (at most 32767 pixels wide, else 4). Coordinates of more
  // than 2^25 - 1 in magnitude (26.6) give 4. On 0x5245000e the bands before the failure may
  // have been delivered.
  SlResult renderToSink(const SlPath& path, SlSpanSink* sink, int32_t fillRule, const SlRect* clip);

  int32_t capacity() const { return capacity_; }
  int32_t bandSize() const { return bandSize_; }
  // How many times a band was halved in the last rendering.
  int32_t bandSplits() const { return bandSplits_; }

  // The outline-sink operations the path walk calls (26.6 points); 0 or 0x5245000e.
  SlResult moveTo(const SlPoint& to) override;
  SlResult lineTo(const SlPoint& to) override;
  SlResult conicTo(const SlPoint& control, const SlPoint& to) override;
  SlResult cubicTo(const SlPoint& control1, const SlPoint& control2, const SlPoint& to) override;

 private:
  struct Cell {
    int32_t x;
    int32_t cover;
    int32_t area;
    int32_t next;  // index of the next cell of the row, -1 at its end
  };

  SlResult render(const SlPath& path, const SlRect* clip);
  SlResult renderBand(int32_t minY, int32_t maxY);
  // `dense`: the dense store may be used.
  void startBand(int32_t minY, int32_t maxY, bool dense);
  // Emit the band's spans: batched to the sink, or written straight into the mask.
  template <bool kEvenOdd>
  struct SpanEmit;
  template <bool kEvenOdd>
  struct MaskEmit;
  void sweep();
  template <typename Emit>
  void sweepCells(Emit& emit);
  inline void setCell(int32_t ex, int32_t ey, int32_t& cover, int32_t& area);
  void flushCell();
  void moveCell(int32_t ex, int32_t ey, int32_t cover, int32_t area);
  void recordCell();
  void recordListCell(int32_t cover, int32_t area);
  inline void recordGridCell(int32_t cover, int32_t area);
  inline void drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void clipLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2);
  void renderLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // The stores a line walk writes to: the row lists or the grid through the current cell, the
  // dense store directly (clamped: for a line reaching past the box's columns).
  static constexpr int32_t kListStore = 0;
  static constexpr int32_t kDenseStore = 1;
  static constexpr int32_t kDenseClamped = 2;
  template <int32_t kStore>
  inline void walkLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  template <bool kOutsideRow, typename Scanline>
  inline void walkRows(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Scanline& scanline);
  inline void renderScanline(int32_t ey, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             int32_t& cover, int32_t& area);
  struct DenseStore {
    int32_t* cells;
    int32_t rowWords;     // words of a row: two per column
    int32_t firstRow;     // the band's first row
    int32_t firstColumn;  // the pixel column of store column 0 (the gathering column)
    int32_t columns;      // the last store column
  };
  template <bool kClamp>
  inline void denseScanline(const DenseStore& store, int32_t ey, int32_t x1, int32_t y1, int32_t x2,
                            int32_t y2);
  void insideConic(SlPoint p0, SlPoint p1, SlPoint p2, int32_t remaining);
  void insideCubic(SlPoint p0, SlPoint p1, SlPoint p2, SlPoint p3, int32_t remaining);
  inline void addSpan(int32_t y, int32_t x, int32_t length, int32_t coverage);
  void flushSpans();

  unsigned char* buffer_;
  int32_t capacity_;
  int32_t* rowHeads_ = nullptr;
  Cell* cells_ = nullptr;
  int32_t cellLimit_ = 0;
  int32_t cellCount_ = 0;
  bool overflow_ = false;
  // The cell recorded last, its row and the cell before it in the row (-1: none): the next one
  // is most often its neighbour on either side.
  int32_t hint_ = -1;
  int32_t hintRow_ = 0;
  int32_t hintPrevious_ = -1;
  // The grid store, used when the band's columns fit: a bit per (row, column) says a cell is
  // there, a 16-bit index per position finds its cover and area. gridColumns_ is 0 when the
  // band uses the row lists.
  int32_t gridColumns_ = 0;
  int32_t gridWords_ = 0;
  uint32_t* gridBits_ = nullptr;
  uint16_t* gridIndex_ = nullptr;
  int32_t* gridCells_ = nullptr;  // cover, area
  // The dense store, used when the band's positions fit in the buffer (and, when there are more
  // of them than cells, its lines touch no more cells than it may hold, so that no other store
  // would overflow either): cover and area per (row, column), column 0
  // gathering what lies left of the box and the last column what lies right of it. Null when
  // the band uses another store. The walk adds into it directly: it has no current cell.
  int32_t* dense_ = nullptr;
  int32_t denseColumns_ = 0;  // the box's columns and the gathering column
  // Bytes at the buffer's start known to hold zeros (the dense store's sweep clears what it
  // reads).
  int32_t clearBytes_ = 0;
  // Lines the band's walk drew into it, and when the band has more positions than cells (so
  // countVisits_), an upper bound of the cells they touch.
  int64_t denseLines_ = 0;
  int64_t denseVisits_ = 0;
  bool countVisits_ = false;

  int32_t minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
  int32_t bandMinY_ = 0, bandMaxY_ = 0;
  SlRect pathBox_{0, 0, 0, 0};  // the control box of the path being rendered (pixels)
  bool linesInside_ = false;    // every line lies inside the band and the box

  // Kept apart: two neighbouring words just stored would be read back as one wide load.
  int32_t cover_ = 0;
  int32_t cellX_ = 0;
  int32_t area_ = 0;
  int32_t cellY_ = 0;
  bool outside_ = true;
  int32_t penX_ = 0, penY_ = 0;  // 1/256 pixel

  SlSpan spans_[32];
  int32_t spanCount_ = 0;
  int32_t spanRow_ = 0;
  SlSpanSink* sink_ = nullptr;
  // Set while rendering into an 8-bit mask: its rows are written directly, which gives the
  // bytes the batches would give through a sink that overwrites.
  SlBitmap* mask_ = nullptr;

  int32_t bandSize_ = 0;
  int32_t bandSplits_ = 0;
  int32_t conicShift_ = 5;  // conic level 32
  int32_t cubicShift_ = 4;  // cubic level 16
  int32_t fillRule_ = 0;
};

// A rasteriser over `cellBuffer` (which the caller keeps alive), owned by the caller (delete);
// null with *error 1 when memory fails.
SlOutlineRasterizer* slCreateOutlineRasterizer(SlResult* error, void* cellBuffer, int32_t bytes);
