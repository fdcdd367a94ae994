// 16.16 fixed-point routines of the library (0x10000 = 1.0; angles in radians, 411774 = 2 pi).
#pragma once

#include <cstdint>

#include "src/base/SlWideMath.h"
#include "src/base/sl_error.h"

using SlFixed = int32_t;

constexpr SlFixed kSlFixedOne = 0x10000;
constexpr SlFixed kSlFixedTwoPi = 411774;
constexpr SlFixed kSlFixedPi = 205887;
constexpr SlFixed kSlFixedHalfPi = 102944;
constexpr SlFixed kSlFixedQuarterPi = 51472;

struct SlPoint {
  int32_t x;
  int32_t y;
};

// x * 65536 truncated, saturating at 0x7fffffff and 0x80000000.
SlFixed slDoubleToFixed(double x);
// *a = *a * b (rounded when both magnitudes are at most 46340, else truncated).
void slFixedMul(SlFixed* a, SlFixed b);
// *a = *a / b; division by 0 gives 0x7fffffff with the sign of the quotient.
void slFixedDiv(SlFixed* a, SlFixed b);
// a * b / c rounded; c = 0 gives 0x7fffffff with the sign of a * b.
SlFixed slFixedMulDiv(SlFixed a, SlFixed b, SlFixed c);
// Sine and cosine of a 16.16 angle.
void slFixedSinCos(SlFixed angle, SlFixed* sine, SlFixed* cosine);
// The angle of the vector, in (-pi, pi].
SlFixed slFixedAtan2(const SlPoint& vector);
// The vector's length rounded to the nearest integer.
int32_t slFixedLength(const SlPoint& vector);
// angle - base, brought into (-pi, pi] by one turn.
SlFixed slAngleDelta(SlFixed base, SlFixed angle);
// (x / 65536) ^ (y / 65536) in 16.16; x > 0.
SlFixed slFixedPow(SlFixed x, SlFixed y);
// floor(sqrt(n)).
uint32_t slISqrt(uint32_t n);
// The intersection of line p1-p2 with line q1-q2 (16.16 points, computed at 1/64 pixel); 28 for
// parallel lines.
SlResult slLineIntersect(SlPoint* out, const SlPoint& p1, const SlPoint& p2, const SlPoint& q1,
                         const SlPoint& q2);
// Writes the digits of `value` (0-9 then capital letters, "-" for negatives) at *cursor, most
// significant first, never past `end`; *cursor moves past what was written. Radixes outside
// 2..36 write radix 10.
void slFormatInteger(int32_t value, char** cursor, char* end, int32_t radix);
// The difference of two UTF-16 units, for sorting.
int32_t slCompareUnits(const void* a, const void* b);
