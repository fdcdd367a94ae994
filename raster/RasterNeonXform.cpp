// Vector stretches and rotations (see RasterNeon.h).
//
// Stretches: the RGB565 kernel makes four destination pixels per step, one per 16-bit lane, with
// the scalar stretch's 16-bit weights (neighbours picked by table lookup from 8 loaded pixels of
// each row when the four pixels' columns lie that close together); the ARGB8888 kernels interpolate
// bytes in 16-bit lanes, four pixels per step between two rows and two per step along a row, in the
// scalar stretch's passes. Rotations move 4 x 4 tiles through registers (transposed for the quarter
// turns, reversed for the half turn); the last columns and rows that do not fill a tile are covered
// by tiles placed flush with the edge, which rewrite some pixels with the same values.
#include <stddef.h>
#include <stdint.h>

#include "raster/NeonCompat.h"
#include "raster/RasterBlit.h"
#include "raster/RasterInternal.h"
#include "raster/RasterNeon.h"
#include "raster/RasterOps.h"
#include "util/Log.h"

using raster::ld16;
using raster::ld32;
using raster::st16;
using raster::st32;

namespace {

// ---- RGB565 stretch

// Raw fields of eight RGB565 pixels.
struct Fields565 {
  uint16x8_t r, g, b;
};
inline Fields565 fields565(uint16x8_t p) {
  return Fields565{vshrq_n_u16(p, 11), vandq_u16(vshrq_n_u16(p, 5), vdupq_n_u16(0x3F)),
                   vandq_u16(p, vdupq_n_u16(0x1F))};
}

// The top 8 - K bits of the K-widened channel, (sum of (field << K) * weight + 0x8000) >> 16
// over the four neighbours, shifted right by 8 - K: both shifts fold into one, so with the
// weighted sum s of the raw fields this is (s + 2^(15 - K)) >> 16, a truncating high-half narrow.
// The weights add up to less than 65537, so the widened channel stays below 256 and no bit is lost
// to the byte the scalar stretch masks. left holds the top-left neighbours in its low half and
// the bottom-left ones in its high half, right likewise.
template <int K>
inline uint16x4_t weigh(uint16x8_t left, uint16x8_t right, const uint16x4_t w[4]) {
  uint32x4_t s = vmull_u16(vget_low_u16(left), w[0]);
  s = vmlal_u16(s, vget_low_u16(right), w[1]);
  s = vmlal_u16(s, vget_high_u16(left), w[2]);
  s = vmlal_u16(s, vget_high_u16(right), w[3]);
  return vaddhn_u32(s, vdupq_n_u32(1u << (15 - K)));
}

// Left and right neighbours ({top x4, bottom x4} each) of four destination pixels whose columns
// are c0 + rel (rel <= 6, c0 + 7 <= the last column): 8 pixels of each row from c0 in a table,
// picked by byte index (the same indices in both rows).
inline uint16x8x2_t neighboursNear(const uint8_t* top, const uint8_t* bottom, uint32_t c0,
                                   uint16x4_t rel) {
  const uint8x16_t t = vld1q_u8(top + c0 * 2), b = vld1q_u8(bottom + c0 * 2);
  uint8x8x2_t tt, bt;
  tt.val[0] = vget_low_u8(t);
  tt.val[1] = vget_high_u8(t);
  bt.val[0] = vget_low_u8(b);
  bt.val[1] = vget_high_u8(b);
  // Bytes 2 rel and 2 rel + 1 of each lane: the left neighbour; the right one follows it.
  const uint8x8_t left = vreinterpret_u8_u16(vmla_u16(vdup_n_u16(0x0100), rel, vdup_n_u16(0x0202)));
  const uint8x8_t right = vadd_u8(left, vdup_n_u8(2));
  uint16x8x2_t lr;
  lr.val[0] = vreinterpretq_u16_u8(vcombine_u8(vtbl2_u8(tt, left), vtbl2_u8(bt, left)));
  lr.val[1] = vreinterpretq_u16_u8(vcombine_u8(vtbl2_u8(tt, right), vtbl2_u8(bt, right)));
  return lr;
}

// The same for any columns, one pair per lane; at the row's end both neighbours are the last
// pixel.
inline uint16x8x2_t neighboursAny(const uint8_t* top, const uint8_t* bottom, uint32_t lastC,
                                  uint32_t fx, uint32_t sx) {
  uint32x4_t top2 = vdupq_n_u32(0), bottom2 = top2;
  if (((fx + 3 * sx) >> 16) < lastC) {
    // Every pair lies inside the row: one 32-bit load per row and pixel.
    rasterNeonForLanes4([&](auto lane) {
      constexpr int k = decltype(lane)::value;
      const uint32_t c = (fx + static_cast<uint32_t>(k) * sx) >> 16;
      top2 = vsetq_lane_u32(ld32(top + c * 2), top2, k);
      bottom2 = vsetq_lane_u32(ld32(bottom + c * 2), bottom2, k);
    });
    return vuzpq_u16(vreinterpretq_u16_u32(top2), vreinterpretq_u16_u32(bottom2));
  }
  rasterNeonForLanes4([&](auto lane) {
    constexpr int k = decltype(lane)::value;
    const uint32_t c = (fx + static_cast<uint32_t>(k) * sx) >> 16;
    const uint32_t c0 = c < lastC ? c : lastC;
    const uint32_t c1 = c < lastC ? c + 1 : lastC;
    top2 = vsetq_lane_u32(
        static_cast<uint32_t>(ld16(top + c0 * 2)) | static_cast<uint32_t>(ld16(top + c1 * 2)) << 16,
        top2, k);
    bottom2 = vsetq_lane_u32(static_cast<uint32_t>(ld16(bottom + c0 * 2)) |
                                 static_cast<uint32_t>(ld16(bottom + c1 * 2)) << 16,
                             bottom2, k);
  });
  return vuzpq_u16(vreinterpretq_u16_u32(top2), vreinterpretq_u16_u32(bottom2));
}

// Four destination pixels of one row at positions fxv; v and nv hold the row's fraction.
inline uint16x4_t stretch565Pixels(uint16x8x2_t lr, uint32x4_t fxv, uint16x4_t v, uint16x4_t nv) {
  const uint16x4_t uu = vmovn_u32(fxv);
  const uint16x4_t nu = vmvn_u16(uu);
  const uint16x4_t w[4] = {vrshrn_n_u32(vmull_u16(nv, nu), 16), vrshrn_n_u32(vmull_u16(nv, uu), 16),
                           vrshrn_n_u32(vmull_u16(v, nu), 16), vrshrn_n_u32(vmull_u16(v, uu), 16)};
  const Fields565 fl = fields565(lr.val[0]);
  const Fields565 fr = fields565(lr.val[1]);
  const uint16x4_t r = weigh<3>(fl.r, fr.r, w);
  const uint16x4_t g = weigh<2>(fl.g, fr.g, w);
  const uint16x4_t b = weigh<3>(fl.b, fr.b, w);
  return vsli_n_u16(vsli_n_u16(b, g, 5), r, 11);
}

// One destination row from source rows top and bottom (the same row at the bottom edge).
void stretch565Row(const uint8_t* top, const uint8_t* bottom, uint32_t lastC, uint32_t sx,
                   uint32_t fy, uint8_t* d, int32_t dw) {
  const uint16x4_t v = vdup_n_u16(static_cast<uint16_t>(fy & 0xFFFF));
  const uint16x4_t nv = vdup_n_u16(static_cast<uint16_t>(0xFFFF - (fy & 0xFFFF)));
  const uint32_t offsetWords[4] = {0, sx, 2 * sx, 3 * sx};
  uint32x4_t fxv = vld1q_u32(offsetWords);
  const uint32x4_t step = vdupq_n_u32(4 * sx);
  // Four pixels span at most 7 columns from the first one's when the step is at most 2.
  const bool near = sx <= 0x20000u && lastC >= 7;
  uint32_t fx = 0;
  int32_t x = 0;
  for (; x + 4 <= dw; x += 4, fx += 4 * sx, fxv = vaddq_u32(fxv, step)) {
    const uint32_t c0 = fx >> 16;
    uint16x8x2_t lr;
    if (near && c0 <= lastC - 7) {
      const uint16x4_t cols = vshrn_n_u32(fxv, 16);
      lr = neighboursNear(top, bottom, c0, vsub_u16(cols, vdup_lane_u16(cols, 0)));
    } else {
      lr = neighboursAny(top, bottom, lastC, fx, sx);
    }
    vst1_u8(d + x * 2, vreinterpret_u8_u16(stretch565Pixels(lr, fxv, v, nv)));
  }
  if (x < dw) {
    uint16_t o[4];
    vst1_u16(o, stretch565Pixels(neighboursAny(top, bottom, lastC, fx, sx), fxv, v, nv));
    for (int32_t k = 0; x + k < dw; ++k) st16(d + (x + k) * 2, o[k]);
  }
}

// ---- ARGB8888 stretch: (p0 * (256 - f) + p1 * f + 128) >> 8 per byte

inline uint8x8_t lerp8(uint8x8_t p0, uint8x8_t p1, uint16x8_t f) {
  const uint16x8_t g = vsubq_u16(vdupq_n_u16(256), f);
  return vrshrn_n_u16(vmlaq_u16(vmulq_u16(vmovl_u8(p0), g), vmovl_u8(p1), f), 8);
}

// The same with byte weights: p0 * 256 - p0 * f + p1 * f never leaves 0..65280.
inline uint8x8_t lerpBytes(uint8x8_t p0, uint8x8_t p1, uint8x8_t f) {
  return vrshrn_n_u16(vmlal_u8(vmlsl_u8(rasterNeonShll8U8(p0), p0, f), p1, f), 8);
}

inline uint32_t lerpScalar(uint32_t p0, uint32_t p1, uint32_t f) {
  uint32_t out = 0;
  for (int c = 0; c < 32; c += 8)
    out |= ((((p0 >> c) & 0xFF) * (256 - f) + ((p1 >> c) & 0xFF) * f + 128) >> 8) << c;
  return out;
}

// Two source pixels of each output pixel at fx along one row.
inline void pairAt(const uint8_t* row, uint32_t lastC, uint32_t fx, uint32_t& p0, uint32_t& p1) {
  const uint32_t c = fx >> 16;
  if (c < lastC) {
    p0 = ld32(row + c * 4);
    p1 = ld32(row + c * 4 + 4);
  } else {
    p0 = p1 = ld32(row + lastC * 4);
  }
}

inline uint16x8_t weights2(uint32_t f0, uint32_t f1) {
  return vcombine_u16(vdup_n_u16(static_cast<uint16_t>(f0)), vdup_n_u16(static_cast<uint16_t>(f1)));
}

// One row, dw pixels from sw; in place (s at or right of d in one row) safe: the pixels of a step
// are read before any of them is written, and output x never reads a column left of x. Four
// pixels per step; each pixel's weight is byte 1 of its 16.16 position, spread over its bytes.
void stretchRow32(const uint8_t* s, int32_t sw, uint8_t* d, int32_t dw, uint32_t kx) {
  const uint32_t lastC = static_cast<uint32_t>(sw - 1);
  static const uint8_t kLo[8] = {1, 1, 1, 1, 5, 5, 5, 5}, kHi[8] = {9, 9, 9, 9, 13, 13, 13, 13};
  const uint8x8_t lo = vld1_u8(kLo), hi = vld1_u8(kHi);
  const uint32_t k4[4] = {0, kx, 2 * kx, 3 * kx};
  uint32x4_t fv = vld1q_u32(k4);
  const uint32x4_t step = vdupq_n_u32(4 * kx);
  uint32_t fx = 0;
  int32_t x = 0;
  for (; x + 4 <= dw; x += 4, fx += 4 * kx, fv = vaddq_u32(fv, step)) {
    uint32x4_t p0 = vdupq_n_u32(0), p1 = p0;
    if (((fx + 3 * kx) >> 16) < lastC) {
      rasterNeonForLanes4([&](auto lane) {
        constexpr int k = decltype(lane)::value;
        const uint8_t* q = s + ((fx + static_cast<uint32_t>(k) * kx) >> 16) * 4;
        p0 = vsetq_lane_u32(ld32(q), p0, k);
        p1 = vsetq_lane_u32(ld32(q + 4), p1, k);
      });
    } else {
      rasterNeonForLanes4([&](auto lane) {
        constexpr int k = decltype(lane)::value;
        uint32_t a, b;
        pairAt(s, lastC, fx + static_cast<uint32_t>(k) * kx, a, b);
        p0 = vsetq_lane_u32(a, p0, k);
        p1 = vsetq_lane_u32(b, p1, k);
      });
    }
    const uint8x16_t fb = vreinterpretq_u8_u32(fv);
    uint8x8x2_t table;
    table.val[0] = vget_low_u8(fb);
    table.val[1] = vget_high_u8(fb);
    const uint8x16_t a = vreinterpretq_u8_u32(p0), b = vreinterpretq_u8_u32(p1);
    const uint8x8_t outLo = lerpBytes(vget_low_u8(a), vget_low_u8(b), vtbl2_u8(table, lo));
    const uint8x8_t outHi = lerpBytes(vget_high_u8(a), vget_high_u8(b), vtbl2_u8(table, hi));
    vst1q_u8(d + static_cast<ptrdiff_t>(x) * 4, vcombine_u8(outLo, outHi));
  }
  for (; x < dw; ++x, fx += kx) {
    uint32_t p0, p1;
    pairAt(s, lastC, fx, p0, p1);
    st32(d + static_cast<ptrdiff_t>(x) * 4, lerpScalar(p0, p1, (fx >> 8) & 0xFF));
  }
}

// Between two rows with one weight, eight pixels per step; top or bottom may be d itself.
void blendRows32(const uint8_t* top, const uint8_t* bottom, uint8_t* d, int32_t w, uint32_t f) {
  const uint8x8_t fv = vdup_n_u8(static_cast<uint8_t>(f));
  int32_t i = 0;
  for (; i + 8 <= w; i += 8) {
    const uint8x16_t a = vld1q_u8(top + i * 4), b = vld1q_u8(bottom + i * 4);
    const uint8x16_t c = vld1q_u8(top + i * 4 + 16), e = vld1q_u8(bottom + i * 4 + 16);
    vst1q_u8(d + i * 4, vcombine_u8(lerpBytes(vget_low_u8(a), vget_low_u8(b), fv),
                                    lerpBytes(vget_high_u8(a), vget_high_u8(b), fv)));
    vst1q_u8(d + i * 4 + 16, vcombine_u8(lerpBytes(vget_low_u8(c), vget_low_u8(e), fv),
                                         lerpBytes(vget_high_u8(c), vget_high_u8(e), fv)));
  }
  for (; i < w; ++i) st32(d + i * 4, lerpScalar(ld32(top + i * 4), ld32(bottom + i * 4), f));
}

template <class SrcRow, class DstRow>
void stretchColumns32(SrcRow srcRow, int32_t sh, DstRow dstRow, int32_t dh, int32_t w,
                      uint32_t ky) {
  const uint32_t lastR = static_cast<uint32_t>(sh - 1);
  uint32_t fy = 0;
  for (int32_t y = 0; y < dh; ++y, fy += ky) {
    const uint32_t r = fy >> 16;
    const uint8_t* top = srcRow(r < lastR ? r : lastR);
    const uint8_t* bottom = r < lastR ? srcRow(r + 1) : top;
    blendRows32(top, bottom, dstRow(y), w, (fy >> 8) & 0xFF);
  }
}

// ---- Rotations

inline uint32x4_t reverse32(uint32x4_t v) {
  const uint32x4_t r = vrev64q_u32(v);
  return vcombine_u32(vget_high_u32(r), vget_low_u32(r));
}

struct Tile32 {
  static constexpr size_t N = 4;
  // Source rows j0..j0+3 of columns i0..i0+3 into destination rows (see rotateTiles).
  static void move(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int32_t w, int32_t h,
                   int32_t i0, int32_t j0, int32_t rot) {
    uint32x4_t row[4];
    for (int k = 0; k < 4; ++k)
      row[k] = vreinterpretq_u32_u8(vld1q_u8(s + (j0 + k) * ss + static_cast<ptrdiff_t>(i0) * 4));
    if (rot == 2) {
      for (int k = 0; k < 4; ++k)
        vst1q_u8(d + (h - 1 - j0 - k) * ds + static_cast<ptrdiff_t>(w - 4 - i0) * 4,
                 vreinterpretq_u8_u32(reverse32(row[k])));
      return;
    }
    const uint32x4x2_t a = vtrnq_u32(row[0], row[1]);
    const uint32x4x2_t b = vtrnq_u32(row[2], row[3]);
    const uint32x4_t col[4] = {vcombine_u32(vget_low_u32(a.val[0]), vget_low_u32(b.val[0])),
                               vcombine_u32(vget_low_u32(a.val[1]), vget_low_u32(b.val[1])),
                               vcombine_u32(vget_high_u32(a.val[0]), vget_high_u32(b.val[0])),
                               vcombine_u32(vget_high_u32(a.val[1]), vget_high_u32(b.val[1]))};
    for (int k = 0; k < 4; ++k) {
      if (rot == 1)
        vst1q_u8(d + (w - 1 - i0 - k) * ds + static_cast<ptrdiff_t>(j0) * 4,
                 vreinterpretq_u8_u32(col[k]));
      else
        vst1q_u8(d + (i0 + k) * ds + static_cast<ptrdiff_t>(h - 4 - j0) * 4,
                 vreinterpretq_u8_u32(reverse32(col[k])));
    }
  }
};

struct Tile16 {
  static constexpr size_t N = 2;
  static void move(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int32_t w, int32_t h,
                   int32_t i0, int32_t j0, int32_t rot) {
    uint16x4_t row[4];
    for (int k = 0; k < 4; ++k)
      row[k] = vreinterpret_u16_u8(vld1_u8(s + (j0 + k) * ss + static_cast<ptrdiff_t>(i0) * 2));
    if (rot == 2) {
      for (int k = 0; k < 4; ++k)
        vst1_u8(d + (h - 1 - j0 - k) * ds + static_cast<ptrdiff_t>(w - 4 - i0) * 2,
                vreinterpret_u8_u16(vrev64_u16(row[k])));
      return;
    }
    const uint16x4x2_t a = vtrn_u16(row[0], row[1]);
    const uint16x4x2_t b = vtrn_u16(row[2], row[3]);
    const uint32x2x2_t c = vtrn_u32(vreinterpret_u32_u16(a.val[0]), vreinterpret_u32_u16(b.val[0]));
    const uint32x2x2_t e = vtrn_u32(vreinterpret_u32_u16(a.val[1]), vreinterpret_u32_u16(b.val[1]));
    const uint16x4_t col[4] = {vreinterpret_u16_u32(c.val[0]), vreinterpret_u16_u32(e.val[0]),
                               vreinterpret_u16_u32(c.val[1]), vreinterpret_u16_u32(e.val[1])};
    for (int k = 0; k < 4; ++k) {
      if (rot == 1)
        vst1_u8(d + (w - 1 - i0 - k) * ds + static_cast<ptrdiff_t>(j0) * 2,
                vreinterpret_u8_u16(col[k]));
      else
        vst1_u8(d + (i0 + k) * ds + static_cast<ptrdiff_t>(h - 4 - j0) * 2,
                vreinterpret_u8_u16(vrev64_u16(col[k])));
    }
  }
};

// Full tiles, then a column of tiles flush with the right edge, a row flush with the bottom and
// the corner where both remain.
template <class T>
void rotateTiles(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int32_t w, int32_t h,
                 int32_t rot) {
  const int32_t w4 = w & ~3, h4 = h & ~3;
  for (int32_t j0 = 0; j0 < h4; j0 += 4)
    for (int32_t i0 = 0; i0 < w4; i0 += 4) T::move(s, ss, d, ds, w, h, i0, j0, rot);
  if (w != w4)
    for (int32_t j0 = 0; j0 < h4; j0 += 4) T::move(s, ss, d, ds, w, h, w - 4, j0, rot);
  if (h != h4)
    for (int32_t i0 = 0; i0 < w4; i0 += 4) T::move(s, ss, d, ds, w, h, i0, h - 4, rot);
  if (w != w4 && h != h4) T::move(s, ss, d, ds, w, h, w - 4, h - 4, rot);
}

using ScalarRotate = int (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t, int32_t);

template <class T>
int rotate(const char* name, ScalarRotate scalar, const void* src, int32_t srcStride, int32_t width,
           int32_t height, void* dst, int32_t dstStride, int32_t rot) {
  if (src == nullptr || dst == nullptr) {
    logMessage(0, "Invalid buffers %s API", name);
    return RASTER_FW_BAD_ARGS;
  }
  if (width < 4 || height < 4) {
    logMessage(0, "Using non-optimized code to do rotation");
    return scalar(src, srcStride, dst, dstStride, width, height, rot);
  }
  const int32_t as = srcStride < 0 ? -srcStride : srcStride;
  const int32_t ad = dstStride < 0 ? -dstStride : dstStride;
  if (as < width) {
    logMessage(0, "%s API error, srcStride cannot be less than width", name);
    return RASTER_FW_BAD_ARGS;
  }
  if ((rot == 1 || rot == 3) && ad < height) {
    logMessage(0, "%s API error, dstStride cannot be less than height on a 90 degree rotate", name);
    return RASTER_FW_BAD_ARGS;
  }
  if (rot < 1 || rot > 3) {
    logMessage(0, "%s API error, unknown rotation", name);
    return RASTER_FW_BAD_ARGS;
  }
  // Destination rows narrower than the half-turned rows would overwrite each other.
  if (rot == 2 && ad < width) {
    logMessage(0, "%s API error, dstStride cannot be less than width on a 180 degree rotate", name);
    return RASTER_FW_BAD_ARGS;
  }
  const ptrdiff_t ss = static_cast<ptrdiff_t>(srcStride) * static_cast<ptrdiff_t>(T::N);
  const ptrdiff_t ds = static_cast<ptrdiff_t>(dstStride) * static_cast<ptrdiff_t>(T::N);
  const bool turn = rot != 2;
  const raster::ByteRange sr = raster::rectRange(
      src, ss, height, static_cast<ptrdiff_t>(width) * static_cast<ptrdiff_t>(T::N));
  const raster::ByteRange dr = raster::rectRange(
      dst, ds, turn ? width : height,
      static_cast<ptrdiff_t>(turn ? height : width) * static_cast<ptrdiff_t>(T::N));
  // Tiles read and write in blocks: shared memory has no safe order.
  if (raster::intersects(sr, dr)) {
    logMessage(0, "%s: source and destination overlap", name);
    return RASTER_FW_NO_MATCH;
  }
  rotateTiles<T>(static_cast<const uint8_t*>(src), ss, static_cast<uint8_t*>(dst), ds, width,
                 height, rot);
  return RASTER_FW_DONE;
}

}  // namespace

