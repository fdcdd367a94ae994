// The outline rasteriser: cell-and-cover anti-aliasing at 1/256 pixel.
//
// Every line adds to the cells it crosses a cover (its signed height inside the cell) and an
// area (cover times twice the mean horizontal position inside the cell); a row's coverage is
// the running sum of the covers minus the area of the cell at hand. Cells live in the caller's
// buffer, in one of two stores, both read by the sweep in x order without a separate sort (a
// cell recorded at a place the band already holds is merged into it):
// - a grid, when the band's columns fit beside the cells: a bit and a 16-bit cell index per
//   (row, column), so recording costs no search and the sweep walks the set bits;
// - otherwise per-row lists of cells sorted by x, searched from the last cell recorded.
// Both hold the same number of cells per band, so bands split alike whichever is used. A band
// whose positions fit in the buffer (a glyph at text sizes) keeps a cover and an area for every
// position instead: recording is two additions. With no more positions than cells it cannot
// overflow where the others could not; with more, the walk bounds the cells its lines touch, and
// a band that may touch more than it may hold is walked again with one of the other stores, which
// decides whether it splits. Its sweep goes pixel by pixel, in 32 bits and four or eight pixels
// at a time when the band has few enough lines, and leaves the store cleared for the next band.
// Buffers of more than 65535 cells always keep row lists.
// Lines are clipped to the band and the box first: parts above
// or below the band and right of the box add nothing, and parts left of it only add their
// cover to the column left of the box.
#include "src/raster/SlOutlineRasterizer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

constexpr int32_t kOnePixel = 256;
// 26.6 coordinates the rasteriser accepts (after the shift to 1/256 pixel every sum it forms
// stays within 32 bits).
constexpr int32_t kCoordinateLimitPixels = 1 << 19;
constexpr int32_t kMaxBands = 39;

// The shares of dy a line piece leaves in the cells it crosses along one row: the first cell's
// up to its edge, then `lift` per whole cell, one more whenever the carried remainder wraps, so
// that the shares add up to dy exactly. Divisions floor, as the piece may run either way.
struct RowSteps {
  int32_t first;  // the edge the piece leaves its first cell by: 0 or kOnePixel
  int32_t incr;   // the column step
  int32_t dx;     // |x2 - x1|
  int32_t delta;  // the current cell's share
  int32_t mod;
  int32_t lift = 0, rem = 0;

  __attribute__((always_inline)) RowSteps(int32_t fx1, int32_t x1, int32_t x2, int32_t dy) {
    int32_t p;
    dx = x2 - x1;
    if (dx > 0) {
      p = (kOnePixel - fx1) * dy;
      first = kOnePixel;
      incr = 1;
    } else {
      p = fx1 * dy;
      first = 0;
      incr = -1;
      dx = -dx;
    }
    delta = p / dx;
    mod = p % dx;
    if (mod < 0) {
      --delta;
      mod += dx;
    }
  }

  // Before the whole cells between the first and the last.
  __attribute__((always_inline)) void beginWholeCells(int32_t dy) {
    const int32_t p = kOnePixel * dy;
    lift = p / dx;
    rem = p % dx;
    if (rem < 0) {
      --lift;
      rem += dx;
    }
    mod -= dx;
  }

  __attribute__((always_inline)) int32_t nextWholeCell() {
    delta = lift;
    mod += rem;
    if (mod >= 0) {
      mod -= dx;
      ++delta;
    }
    return delta;
  }
};
// Below this many lines in a band, the dense store's sweep works in 32 bits. One line adds to the
// cells of a row at most 256 of cover (its height inside the row) and 2 * 255 * 256 < 2^17 of area,
// so with n lines a row's running cover times 512 and any cell's area each stay within n * 2^17,
// and their difference within n * 2^18 < 2^31.
constexpr int32_t kNarrowLines = 8192;
// The current cell's row when there is none (after a move, at the start of a band): no row
// matches it, so the next cell touched starts afresh.
constexpr int32_t kNoRow = INT32_MIN;

// Floor division; in 32 bits when the operands allow (a wide division is several times
// slower on most processors).
inline int64_t floorDiv(int64_t a, int64_t b) {
  if (b < 0) {
    a = -a;
    b = -b;
  }
  if (a == static_cast<int32_t>(a) && b == static_cast<int32_t>(b)) {
    const int32_t a32 = static_cast<int32_t>(a), b32 = static_cast<int32_t>(b);
    int32_t q32 = a32 / b32;
    if (a32 % b32 < 0) --q32;
    return q32;
  }
  int64_t q = a / b;
  if ((a % b) < 0) --q;
  return q;
}

class MaskSink final : public SlSpanSink {
 public:
  explicit MaskSink(SlBitmap* bitmap) : bitmap_(bitmap) {}
  void renderSpans(int32_t row, int32_t count, const SlSpan* spans) override {
    uint8_t* line = bitmap_->pixels + static_cast<ptrdiff_t>(row) * bitmap_->stride;
    for (int32_t i = 0; i < count; ++i) {
      if (spans[i].length == 1) {
        line[spans[i].x] = spans[i].coverage;
      } else {
        std::memset(line + spans[i].x, spans[i].coverage, spans[i].length);
      }
    }
  }
  int32_t width() const override { return bitmap_->width; }
  int32_t height() const override { return bitmap_->height; }

 private:
  SlBitmap* bitmap_;
};

}  // namespace

SlOutlineRasterizer::SlOutlineRasterizer(void* cellBuffer, int32_t bytes) {
  // Cells are words: start at the first 4-byte boundary of the buffer.
  auto address = reinterpret_cast<uintptr_t>(cellBuffer);
  const uintptr_t skip = (4 - (address & 3)) & 3;
  buffer_ = static_cast<unsigned char*>(cellBuffer) + skip;
  const int64_t usable =
      bytes > static_cast<int64_t>(skip) ? bytes - static_cast<int64_t>(skip) : 0;
  capacity_ = cellBuffer == nullptr ? 0 : static_cast<int32_t>(usable / 16);
  reset();
}

void SlOutlineRasterizer::reset() {
  cellCount_ = 0;
  overflow_ = false;
  clearBytes_ = 0;
  minX_ = maxX_ = minY_ = maxY_ = bandMinY_ = bandMaxY_ = 0;
  cellX_ = cover_ = area_ = 0;
  cellY_ = kNoRow;
  outside_ = true;
  penX_ = penY_ = 0;
  spanCount_ = 0;
  spanRow_ = 0;
  bandSize_ = capacity_ / 8;
  bandSplits_ = 0;
}

SlResult SlOutlineRasterizer::renderToMask(const SlPath& path, SlBitmap* bitmap, int32_t fillRule,
                                           const SlRect* clip) {
  if (bitmap == nullptr || bitmap->format != kSlFormatMask8) return kSlErrTargetFormat;
  MaskSink sink(bitmap);
  mask_ = bitmap;
  const SlResult result = renderToSink(path, &sink, fillRule, clip);
  mask_ = nullptr;
  return result;
}

SlResult SlOutlineRasterizer::renderToSink(const SlPath& path, SlSpanSink* sink, int32_t fillRule,
                                           const SlRect* clip) {
  if (sink->width() > 32767) return kSlErrUnsupported;
  sink_ = sink;
  fillRule_ = fillRule;
  spanCount_ = 0;
  const SlResult result = render(path, clip);
  flushSpans();
  sink_ = nullptr;
  return result;
}

