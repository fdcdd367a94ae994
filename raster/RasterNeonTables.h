// Constant tables of the vector blitters, computed at compile time from their rules (the known
// entries are asserted below). The reciprocal mantissa/shift pair R, S and the dither matrix are
// the scalar operations' own (raster/RasterArith.h); only the vector forms live here.
//   R16[n] = min(65535, 65536 / n rounded to nearest), R16[0] = 0: for every x <= 255 * n,
//     (x * R16[n] + 0x8000) >> 16 equals the table quotient q(x, n).
#pragma once

#include <stdint.h>

#include <array>

#include "raster/RasterArith.h"

namespace raster {

constexpr std::array<uint16_t, 257> makeR16() {
  std::array<uint16_t, 257> t{};
  for (uint32_t n = 1; n <= 256; ++n) {
    const uint32_t m = (65536u + n / 2) / n;
    t[n] = static_cast<uint16_t>(m > 65535u ? 65535u : m);
  }
  return t;
}

inline constexpr std::array<uint16_t, 257> kR16 = makeR16();

static_assert(kR16[0] == 0 && kR16[1] == 65535 && kR16[2] == 32768 && kR16[3] == 21845 &&
                  kR16[4] == 16384 && kR16[5] == 13107 && kR16[255] == 257 && kR16[256] == 256,
              "R16 entries");

}  // namespace raster
