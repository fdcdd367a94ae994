// 64-bit helpers of the fixed-point code, written on 32-bit words.
#pragma once

#include <cstdint>

// A signed 64-bit value as two words.
struct SlInt64 {
  uint32_t low;
  int32_t high;
};

// The signed 64-bit product.
SlInt64 slMul64(int32_t a, int32_t b);
// The 64-bit sum, with the carry from the low words.
void slAdd64(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh, SlInt64* out);
// The signed quotient of the 64-bit value by `divisor`. A quotient that does not fit in 31 bits
// saturates to 0x7fffffff, or 0x80000001 for a negative result; a divisor of 0 or 0x80000000
// with a zero high word gives 0x7fffffff.
int32_t slDivide64(uint32_t low, int32_t high, int32_t divisor);
// The number of significant bits of `v` (32 for a set top bit), at least 1.
int32_t slBitLength(uint32_t v);