SlResult SlOutlineRasterizer::render(const SlPath& path, const SlRect* clip) {
  const SlRect cbox = path.controlBox(nullptr);
  if (cbox.left == cbox.right && cbox.top == cbox.bottom && cbox.left == 0 && cbox.top == 0)
    return kSlOk;
  if (cbox.left < -kCoordinateLimitPixels || cbox.top < -kCoordinateLimitPixels ||
      cbox.right > kCoordinateLimitPixels || cbox.bottom > kCoordinateLimitPixels)
    return kSlErrUnsupported;
  SlRect box = cbox;
  slIntersectRect(&box, SlRect{0, 0, sink_->width(), sink_->height()});
  if (clip != nullptr) slIntersectRect(&box, *clip);
  if (box.right <= box.left || box.bottom <= box.top) return kSlOk;
  minX_ = box.left;
  maxX_ = box.right;
  minY_ = box.top;
  maxY_ = box.bottom;
  pathBox_ = cbox;

  const int32_t extent = (cbox.right - cbox.left) > (cbox.bottom - cbox.top)
                             ? cbox.right - cbox.left
                             : cbox.bottom - cbox.top;
  // The levels are powers of two (conic 32, cubic 16, doubled twice at most): kept as shifts.
  conicShift_ = 5;
  cubicShift_ = 4;
  if (extent > 24) {
    ++conicShift_;
    ++cubicShift_;
    if (extent > 120) {
      ++conicShift_;
      ++cubicShift_;
    }
  }

  const int32_t height = maxY_ - minY_;
  const int32_t bandSize = bandSize_ > 0 ? bandSize_ : 1;
  int32_t bands = (height + bandSize - 1) / bandSize;
  if (bands < 1) bands = 1;
  if (bands > kMaxBands) bands = kMaxBands;
  const int32_t rows = (height + bands - 1) / bands;
  int32_t splitBands = 0;
  bandSplits_ = 0;

  for (int32_t y = minY_; y < maxY_; y += rows) {
    const int32_t end = y + rows < maxY_ ? y + rows : maxY_;
    // Sub-bands wait on a small stack: an overflowing one is replaced by its two halves.
    int32_t stack[64][2];
    int32_t depth = 0;
    stack[depth][0] = y;
    stack[depth][1] = end;
    ++depth;
    bool split = false;
    while (depth > 0) {
      --depth;
      const int32_t lo = stack[depth][0], hi = stack[depth][1];
      startBand(lo, hi, true);
      SlResult r = path.decompose(this, true, nullptr);
      // A walk not followed by a sweep leaves its cells behind.
      if (r != kSlOk) clearBytes_ = 0;
      if (r == kSlOk && dense_ != nullptr && countVisits_ && denseVisits_ > cellLimit_) {
        // The band's lines may touch more cells than it may hold: the other stores decide
        // whether it overflows.
        startBand(lo, hi, false);
        r = path.decompose(this, true, nullptr);
      }
      if (r == kSlOk) flushCell();
      if (r == kSlOk && overflow_) r = kSlErrCellStorage;
      if (r == kSlOk) {
        sweep();
        continue;
      }
      if (r != kSlErrCellStorage) return r;
      if (hi - lo < 2 || depth + 2 > 64) return kSlErrCellStorage;
      split = true;
      ++bandSplits_;
      const int32_t middle = lo + (hi - lo) / 2;
      // The upper half is rendered first: push it last.
      stack[depth][0] = middle;
      stack[depth][1] = hi;
      stack[depth + 1][0] = lo;
      stack[depth + 1][1] = middle;
      depth += 2;
    }
    if (split && end - y == rows) ++splitBands;
  }
  if (splitBands > 8 && bandSize_ > 16) bandSize_ /= 2;
  return kSlOk;
}

void SlOutlineRasterizer::startBand(int32_t minY, int32_t maxY, bool dense) {
  bandMinY_ = minY;
  bandMaxY_ = maxY;
  const int32_t rows = maxY - minY;
  // A band holds as many cells as capacity less a word per row (the row lists' heads, four to
  // a cell), whichever store keeps them, so both stores split bands alike.
  const int64_t headCells = (static_cast<int64_t>(rows) + 3) / 4;
  cellLimit_ = headCells >= capacity_ ? 0 : capacity_ - static_cast<int32_t>(headCells);
  gridColumns_ = 0;
  dense_ = nullptr;
  const int64_t positions = static_cast<int64_t>(rows) * (static_cast<int64_t>(maxX_) - minX_ + 1);
  // rows * (columns + 1) pairs of words for the dense store.
  const int64_t denseBytes = (positions + rows) * 8;
  if (dense && cellLimit_ > 0 && cellLimit_ <= 65535 &&
      denseBytes <= static_cast<int64_t>(capacity_) * 16) {
    // With no more positions than the cells a band may hold, no other store could overflow;
    // with more (which the memory allows: a position takes half a cell), the walk counts the
    // cells its lines may touch, and a band that may touch more is walked again with another
    // store (see render).
    countVisits_ = positions > cellLimit_;
    denseColumns_ = maxX_ - minX_ + 1;
    dense_ = reinterpret_cast<int32_t*>(buffer_);
    // The sweep leaves the store cleared: only bytes another store used need clearing.
    if (denseBytes > clearBytes_) {
      std::memset(buffer_ + clearBytes_, 0, static_cast<size_t>(denseBytes - clearBytes_));
      clearBytes_ = static_cast<int32_t>(denseBytes);
    }
  } else if (cellLimit_ > 0 && cellLimit_ <= 65535) {
    // The grid when it fits beside the cells: the cells (cover and area, 8 bytes each), then a
    // bit per position, then a 16-bit index per position. Column 0 gathers what lies left of
    // the box.
    const int64_t columns = static_cast<int64_t>(maxX_) - minX_ + 1;
    const int64_t words = (columns + 31) / 32;
    const int64_t cellBytes = static_cast<int64_t>(cellLimit_) * 8;
    const int64_t bitBytes = rows * words * 4;
    const int64_t indexBytes = rows * columns * 2;
    if (cellBytes + bitBytes + indexBytes <= static_cast<int64_t>(capacity_) * 16) {
      gridColumns_ = static_cast<int32_t>(columns);
      gridWords_ = static_cast<int32_t>(words);
      gridCells_ = reinterpret_cast<int32_t*>(buffer_);
      gridBits_ = reinterpret_cast<uint32_t*>(buffer_ + cellBytes);
      gridIndex_ = reinterpret_cast<uint16_t*>(buffer_ + cellBytes + bitBytes);
      std::memset(gridBits_, 0, static_cast<size_t>(bitBytes));
    }
  }
  if (dense_ == nullptr) clearBytes_ = 0;
  if (gridColumns_ == 0 && dense_ == nullptr) {
    rowHeads_ = reinterpret_cast<int32_t*>(buffer_);
    cells_ = reinterpret_cast<Cell*>(buffer_) + headCells;
    if (cellLimit_ > 0) {
      for (int32_t i = 0; i < rows; ++i) rowHeads_[i] = -1;
    }
  }
  // Every point of the path lies in its control box: when that is inside the band and the
  // box, no line needs clipping.
  linesInside_ = pathBox_.left >= minX_ && pathBox_.right <= maxX_ && pathBox_.top >= minY &&
                 pathBox_.bottom <= maxY;
  cellCount_ = 0;
  denseVisits_ = 0;
  denseLines_ = 0;
  hint_ = -1;
  overflow_ = cellLimit_ == 0;
  outside_ = true;
  cover_ = area_ = 0;
  cellX_ = 0;
  cellY_ = kNoRow;
}

