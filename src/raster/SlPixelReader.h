// The one reader through which the library copies or blends a source bitmap: every depth and
// byte order, palettes, packed rows and three-sample sub-pixel masks are decoded here. It walks
// the part of the source that a clip leaves visible, skips empty pixels, and for each remaining
// pixel gives its destination position, raw value, coverage and colour over a destination.
//
// The reader borrows the source bitmap, the coverage table and the palette; they must outlive
// it. Packed data comes from font files and is untrusted: reads stop at the end of the data
// (bits past it read as zero) and every row decodes exactly `width` pixels, whatever its runs
// claim. One thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlBitReader.h"
#include "src/base/SlMatrix.h"
#include "src/raster/SlBitmap.h"

class SlPixelReader {
 public:
  // `colour` (internal form) for masks, or null; `alpha` 0..255; `table` 256 coverages or null;
  // `clip` {left, top, right, bottom} in destination coordinates (right and bottom exclusive),
  // or null for the whole source.
  void init(const SlBitmap& source, SlPoint position, const uint32_t* colour, uint32_t alpha,
            const uint8_t* table, const SlRect* clip);
  // 1 when a further non-empty pixel was found (x, y and value are current), 0 at the end.
  int32_t next();
  // The current pixel's colour over `destination` (both internal form).
  uint32_t blend(uint32_t destination) const;
  // The current pixel's coverage 0..255.
  uint32_t coverage() const;
  // Advances `n` rows from the current one (decoding packed rows on the way).
  void skipRows(int32_t n);

  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  uint32_t value() const { return value_; }
  // The current pixel as a colour of its own (internal form), for colour sources.
  uint32_t colourValue() const;
  bool subpixel() const { return subpixel_; }
  int32_t bits() const { return bits_; }

 private:
  enum Mode : uint8_t { kRaw, kEmpty, kFull, kRepeat, kRunsSolid, kRunsLiteral };

  void openRow();
  void closeRow();
  uint32_t nextSample();
  uint32_t packedSample();
  uint32_t produce();
  uint32_t table(uint32_t c) const { return table_ ? table_[c] : c; }
  void channelCoverages(uint32_t* r, uint32_t* g, uint32_t* b) const;

  const SlBitmap* source_ = nullptr;
  uint32_t format_ = 0;
  uint32_t colour_ = 0;
  uint32_t alpha_ = 255;
  const uint8_t* table_ = nullptr;
  const uint32_t* palette_ = nullptr;
  int32_t bits_ = 1;
  int32_t width_ = 0;
  int32_t stride_ = 0;
  SlPoint position_ = {0, 0};
  int32_t firstColumn_ = 0;
  int32_t endColumn_ = 0;
  int32_t endRow_ = 0;
  int32_t row_ = 0;
  int32_t column_ = 0;
  bool rowOpen_ = false;
  bool hasEmpty_ = true;  // masks skip 0; colour formats deliver every pixel
  bool subpixel_ = false;
  bool packed_ = false;

  // Unpacked rows.
  int32_t sampleIndex_ = 0;
  // Sub-pixel window: the samples before, at and after the current column.
  uint32_t previous_ = 0;
  uint32_t current_ = 0;
  uint32_t following_ = 0;

  // Packed rows.
  SlBitReader stream_{nullptr, nullptr};  // at the next row's header
  SlBitReader work_{nullptr, nullptr};    // inside the current row
  SlBitReader savedStart_{nullptr, nullptr};
  Mode mode_ = kRaw;
  Mode savedMode_ = kEmpty;
  bool repeating_ = false;
  uint32_t valueMask_ = 1;
  uint32_t solid_ = 0;
  int32_t runBits_ = 0;
  int32_t runLeft_ = 0;
  bool literalRun_ = false;
  bool nextLiteral_ = false;

  uint32_t value_ = 0;
  int32_t x_ = 0;
  int32_t y_ = 0;
};

// A plain 1-bit mask walked bit by bit: the set bits inside the clip.
class SlMaskReader {
 public:
  void init(const SlBitmap& mask, SlPoint position, const SlRect* clip);
  // 1 with x and y at the next set bit, 0 at the end.
  int32_t next();
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }

 private:
  const uint8_t* pixels_ = nullptr;
  int32_t stride_ = 0;
  SlPoint position_ = {0, 0};
  int32_t left_ = 0, right_ = 0, bottom_ = 0;
  int32_t row_ = 0;
  int32_t column_ = 0;
  int32_t x_ = 0;
  int32_t y_ = 0;
};

// The number of bits needed to write `value` (0 for 0): the run-length field width of packed
// rows is the bit length of width - 1. (Not slBitLength of src/base, which answers at least 1: a
// second inline definition of that name let the linker pick either, so one-pixel-wide packed
// rows decoded differently from build to build.)
inline int32_t slSignificantBits(uint32_t value) {
  int32_t n = 0;
  while (value != 0) {
    ++n;
    value >>= 1;
  }
  return n;
}

class SlOutlineRasterizer;
class SlPath;

// The second form of path rendering: resets the rasteriser (cells, box, spans; the band size
// starts again), points it at `target` (format 7) and renders `path` with `fillRule`, limited to
// `clip` when given. The rasteriser's own codes.
SlResult slRenderInto(SlOutlineRasterizer* rasterizer, SlBitmap* target, const SlPath& path,
                      int32_t fillRule, const SlRect* clip);
