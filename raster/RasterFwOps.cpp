// The built-in operation records of the raster framework, the bitmap type table and the software
// implementation entries that turn a request's records into one blitter call.
//
// The records are data: one array per kind, in the order the buckets keep them. Where a record
// has a vector implementation (raster/RasterNeon.h) the framework prefers it whenever it can run
// the request; the scalar one runs otherwise (a vertical flip on a plain copy, for example).
//
// Entries: the whole-surface entry converts each BitMap into a raw surface (pixel pointer, byte
// stride, size); the rectangle entry offsets a raw surface by its rectangle. Both then share one
// path that refuses what the blitter would silently get wrong (pixel data or stride that is not a
// multiple of the pixel size, a destination smaller than what the operation writes) and returns
// the blitter's own status otherwise. Strides reach the blitters in pixels; a vertical flip hands
// them the source's bottom row and a negated stride.
#include "raster/RasterFwOps.h"

#include <stdint.h>

#include "platform/BitmapAttributes.h"
#include "raster/RasterBlit.h"
#include "raster/RasterNeon.h"
#include "raster/RasterOps.h"
#include "util/Log.h"

namespace {

// ---- Bitmap types

struct TypeEntry {
  uint32_t type;
  // One bit per type, so a record's source and destination masks can name several types at once.
  // Zero marks a type that is known here but shares no bit with any mask.
  uint32_t formatBit;
  int32_t fillGroup;  // -1: cannot be filled
};

// Decodes the masks used by the records below: 0x02A is 0x002, 0x008 and 0x020, so types 5120,
// 7168 and 9216, while 0x1AA adds 0x5C00 and 0x6000. A type can have a fill group without a format
// bit, as 4096 does, or a format bit without a fill group, as 0x5C00 does. The bits and the masks
// have to change together.
constexpr TypeEntry kTypes[] = {
    {197, 0x001, 0},  {5120, 0x002, 2},  {6144, 0x004, 2},    {7168, 0x008, 2},    {8192, 0x010, 2},
    {9216, 0x020, 2}, {10240, 0x040, 2}, {0x5C00, 0x080, -1}, {0x6000, 0x100, -1}, {69, 0, 0},
    {1024, 0, 0},     {4096, 0, 1},      {0x5400, 0, 1},
};

// Linear search that returns a pointer into the static table, so it stays valid for the whole run.
// Null means an unlisted type; the two lookups at the end of the file turn that into 0 and -1.
const TypeEntry* findType(uint32_t type) {
  for (const TypeEntry& e : kTypes)
    if (e.type == type) return &e;
  return nullptr;
}

// ---- Raw surfaces

struct Surface {
  uint8_t* data;
  uint32_t stride;  // bytes
  uint32_t wide;
  uint32_t high;
};

// Takes the four geometry fields as they are and reads nothing else: the bitmap's type is not
// looked at, and a null pixel pointer passes through until precheck refuses it. The pixel size
// therefore comes solely from the template arguments of the chosen entry.
Surface fromBitMap(const BitMap* bm) {
  return Surface{static_cast<uint8_t*>(bm->data), bm->stride, bm->wide, bm->high};
}

// A sub-rectangle of a raw surface; false when it cannot describe one.
bool fromRect(const RasterRectSurface* rs, int32_t x, int32_t y, int32_t width, int32_t height,
              uint32_t bytesPerPixel, Surface* out) {
  // The pixel size must be the one the entry was built for, since the x offset is scaled by it.
  // With a byte stride of 64 and 4-byte pixels, x = 3 and y = 2 give an offset of 2 * 64 + 3 * 4 =
  // 140 bytes. Negative values are refused before the casts to unsigned would turn them into huge
  // ones; a width or height of zero passes and is later treated as an empty surface.
  if (rs->pixels == nullptr || rs->bytesPerPixel != bytesPerPixel || x < 0 || y < 0 || width < 0 ||
      height < 0)
    return false;
  *out = Surface{static_cast<uint8_t*>(rs->pixels) + static_cast<uintptr_t>(y) * rs->byteStride +
                     static_cast<uintptr_t>(x) * bytesPerPixel,
                 rs->byteStride, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  return true;
}

// Blitters take strides in whole pixels, so a remainder would be lost in the division. A stride of
// 642 bytes with 4-byte pixels would become 160 pixels, or 640 bytes, and each row would start 2
// bytes further off than the one before.
bool pixelAligned(const Surface& s, uint32_t bytesPerPixel) {
  return reinterpret_cast<uintptr_t>(s.data) % bytesPerPixel == 0 && s.stride % bytesPerPixel == 0;
}

// Exact only once pixelAligned has held for the surface, which precheck sees to before any core
// runs. The result is signed because sourceRows negates it for a flip.
int32_t pixelStride(const Surface& s, uint32_t bytesPerPixel) {
  return static_cast<int32_t>(s.stride / bytesPerPixel);
}

// Where the blitter starts reading the source and its signed stride in pixels.
struct SourceRows {
  const void* first;
  int32_t stride;
};

// Needs at least one row: with a height of 0, high - 1 would wrap to a huge unsigned offset. The
// run functions return early on empty surfaces for this reason. Example: 4 rows, a stride of 64
// bytes and 4-byte pixels start the flipped read at data + 192 with a stride of -16 pixels, so the
// rows come out as 3, 2, 1, 0.
SourceRows sourceRows(const Surface& s, uint32_t bytesPerPixel, uint32_t vFlip) {
  if (vFlip == 0) return SourceRows{s.data, pixelStride(s, bytesPerPixel)};
  return SourceRows{s.data + static_cast<uintptr_t>(s.high - 1) * s.stride,
                    -pixelStride(s, bytesPerPixel)};
}

// A larger destination is accepted; the operation then covers its top-left part. Callers pass the
// size that will be written, which for a quarter turn is the source's size with width and height
// swapped.
bool holds(const Surface& d, uint32_t wide, uint32_t high) {
  if (d.wide >= wide && d.high >= high) return true;
  logMessage(0, "Destination smaller than the raster op writes");
  return false;
}

// Shared by every entry: null and empty surfaces, then the pixel-size multiples.
int32_t precheck(const Surface& s, uint32_t sb, const Surface* d, uint32_t db) {
  // The null test has to come first, because address 0 is a multiple of every pixel size and would
  // pass the alignment test. A fill passes its destination as s and null for d, in which case db
  // is not used.
  if (s.data == nullptr || (d != nullptr && d->data == nullptr)) return RASTER_FW_BAD_ARGS;
  if (!pixelAligned(s, sb) || (d != nullptr && !pixelAligned(*d, db))) {
    logMessage(0, "Surface data or stride is not a multiple of the pixel size");
    return RASTER_FW_BAD_ARGS;
  }
  return RASTER_FW_DONE;
}

// An empty surface is a success, not an error: the run functions return the status precheck gave,
// RASTER_FW_DONE, without calling a blitter. It also guarantees the cores and intersect a height
// of at least 1 for their high - 1 arithmetic.
bool isEmpty(const Surface& s) { return s.wide == 0 || s.high == 0; }

// ---- Copy cores: (source, destination, options), sizes already checked non-empty

using CopyCore = int32_t (*)(const Surface&, const Surface&, const RasterFwOpts&);

// A flipped copy goes through RasterCopyRect16, which receives the bottom row and a negative
// stride; an unflipped one goes through RasterCopyC16 with both strides positive. The destination
// is walked top to bottom in memory terms either way, as only the source description changes.
int32_t copy16(const Surface& s, const Surface& d, const RasterFwOpts& o) {
  if (!holds(d, s.wide, s.high)) return RASTER_FW_BAD_ARGS;
  const int32_t w = static_cast<int32_t>(s.wide), h = static_cast<int32_t>(s.high);
  if (o.vFlip != 0) {
    SourceRows rows = sourceRows(s, 2, o.vFlip);
    return RasterCopyRect16(rows.first, rows.stride, w, h, d.data, pixelStride(d, 2));
  }
  return RasterCopyC16(s.data, pixelStride(s, 2), 0, d.data, pixelStride(d, 2), 0, w, h);
}

int32_t copy32(const Surface& s, const Surface& d, const RasterFwOpts& o) {
  if (!holds(d, s.wide, s.high)) return RASTER_FW_BAD_ARGS;
  const int32_t w = static_cast<int32_t>(s.wide), h = static_cast<int32_t>(s.high);
  if (o.vFlip != 0) {
    SourceRows rows = sourceRows(s, 4, o.vFlip);
    return RasterCopyRect32(rows.first, rows.stride, w, h, d.data, pixelStride(d, 4));
  }
  return RasterCopyC32(s.data, pixelStride(s, 4), 0, d.data, pixelStride(d, 4), 0, w, h);
}

using ConvertFn = int (*)(const void*, int32_t, int32_t, int32_t, void*, int32_t);

// Byte ranges [first byte, last pixel's end) of two surfaces share at least one byte.
bool intersect(const Surface& s, uint32_t sb, const Surface& d, uint32_t db) {
  // The last row counts only up to its final pixel, not to the full stride. Two rows of ten 4-byte
  // pixels with a stride of 100 bytes end at 100 + 40 = 140, not 200, so memory that begins in the
  // padding after the last row is not taken as shared.
  auto end = [](const Surface& x, uint32_t b) {
    return reinterpret_cast<uintptr_t>(x.data) + static_cast<uintptr_t>(x.high - 1) * x.stride +
           static_cast<uintptr_t>(x.wide) * b;
  };
  // Both ranges are half-open, so surfaces that merely touch, one ending where the other starts,
  // do not intersect. The test looks at whole ranges and not at single rows: two rectangles side
  // by side in one buffer count as sharing memory even when they have no pixel in common.
  return reinterpret_cast<uintptr_t>(s.data) < end(d, db) &&
         reinterpret_cast<uintptr_t>(d.data) < end(s, sb);
}

// Scalar and vector converters have the same signature, so both kinds of implementation are built
// from this one body. SB and DB are the source and destination pixel sizes in bytes and must fit
// what fn reads and writes, because each stride is divided by its own size.
template <ConvertFn fn, uint32_t SB, uint32_t DB>
int32_t convert(const Surface& s, const Surface& d, const RasterFwOpts& o) {
  if (!holds(d, s.wide, s.high)) return RASTER_FW_BAD_ARGS;
  // Rows of different pixel sizes advance at different rates: no walking order keeps a shared
  // pixel unread until its last use.
  if (SB != DB && intersect(s, SB, d, DB)) {
    logMessage(0, "Conversion between different pixel sizes over shared memory");
    // Reported as RASTER_FW_NO_MATCH, unlike the other refusals in these cores, which return
    // RASTER_FW_BAD_ARGS. Conversions with equal pixel sizes skip this test and leave overlap to
    // the blitter.
    return RASTER_FW_NO_MATCH;
  }
  SourceRows rows = sourceRows(s, SB, o.vFlip);
  return fn(rows.first, rows.stride, static_cast<int32_t>(s.wide), static_cast<int32_t>(s.high),
            d.data, pixelStride(d, DB));
}

// There is no holds call because the destination's size is itself the target of the scaling: the
// blitter gets both sizes and fills all of the destination.
int32_t stretch32(const Surface& s, const Surface& d, const RasterFwOpts& o) {
  if (o.vFlip != 0) return RASTER_FW_BAD_ARGS;  // the records do not offer a flipped stretch
  return RasterStretchARGB8888C(s.data, pixelStride(s, 4), static_cast<int32_t>(s.wide),
                                static_cast<int32_t>(s.high), d.data, pixelStride(d, 4),
                                static_cast<int32_t>(d.wide), static_cast<int32_t>(d.high));
}

int32_t stretch16(const Surface& s, const Surface& d, const RasterFwOpts& o) {
  if (o.vFlip != 0) return RASTER_FW_BAD_ARGS;
  return RasterStretchBltC16(s.data, pixelStride(s, 2), 0, static_cast<int32_t>(s.wide),
                             static_cast<int32_t>(s.high), d.data, pixelStride(d, 2), 0,
                             static_cast<int32_t>(d.wide), static_cast<int32_t>(d.high));
}

using RotateFn = int (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t, int32_t);

// A quarter turn swaps the sides, so a source of 320 by 240 needs a destination of at least 240 by
// 320, while rot 0 or 2 needs 320 by 240. The flip is applied by reading the source bottom row
// first, which means it takes effect before the turn. The source size is passed unswapped, with
// rot telling the blitter how to place it.
template <RotateFn fn, uint32_t B>
int32_t rotate(const Surface& s, const Surface& d, const RasterFwOpts& o) {
  const bool quarter = o.rot == 1 || o.rot == 3;
  if (!holds(d, quarter ? s.high : s.wide, quarter ? s.wide : s.high)) return RASTER_FW_BAD_ARGS;
  SourceRows rows = sourceRows(s, B, o.vFlip);
  return fn(rows.first, rows.stride, d.data, pixelStride(d, B), static_cast<int32_t>(s.wide),
            static_cast<int32_t>(s.high), static_cast<int32_t>(o.rot));
}

// Vector cores. The plain copies take the 32-bit copy's preloads (flag 1), none for 16 bits; a
// vertical flip never reaches them (their implementations do not offer it).
int32_t copy16Vec(const Surface& s, const Surface& d, const RasterFwOpts&) {
  if (!holds(d, s.wide, s.high)) return RASTER_FW_BAD_ARGS;
  return RasterCopyC16Neon(s.data, pixelStride(s, 2), 0, 0, d.data, pixelStride(d, 2), 0, 0,
                           static_cast<int32_t>(s.wide), static_cast<int32_t>(s.high), 0);
}

int32_t copy32Vec(const Surface& s, const Surface& d, const RasterFwOpts&) {
  if (!holds(d, s.wide, s.high)) return RASTER_FW_BAD_ARGS;
  return RasterCopyC32Neon(s.data, pixelStride(s, 4), 0, 0, d.data, pixelStride(d, 4), 0, 0,
                           static_cast<int32_t>(s.wide), static_cast<int32_t>(s.high), 1);
}

// The size of each surface is passed separately, as in stretch32. The flip test is repeated here
// although the implementation is declared without flip support, so a direct call of the entry is
// refused as well.
int32_t stretch32Vec(const Surface& s, const Surface& d, const RasterFwOpts& o) {
  if (o.vFlip != 0) return RASTER_FW_BAD_ARGS;
  return RasterStretchARGB8888Neon(s.data, pixelStride(s, 4), static_cast<int32_t>(s.wide),
                                   static_cast<int32_t>(s.high), d.data, pixelStride(d, 4),
                                   static_cast<int32_t>(d.wide), static_cast<int32_t>(d.high));
}

int32_t stretch16Vec(const Surface& s, const Surface& d, const RasterFwOpts& o) {
  if (o.vFlip != 0) return RASTER_FW_BAD_ARGS;
  return RasterStretch16_neon_zel(s.data, pixelStride(s, 2), static_cast<int32_t>(s.wide),
                                  static_cast<int32_t>(s.high), d.data, pixelStride(d, 2),
                                  static_cast<int32_t>(d.wide), static_cast<int32_t>(d.high));
}

using RotateVecFn = int (*)(const void*, int32_t, int32_t, int32_t, void*, int32_t, int32_t);

// Same rules as rotate; it is a separate template because these functions take the source size
// before the destination pointer instead of after its stride.
template <RotateVecFn fn, uint32_t B>
int32_t rotateVec(const Surface& s, const Surface& d, const RasterFwOpts& o) {
  const bool quarter = o.rot == 1 || o.rot == 3;
  if (!holds(d, quarter ? s.high : s.wide, quarter ? s.wide : s.high)) return RASTER_FW_BAD_ARGS;
  SourceRows rows = sourceRows(s, B, o.vFlip);
  return fn(rows.first, rows.stride, static_cast<int32_t>(s.wide), static_cast<int32_t>(s.high),
            d.data, pixelStride(d, B), static_cast<int32_t>(o.rot));
}

// What a copy writes into its destination, given the source's size.
enum class Shape { kSame, kRotated, kGiven };

// The order matters. precheck runs before the empty test, so a null pointer is refused even when
// the size is 0, and the empty test runs before the core, which relies on at least one row and one
// column. Whole-surface and rectangle entries both end here and so apply the same checks.
template <CopyCore core, uint32_t SB, uint32_t DB>
int32_t runCopy(const Surface& s, const Surface& d, const RasterFwOpts& o) {
  int32_t status = precheck(s, SB, &d, DB);
  if (status != RASTER_FW_DONE || isEmpty(s) || isEmpty(d)) return status;
  return core(s, d, o);
}

// The handle is accepted to fit the entry's signature and is not used. SB and DB have to agree
// with the formats the record's masks let in, since nothing here compares them with the bitmaps.
template <CopyCore core, uint32_t SB, uint32_t DB>
int32_t copyEntry(RfwHandle, const BitMap* src, const BitMap* dst, const RasterFwOpts* opts) {
  if (src == nullptr || dst == nullptr || opts == nullptr) return RASTER_FW_BAD_ARGS;
  return runCopy<core, SB, DB>(fromBitMap(src), fromBitMap(dst), *opts);
}

// Turns two rectangles into raw surfaces for runCopy. Only a stretch takes the destination
// rectangle's width and height; in the other shapes that rectangle gives just a position and the
// size follows from the source.
template <CopyCore core, uint32_t SB, uint32_t DB, Shape shape>
int32_t copyRectEntry(RfwHandle, const RasterRectSurface* src, const RasterRect* srcRect,
                      const RasterRectSurface* dst, const RasterRect* dstRect,
                      const RasterFwOpts* opts) {
  if (src == nullptr || srcRect == nullptr || dst == nullptr || dstRect == nullptr ||
      opts == nullptr)
    return RASTER_FW_BAD_ARGS;
  int32_t w = dstRect->width, h = dstRect->height;
  // Half turns keep the sides. With a source rectangle of 100 by 40, rot 1 or 3 gives a
  // destination of 40 by 100, and rot 0 or 2 leaves it at 100 by 40. The size derived this way
  // equals what rotate asks of holds.
  const bool turned = shape == Shape::kRotated && (opts->rot == 1 || opts->rot == 3);
  if (shape != Shape::kGiven) {
    w = turned ? srcRect->height : srcRect->width;
    h = turned ? srcRect->width : srcRect->height;
  }
  Surface s, d;
  if (!fromRect(src, srcRect->x, srcRect->y, srcRect->width, srcRect->height, SB, &s) ||
      !fromRect(dst, dstRect->x, dstRect->y, w, h, DB, &d))
    return RASTER_FW_BAD_ARGS;
  return runCopy<core, SB, DB>(s, d, *opts);
}

// Ties both entries to the same core and pixel sizes so that they cannot drift apart. The flags
// state what the core can take: the stretches get 0 for flips because their cores refuse one, and
// rotations get 1 because they go through sourceRows.
template <CopyCore core, uint32_t SB, uint32_t DB, Shape shape>
constexpr RasterCopyImpl copyImpl(uint32_t overlapOK, uint32_t vflipOK) {
  return RasterCopyImpl{&copyEntry<core, SB, DB>, &copyRectEntry<core, SB, DB, shape>, overlapOK,
                        vflipOK};
}

// ---- Blends

using BlendFn = int (*)(const void*, int32_t, int32_t, int32_t, void*, int32_t);
using BlendGaFn = int (*)(const void*, int32_t, int32_t, int32_t, void*, int32_t, uint32_t);
using BlendCore = int32_t (*)(const Surface&, const Surface&, const BlendOpts&,
                              const RasterFwOpts&);

// For blitters without a global alpha. The blend options are accepted only so that the signature
// fits BlendCore.
template <BlendFn fn, uint32_t B>
int32_t blend(const Surface& s, const Surface& d, const BlendOpts&, const RasterFwOpts& o) {
  SourceRows rows = sourceRows(s, B, o.vFlip);
  return fn(rows.first, rows.stride, static_cast<int32_t>(s.wide), static_cast<int32_t>(s.high),
            d.data, pixelStride(d, B));
}

// Only the low 8 bits of the global alpha count, which keeps the blitter's argument within 0 to
// 255. A value of 0x1FF acts as 255, and 0x100 acts as 0.
template <BlendGaFn fn, uint32_t B>
int32_t blendGa(const Surface& s, const Surface& d, const BlendOpts& b, const RasterFwOpts& o) {
  SourceRows rows = sourceRows(s, B, o.vFlip);
  return fn(rows.first, rows.stride, static_cast<int32_t>(s.wide), static_cast<int32_t>(s.high),
            d.data, pixelStride(d, B), b.srcGlblAlpha & 0xFF);
}

// The vector entry of "BlendARGBPMA2XRGB" blends with global alpha 255.
template <BlendGaFn fn, uint32_t B>
int32_t blendOpaque(const Surface& s, const Surface& d, const BlendOpts&, const RasterFwOpts& o) {
  SourceRows rows = sourceRows(s, B, o.vFlip);
  return fn(rows.first, rows.stride, static_cast<int32_t>(s.wide), static_cast<int32_t>(s.high),
            d.data, pixelStride(d, B), 255);
}

// One pixel size serves both surfaces, so a blend between formats of different sizes cannot be
// expressed here. The size check sits here rather than in the cores because no blend scales or
// turns its source.
template <BlendCore core, uint32_t B>
int32_t runBlend(const Surface& s, const Surface& d, const BlendOpts& b, const RasterFwOpts& o) {
  int32_t status = precheck(s, B, &d, B);
  if (status != RASTER_FW_DONE || isEmpty(s) || isEmpty(d)) return status;
  if (!holds(d, s.wide, s.high)) return RASTER_FW_BAD_ARGS;
  return core(s, d, b, o);
}

template <BlendCore core, uint32_t B>
int32_t blendEntry(RfwHandle, const BitMap* src, const BitMap* dst, const BlendOpts* b,
                   const RasterFwOpts* opts) {
  if (src == nullptr || dst == nullptr || b == nullptr || opts == nullptr)
    return RASTER_FW_BAD_ARGS;
  return runBlend<core, B>(fromBitMap(src), fromBitMap(dst), *b, *opts);
}

// The destination rectangle supplies only x and y. Its size is taken from the source rectangle, so
// holds is met by construction on this route.
template <BlendCore core, uint32_t B>
int32_t blendRectEntry(RfwHandle, const RasterRectSurface* src, const RasterRect* srcRect,
                       const RasterRectSurface* dst, const RasterRect* dstRect, const BlendOpts* b,
                       const RasterFwOpts* opts) {
  if (src == nullptr || srcRect == nullptr || dst == nullptr || dstRect == nullptr ||
      b == nullptr || opts == nullptr)
    return RASTER_FW_BAD_ARGS;
  Surface s, d;
  if (!fromRect(src, srcRect->x, srcRect->y, srcRect->width, srcRect->height, B, &s) ||
      !fromRect(dst, dstRect->x, dstRect->y, srcRect->width, srcRect->height, B, &d))
    return RASTER_FW_BAD_ARGS;
  return runBlend<core, B>(s, d, *b, *opts);
}

// Both flags are 1 for every blend. Each blend core in this file obtains its source through
// sourceRows, so a flipped source needs no separate implementation; a new core that skips that
// step could not be built with this helper unchanged.
template <BlendCore core, uint32_t B>
constexpr RasterBlendImpl blendImpl() {
  return RasterBlendImpl{&blendEntry<core, B>, &blendRectEntry<core, B>, 1, 1};
}

// ---- Fills

using FillCore = int32_t (*)(const Surface&, uint32_t, const BlendOpts&);

int32_t fill32(const Surface& d, uint32_t colour, const BlendOpts&) {
  return RasterFillC32(d.data, pixelStride(d, 4), 0, static_cast<int32_t>(d.wide),
                       static_cast<int32_t>(d.high), colour);
}

// The upper half of the colour word is dropped: 0x1234F800 fills with 0xF800.
int32_t fill16(const Surface& d, uint32_t colour, const BlendOpts&) {
  return RasterFillC16(d.data, pixelStride(d, 2), 0, static_cast<int32_t>(d.wide),
                       static_cast<int32_t>(d.high), static_cast<uint16_t>(colour & 0xFFFF));
}

// The colour's top byte is forced to 0xFF, so whatever the caller left there has no effect:
// 0x00102030 is handed on as 0xFF102030. How strongly the colour covers the destination is set by
// the global alpha alone, cut to 8 bits as in blendGa.
int32_t fillBlendGlbXRGB(const Surface& d, uint32_t colour, const BlendOpts& b) {
  return RasterFillBlendGlbXRGB8888C(d.data, pixelStride(d, 4), static_cast<int32_t>(d.wide),
                                     static_cast<int32_t>(d.high), b.srcGlblAlpha & 0xFF,
                                     colour | 0xFF000000u);
}

int32_t fill32Vec(const Surface& d, uint32_t colour, const BlendOpts&) {
  return RasterFillC32Neon(d.data, pixelStride(d, 4), 0, static_cast<int32_t>(d.wide),
                           static_cast<int32_t>(d.high), colour);
}

int32_t fill16Vec(const Surface& d, uint32_t colour, const BlendOpts&) {
  return RasterFillC16Neon(d.data, pixelStride(d, 2), 0, static_cast<int32_t>(d.wide),
                           static_cast<int32_t>(d.high), static_cast<uint16_t>(colour & 0xFFFF));
}

// Must prepare colour and alpha exactly as fillBlendGlbXRGB does, or the result would depend on
// which implementation was picked. The argument order differs: the colour comes first here.
int32_t fillBlendGlbXRGBVec(const Surface& d, uint32_t colour, const BlendOpts& b) {
  return RasterFillBlendGlbXRGB8888Neon(colour | 0xFF000000u, d.data, pixelStride(d, 4),
                                        static_cast<int32_t>(d.wide), static_cast<int32_t>(d.high),
                                        b.srcGlblAlpha & 0xFF);
}

// The destination stands in the source position of precheck, with null as the second surface, so
// the same null and alignment rules apply to a fill. An empty destination returns RASTER_FW_DONE
// with nothing written.
template <FillCore core, uint32_t B>
int32_t runFill(const Surface& d, uint32_t colour, const BlendOpts& b) {
  int32_t status = precheck(d, B, nullptr, B);
  if (status != RASTER_FW_DONE || isEmpty(d)) return status;
  return core(d, colour, b);
}

// The request options must not be null but are otherwise unread: rotation and flip have no effect
// on a fill.
template <FillCore core, uint32_t B>
int32_t fillEntry(RfwHandle, const BitMap* dst, uint32_t colour, const BlendOpts* b,
                  const RasterFwOpts* opts) {
  if (dst == nullptr || b == nullptr || opts == nullptr) return RASTER_FW_BAD_ARGS;
  return runFill<core, B>(fromBitMap(dst), colour, *b);
}

// Unlike the copy and blend rectangle entries, this one uses the destination rectangle's own width
// and height, as there is no source to take them from.
template <FillCore core, uint32_t B>
int32_t fillRectEntry(RfwHandle, const RasterRectSurface* dst, const RasterRect* dstRect,
                      uint32_t colour, const BlendOpts* b, const RasterFwOpts* opts) {
  if (dst == nullptr || dstRect == nullptr || b == nullptr || opts == nullptr)
    return RASTER_FW_BAD_ARGS;
  Surface d;
  if (!fromRect(dst, dstRect->x, dstRect->y, dstRect->width, dstRect->height, B, &d))
    return RASTER_FW_BAD_ARGS;
  return runFill<core, B>(d, colour, *b);
}

template <FillCore core, uint32_t B>
constexpr RasterFillImpl fillImpl() {
  return RasterFillImpl{&fillEntry<core, B>, &fillRectEntry<core, B>};
}

// ---- The scalar implementations

constexpr RasterCopyImpl kCopy16C = copyImpl<copy16, 2, 2, Shape::kSame>(1, 1);
// Accepts flips, while the plain vector copies do not. A flipped 32-bit copy therefore has to run
// here, through the RasterCopyRect32 branch of copy32.
constexpr RasterCopyImpl kCopy32C = copyImpl<copy32, 4, 4, Shape::kSame>(1, 1);
constexpr RasterCopyImpl kRGB565toARGB8888C =
    copyImpl<convert<RasterRGB565toARGB8888C, 2, 4>, 2, 4, Shape::kSame>(1, 1);
constexpr RasterCopyImpl kARGB8888toRGB565C =
    copyImpl<convert<RasterARGB8888toRGB565C, 4, 2>, 4, 2, Shape::kSame>(1, 1);
constexpr RasterCopyImpl kARGB8888PretoARGB8888C =
    copyImpl<convert<RasterARGB8888PretoARGB8888C, 4, 4>, 4, 4, Shape::kSame>(1, 1);
constexpr RasterCopyImpl kXRGB8888toARGB8888C =
    copyImpl<convert<RasterXRGB8888toARGB8888C, 4, 4>, 4, 4, Shape::kSame>(1, 1);
// Shape::kGiven makes the rectangle entry honour the destination rectangle's size. With kSame the
// destination would shrink or grow to the source's size and nothing would be scaled.
constexpr RasterCopyImpl kStretchARGB8888C = copyImpl<stretch32, 4, 4, Shape::kGiven>(0, 0);
constexpr RasterCopyImpl kStretchBltC16 = copyImpl<stretch16, 2, 2, Shape::kGiven>(0, 0);
constexpr RasterCopyImpl kRotateARGB8888C =
    copyImpl<rotate<RasterRotateARGB8888C, 4>, 4, 4, Shape::kRotated>(0, 1);
constexpr RasterCopyImpl kRotateRGB565C =
    copyImpl<rotate<RasterRotateRGB565C, 2>, 2, 2, Shape::kRotated>(0, 1);

constexpr RasterBlendImpl kBlendARGB8888C = blendImpl<blend<RasterBlendARGB8888C, 4>, 4>();
constexpr RasterBlendImpl kBlendGlobalARGB8888C =
    blendImpl<blendGa<RasterBlendGlobalARGB8888C, 4>, 4>();
constexpr RasterBlendImpl kBlendGlobalOnlyARGB8888C =
    blendImpl<blendGa<RasterBlendGlobalOnlyARGB8888C, 4>, 4>();
constexpr RasterBlendImpl kBlendARGB8888PreC = blendImpl<blend<RasterBlendARGB8888PreC, 4>, 4>();
constexpr RasterBlendImpl kBlendGlobalARGB8888PreC =
    blendImpl<blendGa<RasterBlendGlobalARGB8888PreC, 4>, 4>();
constexpr RasterBlendImpl kBlendGlobalOnlyARGB8888PreC =
    blendImpl<blendGa<RasterBlendGlobalOnlyARGB8888PreC, 4>, 4>();
// Built with a pixel size of 2, in contrast to the other scalar blends, which use 4. The number
// appears twice and both must agree: the inner one scales the strides, the outer one drives the
// alignment test and the rectangle offsets.
constexpr RasterBlendImpl kBlendGlobalOnlyRGB565C =
    blendImpl<blendGa<RasterBlendGlobalOnlyRGB565C, 2>, 2>();
constexpr RasterBlendImpl kBlendARGBPMA2XRGBC = blendImpl<blend<RasterBlendARGBPMA2XRGBC, 4>, 4>();
constexpr RasterBlendImpl kBlendGblARGBPMA2XRGBC =
    blendImpl<blendGa<RasterBlendGblARGBPMA2XRGBC, 4>, 4>();
constexpr RasterBlendImpl kBlendARGBPMA2ARGBC = blendImpl<blend<RasterBlendARGBPMA2ARGBC, 4>, 4>();
constexpr RasterBlendImpl kBlendGblARGBPMA2ARGBC =
    blendImpl<blendGa<RasterBlendGblARGBPMA2ARGBC, 4>, 4>();

constexpr RasterFillImpl kFillC32 = fillImpl<fill32, 4>();
constexpr RasterFillImpl kFillC16 = fillImpl<fill16, 2>();
constexpr RasterFillImpl kFillBlendGlbXRGB8888C = fillImpl<fillBlendGlbXRGB, 4>();

// ---- The vector implementations

constexpr RasterCopyImpl kCopy16Neon = copyImpl<copy16Vec, 2, 2, Shape::kSame>(1, 0);
// The flip flag is 0 because copy32Vec ignores vFlip: a flipped request sent to it would be copied
// unflipped and still report success.
constexpr RasterCopyImpl kCopy32Neon = copyImpl<copy32Vec, 4, 4, Shape::kSame>(1, 0);
constexpr RasterCopyImpl kRGB565toARGB8888Neon =
    copyImpl<convert<RasterRGB565toARGB8888Neon, 2, 4>, 2, 4, Shape::kSame>(1, 1);
constexpr RasterCopyImpl kARGB8888toRGB565Neon =
    copyImpl<convert<RasterARGB8888toRGB565Neon, 4, 2>, 4, 2, Shape::kSame>(1, 1);
constexpr RasterCopyImpl kARGB8888PretoARGB8888Neon =
    copyImpl<convert<RasterARGB8888PretoARGB8888Neon, 4, 4>, 4, 4, Shape::kSame>(1, 1);
constexpr RasterCopyImpl kXRGB8888toARGB8888Neon =
    copyImpl<convert<RasterXRGB8888toARGB8888Neon, 4, 4>, 4, 4, Shape::kSame>(1, 1);
constexpr RasterCopyImpl kStretchARGB8888Neon = copyImpl<stretch32Vec, 4, 4, Shape::kGiven>(0, 0);
constexpr RasterCopyImpl kStretch16Neon = copyImpl<stretch16Vec, 2, 2, Shape::kGiven>(0, 0);
constexpr RasterCopyImpl kRotate32Neon =
    copyImpl<rotateVec<RasterRotate32_neon_zel, 4>, 4, 4, Shape::kRotated>(0, 1);
constexpr RasterCopyImpl kRotate16Neon =
    copyImpl<rotateVec<RasterRotate16_neon_zel, 2>, 2, 2, Shape::kRotated>(0, 1);

constexpr RasterBlendImpl kBlendARGB8888Neon = blendImpl<blend<RasterBlendARGB8888Neon, 4>, 4>();
constexpr RasterBlendImpl kBlendGlobalARGB8888Neon =
    blendImpl<blendGa<RasterBlendGlobalARGB8888Neon, 4>, 4>();
constexpr RasterBlendImpl kBlendGlobalOnlyARGB8888Neon =
    blendImpl<blendGa<RasterBlendGlobalOnlyARGB8888Neon, 4>, 4>();
constexpr RasterBlendImpl kBlendARGB8888PreNeon =
    blendImpl<blend<RasterBlendARGB8888PreNeon, 4>, 4>();
constexpr RasterBlendImpl kBlendGlobalARGB8888PreNeon =
    blendImpl<blendGa<RasterBlendGlobalARGB8888PreNeon, 4>, 4>();
constexpr RasterBlendImpl kBlendGlobalOnlyARGB8888PreNeon =
    blendImpl<blendGa<RasterBlendGlobalOnlyARGB8888PreNeon, 4>, 4>();
constexpr RasterBlendImpl kBlendGlobalOnlyRGB565Neon =
    blendImpl<blendGa<RasterBlendGlobalOnlyRGB565Neon, 2>, 2>();
// The vector blitter for this blend takes a global alpha, while its scalar counterpart does not.
// blendOpaque supplies 255 so that the caller's srcGlblAlpha, which means nothing in this mode,
// cannot leak into the result.
constexpr RasterBlendImpl kBlendARGBPMA2XRGBNeon =
    blendImpl<blendOpaque<RasterBlendARGBPMA2XRGBNeon, 4>, 4>();
// Same blitter as the entry above, but with the caller's global alpha passed on through blendGa.
constexpr RasterBlendImpl kBlendGblARGBPMA2XRGBNeon =
    blendImpl<blendGa<RasterBlendARGBPMA2XRGBNeon, 4>, 4>();
constexpr RasterBlendImpl kBlendARGBPMA2ARGBNeon =
    blendImpl<blend<RasterBlendARGBPMA2ARGBNeon, 4>, 4>();

constexpr RasterFillImpl kFillC32Neon = fillImpl<fill32Vec, 4>();
constexpr RasterFillImpl kFillC16Neon = fillImpl<fill16Vec, 2>();
constexpr RasterFillImpl kFillBlendGlbXRGB8888Neon = fillImpl<fillBlendGlbXRGBVec, 4>();

}  // namespace

// ---- The records, in bucket order within each hash

RasterCopyOp gRasterCopyOps[] = {
    {"16bppCopy", 0, 0x001, 0x001, nullptr, &kCopy16Neon, &kCopy16C, 0, nullptr},
    {"32bppCopy", 0, 0x1AA, 0x1AA, nullptr, &kCopy32Neon, &kCopy32C, 0, nullptr},
    {"32bppCopy_Cast", 1, 0x00A, 0x00A, nullptr, &kCopy32Neon, &kCopy32C, 0, nullptr},
    {"RGB565toARGB8888", 1, 0x001, 0x02A, nullptr, &kRGB565toARGB8888Neon, &kRGB565toARGB8888C, 0,
     nullptr},
    {"ARGB8888toRGB565", 1, 0x00A, 0x001, nullptr, &kARGB8888toRGB565Neon, &kARGB8888toRGB565C, 0,
     nullptr},
    {"ARGB8888PretoARGB8888", 1, 0x020, 0x008, nullptr, &kARGB8888PretoARGB8888Neon,
     &kARGB8888PretoARGB8888C, 0, nullptr},
    {"XRGB8888toARGB8888", 1, 0x002, 0x028, nullptr, &kXRGB8888toARGB8888Neon,
     &kXRGB8888toARGB8888C, 0, nullptr},
    {"StretchARGB8888", 2, 0x02A, 0x02A, nullptr, &kStretchARGB8888Neon, &kStretchARGB8888C, 0,
     nullptr},
    {"StretchARGB8888_cast", 3, 0x00A, 0x00A, nullptr, &kStretchARGB8888Neon, &kStretchARGB8888C, 0,
     nullptr},
    {"StretchRGB565", 2, 0x001, 0x001, nullptr, &kStretch16Neon, &kStretchBltC16, 0, nullptr},
    {"RotateARGB8888", 4, 0x02A, 0x02A, nullptr, &kRotate32Neon, &kRotateARGB8888C, 0, nullptr},
    {"RotateARGB8888_Cast", 5, 0x00A, 0x00A, nullptr, &kRotate32Neon, &kRotateARGB8888C, -1,
     nullptr},
    {"RotateRGB565", 4, 0x001, 0x001, nullptr, &kRotate16Neon, &kRotateRGB565C, 0, nullptr},
    {"", 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
};

// In these rows the hash carries 0x08 for per-pixel alpha, 0x10 for global alpha and 0x01 where
// source and destination formats differ. Blending 9216 onto 5120 with both alphas gives 0x18 +
// 0x01 = 0x19 with masks 0x020 and 0x002, which is BlendGblARGBPMA2XRGB. 7168 as destination has
// the same hash and is told apart by its mask 0x008. The fifth column is the destination mode a
// request must ask for. BlendGblARGBPMA2ARGB has no vector implementation and runs on the scalar
// one.
RasterBlendOp gRasterBlendOps[] = {
    {"BlendARGB8888", 0x08, 0x008, 0x008, 1, nullptr, &kBlendARGB8888Neon, &kBlendARGB8888C, 0,
     nullptr},
    {"BlendGlobalARGB8888", 0x18, 0x008, 0x008, 1, nullptr, &kBlendGlobalARGB8888Neon,
     &kBlendGlobalARGB8888C, 0, nullptr},
    {"BlendGlobalOnlyARGB8888", 0x10, 0x008, 0x008, 1, nullptr, &kBlendGlobalOnlyARGB8888Neon,
     &kBlendGlobalOnlyARGB8888C, 0, nullptr},
    {"BlendGlobalOnlyX2ARGB8888", 0x11, 0x002, 0x008, 1, nullptr, &kBlendGlobalOnlyARGB8888Neon,
     &kBlendGlobalOnlyARGB8888C, 0, nullptr},
    {"BlendARGB8888Pre", 0x08, 0x020, 0x020, 1, nullptr, &kBlendARGB8888PreNeon,
     &kBlendARGB8888PreC, 0, nullptr},
    {"BlendGlobalARGB8888Pre", 0x18, 0x020, 0x020, 1, nullptr, &kBlendGlobalARGB8888PreNeon,
     &kBlendGlobalARGB8888PreC, 0, nullptr},
    {"BlendGlobalOnlyARGB8888Pre", 0x10, 0x020, 0x020, 1, nullptr, &kBlendGlobalOnlyARGB8888PreNeon,
     &kBlendGlobalOnlyARGB8888PreC, 0, nullptr},
    {"BlendGlobalOnlyRGB565", 0x10, 0x001, 0x001, 0, nullptr, &kBlendGlobalOnlyRGB565Neon,
     &kBlendGlobalOnlyRGB565C, 0, nullptr},
    {"BlendARGBPMA2XRGB", 0x09, 0x020, 0x002, 0, nullptr, &kBlendARGBPMA2XRGBNeon,
     &kBlendARGBPMA2XRGBC, 0, nullptr},
    {"BlendGblARGBPMA2XRGB", 0x19, 0x020, 0x002, 0, nullptr, &kBlendGblARGBPMA2XRGBNeon,
     &kBlendGblARGBPMA2XRGBC, 0, nullptr},
    {"BlendARGBPMA2ARGB", 0x09, 0x020, 0x008, 1, nullptr, &kBlendARGBPMA2ARGBNeon,
     &kBlendARGBPMA2ARGBC, 0, nullptr},
    {"BlendGblARGBPMA2ARGB", 0x19, 0x020, 0x008, 1, nullptr, nullptr, &kBlendGblARGBPMA2ARGBC, 0,
     nullptr},
    {"BlendRotateARGBPMA", 0x0C, 0x020, 0x020, 1, nullptr, nullptr, nullptr, 0, nullptr},
    {"", 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
};

// The plain fills carry their type's fill group as the hash: 0 for 16-bit pixels and 2 for 32-bit
// ones. The blended fill adds 0x08 to group 2, which gives 0x0A. The mask 0x07E covers exactly the
// six types from 5120 to 10240 that kTypes puts in group 2.
RasterFillOp gRasterFillOps[] = {
    {"Fill32", 2, 0x07E, 0, nullptr, &kFillC32Neon, &kFillC32, 0, nullptr},
    {"Fill16", 0, 0x001, 0, nullptr, &kFillC16Neon, &kFillC16, 0, nullptr},
    {"FillBlendGlbXRGB8888", 0x0A, 0x002, 0, nullptr, &kFillBlendGlbXRGB8888Neon,
     &kFillBlendGlbXRGB8888C, 0, nullptr},
    {"", 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr},
};

// ---- Bitmap types

uint32_t rasterTypeToFormatBit(uint32_t type) {
  const TypeEntry* e = findType(type);
  // Zero has two meanings: the type is not in the table, or it is listed without a format bit, as
  // 69, 1024, 4096 and 0x5400 are. A caller cannot tell the two apart from this result.
  return e != nullptr ? e->formatBit : 0;
}

// Group 0 is a real group, so callers have to test for -1 and not for zero. Unlisted types and the
// listed ones that cannot be filled both give -1.
int32_t rasterTypeFillGroup(uint32_t type) {
  const TypeEntry* e = findType(type);
  return e != nullptr ? e->fillGroup : -1;
}

// Asks the platform layer instead of kTypes, so it can also answer for types the table does not
// list. The attribute is in bits and the division rounds down: 16 gives 2, 32 gives 4, and
// anything below 8 gives 0, which must not be used as a divisor.
uint32_t rasterTypeBytesPerPixel(uint32_t type) {
  return static_cast<uint32_t>(platform::osBitmapGetAttribute(type, 0)) / 8;
}