extern "C" {

int RasterStretch16_neon_zel(const void* src, int32_t srcStride, int32_t srcWidth,
                             int32_t srcHeight, void* dst, int32_t dstStride, int32_t dstWidth,
                             int32_t dstHeight) {
  if (src == nullptr || dst == nullptr) {
    logMessage(0, "Invalid buffers for RasterStretch16_neon_zel API");
    return RASTER_FW_BAD_ARGS;
  }
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) {
    logMessage(0, "Invalid parameters for RasterStretch16_neon_zel API");
    return RASTER_FW_BAD_ARGS;
  }
  if (dstWidth < 2) {
    logMessage(0, "Using non-optimized code to do stretch16");
    return RasterStretchBltC16(src, srcStride, 0, srcWidth, srcHeight, dst, dstStride, 0, dstWidth,
                               dstHeight);
  }
  const ptrdiff_t ss = static_cast<ptrdiff_t>(srcStride) * 2;
  // As the scalar stretch: rows read after others were written give no defined result.
  if (raster::intersects(
          raster::rectRange(src, ss, srcHeight, static_cast<ptrdiff_t>(srcWidth) * 2),
          raster::rectRange(dst, static_cast<ptrdiff_t>(dstStride) * 2, dstHeight,
                            static_cast<ptrdiff_t>(dstWidth) * 2))) {
    logMessage(0, "RasterStretch16_neon_zel: source and destination overlap");
    return RASTER_FW_NO_MATCH;
  }
  const uint32_t sx = (static_cast<uint32_t>(srcWidth) << 16) / static_cast<uint32_t>(dstWidth);
  const uint32_t sy = (static_cast<uint32_t>(srcHeight) << 16) / static_cast<uint32_t>(dstHeight);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  const uint32_t lastR = static_cast<uint32_t>(srcHeight - 1);
  const uint32_t lastC = static_cast<uint32_t>(srcWidth - 1);
  uint32_t fy = 0;
  for (int32_t y = 0; y < dstHeight; ++y, fy += sy) {
    const uint32_t r = fy >> 16;
    const uint8_t* top = s + static_cast<ptrdiff_t>(r < lastR ? r : lastR) * ss;
    const uint8_t* bottom = r < lastR ? top + ss : top;
    uint8_t* d = static_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(y) * dstStride * 2;
    stretch565Row(top, bottom, lastC, sx, fy, d, dstWidth);
  }
  return RASTER_FW_DONE;
}

