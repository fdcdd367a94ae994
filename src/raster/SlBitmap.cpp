// Bitmap records: creation, per-pixel access, fills, the triplet views, flipping, the tag word
// and the palette handles kept in it. Packing, transforms and emboldening are in
// SlBitmapTransform.cpp.
#include "src/raster/SlBitmap.h"

#include <cstring>

#include "src/base/SlContext.h"
#include "src/base/SlMemory.h"

namespace {

constexpr int64_t kMaxBuffer = 0x7fffffff;

// Bytes that the pixels of one row need, before any padding: 10 pixels of 1 bit give (10 + 7) / 8
// = 2. In the vertical layout each column takes a byte of its own. The 64-bit type keeps the
// product of width and depth from overflowing.
int64_t minimumRowBytes(uint32_t format, int64_t width) {
  if (format & kSlBitmapVertical) return width;
  return (width * slFormatBits(format) + 7) / 8;
}

// Stored rows, which in the vertical layout are bands of eight pixel rows: a height of 9 needs 2.
int64_t rowCount(uint32_t format, int64_t height) {
  return (format & kSlBitmapVertical) ? (height + 7) / 8 : height;
}

// Approximates x * y / 255 without a division, for operands from 0 to 255. 255 is neutral and 0
// gives 0, so full and empty coverage stay exact: 255 * 255 = 65025, plus 254 and 127, shifted
// down by 8 is 255.
uint32_t mul255(uint32_t x, uint32_t y) {
  const uint32_t p = x * y;
  return (p + (p >> 8) + 127) >> 8;
}

// The bytes of a pixel of 8 bits and more (most significant first, or a native word).
uint32_t readWide(const uint8_t* p, uint32_t format, int32_t bytes) {
  // memcpy is used because a native pixel may sit at an address that is not aligned for its word.
  if (slFormatIsNative(format)) {
    if (bytes == 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  uint32_t v = 0;
  for (int32_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

void writeWide(uint8_t* p, uint32_t format, int32_t bytes, uint32_t value) {
  if (slFormatIsNative(format)) {
    if (bytes == 2) {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(p, &v, 2);
    } else {
      std::memcpy(p, &value, 4);
    }
    return;
  }
  // Runs from the last byte to the first, taking the low byte each time, so that readWide gets the
  // same value back.
  for (int32_t i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

bool inside(const SlBitmap& b, SlPoint p) {
  return p.x >= 0 && p.y >= 0 && p.x < b.width && p.y < b.height;
}

}  // namespace

// Only the pointer is cleared. The sizes and format stay, and the pixel functions check just
// those, so the record must not be drawn on or read until it has a buffer again.
void SlBitmap::releasePixels() {
  slFree(pixels);
  pixels = nullptr;
}

// This is also the offset of the tag word, so the tag functions and slCreateBitmap have to agree
// on it.
int64_t slBitmapDataSize(const SlBitmap& bitmap) {
  if (bitmap.format & kSlBitmapPacked) return bitmap.stride;
  return static_cast<int64_t>(bitmap.stride) * rowCount(bitmap.format, bitmap.height);
}

SlBitmap* slCreateBitmap(SlResult* error, uint32_t format, int32_t width, int32_t height,
                         int32_t stride, const void* data) {
  *error = kSlOk;
  if (width < 0 || height < 0 || stride < 0) {
    *error = kSlErrBitmapSize;
    return nullptr;
  }
  int64_t size;
  if (format & kSlBitmapPacked) {
    size = stride;
  } else {
    const int64_t row = minimumRowBytes(format, width);
    if (stride != 0) {
      if (stride < row) {
        *error = kSlErrBitmapSize;
        return nullptr;
      }
    } else {
      const int32_t bits = slFormatBits(format);
      int64_t chosen = row;
      // For example, 5 pixels of 8 bits take 8 bytes, and 5 pixels of 24 bits take 16 instead of
      // 15.
      if ((bits == 8 || bits == 24) && !(format & kSlBitmapVertical)) chosen = (row + 3) & ~3LL;
      // Checked in 64 bits before the narrowing below; a 32-bit format with a very large width
      // would not fit the stride.
      if (chosen > kMaxBuffer) {
        *error = kSlErrBitmapSize;
        return nullptr;
      }
      stride = static_cast<int32_t>(chosen);
    }
    size = static_cast<int64_t>(stride) * rowCount(format, height);
  }
  // The tag word is added before the limit is checked, so the limit applies to the whole
  // allocation.
  if (format & kSlBitmapTagged) size += 4;
  if (size > kMaxBuffer) {
    *error = kSlErrBitmapSize;
    return nullptr;
  }
  auto* bitmap = static_cast<SlBitmap*>(slAllocate(sizeof(SlBitmap)));
  if (bitmap == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // One byte at least, so an empty bitmap still owns a buffer it can hand back.
  auto* pixels = static_cast<uint8_t*>(slMalloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (pixels == nullptr) {
    // The record is not yet handed out, so it has to be given back here.
    slDeallocate(bitmap);
    *error = kSlErrNoMemory;
    return nullptr;
  }
  if (data != nullptr) {
    // The source must already use the final stride, including padding chosen above when the caller
    // passed 0, and must hold the tag word if the format has one.
    std::memcpy(pixels, data, static_cast<size_t>(size));
  } else {
    // The fill covers the tag word too. A new colour bitmap with a tag therefore reads 0xffffffff,
    // which is outside the palette range, so slBitmapPalette gives null until a handle is set.
    std::memset(pixels, (format & kSlBitmapColour) ? 0xff : 0, static_cast<size_t>(size));
  }
  *bitmap = {format, width, height, stride, pixels};
  return bitmap;
}

void slDestroyBitmap(SlBitmap* bitmap) {
  if (bitmap == nullptr) return;
  // The pixels go first because their address is stored in the record.
  bitmap->releasePixels();
  slDeallocate(bitmap);
}

uint32_t slBitmapPixel(const SlBitmap& b, SlPoint p) {
  if ((b.format & kSlBitmapPacked) || !inside(b, p)) return 0;
  if (b.format & kSlBitmapVertical) {
    // In a band the lowest bit is the top row: y = 10 is bit 2 of band 1.
    return (b.pixels[static_cast<int64_t>(p.y >> 3) * b.stride + p.x] >> (p.y & 7)) & 1;
  }
  const uint8_t* row = b.pixels + static_cast<int64_t>(p.y) * b.stride;
  const int32_t bits = slFormatBits(b.format);
  switch (bits) {
    case 1:
      // Here the highest bit is the leftmost pixel: x = 10 is byte 1, shifted down by 5. For 4-bit
      // pixels the even x has the high half of the byte.
      return (row[p.x >> 3] >> (7 - (p.x & 7))) & 1;
    case 4:
      return (p.x & 1) ? row[p.x >> 1] & 15 : row[p.x >> 1] >> 4;
    case 8:
      return row[p.x];
    default:
      break;
  }
  if ((bits & 7) == 0)
    return readWide(row + static_cast<int64_t>(p.x) * (bits >> 3), b.format, bits >> 3);
  // Other depths: the bits most significant first, across byte boundaries.
  const int64_t first = static_cast<int64_t>(p.x) * bits;
  uint32_t v = 0;
  // A 3-bit pixel at x = 2 uses bits 6, 7 and 8, so its last bit comes from the next byte.
  for (int64_t i = first; i < first + bits; ++i)
    v = (v << 1) | ((row[i >> 3] >> (7 - (i & 7))) & 1);
  return v;
}

// Replace stores the value, maximum keeps the larger one, and union combines the two as coverage,
// 1 - (1 - a)(1 - b). For a 1-bit pixel the last two both mean that zero leaves it as it is.
void slPutPixel(SlBitmap* b, SlPoint p, uint32_t value, int32_t mode) {
  if ((b->format & kSlBitmapPacked) || !inside(*b, p)) return;
  const int32_t bits = slFormatBits(b->format);
  if (b->format & kSlBitmapVertical) {
    uint8_t& byte = b->pixels[static_cast<int64_t>(p.y >> 3) * b->stride + p.x];
    const uint8_t bit = static_cast<uint8_t>(1u << (p.y & 7));
    if (value != 0)
      byte |= bit;
    else if (mode == kSlPutReplace)
      byte &= static_cast<uint8_t>(~bit);
    return;
  }
  uint8_t* row = b->pixels + static_cast<int64_t>(p.y) * b->stride;
  // A union with no coverage changes nothing, so the byte is not touched.
  if (bits <= 8 && mode == kSlPutUnion && value == 0) return;
  switch (bits) {
    case 1: {
      const uint8_t bit = static_cast<uint8_t>(0x80u >> (p.x & 7));
      if (value != 0)
        row[p.x >> 3] |= bit;
      else if (mode == kSlPutReplace)
        row[p.x >> 3] &= static_cast<uint8_t>(~bit);
      return;
    }
    case 4: {
      uint8_t& byte = row[p.x >> 1];
      const int32_t shift = (p.x & 1) ? 0 : 4;
      const uint32_t old = (byte >> shift) & 15;
      uint32_t v = value & 15;
      if (mode == kSlPutMaximum) {
        v = old > v ? old : v;
      } else if (mode == kSlPutUnion) {
        // The union is computed on the 0 to 255 scale, where 15 * 17 = 255. For 8 and 8, both
        // become 136, the remainders 119 and 119 multiply to 56, and (255 - 56) / 17 gives 11.
        v = (255 - mul255(255 - old * 17, 255 - v * 17)) / 17;
        if (v > 15) v = 15;
      }
      // The other pixel of the byte is masked out and kept.
      byte = static_cast<uint8_t>((byte & ~(15 << shift)) | (v << shift));
      return;
    }
    case 8: {
      uint8_t& byte = row[p.x];
      uint32_t v = value & 255;
      if (mode == kSlPutMaximum)
        v = byte > v ? byte : v;
      else if (mode == kSlPutUnion)
        v = 255 - mul255(255 - byte, 255 - v);
      byte = static_cast<uint8_t>(v);
      return;
    }
    default:
      break;
  }
  // From 16 bits up the value replaces the pixel whatever the mode, since these words hold several
  // channels or a plain wide value.
  if ((bits & 7) == 0) {
    writeWide(row + static_cast<int64_t>(p.x) * (bits >> 3), b->format, bits >> 3, value);
    return;
  }
  const int64_t first = static_cast<int64_t>(p.x) * bits;
  if (bits < 8 && mode == kSlPutMaximum) {
    const uint32_t old = slBitmapPixel(*b, p);
    if (old > value) value = old;
  }
  for (int64_t i = first; i < first + bits; ++i) {
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (i & 7));
    if ((value >> (first + bits - 1 - i)) & 1)
      row[i >> 3] |= bit;
    else
      row[i >> 3] &= static_cast<uint8_t>(~bit);
  }
}

SlResult slFillBitmap(SlBitmap* b, uint32_t value) {
  if (b->format & kSlBitmapPacked) return kSlErrOpaqueBitmap;
  const int32_t bits = slFormatBits(b->format);
  const size_t size = static_cast<size_t>(slBitmapDataSize(*b));
  // Bits above the depth are dropped first so that the comparisons below see the stored value. 32
  // bits is excluded because shifting by the full word width is undefined.
  if (bits < 32) value &= (1u << bits) - 1;
  // A white fill is a byte fill only up to 24 bits: at 32 bits 0xffffff is not all ones.
  if (bits == 8 || value == 0 || (value == 0xffffff && bits <= 24)) {
    // The size leaves out the tag word, so a fill keeps the palette handle; row padding is
    // overwritten.
    std::memset(b->pixels, static_cast<uint8_t>(value), size);
    return kSlOk;
  }
  if (b->format & kSlBitmapVertical) {
    std::memset(b->pixels, (value & 1) ? 0xff : 0, size);
    return kSlOk;
  }
  switch (bits) {
    case 1:
      std::memset(b->pixels, (value & 1) ? 0xff : 0, size);
      return kSlOk;
    case 2:
      // The multiplication repeats the pixel through the byte: 2 * 0x55 is 0xAA, and for 4 bits 9
      // * 0x11 is 0x99.
      std::memset(b->pixels, static_cast<uint8_t>(value * 0x55), size);
      return kSlOk;
    case 4:
      std::memset(b->pixels, static_cast<uint8_t>(value * 0x11), size);
      return kSlOk;
    default:
      break;
  }
  if (bits == 16 || bits == 24 || bits == 32) {
    const int32_t bytes = bits >> 3;
    bool equal = true;
    // When all bytes of the value match, as in 0x7f7f, byte order does not matter and one memset
    // does the work.
    for (int32_t i = 1; i < bytes; ++i) equal &= ((value >> (8 * i)) & 255) == (value & 255);
    if (equal) {
      std::memset(b->pixels, static_cast<uint8_t>(value), size);
      return kSlOk;
    }
    for (int32_t y = 0; y < b->height; ++y) {
      uint8_t* p = b->pixels + static_cast<int64_t>(y) * b->stride;
      // Unlike the byte fills, this writes only the pixels and leaves the row padding alone.
      for (int32_t x = 0; x < b->width; ++x, p += bytes) writeWide(p, b->format, bytes, value);
    }
    return kSlOk;
  }
  for (int32_t y = 0; y < b->height; ++y) {
    for (int32_t x = 0; x < b->width; ++x) slPutPixel(b, {x, y}, value, kSlPutReplace);
  }
  return kSlOk;
}

// Only the description changes; pixels and stride stay. A 3-bit pixel x is simply bits 3x to 3x +
// 2 of the same row. The division drops leftover columns: a width of 10 becomes 3, and
// slBitmapFromTriplets then gives 9.
SlResult slBitmapToTriplets(SlBitmap* b) {
  if (b->format & kSlBitmapPacked) return kSlErrOpaqueBitmap;
  if (b->format == kSlFormatMask1) {
    b->format = kSlFormatTriplets;
    b->width /= 3;
  }
  return kSlOk;
}

SlResult slBitmapFromTriplets(SlBitmap* b) {
  if (b->format & kSlBitmapPacked) return kSlErrOpaqueBitmap;
  if (b->format == kSlFormatTriplets) {
    b->format = kSlFormatMask1;
    b->width *= 3;
  }
  return kSlOk;
}

SlResult slFlipBitmap(SlBitmap* b) {
  if (b->format & kSlBitmapPacked) return kSlErrUnsupported;
  // Fewer than two rows leave nothing to swap, and a zero stride would ask for an empty row
  // buffer.
  if (b->height < 2 || b->stride == 0) return kSlOk;
  auto* row = static_cast<uint8_t*>(slMalloc(static_cast<size_t>(b->stride)));
  if (row == nullptr) return kSlErrNoMemory;
  const size_t n = static_cast<size_t>(b->stride);
  // The indices meet in the middle, so with an odd height the centre row stays in place.
  for (int32_t top = 0, bottom = b->height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = b->pixels + static_cast<int64_t>(top) * b->stride;
    uint8_t* c = b->pixels + static_cast<int64_t>(bottom) * b->stride;
    std::memcpy(row, a, n);
    std::memcpy(a, c, n);
    std::memcpy(c, row, n);
  }
  slFree(row);
  return kSlOk;
}

SlResult slSetBitmapTag(SlBitmap* b, uint32_t value) {
  if (!(b->format & kSlBitmapTagged)) return kSlErrNoTagWord;
  // Written byte by byte, so the address after the pixel data needs no alignment and the order is
  // the same on every machine.
  uint8_t* p = b->pixels + slBitmapDataSize(*b);
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
  return kSlOk;
}

uint32_t slBitmapTag(const SlBitmap& b) {
  if (!(b.format & kSlBitmapTagged)) return 0;
  const uint8_t* p = b.pixels + slBitmapDataSize(b);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

namespace {
// Palette handles live in their own range of registry ids; the counter wraps within it.
constexpr uint32_t kPaletteIdBase = 0x50000000;
constexpr uint32_t kPaletteIdCount = 0x10000000;
// Offset of the next id to try, shared by all registrations.
uint32_t nextPalette = 0;
}  // namespace

SlResult slRegisterPalette(const uint32_t* colours, uint32_t* handle) {
  *handle = 0;
  if (colours == nullptr) return kSlErrBadArgument;
  // Tries each id in the range at most once, so the search ends even when all are taken. The
  // counter moves on before the id is tested, so a released handle is not given out again until
  // the counter comes round to it.
  for (uint32_t tries = 0; tries < kPaletteIdCount; ++tries) {
    const uint32_t id = kPaletteIdBase + nextPalette;
    nextPalette = (nextPalette + 1) % kPaletteIdCount;
    if (slGetContext(id) != nullptr) continue;
    // The const is cast away only for the registry's parameter; slPalette gives the table back as
    // const.
    const SlResult r = slRegisterContext(id, const_cast<uint32_t*>(colours));
    if (r != kSlOk) return r;
    *handle = id;
    return kSlOk;
  }
  return kSlErrNoMemory;
}

void slUnregisterPalette(uint32_t handle) {
  // The lookup comes first so that an id outside the palette range, which may name some other
  // context, is never cleared through this function.
  if (slPalette(handle) != nullptr) slRegisterContext(handle, nullptr);
}

const uint32_t* slPalette(uint32_t handle) {
  // The range check keeps other registry entries from being read as colour tables. Handle 0 is
  // below the range and gives null.
  if (handle < kPaletteIdBase || handle >= kPaletteIdBase + kPaletteIdCount) return nullptr;
  return static_cast<const uint32_t*>(slGetContext(handle));
}

// A format without a tag word reads as tag 0 and so ends up with null.
const uint32_t* slBitmapPalette(const SlBitmap& b) { return slPalette(slBitmapTag(b)); }
