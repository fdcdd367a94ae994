// One NEON vocabulary for both builds: the device compiles the vector blitters against the
// compiler's arm_neon.h; the x86 host compiles the same source through SIMDe's portable NEON
// (native names), so host tests check the device's arithmetic bit for bit.
//
// SIMDe 0.7.4 lacks a few intrinsics the kernels use. The shims below give each the ARM result
// exactly, built from intrinsics SIMDe has; they exist only where the name is not already defined
// (a later SIMDe that adds them wins). The ARM forms they stand for:
//   vraddhn_u16(a, b)     ((a + b + 0x80) mod 2^16) >> 8 per lane (the sum wraps)
//   vrsubhn_u16(a, b)     ((a - b + 0x80) mod 2^16) >> 8 per lane
//   vsli_n_u8(a, b, n)    (b << n) | (a & ((1 << n) - 1)), n = 0..7
//   vsli_n_u16(a, b, n)   (b << n) | (a & ((1 << n) - 1)), n = 0..15
//   vsliq_n_u16(a, b, n)  (b << n) | (a & ((1 << n) - 1)), n = 0..15
//   vld4_dup_u8(p)        four vectors, vector k holding byte p[k] in every lane
// SIMDe's portable 32-bit unsigned multiplies go through signed lanes (undefined on overflow, and
// caught by the undefined-behaviour sanitizer); vmulq_u32, vmlaq_u32, vmull_u16 and vmlal_u16
// are replaced by unsigned lane products, modulo 2^32 as on ARM.
//
// Prefetches go through __builtin_prefetch on both builds (a hint: results never depend on it).
#pragma once

#include <stdint.h>

#include <type_traits>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define RASTER_NEON_NATIVE 1
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#define RASTER_NEON_NATIVE 0

#ifndef vraddhn_u16
#define vraddhn_u16(a, b) vshrn_n_u16(vaddq_u16(vaddq_u16((a), (b)), vdupq_n_u16(0x80)), 8)
#endif
#ifndef vrsubhn_u16
#define vrsubhn_u16(a, b) vshrn_n_u16(vaddq_u16(vsubq_u16((a), (b)), vdupq_n_u16(0x80)), 8)
#endif
#ifndef vsli_n_u8
#define vsli_n_u8(a, b, n) \
  vorr_u8(vshl_n_u8((b), (n)), vand_u8((a), vdup_n_u8(static_cast<uint8_t>((1u << (n)) - 1u))))
#endif
#ifndef vsli_n_u16
#define vsli_n_u16(a, b, n) \
  vorr_u16(vshl_n_u16((b), (n)), vand_u16((a), vdup_n_u16(static_cast<uint16_t>((1u << (n)) - 1u))))
#endif
#ifndef vsliq_n_u16
#define vsliq_n_u16(a, b, n)       \
  vorrq_u16(vshlq_n_u16((b), (n)), \
            vandq_u16((a), vdupq_n_u16(static_cast<uint16_t>((1u << (n)) - 1u))))
#endif
#ifndef vld4_dup_u8
inline uint8x8x4_t rasterNeonLd4DupU8(const uint8_t* p) {
  uint8x8x4_t v;
  v.val[0] = vdup_n_u8(p[0]);
  v.val[1] = vdup_n_u8(p[1]);
  v.val[2] = vdup_n_u8(p[2]);
  v.val[3] = vdup_n_u8(p[3]);
  return v;
}
#define vld4_dup_u8(p) rasterNeonLd4DupU8(p)
#endif

inline uint32x4_t rasterNeonMulqU32(uint32x4_t a, uint32x4_t b) {
  uint32_t x[4], y[4];
  vst1q_u32(x, a);
  vst1q_u32(y, b);
  for (int i = 0; i < 4; ++i) x[i] *= y[i];
  return vld1q_u32(x);
}
#undef vmulq_u32
#define vmulq_u32(a, b) rasterNeonMulqU32((a), (b))
#undef vmlaq_u32
#define vmlaq_u32(a, b, c) vaddq_u32((a), rasterNeonMulqU32((b), (c)))
#undef vmull_u16
#define vmull_u16(a, b) rasterNeonMulqU32(vmovl_u16(a), vmovl_u16(b))
#undef vmlal_u16
#define vmlal_u16(a, b, c) vaddq_u32((a), rasterNeonMulqU32(vmovl_u16(b), vmovl_u16(c)))
#endif

#define RASTER_PREFETCH(p) __builtin_prefetch(static_cast<const void*>(p))

// Lane numbers must be constant expressions (clang checks before optimising): per-lane work is
// written once and run for lanes 0..3, each call getting its lane as a std::integral_constant.
template <class F>
__attribute__((always_inline)) inline void rasterNeonForLanes4(F&& f) {
  f(std::integral_constant<int, 0>());
  f(std::integral_constant<int, 1>());
  f(std::integral_constant<int, 2>());
  f(std::integral_constant<int, 3>());
}

// (a << 8) widened, per byte lane: one instruction on the device; SIMDe's shift-left-long takes
// shifts below the lane width only.
#if RASTER_NEON_NATIVE
#define rasterNeonShll8U8(a) vshll_n_u8((a), 8)
#else
#define rasterNeonShll8U8(a) vshlq_n_u16(vmovl_u8(a), 8)
#endif
