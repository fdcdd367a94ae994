// Bounded UTF-16 reading for the shaping stages.
//
// Every contextual read of a stage goes through these two: they never step outside the bounds
// they are given, and a lone surrogate, or a pair cut by a bound, reads as the unit itself.
#pragma once

#include <cstdint>

// The code point at *p (p < end); *p moves past it.
inline int32_t slShaperReadForward(const uint16_t** p, const uint16_t* end) {
  const uint16_t* q = *p;
  int32_t c = *q++;
  if (c >= 0xD800 && c <= 0xDBFF && q < end && *q >= 0xDC00 && *q <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (*q - 0xDC00);
    ++q;
  }
  *p = q;
  return c;
}

// The code point before *p (p > begin); *p moves back over it.
inline int32_t slShaperReadBackward(const uint16_t** p, const uint16_t* begin) {
  const uint16_t* q = *p - 1;
  int32_t c = *q;
  if (c >= 0xDC00 && c <= 0xDFFF && q > begin && q[-1] >= 0xD800 && q[-1] <= 0xDBFF) {
    --q;
    c = 0x10000 + ((*q - 0xD800) << 10) + (c - 0xDC00);
  }
  *p = q;
  return c;
}
