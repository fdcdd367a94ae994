/*
 * Checks 16.16 fixed-point arithmetic, where 0x10000 stands for 1.0, along with integer roots,
 * line intersection and number formatting. Fixed rows pin down the special cases such as zero
 * operands, saturation and angle wrap. Random and stepped tests then compare each routine with
 * 64-bit integers or libm, within the error its method allows. The random loops skip inputs that
 * the rows already settle or whose true result does not fit, and their seeds are fixed so that
 * failures repeat.
 */
#include "src/base/SlFixed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace {

// Widens before negating, so INT32_MIN gives 2147483648 and does not overflow.
int64_t magnitude(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

TEST(SlFixed, ValueRows) {
  struct Row {
    const char* what;
    int32_t got;
    int32_t expected;
  };
  // slFixedMul and slFixedDiv overwrite their first argument, so these wrappers work on a copy and
  // return it.
  auto mul = [](int32_t a, int32_t b) {
    slFixedMul(&a, b);
    return a;
  };
  auto div = [](int32_t a, int32_t b) {
    slFixedDiv(&a, b);
    return a;
  };
  // Angles are radians in 16.16, so a full turn is 411774. Going from 400000 to 10000 takes the
  // short way round: 10000 - 400000 + 411774 = 21774. Dividing by zero saturates with the
  // dividend's sign, except that 0 / 0 is 0.
  const Row rows[] = {
      {"1.5 * 1.5", mul(0x18000, 0x18000), 0x24000},
      {"-1 * 0.5", mul(-0x10000, 0x8000), -0x8000},
      {"x * 0", mul(0x7fffffff, 0), 0},
      {"x * 1", mul(123457, 0x10000), 123457},
      {"-2 * -3", mul(-0x20000, -0x30000), 0x60000},
      {"1 / 0", div(0x10000, 0), 0x7fffffff},
      {"-1 / 0", div(-0x10000, 0), -0x7fffffff},
      {"3 / 2", div(0x30000, 0x20000), 0x18000},
      {"-3 / 2", div(-0x30000, 0x20000), -0x18000},
      {"0 / 0", div(0, 0), 0},
      {"40000.0", slDoubleToFixed(40000.0), 0x7fffffff},
      {"-40000.0", slDoubleToFixed(-40000.0), INT32_MIN},
      {"-1.5", slDoubleToFixed(-1.5), -0x18000},
      {"muldiv 0", slFixedMulDiv(0, 5, 0), 0},
      {"muldiv b == c", slFixedMulDiv(77, 9, 9), 77},
      {"muldiv by 0", slFixedMulDiv(3, 4, 0), 0x7fffffff},
      {"muldiv 10*10/3", slFixedMulDiv(10, 10, 3), 33},
      {"muldiv -10*10/3", slFixedMulDiv(-10, 10, 3), -33},
      {"muldiv 2*5/4 rounds", slFixedMulDiv(2, 5, 4), 3},
      {"isqrt 0", static_cast<int32_t>(slISqrt(0)), 0},
      {"isqrt 99", static_cast<int32_t>(slISqrt(99)), 9},
      {"isqrt max", static_cast<int32_t>(slISqrt(0xffffffffu)), 65535},
      {"delta wraps up", slAngleDelta(400000, 10000), 21774},
      {"delta wraps down", slAngleDelta(0, 300000), 300000 - 411774},
      {"delta plain", slAngleDelta(1000, 3000), 2000},
      {"length 3,4", slFixedLength({3, 4}), 5},
      {"pow 4^0.5", slFixedPow(0x40000, 0x8000), 0x20000},
      {"atan2 45", slFixedAtan2({5, 5}), 51472},
      {"atan2 -x axis", slFixedAtan2({-7, 0}), 205887},
      {"atan2 +y axis", slFixedAtan2({0, 9}), 102944},
      {"atan2 -y axis", slFixedAtan2({0, -9}), -102944},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expected) << row.what;
}

TEST(SlFixed, SinCosRows) {
  int32_t s, c;
  slFixedSinCos(0, &s, &c);
  EXPECT_LE(std::abs(s), 1);
  EXPECT_LE(std::abs(c - 0x10000), 1);
  // 102944 is a quarter turn, pi / 2 * 65536 rounded.
  slFixedSinCos(102944, &s, &c);
  EXPECT_LE(std::abs(s - 0x10000), 1);
  EXPECT_LE(std::abs(c), 1);
}

// Multiplication is exact (rounded) for small magnitudes and the truncated product otherwise.
TEST(SlFixed, MulAgainstWideReference) {
  std::mt19937 random(7);
  // 46340 is the largest integer whose square, 2147395600, still fits in a signed 32-bit integer.
  std::uniform_int_distribution<int32_t> small(-46340, 46340);
  std::uniform_int_distribution<int32_t> wide(-0x1000000, 0x1000000);
  for (int i = 0; i < 20000; ++i) {
    const bool isSmall = i % 2 == 0;
    int32_t a = isSmall ? small(random) : wide(random);
    // Dividing by 64 keeps the wide results in range: at most 2^24 * 2^18 >> 16 = 2^26.
    const int32_t b = isSmall ? small(random) : wide(random) / 64;
    if (a == 0 || b == 0 || b == 0x10000) continue;
    const uint64_t product =
        static_cast<uint64_t>(magnitude(a)) * static_cast<uint64_t>(magnitude(b));
    // The rounding rule depends on the actual magnitudes and not on isSmall, because a wide draw
    // can also produce two small values.
    const bool bothSmall = magnitude(a) <= 46340 && magnitude(b) <= 46340;
    const int64_t expectedMagnitude =
        static_cast<int64_t>(bothSmall ? (product + 0x8000) >> 16 : product >> 16);
    // The sign goes on after the shift, so negative products are cut toward zero and mirror the
    // positive ones.
    const int64_t expected = ((a < 0) != (b < 0)) ? -expectedMagnitude : expectedMagnitude;
    const int32_t original = a;
    slFixedMul(&a, b);
    ASSERT_EQ(a, expected) << original << " * " << b;
  }
}

// Division is exact (truncated) while the dividend fits in 16 bits; beyond, the divisor is halved
// with the remainder and the quotient may be off by one part in 2^15.
TEST(SlFixed, DivAgainstWideReference) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> values(-0x7fffffff, 0x7fffffff);
  for (int i = 0; i < 20000; ++i) {
    int32_t a = values(random) >> (i % 24);
    const int32_t b = values(random) >> (i % 31);
    if (a == 0 || b == 0 || b == 0x10000) continue;
    const int64_t exact = (magnitude(a) << 16) / magnitude(b);
    // Quotients beyond the 32-bit limit have no exact result to compare with.
    if (exact > 0x7fffffff) continue;
    const int64_t signedExact = ((a < 0) != (b < 0)) ? -exact : exact;
    const int32_t original = a;
    slFixedDiv(&a, b);
    // For a dividend above 0xffff and an exact quotient of 0x100000, the allowed error is 1 + 32 =
    // 33 units.
    const int64_t tolerance = magnitude(original) <= 0xffff ? 0 : 1 + (exact >> 15);
    ASSERT_LE(std::llabs(a - signedExact), tolerance) << original << " / " << b;
  }
}

