// Operations that replace a bitmap's buffer: packing into the packed row format, mapping through
// a matrix, and the emboldening of 1-bit glyphs. Each builds the new buffer first and leaves the
// bitmap as it was on failure.
#include <algorithm>
#include <cstring>

#include "src/base/SlBitReader.h"
#include "src/base/SlMemory.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlPixelReader.h"

namespace {

// A buffer from slMalloc freed at the end of its scope unless released.
class Buffer {
 public:
  // A zero size still asks for one byte, so a null data_ means that memory ran out and a
  // zero-width bitmap is not mistaken for a failure.
  explicit Buffer(size_t size) : data_(static_cast<uint8_t*>(slMalloc(size > 0 ? size : 1))) {}
  ~Buffer() { slFree(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* get() const { return data_; }
  uint8_t* release() {
    uint8_t* d = data_;
    data_ = nullptr;
    return d;
  }

 private:
  uint8_t* data_;
};

// Bits of the run form of a row (header included).
int64_t runFormBits(const uint32_t* row, int32_t width, uint32_t background, int32_t w, int32_t g) {
  // Counts without writing, so slPackBitmap can compare forms first; it must stay in step with
  // writeRuns. Three header bits, then g bits a run, plus w bits a foreground pixel when w > 1.
  // For w = 4, g = 4 and runs of 5 background, 3 foreground and 8 background pixels: 3 + 3 * 4 + 3
  // * 4 = 27 bits, against 65 raw.
  int64_t bits = 3;
  for (int32_t x = 0; x < width;) {
    const bool foreground = row[x] != background;
    int32_t end = x;
    while (end < width && (row[end] != background) == foreground) ++end;
    bits += g;
    if (foreground && w > 1) bits += static_cast<int64_t>(end - x) * w;
    x = end;
  }
  return bits;
}

// Runs alternate between background and foreground, so the header's last bit, which gives the kind
// of the first run, settles the kind of the rest.
bool writeRuns(SlBitWriter* out, const uint32_t* row, int32_t width, uint32_t background, int32_t w,
               int32_t g) {
  bool ok = out->write(3, row[0] != background ? 7 : 6);
  for (int32_t x = 0; x < width && ok;) {
    const bool foreground = row[x] != background;
    int32_t end = x;
    while (end < width && (row[end] != background) == foreground) ++end;
    // A run holds at least one pixel, so its length is stored less one: 1 to width becomes 0 to
    // width - 1, the range g was sized for.
    ok = out->write(g, static_cast<uint32_t>(end - x - 1));
    // With w = 1 the one value that is not the background is known, so no pixel values follow the
    // length.
    if (foreground && w > 1) {
      for (int32_t i = x; i < end && ok; ++i) ok = out->write(w, row[i]);
    }
    x = end;
  }
  return ok;
}

}  // namespace

// Rows are read one at a time into 32-bit values, compared with the row before and written in one
// of five forms. The bitmap changes only once the whole stream and the tag sit in a new buffer.
SlResult slPackBitmap(SlBitmap* b) {
  if (b->format & kSlBitmapPacked) return kSlErrOpaqueBitmap;
  const int64_t size = slBitmapDataSize(*b);
  if (size < 2) return kSlErrCompressedTooBig;
  // The output is one byte shorter than the plain data, so a stream that saves nothing runs out of
  // room and gives kSlErrCompressedTooBig: 40 plain bytes may become at most 39.
  const int64_t limit = size - 1;
  // The sub-pixel view is packed as its samples.
  SlBitmap view = *b;
  view.format &= ~kSlBitmapSubpixel;
  const int32_t w = slFormatBits(view.format);
  const int32_t width = b->width;
  const int32_t g = width > 0 ? slSignificantBits(static_cast<uint32_t>(width - 1)) : 0;
  // A shift by 32 would be undefined, so the widest values take their mask directly; w = 4 gives
  // 15.
  const uint32_t valueMask = w >= 32 ? 0xffffffffu : (1u << w) - 1;
  const uint32_t background =
      (view.format & kSlBitmapColour) && !(view.format & kSlBitmapTagged) ? valueMask : 0;

  Buffer out(static_cast<size_t>(limit));
  Buffer rows(static_cast<size_t>(width) * 2 * sizeof(uint32_t));
  if (out.get() == nullptr || rows.get() == nullptr) return kSlErrNoMemory;
  auto* previous = reinterpret_cast<uint32_t*>(rows.get());
  uint32_t* current = previous + width;
  SlBitWriter writer(out.get(), out.get() + limit);
  const int64_t rawBits = 1 + static_cast<int64_t>(width) * w;
  bool ok = true;
  for (int32_t y = 0; y < b->height && ok; ++y) {
    // After a swap this buffer still holds an older row, and the reader may skip pixels; the fill
    // turns the skipped ones into background.
    std::fill(current, current + width, background);
    SlPixelReader reader;
    const SlRect line = {0, y, width, y + 1};
    reader.init(view, {0, 0}, nullptr, 255, nullptr, &line);
    int32_t delivered = 0, allOnes = 0;
    while (reader.next()) {
      current[reader.x()] = reader.value();
      ++delivered;
      allOnes += reader.value() == valueMask;
    }
    int32_t form;  // 0 raw, 1 repeat, 2 background, 3 all ones, 4 runs
    int64_t bits;
    // Before the first swap previous holds no row, hence the test of y.
    if (y > 0 && std::equal(current, current + width, previous)) {
      form = 1, bits = 3;
    } else if (delivered == 0) {
      form = 2, bits = 4;
    } else if (delivered == width && allOnes == width) {
      form = 3, bits = 4;
    } else {
      form = 4, bits = runFormBits(current, width, background, w, g);
    }
    // Raw wins ties too: with width 2 and w = 1 it takes 3 bits, as many as a repeat.
    if (bits >= rawBits) form = 0;
    // No prefix begins another, so a decoder can tell the forms apart bit by bit: 0 raw, 101
    // repeat, 1000 background, 1001 all ones, 110 and 111 runs.
    switch (form) {
      case 0:
        ok = writer.write(1, 0);
        for (int32_t x = 0; x < width && ok; ++x) ok = writer.write(w, current[x]);
        break;
      case 1:
        ok = writer.write(3, 5);
        break;
      case 2:
        ok = writer.write(4, 8);
        break;
      case 3:
        ok = writer.write(4, 9);
        break;
      default:
        ok = writeRuns(&writer, current, width, background, w, g);
        break;
    }
    std::swap(previous, current);
  }
  if (!ok) return kSlErrCompressedTooBig;
  // A partly filled last byte counts as a whole one: after 19 bits the position is at byte 2 with
  // 5 bits free, which gives 3.
  const int64_t length = (writer.position() - out.get()) + (writer.bitsFree() != 8 ? 1 : 0);
  const bool tagged = (b->format & kSlBitmapTagged) != 0;
  Buffer packed(static_cast<size_t>(length + (tagged ? 4 : 0)));
  if (packed.get() == nullptr) return kSlErrNoMemory;
  std::memcpy(packed.get(), out.get(), static_cast<size_t>(length));
  // The tag lies directly behind the pixel data, at size before packing and at length after it, so
  // it moves with the data.
  if (tagged) std::memcpy(packed.get() + length, b->pixels + size, 4);
  slFree(b->pixels);
  b->pixels = packed.release();
  // In the packed form the stride holds the byte length of the whole stream.
  b->stride = static_cast<int32_t>(length);
  b->format |= kSlBitmapPacked;
  return kSlOk;
}

// Maps the four corners to find the target's box, then moves the source pixels one by one into a
// new bitmap whose origin is the top left of that box. The box's offset is not reported to the
// caller.
SlResult slTransformBitmap(SlBitmap* b, const SlMatrix& matrix) {
  const SlFixed xs[2] = {0, static_cast<SlFixed>(static_cast<int64_t>(b->width) << 16)};
  const SlFixed ys[2] = {0, static_cast<SlFixed>(static_cast<int64_t>(b->height) << 16)};
  // Sides must fit 16.16, so 32767 is the largest accepted; the corner values above are used only
  // after this test.
  if ((static_cast<int64_t>(b->width) << 16) > INT32_MAX ||
      (static_cast<int64_t>(b->height) << 16) > INT32_MAX) {
    return kSlErrBitmapSize;
  }
  // A rotation or mirroring can make any corner the extreme one, so all four take part.
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
  for (SlFixed cx : xs) {
    for (SlFixed cy : ys) {
      SlFixed x = cx, y = cy;
      matrix.transformPoint(&x, &y);
      minX = std::min<int64_t>(minX, x), maxX = std::max<int64_t>(maxX, x);
      minY = std::min<int64_t>(minY, y), maxY = std::max<int64_t>(maxY, y);
    }
  }
  // The shift rounds down for negative values too: -0.5 becomes -1.
  const int64_t left = minX >> 16, top = minY >> 16;
  // One whole pixel is added before rounding down, so an edge at 2.5 gives 3 and one at 3.0 gives
  // 4.
  const int64_t right = (maxX + 0x10000) >> 16, bottom = (maxY + 0x10000) >> 16;
  if (right - left > INT32_MAX || bottom - top > INT32_MAX) return kSlErrBitmapSize;
  const uint32_t format = b->format & ~kSlBitmapPacked;
  SlResult error;
  SlBitmap* target = slCreateBitmap(&error, format, static_cast<int32_t>(right - left),
                                    static_cast<int32_t>(bottom - top), 0, nullptr);
  if (target == nullptr) return error;
  if (format & kSlBitmapTagged) slSetBitmapTag(target, slBitmapTag(*b));
  // The sub-pixel view moves its samples, not its filtered windows.
  SlBitmap view = *b;
  view.format &= ~kSlBitmapSubpixel;
  // The copy differs from target in its format alone and shares its pixel buffer, so what is put
  // through it lands in target.
  SlBitmap plain = *target;
  plain.format &= ~kSlBitmapSubpixel;
  SlPixelReader reader;
  reader.init(view, {0, 0}, nullptr, 255, nullptr, nullptr);
  while (reader.next()) {
    // A source pixel goes to a single target pixel; target pixels that none reaches keep what
    // slCreateBitmap gave them.
    SlPoint p;
    matrix.transformIntPoint(&p, reader.x(), reader.y());
    slPutPixel(&plain, {static_cast<int32_t>(p.x - left), static_cast<int32_t>(p.y - top)},
               reader.value(), kSlPutReplace);
  }
  // The old pixels must go before the assignment overwrites their pointer. Afterwards b owns the
  // new buffer, so just the target structure is freed, not its pixels.
  b->releasePixels();
  *b = *target;
  slDeallocate(target);
  return kSlOk;
}

namespace {

// A 1-bit image with one byte a pixel while it is emboldened.
struct Grid {
  // There is no destructor: copies share cells, and whoever holds the current grid frees it by
  // hand.
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* cells = nullptr;