// Ends the current cell: at a move and at the end of a band's walk.
void SlOutlineRasterizer::flushCell() {
  // The dense store has no current cell: the walk adds into it directly.
  if (dense_ == nullptr && !outside_) recordCell();
}

void SlOutlineRasterizer::recordCell() {
  if (outside_ || overflow_) return;
  if ((cover_ | area_) == 0) return;
  if (gridColumns_ == 0) {
    recordListCell(cover_, area_);
  } else {
    recordGridCell(cover_, area_);
  }
}

__attribute__((always_inline)) inline void SlOutlineRasterizer::recordGridCell(int32_t cover,
                                                                               int32_t area) {
  const uint32_t column = static_cast<uint32_t>(cellX_ - minX_ + 1);
  const uint32_t row = static_cast<uint32_t>(cellY_ - bandMinY_);
  uint32_t* word = &gridBits_[row * static_cast<uint32_t>(gridWords_) + (column >> 5)];
  const uint32_t bit = 1u << (column & 31);
  uint16_t* index = &gridIndex_[row * static_cast<uint32_t>(gridColumns_) + column];
  int32_t* cells = gridCells_;
  const uint32_t bits = *word;
  if ((bits & bit) != 0) {
    int32_t* cell = &cells[2 * static_cast<uint32_t>(*index)];
    cell[0] += cover;
    cell[1] += area;
    return;
  }
  const int32_t count = cellCount_;
  if (count >= cellLimit_) {
    overflow_ = true;
    return;
  }
  *word = bits | bit;
  *index = static_cast<uint16_t>(count);
  cells[2 * count] = cover;
  cells[2 * count + 1] = area;
  cellCount_ = count + 1;
}

void SlOutlineRasterizer::recordListCell(int32_t cover, int32_t area) {
  int32_t* link = &rowHeads_[cellY_ - bandMinY_];
  int32_t previous = -1;
  if (hint_ >= 0 && hintRow_ == cellY_) {
    Cell& h = cells_[hint_];
    if (h.x == cellX_) {
      h.cover += cover;
      h.area += area;
      return;
    }
    if (h.x < cellX_) {
      link = &h.next;
      previous = hint_;
    } else if (hintPrevious_ >= 0) {
      Cell& p = cells_[hintPrevious_];
      if (p.x == cellX_) {
        p.cover += cover;
        p.area += area;
        return;
      }
      if (p.x < cellX_) {
        link = &p.next;
        previous = hintPrevious_;
      }
    }
  }
  while (*link >= 0 && cells_[*link].x < cellX_) {
    previous = *link;
    link = &cells_[*link].next;
  }
  hintRow_ = cellY_;
  hintPrevious_ = previous;
  if (*link >= 0 && cells_[*link].x == cellX_) {
    cells_[*link].cover += cover;
    cells_[*link].area += area;
    hint_ = *link;
    return;
  }
  if (cellCount_ >= cellLimit_) {
    overflow_ = true;
    hint_ = -1;
    return;
  }
  Cell& cell = cells_[cellCount_];
  cell.x = cellX_;
  cell.cover = cover;
  cell.area = area;
  cell.next = *link;
  *link = cellCount_;
  hint_ = cellCount_++;
}

// The walk keeps the current cell's cover and area in locals (`cover`, `area`), handed to the
// cell moves: the fields hold them only between lines.
__attribute__((always_inline)) inline void SlOutlineRasterizer::setCell(int32_t ex, int32_t ey,
                                                                        int32_t& cover,
                                                                        int32_t& area) {
  if (ex < minX_) ex = minX_ - 1;
  // An outside cell may be re-entered: what it gathers is dropped all the same.
  if (ex == cellX_ && ey == cellY_) return;
  moveCell(ex, ey, cover, area);
  cover = 0;
  area = 0;
}

void SlOutlineRasterizer::moveCell(int32_t ex, int32_t ey, int32_t cover, int32_t area) {
  if (!outside_ && !overflow_ && (cover | area) != 0) {
    if (gridColumns_ != 0) {
      recordGridCell(cover, area);
    } else {
      recordListCell(cover, area);
    }
  }
  cellX_ = ex;
  cellY_ = ey;
  outside_ = ey < bandMinY_ || ey >= bandMaxY_ || ex >= maxX_;
}

// A line inside one row ey, from (x1, y1) to (x2, y2), y within the row (0..256).
__attribute__((always_inline)) inline void SlOutlineRasterizer::renderScanline(
    int32_t ey, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t& cover, int32_t& area) {
  int32_t ex1 = x1 >> 8;
  const int32_t ex2 = x2 >> 8;
  const int32_t fx1 = x1 & 255, fx2 = x2 & 255;
  if (y1 == y2) {
    setCell(ex2, ey, cover, area);
    return;
  }
  setCell(ex1, ey, cover, area);
  if (ex1 == ex2) {
    cover += y2 - y1;
    area += (fx1 + fx2) * (y2 - y1);
    return;
  }
  const int32_t dy = y2 - y1;
  RowSteps steps(fx1, x1, x2, dy);
  cover += steps.delta;
  area += (fx1 + steps.first) * steps.delta;
  y1 += steps.delta;
  ex1 += steps.incr;
  setCell(ex1, ey, cover, area);
  if (ex1 != ex2) {
    steps.beginWholeCells(dy);
    while (ex1 != ex2) {
      const int32_t delta = steps.nextWholeCell();
      cover += delta;
      area += kOnePixel * delta;
      y1 += delta;
      ex1 += steps.incr;
      setCell(ex1, ey, cover, area);
    }
  }
  const int32_t delta = y2 - y1;
  cover += delta;
  area += (fx2 + kOnePixel - steps.first) * delta;
}

// A line inside one row ey of the dense store, as renderScanline: the cover and area go
// straight into the cells crossed (sums, so no current cell is kept). kClamp: columns outside
// the store's are folded into its first and last, for lines reaching past the box (only a
// path walking outside its own control box gives them).
// `store` is the dense store's geometry, read once a line (the cell stores could alias the
// fields for the compiler).
template <bool kClamp>
__attribute__((always_inline)) inline void SlOutlineRasterizer::denseScanline(
    const DenseStore& store, int32_t ey, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (y1 == y2) return;
  const int32_t columns = store.columns;
  int32_t* row = store.cells + (ey - store.firstRow) * store.rowWords;
  int32_t column = (x1 >> 8) - store.firstColumn;
  const int32_t last = (x2 >> 8) - store.firstColumn;
  auto cell = [&](int32_t c) __attribute__((always_inline)) {
    if (kClamp) c = c < 0 ? 0 : c > columns ? columns : c;
    return row + 2 * c;
  };
  const int32_t fx1 = x1 & 255, fx2 = x2 & 255;
  const int32_t dy = y2 - y1;
  if (column == last) {
    int32_t* p = cell(column);
    p[0] += dy;
    p[1] += (fx1 + fx2) * dy;
    return;
  }
  RowSteps steps(fx1, x1, x2, dy);
  int32_t* c = cell(column);
  c[0] += steps.delta;
  c[1] += (fx1 + steps.first) * steps.delta;
  y1 += steps.delta;
  column += steps.incr;
  if (column != last) {
    steps.beginWholeCells(dy);
    do {
      const int32_t delta = steps.nextWholeCell();
      c = cell(column);
      c[0] += delta;
      c[1] += kOnePixel * delta;
      y1 += delta;
      column += steps.incr;
    } while (column != last);
  }
  const int32_t delta = y2 - y1;
  c = cell(column);
  c[0] += delta;
  c[1] += (fx2 + kOnePixel - steps.first) * delta;
}