TEST(SlFixed, MulDivAgainstWideReference) {
  std::mt19937 random(13);
  std::uniform_int_distribution<int32_t> values(-0x7fffffff, 0x7fffffff);
  for (int i = 0; i < 20000; ++i) {
    // Shifting a and b by at least 8 holds each to about 2^23, so most quotients stay in range and
    // enough cases get past the check below.
    const int32_t a = values(random) >> (i % 20 + 8);
    const int32_t b = values(random) >> (i % 17 + 8);
    const int32_t c = values(random) >> (i % 23 + 4);
    if (a == 0 || b == c || c == 0) continue;
    const int64_t m = magnitude(a) * magnitude(b);
    // Adding half the divisor rounds to nearest: 2 * 5 / 4 becomes (10 + 2) / 4 = 3.
    const int64_t rounded = (m + magnitude(c) / 2) / magnitude(c);
    if (rounded > 0x7fffffff) continue;
    const bool negative = ((a < 0) != (b < 0)) != (c < 0);
    ASSERT_EQ(slFixedMulDiv(a, b, c), negative ? -rounded : rounded) << a << " " << b << " " << c;
  }
  EXPECT_EQ(slFixedMulDiv(0x40000000, 0x40000000, 1), 0x7fffffff);
}

// Sine and cosine stay within three units of libm over every angle step, including negative ones
// and more than one turn: the rotation itself is exact to a unit, and the final division by the
// vector's length (whose dividend exceeds 16 bits) truncates its remainder.
TEST(SlFixed, SinCosAgainstLibm) {
  int32_t worst = 0;
  // The range covers two turns each way, and a step of 97 visits about 17000 angles without
  // settling on the quarter turns.
  for (int32_t angle = -2 * 411774; angle <= 2 * 411774; angle += 97) {
    int32_t s, c;
    slFixedSinCos(angle, &s, &c);
    const double radians = angle / 65536.0;
    worst =
        std::max(worst, std::abs(s - static_cast<int32_t>(std::lround(std::sin(radians) * 65536))));
    worst =
        std::max(worst, std::abs(c - static_cast<int32_t>(std::lround(std::cos(radians) * 65536))));
  }
  EXPECT_LE(worst, 3);
}