  uint32_t at(int32_t x, int32_t y) const {
    // Outside pixels read as clear, which lets the rules look past the edges; set has no such
    // check.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return cells[static_cast<size_t>(y) * width + x];
  }
  void set(int32_t x, int32_t y) { cells[static_cast<size_t>(y) * width + x] = 1; }
};

// The 5 x 5 neighbourhood of (x, y): rows from two above to two below, the leftmost column of
// each row in its highest bit; the pixel itself is bit 12.
uint32_t neighbourhood(const Grid& g, int32_t x, int32_t y) {
  uint32_t n = 0;
  for (int32_t dy = -2; dy <= 2; ++dy) {
    for (int32_t dx = -2; dx <= 2; ++dx) n = (n << 1) | g.at(x + dx, y + dy);
  }
  return n;
}

// A set pixel stays, and a clear one is filled if the pixel above it (0x20000) is set, so shapes
// grow downwards. The masks veto some fills: 0x739c0 selects the 3 x 3 block around the pixel, and
// 0x701c0 is that block with a clear middle row, so a one-pixel slit between horizontal strokes
// stays open.
bool verticalRule(uint32_t n) {
  if (n & 0x1000) return true;
  if (!(n & 0x20000)) return false;
  return (n & 0xe73800) != 0xe03800 && (n & 0x739c0) != 0x701c0 && (n & 0x39ce) != 0x380e;
}

// Grows shapes to the right, from the left neighbour (0x2000). The first three masks keep a
// three-pixel vertical slit open, with this pixel as its bottom, middle or top. The fourth stops a
// fill with pixels above, left and right but three clear ones below; the fifth is its mirror
// image.
bool horizontalRule(uint32_t n) {
  if (n & 0x1000) return true;
  if (!(n & 0x2000)) return false;
  return (n & 0xe73800) != 0xa52800 && (n & 0x739c0) != 0x52940 && (n & 0x39ce) != 0x294a &&
         (n & 0x229c0) != 0x22800 && (n & 0x72880) != 0x2880;
}

// Applies a rule into a grid one row taller (vertical) or one column wider (horizontal).
bool applyRule(Grid* g, bool vertical) {
  // Results go to a separate grid because the rules must see the old pixels; in place, one fill
  // would trigger the next along the whole row. On failure g keeps its cells for the caller to
  // free.
  Grid out;
  out.width = g->width + (vertical ? 0 : 1);
  out.height = g->height + (vertical ? 1 : 0);
  out.cells = static_cast<uint8_t*>(slMalloc(static_cast<size_t>(out.width) * out.height + 1));
  if (out.cells == nullptr) return false;
  std::memset(out.cells, 0, static_cast<size_t>(out.width) * out.height);
  for (int32_t y = 0; y < out.height; ++y) {
    for (int32_t x = 0; x < out.width; ++x) {
      const uint32_t n = neighbourhood(*g, x, y);
      if (vertical ? verticalRule(n) : horizontalRule(n)) out.set(x, y);
    }
  }
  slFree(g->cells);
  *g = out;
  return true;
}

// Closes one-pixel vertical slits that the rules leave between strokes.
void gapPasses(Grid* g) {
  const int32_t h = g->height;
  if (h > 4) {
    for (int32_t r = 2; r <= h - 3; ++r) {
      for (int32_t x = 0; x < g->width; ++x) {
        bool gap = true;
        for (int32_t y = r - 1; y <= r + 1 && gap; ++y) {
          gap = !g->at(x, y) && g->at(x - 1, y) && g->at(x + 1, y);
        }
        if (!gap || !g->at(x, r - 2) || !g->at(x, r + 2)) continue;
        // Counts the clear corners around a slit closed at both ends. With none clear, or more
        // than two, the slit stays open.
        const uint32_t clear = 4 - (g->at(x - 1, r - 2) + g->at(x + 1, r - 2) +
                                    g->at(x - 1, r + 2) + g->at(x + 1, r + 2));
        if (clear == 1 || clear == 2) {
          for (int32_t y = r - 1; y <= r + 1; ++y) g->set(x, y);
        }
      }
    }
  }
  if (h > 5) {
    // Here the slit is four pixels tall, between full three-pixel rows at r - 5 and r; it is
    // filled whatever lies further out.
    for (int32_t r = 5; r < h; ++r) {
      for (int32_t x = 0; x < g->width; ++x) {
        bool gap = true;
        for (int32_t y : {r, r - 5}) {
          gap = gap && g->at(x - 1, y) && g->at(x, y) && g->at(x + 1, y);
        }
        for (int32_t y = r - 4; y <= r - 1 && gap; ++y) {
          gap = g->at(x - 1, y) && g->at(x + 1, y) && !g->at(x, y);
        }
        if (gap) {
          for (int32_t y = r - 4; y <= r - 1; ++y) g->set(x, y);
        }
      }
    }
  }
}

}  // namespace

SlResult slEmboldenBitmap(SlBitmap* b, int32_t horizontal, int32_t vertical) {
  if (b->format != kSlFormatMask1 && b->format != kSlFormatPacked1) return kSlErrUnsupported;
  if (horizontal < 0 || vertical < 0) return kSlErrBadArgument;
  const int64_t grownWidth = static_cast<int64_t>(b->width) + horizontal;
  const int64_t grownHeight = static_cast<int64_t>(b->height) + vertical;
  // Grids only grow towards this final size, so the one test bounds the intermediate ones as well.
  if (grownWidth * grownHeight > INT32_MAX / 2) return kSlErrBitmapSize;
  Grid grid;
  grid.width = b->width;
  grid.height = b->height;
  grid.cells = static_cast<uint8_t*>(slMalloc(static_cast<size_t>(grid.width) * grid.height + 1));
  if (grid.cells == nullptr) return kSlErrNoMemory;
  std::memset(grid.cells, 0, static_cast<size_t>(grid.width) * grid.height);
  SlPixelReader reader;
  reader.init(*b, {0, 0}, nullptr, 255, nullptr, nullptr);
  while (reader.next()) grid.set(reader.x(), reader.y());

  bool ok = true;
  // The directions alternate one pixel at a time until each count is used up: horizontal 1 and
  // vertical 3 run as V, H, V, V.
  for (int32_t step = 0; ok && (step < horizontal || step < vertical); ++step) {
    if (step < vertical) {
      ok = applyRule(&grid, true);
      if (ok) gapPasses(&grid);
    }
    if (ok && step < horizontal) {
      ok = applyRule(&grid, false);
      if (ok) gapPasses(&grid);
    }
  }
  if (!ok) {
    slFree(grid.cells);
    return kSlErrNoMemory;
  }
  SlResult error;
  SlBitmap* out = slCreateBitmap(&error, kSlFormatMask1, grid.width, grid.height, 0, nullptr);
  if (out == nullptr) {
    slFree(grid.cells);
    return error;
  }
  for (int32_t y = 0; y < grid.height; ++y) {
    for (int32_t x = 0; x < grid.width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      if (grid.at(x, y))
        out->pixels[static_cast<size_t>(y) * out->stride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  slFree(grid.cells);
  if (b->format == kSlFormatPacked1) {
    const SlResult r = slPackBitmap(out);
    // A glyph that does not pack smaller stays plain.
    if (r != kSlOk && r != kSlErrCompressedTooBig) {
      slDestroyBitmap(out);
      return r;
    }
  }
  b->releasePixels();
  *b = *out;
  slDeallocate(out);
  return kSlOk;
}