// A line inside the box's columns (1/256 pixel). Rows outside the band are skipped, but the
// crossings of the rows inside it are those of the whole line, so that every band sees the
// same cells whatever the band boundaries.
void SlOutlineRasterizer::renderLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (dense_ != nullptr) {
    ++denseLines_;
    if (countVisits_) {
      // The cells the line may touch: it moves a row or a column at a time.
      const int32_t columns = (x2 >> 8) - (x1 >> 8), rows = (y2 >> 8) - (y1 >> 8);
      denseVisits_ += (columns < 0 ? -columns : columns) + (rows < 0 ? -rows : rows) + 1;
    }
    // A line inside one cell (a quarter of a small glyph's): its cover and area at once.
    if (static_cast<uint32_t>((x1 ^ x2) | (y1 ^ y2)) < kOnePixel) {
      const uint32_t row = static_cast<uint32_t>((y1 >> 8) - bandMinY_);
      const uint32_t column = static_cast<uint32_t>((x1 >> 8) - minX_ + 1);
      if (row < static_cast<uint32_t>(bandMaxY_ - bandMinY_) &&
          column <= static_cast<uint32_t>(denseColumns_)) {
        int32_t* cell = dense_ + 2 * (row * static_cast<uint32_t>(denseColumns_ + 1) + column);
        const int32_t dy = y2 - y1;
        cell[0] += dy;
        cell[1] += ((x1 & 255) + (x2 & 255)) * dy;
        return;
      }
    }
    // Every column the line crosses lies between its ends' columns; a path inside the box has
    // them all inside the store.
    const int32_t low = x1 < x2 ? x1 : x2, high = x1 < x2 ? x2 : x1;
    if (linesInside_ || (low >= (minX_ - 1) * kOnePixel && high < (maxX_ + 1) * kOnePixel)) {
      walkLine<kDenseStore>(x1, y1, x2, y2);
    } else {
      walkLine<kDenseClamped>(x1, y1, x2, y2);
    }
    return;
  }
  walkLine<kListStore>(x1, y1, x2, y2);
}

template <int32_t kStore>
__attribute__((always_inline)) inline void SlOutlineRasterizer::walkLine(int32_t x1, int32_t y1,
                                                                         int32_t x2, int32_t y2) {
  int32_t cover = cover_, area = area_;
  DenseStore store{};
  if (kStore != kListStore) {
    store = DenseStore{dense_, 2 * (denseColumns_ + 1), bandMinY_, minX_ - 1, denseColumns_};
  }
  // One row's piece, into the store at hand.
  auto scanline = [&](int32_t ey, int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2)
      __attribute__((always_inline)) {
    if (kStore == kListStore) {
      renderScanline(ey, sx1, sy1, sx2, sy2, cover, area);
    } else {
      denseScanline<kStore == kDenseClamped>(store, ey, sx1, sy1, sx2, sy2);
    }
  };
  walkRows<kStore == kListStore>(x1, y1, x2, y2, scanline);
  if (kStore == kListStore) {
    cover_ = cover;
    area_ = area;
  }
}

// The rows of a line inside the band, each piece handed to `scanline`. A piece of a clipped
// line may lie wholly above or below the band: its first row is then outside, and is handed
// over only with kOutsideRow (the current cell's store must see the move off the cell).
template <bool kOutsideRow, typename Scanline>
__attribute__((always_inline)) inline void SlOutlineRasterizer::walkRows(int32_t x1, int32_t y1,
                                                                         int32_t x2, int32_t y2,
                                                                         Scanline& scanline) {
  int32_t ey1 = y1 >> 8;
  const int32_t ey2 = y2 >> 8;
  const int32_t fy1 = y1 & 255, fy2 = y2 & 255;
  const int32_t bandMinY = bandMinY_, bandMaxY = bandMaxY_;
  auto inBand = [&](int32_t ey) { return ey >= bandMinY && ey < bandMaxY; };
  if (ey1 == ey2) {
    if (inBand(ey1)) scanline(ey1, x1, fy1, x2, fy2);
    return;
  }
  const int32_t first = y2 > y1 ? kOnePixel : 0;
  const int32_t incr = y2 > y1 ? 1 : -1;
  // The first row inside the band, counted in row boundaries from ey1.
  int32_t skip = 0;
  if (incr > 0 && ey1 < bandMinY) skip = bandMinY - ey1;
  if (incr < 0 && ey1 >= bandMaxY) skip = ey1 - (bandMaxY - 1);
  const int32_t rows = incr > 0 ? ey2 - ey1 : ey1 - ey2;
  if (skip > rows) return;
  auto pastBand = [&](int32_t ey) { return incr > 0 ? ey >= bandMaxY : ey < bandMinY; };
  if (x1 == x2) {
    // Vertical: every row piece spans the whole row but the first and the last.
    if (skip == 0) {
      if (kOutsideRow || inBand(ey1)) scanline(ey1, x1, fy1, x1, first);
      skip = 1;
    }
    ey1 += incr * skip;
    for (; ey1 != ey2 && !pastBand(ey1); ey1 += incr)
      scanline(ey1, x1, kOnePixel - first, x1, first);
    if (ey1 == ey2 && inBand(ey2)) scanline(ey2, x1, kOnePixel - first, x1, fy2);
    return;
  }
  const int64_t dx = static_cast<int64_t>(x2) - x1;
  const int64_t dy = y2 > y1 ? static_cast<int64_t>(y2) - y1 : static_cast<int64_t>(y1) - y2;
  // Crossing k (k >= 1) of a row boundary lies at x1 + floor(P_k / dy), P_k = p0 + (k - 1) * 256
  // dx.
  const int64_t p0 = (incr > 0 ? kOnePixel - fy1 : fy1) * dx;
  const int64_t step = kOnePixel * dx;
  int32_t x;
  int32_t mod;  // in [0, dy), and dy < 2^31 (the coordinates' range)
  if (skip == 0) {
    const int64_t q = floorDiv(p0, dy);
    x = static_cast<int32_t>(x1 + q);
    mod = static_cast<int32_t>(p0 - q * dy);
    if (kOutsideRow || inBand(ey1)) scanline(ey1, x1, fy1, x, first);
    skip = 1;
  } else {
    const int64_t pk = p0 + (skip - 1) * step;
    const int64_t q = floorDiv(pk, dy);
    x = static_cast<int32_t>(x1 + q);
    mod = static_cast<int32_t>(pk - q * dy);
  }
  ey1 += incr * skip;
  if (ey1 != ey2 && !pastBand(ey1)) {
    // Whole rows: only lines of three rows or more need the step (a division). Such a line is
    // more than a row high (dy > 256), so the step per row, below |dx|, fits in 32 bits like
    // every x between the ends; the remainders stay below dy.
    const int64_t lift64 = floorDiv(step, dy);
    const int32_t lift = static_cast<int32_t>(lift64);
    const int32_t rem = static_cast<int32_t>(step - lift64 * dy);
    const int32_t dy32 = static_cast<int32_t>(dy);
    mod -= dy32;
    for (; ey1 != ey2 && !pastBand(ey1); ey1 += incr) {
      int32_t delta = lift;
      mod += rem;
      if (mod >= 0) {
        mod -= dy32;
        ++delta;
      }
      const int32_t xNext = x + delta;
      scanline(ey1, x, kOnePixel - first, xNext, first);
      x = xNext;
    }
  }
  if (ey1 == ey2 && inBand(ey2)) scanline(ey2, x, kOnePixel - first, x2, fy2);
}