int RasterStretchARGB8888Neon(const void* src, int32_t srcStride, int32_t srcWidth,
                              int32_t srcHeight, void* dst, int32_t dstStride, int32_t dstWidth,
                              int32_t dstHeight) {
  if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 ||
      dstHeight <= 0)
    return RASTER_FW_DONE;
  if (srcWidth == dstWidth && srcHeight == dstHeight)
    return RasterCopyC32(src, srcStride, 0, dst, dstStride, 0, srcWidth, srcHeight);
  const ptrdiff_t ss = static_cast<ptrdiff_t>(srcStride) * 4;
  const ptrdiff_t ds = static_cast<ptrdiff_t>(dstStride) * 4;
  if (raster::intersects(
          raster::rectRange(src, ss, srcHeight, static_cast<ptrdiff_t>(srcWidth) * 4),
          raster::rectRange(dst, ds, dstHeight, static_cast<ptrdiff_t>(dstWidth) * 4))) {
    logMessage(0, "RasterStretchARGB8888Neon: source and destination overlap");
    return RASTER_FW_NO_MATCH;
  }
  const uint32_t kx = static_cast<uint32_t>(
      (static_cast<uint64_t>(srcWidth) * 65536u + static_cast<uint64_t>(dstWidth) - 1) /
      static_cast<uint64_t>(dstWidth));
  const uint32_t ky = static_cast<uint32_t>(
      (static_cast<uint64_t>(srcHeight) * 65536u + static_cast<uint64_t>(dstHeight) - 1) /
      static_cast<uint64_t>(dstHeight));
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  auto srcRow = [s, ss](uint32_t r) { return s + static_cast<ptrdiff_t>(r) * ss; };
  auto dstRow = [d, ds](int32_t y) { return d + static_cast<ptrdiff_t>(y) * ds; };

  if (srcHeight == dstHeight) {
    for (int32_t y = 0; y < dstHeight; ++y)
      stretchRow32(srcRow(static_cast<uint32_t>(y)), srcWidth, dstRow(y), dstWidth, kx);
  } else if (srcWidth == dstWidth) {
    stretchColumns32(srcRow, srcHeight, dstRow, dstHeight, dstWidth, ky);
  } else if (dstWidth < srcWidth && dstHeight < srcHeight) {
    // Both shrink: two horizontally interpolated rows per output pixel, then between them.
    const uint32_t lastR = static_cast<uint32_t>(srcHeight - 1);
    const uint32_t lastC = static_cast<uint32_t>(srcWidth - 1);
    uint32_t fy = 0;
    for (int32_t y = 0; y < dstHeight; ++y, fy += ky) {
      const uint32_t r = fy >> 16;
      const uint8_t* top = srcRow(r < lastR ? r : lastR);
      const uint8_t* bottom = r < lastR ? top + ss : top;
      const uint16x8_t v = vdupq_n_u16(static_cast<uint16_t>((fy >> 8) & 0xFF));
      uint8_t* out = dstRow(y);
      uint32_t fx = 0;
      int32_t x = 0;
      for (; x + 2 <= dstWidth; x += 2, fx += 2 * kx) {
        uint32_t a[2], b[2], c[2], e[2];
        pairAt(top, lastC, fx, a[0], b[0]);
        pairAt(top, lastC, fx + kx, a[1], b[1]);
        pairAt(bottom, lastC, fx, c[0], e[0]);
        pairAt(bottom, lastC, fx + kx, c[1], e[1]);
        const uint16x8_t u = weights2((fx >> 8) & 0xFF, ((fx + kx) >> 8) & 0xFF);
        const uint8x8_t h0 =
            lerp8(vreinterpret_u8_u32(vld1_u32(a)), vreinterpret_u8_u32(vld1_u32(b)), u);
        const uint8x8_t h1 =
            lerp8(vreinterpret_u8_u32(vld1_u32(c)), vreinterpret_u8_u32(vld1_u32(e)), u);
        vst1_u8(out + static_cast<ptrdiff_t>(x) * 4, lerp8(h0, h1, v));
      }
      if (x < dstWidth) {
        uint32_t a, b, c, e;
        pairAt(top, lastC, fx, a, b);
        pairAt(bottom, lastC, fx, c, e);
        const uint32_t u = (fx >> 8) & 0xFF;
        st32(out + static_cast<ptrdiff_t>(x) * 4,
             lerpScalar(lerpScalar(a, b, u), lerpScalar(c, e, u), (fy >> 8) & 0xFF));
      }
    }
  } else if (dstWidth > srcWidth && dstHeight < srcHeight) {
    // The vertical pass into the right end of each destination row, then each row widens
    // leftwards over itself.
    const ptrdiff_t offset = static_cast<ptrdiff_t>(dstWidth - srcWidth) * 4;
    stretchColumns32(
        srcRow, srcHeight, [&](int32_t y) { return dstRow(y) + offset; }, dstHeight, srcWidth, ky);
    for (int32_t y = 0; y < dstHeight; ++y)
      stretchRow32(dstRow(y) + offset, srcWidth, dstRow(y), dstWidth, kx);
  } else {
    // The horizontal pass into the bottom source-height rows of the destination, then the
    // vertical pass from there into the destination from its first row.
    const int32_t base = dstHeight - srcHeight;
    for (int32_t j = 0; j < srcHeight; ++j)
      stretchRow32(srcRow(static_cast<uint32_t>(j)), srcWidth, dstRow(base + j), dstWidth, kx);
    stretchColumns32(
        [&](uint32_t r) -> const uint8_t* { return dstRow(base + static_cast<int32_t>(r)); },
        srcHeight, dstRow, dstHeight, dstWidth, ky);
  }
  return RASTER_FW_DONE;
}

int RasterRotate16_neon_zel(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride, int32_t rotation) {
  return rotate<Tile16>("RasterRotate16_neon_zel", RasterRotateRGB565C, src, srcStride, width,
                        height, dst, dstStride, rotation);
}

int RasterRotate32_neon_zel(const void* src, int32_t srcStride, int32_t width, int32_t height,
                            void* dst, int32_t dstStride, int32_t rotation) {
  return rotate<Tile32>("RasterRotate32_neon_zel", RasterRotateARGB8888C, src, srcStride, width,
                        height, dst, dstStride, rotation);
}

}  // extern "C"