// The series stops at a term of at most 127, so the arctangent is within 160 units (about 0.14
// degrees) of libm.
TEST(SlFixed, Atan2AgainstLibm) {
  std::mt19937 random(17);
  std::uniform_int_distribution<int32_t> values(-1000000, 1000000);
  for (int i = 0; i < 5000; ++i) {
    const SlPoint v{values(random), values(random)};
    // The zero vector has no direction to compare.
    if (v.x == 0 && v.y == 0) continue;
    const double expected = std::atan2(static_cast<double>(v.y), static_cast<double>(v.x)) * 65536;
    ASSERT_LE(std::fabs(slFixedAtan2(v) - expected), 160) << v.x << "," << v.y;
  }
}

TEST(SlFixed, ISqrtAgainstLibm) {
  // n runs 0, 1, 4, 13, 40 and so on. It is 64 bits wide so that it can pass 0xffffffff and end
  // the loop instead of wrapping.
  for (uint64_t n = 0; n <= 0xffffffffull; n = n * 3 + 1) {
    const uint32_t root = slISqrt(static_cast<uint32_t>(n));
    ASSERT_LE(static_cast<uint64_t>(root) * root, n);
    // Together the two checks say that root is the exact floor. The product is widened because for
    // the largest n it reaches 65536 * 65536 = 2^32.
    ASSERT_GT(static_cast<uint64_t>(root + 1) * (root + 1), n);
  }
}

TEST(SlFixed, LineIntersection) {
  SlPoint out;
  // Diagonals of the square (0,0)-(10,10) meet at (5, 5).
  ASSERT_EQ(slLineIntersect(&out, {0, 0}, {10 << 16, 10 << 16}, {0, 10 << 16}, {10 << 16, 0}),
            kSlOk);
  EXPECT_EQ(out.x, 5 << 16);
  EXPECT_EQ(out.y, 5 << 16);
  // A shared endpoint is the answer.
  ASSERT_EQ(slLineIntersect(&out, {1 << 16, 2 << 16}, {3 << 16, 3 << 16}, {3 << 16, 3 << 16},
                            {9 << 16, 0}),
            kSlOk);
  EXPECT_EQ(out.x, 3 << 16);
  EXPECT_EQ(out.y, 3 << 16);
  // These segments lie on y = x and y = x + 1, which are parallel and never meet.
  EXPECT_EQ(slLineIntersect(&out, {0, 0}, {1 << 16, 1 << 16}, {0, 1 << 16}, {1 << 16, 2 << 16}),
            kSlErrNoIntersection);
}

TEST(SlFixed, FormatIntegerStopsAtTheEnd) {
  struct Row {
    int32_t value;
    int32_t radix;
    int room;
    const char* expected;
  };
  // When room runs out the leading characters are kept, so 12345 in three places gives 123 and -77
  // in one gives only the sign. The unsupported radix 99 falls back to decimal.
  const Row rows[] = {{255, 16, 8, "FF"},    {-5, 10, 8, "-5"},
                      {0, 10, 8, "0"},       {INT32_MIN, 10, 16, "-2147483648"},
                      {12345, 10, 3, "123"}, {-77, 10, 1, "-"},
                      {7, 2, 8, "111"},      {10, 99, 8, "10"}};
  for (const Row& row : rows) {
    char buffer[32] = {};
    char* cursor = buffer;
    slFormatInteger(row.value, &cursor, buffer + row.room, row.radix);
    // The text is taken from the buffer's start up to the advanced cursor, so the check does not
    // depend on a terminating zero.
    EXPECT_EQ(std::string(buffer, cursor), row.expected) << row.value;
  }
}

}  // namespace