// clipLine for a line known to lie inside the band and the box (the same cells).
__attribute__((always_inline)) inline void SlOutlineRasterizer::drawLine(int32_t x1, int32_t y1,
                                                                         int32_t x2, int32_t y2) {
  if (!linesInside_) {
    clipLine(x1, y1, x2, y2);
    return;
  }
  if (y1 == y2) return;
  const int32_t left = minX_ * kOnePixel;
  if (x1 == left && x2 == left) {
    const int32_t gather = left - kOnePixel;
    renderLine(gather, y1, gather, y2);
    return;
  }
  renderLine(x1, y1, x2, y2);
}

void SlOutlineRasterizer::clipLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  const int64_t top = static_cast<int64_t>(bandMinY_) * kOnePixel;
  const int64_t bottom = static_cast<int64_t>(bandMaxY_) * kOnePixel;
  if ((y1 >= bottom && y2 >= bottom) || (y1 <= top && y2 <= top) || y1 == y2) return;
  const int64_t left = static_cast<int64_t>(minX_) * kOnePixel;
  const int64_t right = static_cast<int64_t>(maxX_) * kOnePixel;
  const int32_t gather = (minX_ - 1) * kOnePixel;
  if (x1 >= right && x2 >= right) return;
  if (x1 <= left && x2 <= left) {
    renderLine(gather, static_cast<int32_t>(y1), gather, static_cast<int32_t>(y2));
    return;
  }
  if (x1 >= left && x2 >= left && x1 <= right && x2 <= right) {
    renderLine(static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2),
               static_cast<int32_t>(y2));
    return;
  }
  // Cut at the box's left and right edges (from the whole line, so every band cuts alike);
  // pieces left of the box become a vertical line in the gathering column, pieces right of it
  // are dropped.
  auto yAt = [&](int64_t x) { return y1 + floorDiv((y2 - y1) * (x - x1), x2 - x1); };
  int64_t cuts[4][2];
  int32_t n = 0;
  cuts[n][0] = x1;
  cuts[n][1] = y1;
  ++n;
  const bool rightward = x2 > x1;
  const int64_t edges[2] = {rightward ? left : right, rightward ? right : left};
  for (int64_t edge : edges) {
    if ((x1 < edge && x2 > edge) || (x1 > edge && x2 < edge)) {
      cuts[n][0] = edge;
      cuts[n][1] = yAt(edge);
      ++n;
    }
  }
  cuts[n][0] = x2;
  cuts[n][1] = y2;
  ++n;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const int64_t sx = cuts[i][0], sy = cuts[i][1], ex = cuts[i + 1][0], ey = cuts[i + 1][1];
    const int64_t middle = sx + ex;  // twice the piece's mean x
    if (middle >= 2 * right) continue;
    if (middle <= 2 * left) {
      renderLine(gather, static_cast<int32_t>(sy), gather, static_cast<int32_t>(ey));
    } else {
      renderLine(static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(ex),
                 static_cast<int32_t>(ey));
    }
  }
}

SlResult SlOutlineRasterizer::moveTo(const SlPoint& to) {
  flushCell();
  outside_ = true;
  cellY_ = kNoRow;
  penX_ = to.x * 4;
  penY_ = to.y * 4;
  return overflow_ ? kSlErrCellStorage : kSlOk;
}

SlResult SlOutlineRasterizer::lineTo(const SlPoint& to) {
  const int32_t x = to.x * 4, y = to.y * 4;
  drawLine(penX_, penY_, x, y);
  penX_ = x;
  penY_ = y;
  return overflow_ ? kSlErrCellStorage : kSlOk;
}

namespace {

bool aboveOrBelow(const SlPoint* p, int32_t n, int32_t top, int32_t bottom) {
  bool above = true, below = true;
  for (int32_t i = 0; i < n; ++i) {
    if (p[i].y > top) above = false;
    if (p[i].y < bottom) below = false;
  }
  return above || below;
}

// Halving with means truncated toward zero (as slSplitConic and slSplitCubic), on arcs stored
// end first: the first half ends up on top of the second.
int32_t mean(int32_t a, int32_t b) { return (a + b) / 2; }
SlPoint mean(const SlPoint& a, const SlPoint& b) { return {mean(a.x, b.x), mean(a.y, b.y)}; }

void splitConicReversed(SlPoint* arc) {
  const SlPoint p0 = arc[2], p1 = arc[1], p2 = arc[0];
  const SlPoint c0 = mean(p0, p1), c1 = mean(p1, p2);
  arc[4] = p0;
  arc[3] = c0;
  arc[2] = mean(c0, c1);
  arc[1] = c1;
}

void splitCubicReversed(SlPoint* arc) {
  const SlPoint p0 = arc[3], p1 = arc[2], p2 = arc[1], p3 = arc[0];
  const SlPoint a = mean(p0, p1), m = mean(p1, p2), c = mean(p2, p3);
  const SlPoint ab = mean(a, m), bc = mean(m, c);
  arc[6] = p0;
  arc[5] = a;
  arc[4] = ab;
  arc[3] = mean(ab, bc);
  arc[2] = bc;
  arc[1] = c;
}

}  // namespace

// conicTo's halving when the whole path lies inside the band and the box: every piece is
// halved down to its level (a piece above or below the band would lie on its edge, and draws
// nothing either way), and as the box lies within the target, no coordinate is negative, so the
// means truncated toward zero are shifts. The first half is walked by recursion, the second by
// the loop, so the pieces come in order from the pen.
void SlOutlineRasterizer::insideConic(SlPoint p0, SlPoint p1, SlPoint p2, int32_t remaining) {
  for (; remaining > 0; --remaining) {
    const SlPoint c0{(p0.x + p1.x) >> 1, (p0.y + p1.y) >> 1};
    const SlPoint c1{(p1.x + p2.x) >> 1, (p1.y + p2.y) >> 1};
    const SlPoint middle{(c0.x + c1.x) >> 1, (c0.y + c1.y) >> 1};
    if (remaining > 1) {
      insideConic(p0, c0, middle, remaining - 1);
    } else {
      drawLine(penX_, penY_, middle.x, middle.y);
      penX_ = middle.x;
      penY_ = middle.y;
    }
    p0 = middle;
    p1 = c1;
  }
  drawLine(penX_, penY_, p2.x, p2.y);
  penX_ = p2.x;
  penY_ = p2.y;
}

