// Row walking of the vector blends and conversions (internal to the raster library): the scalar
// twins' direction rule, and the split of each row into 8-pixel vector groups and a tail.
//
// A kernel K provides
//   static constexpr size_t kSB, kDB;            bytes per source / destination pixel
//   void row(int32_t r);                          called before row r (counted after the walk
//                                                 rule has flipped both-negative strides)
//   void body(const uint8_t* s, uint8_t* d);      8 pixels: every load before any store
//   void tail(const uint8_t* s, uint8_t* d, int32_t n, bool backward);   n < 8 pixels
// A tail with the body's arithmetic runs the body over a staged copy (stagedTail).
//
// Long rows run four groups per step with a prefetch 384 bytes ahead of both pointers while at
// least 128 pixels remain. A backward row runs its tail first, then its groups from the end: with
// every group loading before it stores, each pixel is read before a write in the walking
// direction can reach it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "raster/NeonCompat.h"

namespace raster {
namespace neon {

struct Walk {
  const uint8_t* s;
  ptrdiff_t ss;
  uint8_t* d;
  ptrdiff_t ds;
  bool backward;
};

// False when there is nothing to do (a null pointer or an empty rectangle).
template <size_t SB, size_t DB>
inline bool prepareWalk(const void* src, int32_t srcStride, int32_t width, int32_t height,
                        void* dst, int32_t dstStride, Walk& w) {
  if (src == nullptr || dst == nullptr || width <= 0 || height <= 0) return false;
  w.s = static_cast<const uint8_t*>(src);
  w.d = static_cast<uint8_t*>(dst);
  w.ss = static_cast<ptrdiff_t>(srcStride) * static_cast<ptrdiff_t>(SB);
  w.ds = static_cast<ptrdiff_t>(dstStride) * static_cast<ptrdiff_t>(DB);
  if (w.ss < 0 && w.ds < 0) {
    w.s += (height - 1) * w.ss;
    w.d += (height - 1) * w.ds;
    w.ss = -w.ss;
    w.ds = -w.ds;
  }
  w.backward = false;
  if (w.ss >= 0 && w.ds >= 0 && w.s < w.d) {
    const uint8_t* last = w.s + (height - 1) * w.ss + static_cast<ptrdiff_t>(width - 1) * SB;
    w.backward = last >= w.d;
  }
  return true;
}

// The body's arithmetic on fewer than 8 pixels: both sides staged, then the result copied back.
template <class K>
inline void stagedTail(K& k, const uint8_t* s, uint8_t* d, int32_t n) {
  uint8_t sb[8 * K::kSB] = {};
  uint8_t db[8 * K::kDB] = {};
  memcpy(sb, s, static_cast<size_t>(n) * K::kSB);
  memcpy(db, d, static_cast<size_t>(n) * K::kDB);
  k.body(sb, db);
  memcpy(d, db, static_cast<size_t>(n) * K::kDB);
}

template <class K>
inline void runRow(K& k, const uint8_t* s, uint8_t* d, int32_t width, bool backward) {
  constexpr size_t SB = K::kSB, DB = K::kDB;
  const int32_t body = width & ~7;
  const int32_t tail = width & 7;
  // Steps of 32 while at least 128 pixels remain.
  const int32_t steps = body >= 128 ? ((body - 128) >> 5) + 1 : 0;
  if (!backward) {
    const uint8_t* sp = s;
    uint8_t* dp = d;
    for (int32_t n = steps; n > 0; --n) {
      RASTER_PREFETCH(sp + 384);
      RASTER_PREFETCH(dp + 384);
#pragma GCC unroll 4
      for (int g = 0; g < 4; ++g, sp += 8 * SB, dp += 8 * DB) k.body(sp, dp);
    }
    for (int32_t i = steps * 32; i < body; i += 8, sp += 8 * SB, dp += 8 * DB) k.body(sp, dp);
    if (tail != 0) k.tail(sp, dp, tail, false);
  } else {
    const uint8_t* sp = s + static_cast<size_t>(body) * SB;
    uint8_t* dp = d + static_cast<size_t>(body) * DB;
    if (tail != 0) k.tail(sp, dp, tail, true);
    for (int32_t n = steps; n > 0; --n) {
      RASTER_PREFETCH(sp - 384);
      RASTER_PREFETCH(dp - 384);
#pragma GCC unroll 4
      for (int g = 0; g < 4; ++g) {
        sp -= 8 * SB;
        dp -= 8 * DB;
        k.body(sp, dp);
      }
    }
    for (int32_t i = body - steps * 32; i > 0; i -= 8) {
      sp -= 8 * SB;
      dp -= 8 * DB;
      k.body(sp, dp);
    }
  }
}

template <class K>
inline void runWalk(K& k, const Walk& w, int32_t width, int32_t height) {
  if (!w.backward) {
    for (int32_t r = 0; r < height; ++r) {
      k.row(r);
      runRow(k, w.s + r * w.ss, w.d + r * w.ds, width, false);
    }
  } else {
    for (int32_t r = height - 1; r >= 0; --r) {
      k.row(r);
      runRow(k, w.s + r * w.ss, w.d + r * w.ds, width, true);
    }
  }
}

// Kernels with no per-row state.
struct NoRowState {
  void row(int32_t) {}
};

}  // namespace neon
}  // namespace raster
