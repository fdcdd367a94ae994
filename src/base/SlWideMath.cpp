/*
 * Multiplies, adds and divides signed 64-bit values held as a low and a high 32-bit word, for
 * fixed-point code whose intermediate results outgrow 32 bits. The functions keep no state; the
 * words one returns can be handed to the next.
 */
#include "src/base/SlWideMath.h"

SlInt64 slMul64(int32_t a, int32_t b) {
  const int64_t product = static_cast<int64_t>(a) * b;
  const uint64_t bits = static_cast<uint64_t>(product);
  return {static_cast<uint32_t>(bits), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))};
}

void slAdd64(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh, SlInt64* out) {
  const uint32_t low = aLow + bLow;
  // An unsigned sum wraps below either operand exactly when it carries: 0xFFFFFFFF + 2 gives 1.
  const uint32_t carry = low < aLow ? 1 : 0;
  out->low = low;
  out->high =
      static_cast<int32_t>(static_cast<uint32_t>(aHigh) + static_cast<uint32_t>(bHigh) + carry);
}

int32_t slBitLength(uint32_t v) {
  int32_t bits = 1;
  while (bits < 32 && (v >> bits) != 0) ++bits;
  return bits;
}

int32_t slDivide64(uint32_t low, int32_t high, int32_t divisor) {
  if ((divisor == 0 || divisor == INT32_MIN) && high == 0) return 0x7fffffff;
  if (divisor == 0) return 0x7fffffff;
  const bool negative = (high < 0) != (divisor < 0);
  uint64_t magnitude = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
  // Negating the unsigned bits also works for the most negative value, whose magnitude is 2^63.
  if (high < 0) magnitude = ~magnitude + 1;
  const uint32_t d =
      divisor < 0 ? 0u - static_cast<uint32_t>(divisor) : static_cast<uint32_t>(divisor);

  // Restoring long division, one bit at a time, stopping as soon as the quotient leaves 31 bits.
  uint64_t remainder = 0;
  uint32_t quotient = 0;
  for (int bit = 63; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((magnitude >> bit) & 1);
    const bool set = remainder >= d;
    if (set) remainder -= d;
    // A set bit at 31 or above means the quotient exceeds 0x7fffffff.
    if (bit >= 31) {
      if (set) return negative ? static_cast<int32_t>(0x80000001u) : 0x7fffffff;
    } else {
      quotient = (quotient << 1) | (set ? 1u : 0u);
    }
  }
  return negative ? -static_cast<int32_t>(quotient) : static_cast<int32_t>(quotient);
}
