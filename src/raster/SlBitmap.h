// The library's pixel buffer: glyph masks and images, colour glyphs, drawing targets and
// temporary masks. A bitmap record owns its pixel buffer (slMalloc); whoever creates the record
// owns both and frees them with releasePixels and then slDeallocate. No locks: a bitmap is used
// by one thread at a time.
//
// Format word: bits 0-4 bits per pixel - 1; 0x20 colour pixels; 0x40 the sub-pixel view (three
// bits a pixel read from a 1-bit row); 0x80 packed rows (not addressable, `stride` is the data
// length); 0x100 a tag word of four big-endian bytes after the pixel data; 0x200..0x1000 layout
// variants. Pixels of the generic multi-byte formats are stored most significant byte first;
// RGB565 (47) and the 32-bit formats 1087, 3135 and 5183 are native words, alpha (when there is
// one) in the top byte.
#pragma once

#include <cstdint>

#include "src/base/SlFixed.h"
#include "src/base/SlMatrix.h"
#include "src/base/sl_error.h"

constexpr uint32_t kSlBitmapDepthBits = 0x1f;
constexpr uint32_t kSlBitmapColour = 0x20;
constexpr uint32_t kSlBitmapSubpixel = 0x40;
constexpr uint32_t kSlBitmapPacked = 0x80;
constexpr uint32_t kSlBitmapTagged = 0x100;
constexpr uint32_t kSlBitmapVertical = 0x200;
constexpr uint32_t kSlBitmapNativeWords = 0x400;
constexpr uint32_t kSlBitmapOpaque = 0x800;
constexpr uint32_t kSlBitmapPremultiplied = 0x1000;

// The formats in use.
constexpr uint32_t kSlFormatMask1 = 0;
constexpr uint32_t kSlFormatMask4 = 3;
constexpr uint32_t kSlFormatMask8 = 7;
constexpr uint32_t kSlFormatRgb565 = 47;
constexpr uint32_t kSlFormatColour32 = 63;  // transparency, red, green, blue; MSB first
constexpr uint32_t kSlFormatTriplets = 66;
constexpr uint32_t kSlFormatPacked1 = 128;
constexpr uint32_t kSlFormatPalette8 = 295;
constexpr uint32_t kSlFormatVertical1 = 512;  // a byte holds 8 rows of one column
constexpr uint32_t kSlFormatArgb = 1087;      // straight alpha
constexpr uint32_t kSlFormatXrgb = 3135;      // alpha byte 255
constexpr uint32_t kSlFormatPremultiplied = 5183;

inline int32_t slFormatBits(uint32_t format) {
  return static_cast<int32_t>(format & kSlBitmapDepthBits) + 1;
}
// RGB565 and the 32-bit native-word formats: pixels are native 16- or 32-bit words.
inline bool slFormatIsNative(uint32_t format) {
  const int32_t bits = slFormatBits(format);
  return (bits == 16 && (format & kSlBitmapColour) != 0) ||
         (bits == 32 && (format & kSlBitmapNativeWords) != 0);
}

struct SlBitmap {
  uint32_t format;
  int32_t width;
  int32_t height;
  int32_t stride;  // bytes a row; for packed data the data length in bytes
  uint8_t* pixels;

  // Frees the pixel buffer (the record is freed by its owner with slDeallocate).
  void releasePixels();
};

// Bytes before the tag word: the data length when packed, otherwise stride times the number of
// rows (bands of 8 rows for the vertical 1-bit target).
int64_t slBitmapDataSize(const SlBitmap& bitmap);

// Creates a bitmap record (slAllocate) with its buffer. Negative sizes, a non-zero stride below
// the row's size, or a buffer beyond 2^31 - 1 bytes give 0x52450003; memory 1. `data`, when
// given, is copied (the whole buffer, tag word included); otherwise colour formats start white
// (0xff bytes) and the others empty. Stride 0 takes the row size, rounded up to 4 bytes for
// 8-bit and 24-bit formats. With 0x80 `stride` is the data length.
SlBitmap* slCreateBitmap(SlResult* error, uint32_t format, int32_t width, int32_t height,
                         int32_t stride, const void* data);
// Frees a bitmap made by slCreateBitmap (pixels and record); null does nothing.
void slDestroyBitmap(SlBitmap* bitmap);

// The value at the point: 0 outside or for packed data.
uint32_t slBitmapPixel(const SlBitmap& bitmap, SlPoint point);

// Put modes.
constexpr int32_t kSlPutReplace = 0;
constexpr int32_t kSlPutMaximum = 1;
constexpr int32_t kSlPutUnion = 2;
// Stores a value (points outside and packed bitmaps are ignored); see the modes above.
void slPutPixel(SlBitmap* bitmap, SlPoint point, uint32_t value, int32_t mode);

// Fills every pixel with `value` (at the bitmap's depth); 0x52450007 for packed data.
SlResult slFillBitmap(SlBitmap* bitmap, uint32_t value);

// Views between 1-bit rows and three-bit sub-pixel pixels; other formats are left alone.
SlResult slBitmapToTriplets(SlBitmap* bitmap);
SlResult slBitmapFromTriplets(SlBitmap* bitmap);

// Swaps rows top to bottom; 4 for packed data, 1 when the row buffer cannot be allocated.
SlResult slFlipBitmap(SlBitmap* bitmap);

// The tag word (big-endian); 0x52450011 (setting) or 0 (reading) without 0x100.
SlResult slSetBitmapTag(SlBitmap* bitmap, uint32_t value);
uint32_t slBitmapTag(const SlBitmap& bitmap);

// Palette bitmaps (295) keep a 32-bit palette handle in their tag word on every build. Handles
// name 256-colour tables (internal form) in the library context's registry; the registry does not
// own the tables, and the caller keeps a table alive while a handle names it. 0 is no palette.
SlResult slRegisterPalette(const uint32_t* colours, uint32_t* handle);
void slUnregisterPalette(uint32_t handle);
const uint32_t* slPalette(uint32_t handle);
// The palette a bitmap's tag names, or null.
const uint32_t* slBitmapPalette(const SlBitmap& bitmap);

// Packs the rows (format gains 0x80); 0x52450007 when already packed, 0x52450008 when the
// buffer is below 2 bytes or packing does not fit in one byte less than it.
SlResult slPackBitmap(SlBitmap* bitmap);

// Maps the bitmap through `matrix` into a new buffer of the transformed bounding box.
SlResult slTransformBitmap(SlBitmap* bitmap, const SlMatrix& matrix);

// Emboldens a 1-bit glyph (formats 0 and 128) by `horizontal` and `vertical` steps; each step
// makes the image one column wider or one row taller, and the record takes the grown width and
// height (so it always describes its buffer). A packed glyph is packed again when that fits,
// else it stays plain (format 0). Other formats give 4.
SlResult slEmboldenBitmap(SlBitmap* bitmap, int32_t horizontal, int32_t vertical);