// The same for cubicTo.
void SlOutlineRasterizer::insideCubic(SlPoint p0, SlPoint p1, SlPoint p2, SlPoint p3,
                                      int32_t remaining) {
  auto half = [](const SlPoint& a, const SlPoint& b) {
    return SlPoint{(a.x + b.x) >> 1, (a.y + b.y) >> 1};
  };
  for (; remaining > 0; --remaining) {
    const SlPoint a = half(p0, p1), m = half(p1, p2), c = half(p2, p3);
    const SlPoint ab = half(a, m), bc = half(m, c);
    const SlPoint middle = half(ab, bc);
    if (remaining > 1) {
      insideCubic(p0, a, ab, middle, remaining - 1);
    } else {
      drawLine(penX_, penY_, middle.x, middle.y);
      penX_ = middle.x;
      penY_ = middle.y;
    }
    p0 = middle;
    p1 = bc;
    p2 = c;
  }
  drawLine(penX_, penY_, p3.x, p3.y);
  penX_ = p3.x;
  penY_ = p3.y;
}

// Curves are halved 2^(level - 1) times (de Casteljau) and every piece drawn as a line; a piece
// entirely above or below the band is drawn as a line at once. The pieces wait on a stack,
// stored end first, the piece at the pen on top.
SlResult SlOutlineRasterizer::conicTo(const SlPoint& control, const SlPoint& to) {
  SlPoint arcs[2 * 33 + 1];
  int32_t levels[33];
  arcs[0] = {to.x * 4, to.y * 4};
  arcs[1] = {control.x * 4, control.y * 4};
  arcs[2] = {penX_, penY_};
  int32_t dx = std::abs(arcs[2].x - 2 * arcs[1].x + arcs[0].x);
  const int32_t dy = std::abs(arcs[2].y - 2 * arcs[1].y + arcs[0].y);
  if (dx < dy) dx = dy;
  int32_t level = 1;
  dx >>= conicShift_;  // dx >= 0: the same as dividing by the level
  while (dx > 0) {
    dx >>= 2;
    ++level;
  }
  if (level == 1) {
    // Flat enough already: one line.
    drawLine(penX_, penY_, arcs[0].x, arcs[0].y);
    penX_ = arcs[0].x;
    penY_ = arcs[0].y;
    return overflow_ ? kSlErrCellStorage : kSlOk;
  }
  if (linesInside_) {
    insideConic(arcs[2], arcs[1], arcs[0], level - 1);
    return overflow_ ? kSlErrCellStorage : kSlOk;
  }
  const int32_t top = bandMinY_ * kOnePixel, bottom = bandMaxY_ * kOnePixel;
  const bool inside = arcs[0].y > top && arcs[1].y > top && arcs[2].y > top && arcs[0].y < bottom &&
                      arcs[1].y < bottom && arcs[2].y < bottom;
  SlPoint* arc = arcs;
  int32_t depth = 0;
  levels[0] = level - 1;
  for (;;) {
    const int32_t remaining = levels[depth];
    if (remaining > 0 && (inside || !aboveOrBelow(arc, 3, top, bottom))) {
      splitConicReversed(arc);
      levels[depth] = remaining - 1;
      levels[depth + 1] = remaining - 1;
      ++depth;
      arc += 2;
      continue;
    }
    drawLine(penX_, penY_, arc[0].x, arc[0].y);
    penX_ = arc[0].x;
    penY_ = arc[0].y;
    if (depth == 0) break;
    --depth;
    arc -= 2;
  }
  return overflow_ ? kSlErrCellStorage : kSlOk;
}

SlResult SlOutlineRasterizer::cubicTo(const SlPoint& control1, const SlPoint& control2,
                                      const SlPoint& to) {
  SlPoint arcs[3 * 33 + 1];
  int32_t levels[33];
  arcs[0] = {to.x * 4, to.y * 4};
  arcs[1] = {control2.x * 4, control2.y * 4};
  arcs[2] = {control1.x * 4, control1.y * 4};
  arcs[3] = {penX_, penY_};
  auto deviation = [](const SlPoint& a, const SlPoint& b, const SlPoint& c) {
    const int32_t x = std::abs(a.x - 2 * b.x + c.x), y = std::abs(a.y - 2 * b.y + c.y);
    return x > y ? x : y;
  };
  const int32_t d1 = deviation(arcs[3], arcs[2], arcs[1]);
  const int32_t d2 = deviation(arcs[2], arcs[1], arcs[0]);
  int32_t larger = d1 > d2 ? d1 : d2, smaller = d1 > d2 ? d2 : d1;
  larger >>= cubicShift_;
  smaller >>= conicShift_;
  int32_t level = 1;
  while (larger > 0 || smaller > 0) {
    larger >>= 3;
    smaller >>= 2;
    ++level;
  }
  if (level == 1) {
    // Flat enough already: one line.
    drawLine(penX_, penY_, arcs[0].x, arcs[0].y);
    penX_ = arcs[0].x;
    penY_ = arcs[0].y;
    return overflow_ ? kSlErrCellStorage : kSlOk;
  }
  if (linesInside_) {
    insideCubic(arcs[3], arcs[2], arcs[1], arcs[0], level - 1);
    return overflow_ ? kSlErrCellStorage : kSlOk;
  }
  const int32_t top = bandMinY_ * kOnePixel, bottom = bandMaxY_ * kOnePixel;
  bool inside = true;
  for (int32_t i = 0; i < 4; ++i) inside = inside && arcs[i].y > top && arcs[i].y < bottom;
  SlPoint* arc = arcs;
  int32_t depth = 0;
  levels[0] = level - 1;
  for (;;) {
    const int32_t remaining = levels[depth];
    if (remaining > 0 && (inside || !aboveOrBelow(arc, 4, top, bottom))) {
      splitCubicReversed(arc);
      levels[depth] = remaining - 1;
      levels[depth + 1] = remaining - 1;
      ++depth;
      arc += 3;
      continue;
    }
    drawLine(penX_, penY_, arc[0].x, arc[0].y);
    penX_ = arc[0].x;
    penY_ = arc[0].y;
    if (depth == 0) break;
    --depth;
    arc -= 3;
  }
  return overflow_ ? kSlErrCellStorage : kSlOk;
}

