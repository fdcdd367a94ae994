// The intrinsics the host build gets from shims (raster/NeonCompat.h) against the ARM formulas,
// on edge lanes; the device build runs the same checks against real NEON.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster/NeonCompat.h"

namespace {

// Values on both sides of the rounding carry: 0xFF7F + 0x80 is 0xFFFF and still fits, while 0xFF80
// + 0x80 wraps to 0. There are eight of them, which fills one vector of 16-bit lanes.
const uint16_t kEdges[] = {0, 0x7F, 0x80, 0xFF, 0xFF7F, 0xFF80, 0xFFFF, 0x7F80};

// Every pair of edge values, eight lanes at a time.
template <class Op, class Formula>
void checkPairs(Op op, Formula formula, const char* name) {
  // Eight by eight values give 64 pairs, so the loop in steps of 8 ends exactly and no load reads
  // past the vectors.
  std::vector<uint16_t> a, b;
  for (uint16_t x : kEdges)
    for (uint16_t y : kEdges) {
      a.push_back(x);
      b.push_back(y);
    }
  for (size_t i = 0; i < a.size(); i += 8) {
    uint8_t out[8];
    vst1_u8(out, op(vld1q_u16(&a[i]), vld1q_u16(&b[i])));
    for (size_t k = 0; k < 8; ++k)
      EXPECT_EQ(out[k], formula(a[i + k], b[i + k]))
          << name << " " << std::hex << a[i + k] << " " << b[i + k];
  }
}

TEST(NeonCompat, RoundingHighNarrowsWrapTheirSumModulo65536) {
  checkPairs(
      [](uint16x8_t x, uint16x8_t y) { return vraddhn_u16(x, y); },
      [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(((x + y + 0x80) & 0xFFFF) >> 8); },
      "vraddhn_u16");
  // The mask drops the borrow of a negative difference. For 0 - 0xFF + 0x80 the low 16 bits are
  // 0xFF81, so the lane must be 0xFF.
  checkPairs(
      [](uint16x8_t x, uint16x8_t y) { return vrsubhn_u16(x, y); },
      [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(((x - y + 0x80) & 0xFFFF) >> 8); },
      "vrsubhn_u16");
  // The wrap that matters to the blends: 0xFFFF + 0xFF + rounding is 1, not 256.
  uint8_t out[8];
  vst1_u8(out, vraddhn_u16(vdupq_n_u16(0xFFFF), vdupq_n_u16(0xFF)));
  EXPECT_EQ(out[0], 1);
}

TEST(NeonCompat, ShiftLeftAndInsertKeepsTheLowBitsOfTheFirstOperand) {
  // Each byte of b8 is the complement of the one in a8, so a bit taken from the wrong operand
  // comes out inverted.
  const uint8_t a8[8] = {0x00, 0x7F, 0x80, 0xFF, 0x55, 0xAA, 0x01, 0xFE};
  const uint8_t b8[8] = {0xFF, 0x80, 0x7F, 0x00, 0xAA, 0x55, 0xFE, 0x01};
  uint8_t out[8];
  // The shift count of the intrinsic must be a compile-time constant, so the calls are written out
  // one by one and the check receives the finished vector. With n 5, lane 1 shifts 0x80 out of the
  // byte and keeps the low five bits of 0x7F, giving 0x1F.
  auto check8 = [&](uint8x8_t v, int n) {
    vst1_u8(out, v);
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(out[k], static_cast<uint8_t>((b8[k] << n) | (a8[k] & ((1 << n) - 1))))
          << "vsli_n_u8 n=" << n << " lane " << k;
  };
  const uint8x8_t a = vld1_u8(a8), b = vld1_u8(b8);
  check8(vsli_n_u8(a, b, 0), 0);
  check8(vsli_n_u8(a, b, 1), 1);
  check8(vsli_n_u8(a, b, 5), 5);
  check8(vsli_n_u8(a, b, 7), 7);

  uint16_t a16[8], b16[8];
  // The second operand holds the same edges in reverse order, so the lanes pair unlike values.
  for (int k = 0; k < 8; ++k) {
    a16[k] = kEdges[k];
    b16[k] = kEdges[7 - k];
  }
  uint16_t o16[8];
  auto check16 = [&](uint16x8_t v, int n) {
    vst1q_u16(o16, v);
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(o16[k], static_cast<uint16_t>((b16[k] << n) | (a16[k] & ((1u << n) - 1))))
          << "vsliq_n_u16 n=" << n << " lane " << k;
  };
  const uint16x8_t x = vld1q_u16(a16), y = vld1q_u16(b16);
  check16(vsliq_n_u16(x, y, 0), 0);
  check16(vsliq_n_u16(x, y, 5), 5);
  check16(vsliq_n_u16(x, y, 11), 11);
  check16(vsliq_n_u16(x, y, 15), 15);
  // The 4-lane form on each half of the same lanes.
  auto check16x4 = [&](uint16x4_t lo, uint16x4_t hi, int n) { check16(vcombine_u16(lo, hi), n); };
  const uint16x4_t xl = vget_low_u16(x), xh = vget_high_u16(x);
  const uint16x4_t yl = vget_low_u16(y), yh = vget_high_u16(y);
  // The two halves are joined again in lane order, which lets check16 compare them with the same
  // a16 and b16.
  check16x4(vsli_n_u16(xl, yl, 0), vsli_n_u16(xh, yh, 0), 0);
  check16x4(vsli_n_u16(xl, yl, 5), vsli_n_u16(xh, yh, 5), 5);
  check16x4(vsli_n_u16(xl, yl, 11), vsli_n_u16(xh, yh, 11), 11);
  check16x4(vsli_n_u16(xl, yl, 15), vsli_n_u16(xh, yh, 15), 15);
}

TEST(NeonCompat, FourWayDuplicatingLoadSpreadsEachByteOverItsVector) {
  const uint8_t p[4] = {0x00, 0x7F, 0x80, 0xFF};
  const uint8x8x4_t v = vld4_dup_u8(p);
  uint8_t out[32];
  vst1_u8(out, v.val[0]);
  vst1_u8(out + 8, v.val[1]);
  vst1_u8(out + 16, v.val[2]);
  vst1_u8(out + 24, v.val[3]);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], p[i / 8]) << i;
}

