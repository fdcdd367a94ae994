/*
 * Provides 16.16 arithmetic, angle functions and a few integer helpers. Multiplication and
 * division work on unsigned magnitudes and put the sign back at the end, so opposite signs give
 * mirrored results. The angle functions build on them: sine and cosine come from shift-and-add
 * rotations scaled by slFixedDiv, the arc tangent from a power series run through slFixedMul.
 * Nothing mutable is shared, so calls may come in any order.
 */
#include "src/base/SlFixed.h"

#include <cmath>

namespace {

// Negating in unsigned arithmetic gives INT32_MIN the magnitude 0x80000000, where a signed
// negation would overflow.
uint32_t magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

int32_t withSign(uint32_t m, bool negative) { return static_cast<int32_t>(negative ? 0u - m : m); }

// atan(2^-i) in units of 2^-26 radians, i = 1..26, rounded.
constexpr int32_t kArcTangents[] = {31114864, 16440240, 8345322, 4188855, 2096470, 1048491, 524277,
                                    262143,   131072,   65536,   32768,   16384,   8192,    4096,
                                    2048,     1024,     512,     256,     128,     64,      32,
                                    16,       8,        4,       2,       1};

}  // namespace

SlFixed slDoubleToFixed(double x) {
  const double scaled = x * 65536.0;
  // The negated comparison also catches NaN, which returns 0; converting it to an integer would be
  // undefined.
  if (!(scaled < 2147483647.0)) return scaled != scaled ? 0 : 0x7fffffff;
  if (scaled <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

void slFixedMul(SlFixed* a, SlFixed b) {
  if (b == 0) {
    *a = 0;
    return;
  }
  if (*a == 0 || b == kSlFixedOne) return;
  const bool negative = (*a < 0) != (b < 0);
  const uint32_t ma = magnitude(*a);
  const uint32_t mb = magnitude(b);
  uint32_t product;
  if (ma <= 46340 && mb <= 46340) {
    product = (ma * mb + 0x8000) >> 16;
  } else {
    // The full product shifted right by 16, put together from 16-bit halves. For 1.5 * 2.0
    // (0x18000 and 0x20000) the terms are 0x20000, 0x10000 and 0, which add up to 0x30000, or 3.0.
    product =
        mb * (ma >> 16) + (ma & 0xffff) * (mb >> 16) + (((ma & 0xffff) * (mb & 0xffff)) >> 16);
  }
  *a = withSign(product, negative);
}

void slFixedDiv(SlFixed* a, SlFixed b) {
  if (*a == 0 || b == kSlFixedOne) return;
  const bool negative = (*a < 0) != (b < 0);
  if (b == 0) {
    *a = withSign(0x7fffffff, *a < 0);
    return;
  }
  const uint32_t ma = magnitude(*a);
  uint32_t divisor = magnitude(b);
  uint32_t quotient;
  if (ma <= 0xffff) {
    quotient = (ma << 16) / divisor;
  } else {
    const uint32_t q = ma / divisor;
    uint32_t r = ma % divisor;
    // Both are halved until r << 16 fits 32 bits, which keeps their ratio but drops low bits. 3.0
    // / 2.0 has q = 1 and r = 0x10000; one halving leaves 0x8000 over 0x10000, so the result is
    // 1.5.
    while (r > 0xffff) {
      r >>= 1;
      divisor >>= 1;
    }
    quotient = q * 65536u + (r << 16) / divisor;
  }
  *a = withSign(quotient, negative);
}

SlFixed slFixedMulDiv(SlFixed a, SlFixed b, SlFixed c) {
  if (a == 0 || b == c) return a;
  const bool negative = ((a < 0) != (b < 0)) != (c < 0);
  if (c == 0) return withSign(0x7fffffff, (a < 0) != (b < 0));
  const uint32_t ma = magnitude(a);
  const uint32_t mb = magnitude(b);
  const uint32_t mc = magnitude(c);
  // With these limits the largest sum is 46340 * 46340 + 88047 = 2147483647, so 32 bits are
  // enough.
  if (ma <= 46340 && mb <= 46340 && mc <= 176095) {
    return withSign((ma * mb + mc / 2) / mc, negative);
  }
  const uint64_t product = static_cast<uint64_t>(ma) * mb + mc / 2;
  const int32_t quotient =
      slDivide64(static_cast<uint32_t>(product), static_cast<int32_t>(product >> 32),
                 static_cast<int32_t>(mc));
  return negative ? -quotient : quotient;
}

void slFixedSinCos(SlFixed angle, SlFixed* sine, SlFixed* cosine) {
  constexpr int32_t kTurn = 411775;
  constexpr int32_t kQuarterPi26 = 52707179;
  int64_t reduced = angle;
  // Adding whole turns in 64 bits keeps the remainder below from being negative, even for
  // INT32_MIN.
  if (reduced < 0) reduced += (-reduced / kTurn + 1) * static_cast<int64_t>(kTurn);
  const int32_t a = static_cast<int32_t>(reduced % kTurn);
  // Octant by multiply-shift: a / 51472 for every a below one turn.
  const int32_t octant = static_cast<int32_t>((static_cast<uint64_t>(a) * 83443u) >> 32);
  const int32_t within = a * 1024 - octant * kQuarterPi26;
  // Even octants measure back from their end and odd ones from their start, so c stays within
  // 0..pi/4 and one rotation loop serves all eight.
  int32_t c = (octant & 1) ? within : kQuarterPi26 - within;

  int32_t x = 0x4000000;
  int32_t y = 0x4000000;
  // A table angle is applied only when it still fits in c. The skipped steps make the vector's
  // growth depend on the angle, so its length is measured afterwards instead of being a constant.
  for (int i = 1; c > 0 && i <= static_cast<int>(sizeof kArcTangents / sizeof kArcTangents[0]);
       ++i) {
    if (c >= kArcTangents[i - 1]) {
      c -= kArcTangents[i - 1];
      const int32_t nx = x - (y >> i);
      const int32_t ny = y + (x >> i);
      x = nx;
      y = ny;
    }
  }
  if (x < 0) x = 0;

  // (x, y) is the direction pi/4 + c; map it to the octant's (cos, sin).
  int32_t cosValue;
  int32_t sinValue;
  switch (octant) {
    case 0:
      cosValue = y;
      sinValue = x;
      break;
    case 1:
      cosValue = x;
      sinValue = y;
      break;
    case 2:
      cosValue = -x;
      sinValue = y;
      break;
    case 3:
      cosValue = -y;
      sinValue = x;
      break;
    case 4:
      cosValue = -y;
      sinValue = -x;
      break;
    case 5:
      cosValue = -x;
      sinValue = -y;
      break;
    case 6:
      cosValue = x;
      sinValue = -y;
      break;
    default:
      cosValue = y;
      sinValue = -x;
      break;
  }
  const double fx = x;
  const double fy = y;
  const int32_t length = static_cast<int32_t>(std::sqrt(fx * fx + fy * fy) + 0.5);
  slFixedDiv(&cosValue, length);
  slFixedDiv(&sinValue, length);
  *sine = sinValue;
  *cosine = cosValue;
}

SlFixed slFixedAtan2(const SlPoint& vector) {
  const uint32_t ax = magnitude(vector.x);
  const uint32_t ay = magnitude(vector.y);
  if (ax == 0 && ay == 0) return 0;
  const bool steep = ay > ax;
  const int32_t m = static_cast<int32_t>(steep ? ay : ax);
  const int32_t s = static_cast<int32_t>(steep ? ax : ay);
  int32_t angle;
  if (s == m) {
    angle = kSlFixedQuarterPi;
  } else {
    int32_t t = s;
    slFixedDiv(&t, m);
    int32_t t2 = t;
    slFixedMul(&t2, t);
    int32_t power = t;
    int32_t sum = 0;
    // Sums t - t^3/3 + t^5/5 and so on until a term is at most 127. Even if power stayed at
    // 0x10000, the growing divisor would end the loop at k = 256, where 65536 / 513 is 127.
    for (int32_t k = 0;; ++k) {
      const int32_t term = power / (2 * k + 1);
      if (term <= 127) break;
      sum += (k & 1) ? -term : term;
      slFixedMul(&power, t2);
    }
    angle = sum;
  }
  // The folding is undone in this order: swapped axes, sign of x, sign of y. For (-1, 1) the angle
  // is 51472, then 205887 - 51472 = 154415, three quarters of pi.
  if (steep) angle = kSlFixedHalfPi - angle;
  if (vector.x < 0) angle = kSlFixedPi - angle;
  if (vector.y < 0) angle = -angle;
  return angle;
}

int32_t slFixedLength(const SlPoint& vector) {
  const double x = vector.x;
  const double y = vector.y;
  return static_cast<int32_t>(std::floor(std::sqrt(x * x + y * y) + 0.5));
}

SlFixed slAngleDelta(SlFixed base, SlFixed angle) {
  int32_t d = static_cast<int32_t>(static_cast<uint32_t>(angle) - static_cast<uint32_t>(base));
  if (d < 0) d += kSlFixedTwoPi;
  if (d > kSlFixedPi) d -= kSlFixedTwoPi;
  return d;
}

SlFixed slFixedPow(SlFixed x, SlFixed y) {
  if (x <= 0) return 0;
  const double value = std::exp(std::log(x / 65536.0) * (y / 65536.0)) * 65536.0 + 0.5;
  if (!(value < 2147483647.0)) return 0x7fffffff;
  return static_cast<int32_t>(value);
}

uint32_t slISqrt(uint32_t n) {
  uint32_t root = 0;
  // Finds the root bit by bit over powers of four. For n = 10, bit 4 leaves n = 6 and root = 4,
  // then bit 1 leaves n = 1 and root = 2 + 1 = 3.
  for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return root;
}

SlResult slLineIntersect(SlPoint* out, const SlPoint& p1, const SlPoint& p2, const SlPoint& q1,
                         const SlPoint& q2) {
  auto to26 = [](const SlPoint& p) {
    return SlPoint{static_cast<int32_t>((static_cast<int64_t>(p.x) + 512) >> 10),
                   static_cast<int32_t>((static_cast<int64_t>(p.y) + 512) >> 10)};
  };
  auto same = [](const SlPoint& a, const SlPoint& b) { return a.x == b.x && a.y == b.y; };
  auto back = [](const SlPoint& p) {
    return SlPoint{static_cast<int32_t>(static_cast<uint32_t>(p.x) << 10),
                   static_cast<int32_t>(static_cast<uint32_t>(p.y) << 10)};
  };
  const SlPoint a = to26(p1), b = to26(p2), c = to26(q1), d = to26(q2);
  // Shared endpoints are answered before the parallel test, so parallel lines that touch at one
  // still succeed.
  if (same(a, c) || same(a, d)) {
    *out = back(a);
    return kSlOk;
  }
  if (same(b, c) || same(b, d)) {
    *out = back(b);
    return kSlOk;
  }
  const int64_t rx = static_cast<int64_t>(b.x) - a.x, ry = static_cast<int64_t>(b.y) - a.y;
  const int64_t sx = static_cast<int64_t>(d.x) - c.x, sy = static_cast<int64_t>(d.y) - c.y;
  const int64_t denominator = rx * sy - ry * sx;
  if (denominator == 0) return kSlErrNoIntersection;
  const int64_t numerator =
      (static_cast<int64_t>(c.x) - a.x) * sy - (static_cast<int64_t>(c.y) - a.y) * sx;
  // t runs along p1-p2 and is not limited to 0..1, so the point may lie outside both segments.
  const double t = static_cast<double>(numerator) / static_cast<double>(denominator);
  const SlPoint hit{static_cast<int32_t>(std::lround(a.x + t * static_cast<double>(rx))),
                    static_cast<int32_t>(std::lround(a.y + t * static_cast<double>(ry)))};
  *out = back(hit);
  return kSlOk;
}

void slFormatInteger(int32_t value, char** cursor, char* end, int32_t radix) {
  if (radix < 2 || radix > 36) radix = 10;
  char digits[33];
  int count = 0;
  uint32_t m = magnitude(value);
  // Digits come out least significant first, hence the reverse copy below. The do loop yields one
  // digit for zero, and 33 places hold the 32 digits radix 2 can need.
  do {
    const uint32_t digit = m % static_cast<uint32_t>(radix);
    digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    m /= static_cast<uint32_t>(radix);
  } while (m != 0);
  if (value < 0 && *cursor < end) *(*cursor)++ = '-';
  while (count > 0 && *cursor < end) *(*cursor)++ = digits[--count];
}

int32_t slCompareUnits(const void* a, const void* b) {
  return static_cast<int32_t>(*static_cast<const uint16_t*>(a)) -
         static_cast<int32_t>(*static_cast<const uint16_t*>(b));
}