namespace {

// The coverage of an accumulated value (cover * 512 - area, or cover * 512 along a stretch).
template <bool kEvenOdd>
__attribute__((always_inline)) inline int32_t coverageOf(int64_t value) {
  int32_t c = static_cast<int32_t>((value < 0 ? -value : value) >> 9);
  if (kEvenOdd) {
    c &= 511;
    if (c > 256) {
      c = 512 - c;
    } else if (c == 256) {
      c = 255;
    }
  } else if (c > 255) {
    c = 255;
  }
  return c;
}

// The coverage of accumulated values known to lie within +-(2^31 - 1).
template <bool kEvenOdd>
__attribute__((always_inline)) inline int32_t narrowCoverageOf(int32_t value) {
  int32_t c = (value < 0 ? -value : value) >> 9;
  if (kEvenOdd) {
    c &= 511;
    if (c > 256) {
      c = 512 - c;
    } else if (c == 256) {
      c = 255;
    }
  } else if (c > 255) {
    c = 255;
  }
  return c;
}

// A row of the dense store in 32 bits (see kNarrowLines), four pixels at a time where the
// processor has vectors: pixels 1 .. columns - 1 of `out` from columns 1 .. columns - 1, column 0
// adding its cover only; a pixel of coverage 0 is left as it is.
template <bool kEvenOdd>
__attribute__((always_inline)) inline void sweepNarrowRow(int32_t* cells, int32_t columns,
                                                          uint8_t* out) {
  int32_t cover = cells[0];
  cells[0] = cells[1] = 0;
  cells[2 * columns] = cells[2 * columns + 1] = 0;
  int32_t column = 1;
#if defined(__SSE2__)
  if (columns > 4) {
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = _mm_set1_epi32(cover);
    // The coverages of four pixels from column `at` on (clearing their cells), each in a lane.
    auto coverages = [&](int32_t at) __attribute__((always_inline)) {
      __m128i* pair = reinterpret_cast<__m128i*>(cells + 2 * at);
      const __m128 low = _mm_castsi128_ps(_mm_loadu_si128(pair));
      const __m128 high = _mm_castsi128_ps(_mm_loadu_si128(pair + 1));
      _mm_storeu_si128(pair, zero);
      _mm_storeu_si128(pair + 1, zero);
      __m128i covers = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i areas = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
      // Running sums across the lanes, then from the pixels before.
      covers = _mm_add_epi32(covers, _mm_slli_si128(covers, 4));
      covers = _mm_add_epi32(covers, _mm_slli_si128(covers, 8));
      covers = _mm_add_epi32(covers, carry);
      carry = _mm_shuffle_epi32(covers, _MM_SHUFFLE(3, 3, 3, 3));
      __m128i value = _mm_sub_epi32(_mm_slli_epi32(covers, 9), areas);
      const __m128i sign = _mm_srai_epi32(value, 31);
      value = _mm_srai_epi32(_mm_sub_epi32(_mm_xor_si128(value, sign), sign), 9);
      if (kEvenOdd) {
        value = _mm_and_si128(value, _mm_set1_epi32(511));
        const __m128i over = _mm_cmpgt_epi32(value, _mm_set1_epi32(256));
        const __m128i folded = _mm_sub_epi32(_mm_set1_epi32(512), value);
        value = _mm_or_si128(_mm_and_si128(over, folded), _mm_andnot_si128(over, value));
      }
      return value;
    };
    // Bytes of coverage 0 keep the pixel as it was.
    auto merge = [zero](__m128i bytes, __m128i before) __attribute__((always_inline)) {
      const __m128i keep = _mm_cmpeq_epi8(bytes, zero);
      return _mm_or_si128(_mm_and_si128(keep, before), _mm_andnot_si128(keep, bytes));
    };
    // Narrowing saturates: anything above 255 (256 of the even-odd fold too) becomes 255.
    for (; column + 8 <= columns; column += 8) {
      const __m128i first = coverages(column);
      const __m128i second = coverages(column + 4);
      const __m128i words = _mm_packs_epi32(first, second);
      const __m128i bytes = _mm_packus_epi16(words, words);
      __m128i* pixels = reinterpret_cast<__m128i*>(out + column);
      _mm_storel_epi64(pixels, merge(bytes, _mm_loadl_epi64(pixels)));
    }
    if (column + 4 <= columns) {
      const __m128i value = coverages(column);
      const __m128i words = _mm_packs_epi32(value, value);
      const __m128i bytes = _mm_packus_epi16(words, words);
      int32_t before;
      std::memcpy(&before, out + column, 4);
      const int32_t result = _mm_cvtsi128_si32(merge(bytes, _mm_cvtsi32_si128(before)));
      std::memcpy(out + column, &result, 4);
      column += 4;
    }
    cover = _mm_cvtsi128_si32(carry);
  }
#elif defined(__ARM_NEON)
  if (columns > 4) {
    const int32x4_t zero = vdupq_n_s32(0);
    int32x4_t carry = vdupq_n_s32(cover);
    // The coverages of four pixels from column `at` on (clearing their cells), each in a lane.
    auto coverages = [&](int32_t at) __attribute__((always_inline)) {
      const int32x4x2_t pairs = vld2q_s32(cells + 2 * at);
      vst1q_s32(cells + 2 * at, zero);
      vst1q_s32(cells + 2 * at + 4, zero);
      int32x4_t covers = pairs.val[0];
      covers = vaddq_s32(covers, vextq_s32(zero, covers, 3));
      covers = vaddq_s32(covers, vextq_s32(zero, covers, 2));
      covers = vaddq_s32(covers, carry);
      carry = vdupq_lane_s32(vget_high_s32(covers), 1);
      int32x4_t value = vabsq_s32(vsubq_s32(vshlq_n_s32(covers, 9), pairs.val[1]));
      value = vshrq_n_s32(value, 9);
      if (kEvenOdd) {
        value = vandq_s32(value, vdupq_n_s32(511));
        const uint32x4_t over = vcgtq_s32(value, vdupq_n_s32(256));
        value = vbslq_s32(over, vsubq_s32(vdupq_n_s32(512), value), value);
      }
      return value;
    };
    // Bytes of coverage 0 keep the pixel as it was.
    auto merge = [](uint8x8_t bytes, uint8x8_t before) __attribute__((always_inline)) {
      return vbsl_u8(vceq_u8(bytes, vdup_n_u8(0)), before, bytes);
    };
    // Narrowing saturates: anything above 255 (256 of the even-odd fold too) becomes 255.
    for (; column + 8 <= columns; column += 8) {
      const uint16x4_t first = vqmovun_s32(coverages(column));
      const uint16x4_t second = vqmovun_s32(coverages(column + 4));
      const uint8x8_t bytes = vqmovn_u16(vcombine_u16(first, second));
      vst1_u8(out + column, merge(bytes, vld1_u8(out + column)));
    }
    if (column + 4 <= columns) {
      const uint16x4_t words = vqmovun_s32(coverages(column));
      const uint8x8_t bytes = vqmovn_u16(vcombine_u16(words, words));
      uint32_t before;
      std::memcpy(&before, out + column, 4);
      const uint8x8_t merged = merge(bytes, vreinterpret_u8_u32(vdup_n_u32(before)));
      const uint32_t result = vget_lane_u32(vreinterpret_u32_u8(merged), 0);
      std::memcpy(out + column, &result, 4);
      column += 4;
    }
    cover = vgetq_lane_s32(carry, 0);
  }
#endif
  for (; column < columns; ++column) {
    cover += cells[2 * column];
    const int32_t c = narrowCoverageOf<kEvenOdd>(cover * 512 - cells[2 * column + 1]);
    cells[2 * column] = cells[2 * column + 1] = 0;
    if (c != 0) out[column] = static_cast<uint8_t>(c);
  }
}

}  // namespace