// 32-bit lane products wrap modulo 2^32 (the host replaces SIMDe's signed-lane forms).
TEST(NeonCompat, UnsignedLaneProductsWrapModulo2To32) {
  // The first product wraps to 1 and the second to 0. 65535 squared is 0xFFFE0001, which fits but
  // sets the top bit, where signed lanes would go wrong.
  const uint32_t a[4] = {0xFFFFFFFFu, 0x10000u, 65535u, 130050u};
  const uint32_t b[4] = {0xFFFFFFFFu, 0x10000u, 65535u, 65535u};
  uint32_t out[4];
  vst1q_u32(out, vmulq_u32(vld1q_u32(a), vld1q_u32(b)));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], a[k] * b[k]) << k;
  // The first operand is the accumulator, so lane 0 is 0xFFFFFFFF + 1 and the addition has to wrap
  // as well, to 0.
  vst1q_u32(out, vmlaq_u32(vld1q_u32(a), vld1q_u32(a), vld1q_u32(b)));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], a[k] + a[k] * b[k]) << k;
  const uint16_t x[4] = {0xFFFF, 0x8000, 0x7FFF, 1}, y[4] = {0xFFFF, 0xFFFF, 0x8000, 0xFFFF};
  vst1q_u32(out, vmull_u16(vld1_u16(x), vld1_u16(y)));
  // Widening before the multiplication matters: two uint16_t values promote to int, and 0xFFFF *
  // 0xFFFF would overflow it.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], uint32_t{x[k]} * y[k]) << k;
  vst1q_u32(out, vmlal_u16(vdupq_n_u32(0x80000000u), vld1_u16(x), vld1_u16(y)));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], 0x80000000u + uint32_t{x[k]} * y[k]) << k;
}

// Intrinsics SIMDe has but whose edge behaviour the kernels rely on: saturating rounding narrows
// and rounding shifts by a negative lane count that must not lose the carry.
TEST(NeonCompat, SaturatingAndRoundingShiftsAtTheirEdges) {
  uint8_t out[8];
  const uint16_t t[8] = {0, 0x7F, 0x80, 0xFF7F, 0xFF80, 0xFFFF, 0x017F, 0x0180};
  vst1_u8(out, vqrshrn_n_u16(vld1q_u16(t), 8));
  for (int k = 0; k < 8; ++k) {
    // The sum is formed in 32 bits to keep the carry. 0xFF80 gives 256 and must saturate to 255,
    // while 0x017F gives 1 and 0x0180 gives 2.
    const uint32_t expect = (static_cast<uint32_t>(t[k]) + 128) >> 8;
    EXPECT_EQ(out[k], expect > 255 ? 255 : expect) << std::hex << t[k];
  }
  const uint32_t big[4] = {0xFFFFFFFFu, 0xFFFF7FFFu, 0x00018000u, 0x7FFF8000u};
  const int32_t shift[4] = {-16, -16, -16, -15};
  uint32_t o32[4];
  // A negative count shifts right with rounding. 0xFFFFFFFF + 0x8000 carries out of 32 bits and
  // must give 0x10000, so the expected value is computed in 64 bits.
  vst1q_u32(o32, vrshlq_u32(vld1q_u32(big), vld1q_s32(shift)));
  for (int k = 0; k < 4; ++k) {
    const uint64_t expect =
        (static_cast<uint64_t>(big[k]) + (1ull << (-shift[k] - 1))) >> -shift[k];
    EXPECT_EQ(o32[k], static_cast<uint32_t>(expect)) << std::hex << big[k];
  }
  uint16_t o16[4];
  // This narrow does not saturate: the same 0x10000 in lane 0 is cut to 0.
  vst1_u16(o16, vrshrn_n_u32(vld1q_u32(big), 16));
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(o16[k], static_cast<uint16_t>((static_cast<uint64_t>(big[k]) + 0x8000) >> 16))
        << std::hex << big[k];
}

}  // namespace
