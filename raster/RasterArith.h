// Shared arithmetic of the scalar operations: the rounded division by 255, the reciprocal
// tables behind the table quotient q(x, n) ~ x / n, and the 4x4 dither matrix. The tables are
// computed at compile time from their rule; tests check them against known entries.
#pragma once

#include <stdint.h>

#include <array>

namespace raster {

// Rounded t / 255 for t up to 255 * 255 * 2.
constexpr uint32_t div255r(uint32_t t) { return (t + ((t + 128) >> 8) + 128) >> 8; }

struct RecipTables {
  std::array<uint16_t, 257> mantissa;  // R[n]
  std::array<uint16_t, 257> shift;     // S[n]
};

// R[0] = 0, S[0] = 1; for n >= 1, m = 65536 / n rounded to nearest with s = 16, then halve m and
// decrease s while m is even and s > 1.
constexpr RecipTables makeRecipTables() {
  RecipTables t{};
  t.mantissa[0] = 0;
  t.shift[0] = 1;
  for (uint32_t n = 1; n <= 256; ++n) {
    uint32_t m = (65536u + n / 2) / n;
    uint32_t s = 16;
    while ((m & 1u) == 0 && s > 1) {
      m >>= 1;
      --s;
    }
    t.mantissa[n] = static_cast<uint16_t>(m);
    t.shift[n] = static_cast<uint16_t>(s);
  }
  return t;
}

inline constexpr RecipTables kRecip = makeRecipTables();

// Table quotient; q(x, 0) = 0 (R[0] = 0). x up to 255 * 255 * 2 keeps the product in 32 bits.
constexpr uint32_t q(uint32_t x, uint32_t n) {
  return (x * kRecip.mantissa[n] + (1u << (kRecip.shift[n] - 1))) >> kRecip.shift[n];
}

inline constexpr uint8_t kDitherMatrix[16] = {7, 0, 5, 1, 2, 6, 4, 3, 4, 3, 7, 2, 0, 6, 1, 5};

}  // namespace raster