__attribute__((always_inline)) inline void SlOutlineRasterizer::addSpan(int32_t y, int32_t x,
                                                                        int32_t length, int32_t c) {
  if (spanCount_ > 0 && spanRow_ == y) {
    SlSpan& last = spans_[spanCount_ - 1];
    if (last.x + last.length == x && last.coverage == c) {
      last.length = static_cast<uint16_t>(last.length + length);
      return;
    }
  }
  if (spanCount_ == 32 || (spanCount_ > 0 && spanRow_ != y)) flushSpans();
  spanRow_ = y;
  spans_[spanCount_++] =
      SlSpan{static_cast<int16_t>(x), static_cast<uint16_t>(length), static_cast<uint8_t>(c)};
}

void SlOutlineRasterizer::flushSpans() {
  if (spanCount_ > 0 && sink_ != nullptr) sink_->renderSpans(spanRow_, spanCount_, spans_);
  spanCount_ = 0;
}

template <bool kEvenOdd>
struct SlOutlineRasterizer::SpanEmit {
  SlOutlineRasterizer* r;
  int32_t y = 0;
  void startRow(int32_t row) { y = row; }
  void span(int32_t x, int32_t length, int64_t value) {
    const int32_t c = coverageOf<kEvenOdd>(value);
    if (c != 0) r->addSpan(y, x, length, c);
  }
  // A row of the dense store: pixels minX .. minX + columns - 2 from columns 1 .. columns - 1.
  void denseRow(int32_t row, const int32_t* cells, int32_t columns, int32_t minX) {
    y = row;
    int64_t cover = cells[0];
    for (int32_t column = 1; column < columns; ++column) {
      cover += cells[2 * column];
      span(minX - 1 + column, 1, cover * 512 - cells[2 * column + 1]);
    }
  }
  void narrowDenseRow(int32_t row, int32_t* cells, int32_t columns, int32_t minX) {
    denseRow(row, cells, columns, minX);
    std::memset(cells, 0, static_cast<size_t>(columns + 1) * 8);
  }
};

template <bool kEvenOdd>
struct SlOutlineRasterizer::MaskEmit {
  uint8_t* pixels;
  ptrdiff_t stride;
  uint8_t* line = nullptr;
  void startRow(int32_t row) { line = pixels + row * stride; }
  void span(int32_t x, int32_t length, int64_t value) {
    const int32_t c = coverageOf<kEvenOdd>(value);
    if (c == 0) return;
    uint8_t* p = line + x;
    if (length <= 8) {
      // Short runs are the common case: a call to memset costs more than the stores.
      for (int32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(c);
    } else {
      std::memset(p, c, static_cast<size_t>(length));
    }
  }
  void denseRow(int32_t row, const int32_t* cells, int32_t columns, int32_t minX) {
    // Locals only: the byte stores may alias anything else for the compiler.
    uint8_t* out = pixels + row * stride + minX - 1;
    int64_t cover = cells[0];
    for (int32_t column = 1; column < columns; ++column) {
      cover += cells[2 * column];
      const int32_t c = coverageOf<kEvenOdd>(cover * 512 - cells[2 * column + 1]);
      if (c != 0) out[column] = static_cast<uint8_t>(c);
    }
  }
  // The same in 32 bits, for bands of few lines (see kNarrowLines).
  void narrowDenseRow(int32_t row, int32_t* cells, int32_t columns, int32_t minX) {
    sweepNarrowRow<kEvenOdd>(cells, columns, pixels + row * stride + minX - 1);
  }
};

void SlOutlineRasterizer::sweep() {
  const bool evenOdd = (fillRule_ & kSlFillEvenOdd) != 0;
  if (mask_ != nullptr) {
    if (evenOdd) {
      MaskEmit<true> emit{mask_->pixels, mask_->stride};
      sweepCells(emit);
    } else {
      MaskEmit<false> emit{mask_->pixels, mask_->stride};
      sweepCells(emit);
    }
  } else if (evenOdd) {
    SpanEmit<true> emit{this};
    sweepCells(emit);
  } else {
    SpanEmit<false> emit{this};
    sweepCells(emit);
  }
}

// Each row: a cell gives a pixel of (cover * 512 - area) with the cover accumulated up to and
// including it, the stretch up to the next cell the accumulated cover, and what remains after
// the last cell runs to the box's right edge. The gathering column adds cover only.
template <typename Emit>
void SlOutlineRasterizer::sweepCells(Emit& emit) {
  const int32_t minX = minX_, maxX = maxX_;
  if (dense_ != nullptr) {
    // Pixel by pixel: a position without a cell holds zeros, which give the stretch's value.
    const int32_t stride = 2 * (denseColumns_ + 1);
    int32_t* row = dense_;
    const int32_t columns = denseColumns_, end = bandMaxY_;
    // The narrow sweeps leave the rows cleared.
    if (denseLines_ < kNarrowLines) {
      for (int32_t y = bandMinY_; y < end; ++y, row += stride)
        emit.narrowDenseRow(y, row, columns, minX);
    } else {
      for (int32_t y = bandMinY_; y < end; ++y, row += stride) emit.denseRow(y, row, columns, minX);
      clearBytes_ = 0;
    }
    return;
  }
  if (gridColumns_ != 0) {
    const int32_t* cells = gridCells_;
    const int32_t columns = gridColumns_, words = gridWords_;
    const uint32_t* bits = gridBits_;
    const uint16_t* index = gridIndex_;
    for (int32_t y = bandMinY_; y < bandMaxY_; ++y, bits += words, index += columns) {
      int64_t cover = 0;
      int32_t x = minX;
      bool started = false;
      for (int32_t w = 0; w < words; ++w) {
        for (uint32_t b = bits[w]; b != 0; b &= b - 1) {
          if (!started) {
            emit.startRow(y);
            started = true;
          }
          const int32_t column = w * 32 + __builtin_ctz(b);
          const int32_t* cell = &cells[2 * static_cast<uint32_t>(index[column])];
          const int32_t cellX = minX - 1 + column;
          if (cellX > x && cover != 0) emit.span(x, cellX - x, cover * 512);
          cover += cell[0];
          if (column > 0) {
            emit.span(cellX, 1, cover * 512 - cell[1]);
            x = cellX + 1;
          }
        }
      }
      if (cover != 0 && x < maxX) emit.span(x, maxX - x, cover * 512);
    }
    return;
  }
  // Locals: the span stores could otherwise alias the cells for the compiler.
  const Cell* cells = cells_;
  const int32_t* heads = rowHeads_;
  for (int32_t y = bandMinY_; y < bandMaxY_; ++y) {
    int32_t index = heads[y - bandMinY_];
    if (index < 0) continue;
    emit.startRow(y);
    int64_t cover = 0;
    int32_t x = minX;
    for (; index >= 0;) {
      const Cell cell = cells[index];
      index = cell.next;
      if (cell.x > x && cover != 0) emit.span(x, cell.x - x, cover * 512);
      cover += cell.cover;
      if (cell.x >= minX) {
        emit.span(cell.x, 1, cover * 512 - cell.area);
        x = cell.x + 1;
      }
    }
    if (cover != 0 && x < maxX) emit.span(x, maxX - x, cover * 512);
  }
}

SlOutlineRasterizer* slCreateOutlineRasterizer(SlResult* error, void* cellBuffer, int32_t bytes) {
  auto* rasterizer = new SlOutlineRasterizer(cellBuffer, bytes);
  *error = rasterizer == nullptr ? kSlErrNoMemory : kSlOk;
  return rasterizer;
}
