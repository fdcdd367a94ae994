/*
 * Checks bit-level reading and writing and the 64-bit helpers built from 32-bit halves. Reads of
 * every width are compared with a slow reference that picks one bit at a time, and reading past
 * the end must give zeros without moving the position beyond the buffer. The writer is checked by
 * reading its output back. The arithmetic is compared with native 64-bit operations, using fixed
 * random seeds so that a failure can be repeated.
 */
#include "src/base/SlBitReader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "src/base/SlWideMath.h"

namespace {

// A reference that reads bit i of the buffer, zero past its end.
uint32_t referenceBits(const std::vector<uint8_t>& data, uint64_t first, int n) {
  // Bits count from the top of each byte: in 0xb5, binary 10110101, three bits from position 0
  // give 101, or 5, and from position 1 give 011, or 3.
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t bit = first + static_cast<uint64_t>(i);
    const uint32_t b = bit / 8 < data.size() ? (data[bit / 8] >> (7 - bit % 8)) & 1 : 0;
    value = (value << 1) | b;
  }
  return value;
}

TEST(SlBitReader, ThreeBitReadsAcrossEveryByteOffset) {
  const std::vector<uint8_t> data = {0xb5, 0x6c, 0x3e, 0x91};
  for (int lead = 0; lead < 8; ++lead) {
    SlBitReader reader(data.data(), data.data() + data.size());
    reader.skip(lead);
    // bitsLeft counts what remains in the current byte, not in the whole buffer.
    EXPECT_EQ(reader.bitsLeft(), 8 - lead);
    EXPECT_EQ(reader.read(3), referenceBits(data, static_cast<uint64_t>(lead), 3)) << lead;
    // With lead 6 the first read joins the last two bits of 0xb5 to the first bit of 0x6c, giving
    // 010, and this second read continues with 110.
    EXPECT_EQ(reader.read(3), referenceBits(data, static_cast<uint64_t>(lead) + 3, 3)) << lead;
  }
  // One bit left: that bit, then the top two bits of the next byte.
  const std::vector<uint8_t> two = {0x01, 0x80};
  SlBitReader reader(two.data(), two.data() + two.size());
  reader.skip(7);
  EXPECT_EQ(reader.read(3), 0x6u);
}

TEST(SlBitReader, MixedReadsMatchTheReferenceAndReadZerosPastTheEnd) {
  std::mt19937 random(3);
  std::vector<uint8_t> data(64);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  SlBitReader reader(data.data(), data.data() + data.size());
  uint64_t position = 0;
  // Runs well past the end: every bit there is zero and the reader stays at the end.
  while (position < data.size() * 8 + 200) {
    // Widths run from 0 to 32, so empty and full-word requests are both covered.
    const int n = static_cast<int>(random() % 33);
    if (random() % 5 == 0) {
      reader.skip(n);
    } else {
      ASSERT_EQ(reader.read(n), referenceBits(data, position, n)) << position << " " << n;
    }
    position += static_cast<uint64_t>(n);
    // The position may equal the end but never pass it, however many bits are asked for.
    ASSERT_LE(reader.position(), data.data() + data.size());
  }
}

TEST(SlBitReader, EmptyDataReadsZeros) {
  SlBitReader reader(nullptr, nullptr);
  EXPECT_EQ(reader.read(1), 0u);
  EXPECT_EQ(reader.read(32), 0u);
  reader.skip(1000);
  EXPECT_EQ(reader.read(3), 0u);
}

TEST(SlBitWriter, RoundTripAndEnd) {
  // The writer is given four of the five bytes, and the fifth is a guard that must keep its 0xee.
  std::vector<uint8_t> buffer(5, 0xee);
  SlBitWriter writer(buffer.data(), buffer.data() + 4);
  EXPECT_EQ(writer.write(3, 5), 1);
  EXPECT_EQ(writer.write(9, 0x1ab), 1);
  EXPECT_EQ(writer.write(16, 0xbeef), 1);
  EXPECT_EQ(writer.write(5, 0x1f), 0);  // only 4 bits are left
  EXPECT_EQ(buffer[4], 0xee);           // the end is never touched
  SlBitReader reader(buffer.data(), buffer.data() + 4);
  EXPECT_EQ(reader.read(3), 5u);
  EXPECT_EQ(reader.read(9), 0x1abu);
  EXPECT_EQ(reader.read(16), 0xbeefu);
  // The write that returned 0 still stored the four bits that fitted. The low half of that byte
  // began as 0xe, so reading 0xf shows it was changed.
  EXPECT_EQ(reader.read(4), 0xfu);
}

TEST(SlWideMath, Divide64Rows) {
  struct Row {
    int64_t dividend;
    int32_t divisor;
    int32_t expected;
  };
  // Quotients truncate toward zero and saturate at plus or minus 0x7fffffff, so the lower limit is
  // 0x80000001 and not INT32_MIN. Divisors 0 and INT32_MIN both give the positive limit for a
  // dividend of 5.
  const Row rows[] = {
      {int64_t{1} << 40, 1, 0x7fffffff},
      {-(int64_t{1} << 40), 1, static_cast<int32_t>(0x80000001u)},
      {5, 0, 0x7fffffff},
      {5, INT32_MIN, 0x7fffffff},
      {-7, 2, -3},
      {7, -2, -3},
      {0x7fffffff, 1, 0x7fffffff},
      {int64_t{0x80000000}, 1, 0x7fffffff},
      {int64_t{1} << 40, 1 << 10, 1 << 30},
  };
  for (const Row& row : rows) {
    // The dividend travels as an unsigned low half and a signed high half: -7 becomes 0xfffffff9
    // and -1.
    const auto bits = static_cast<uint64_t>(row.dividend);
    EXPECT_EQ(
        slDivide64(static_cast<uint32_t>(bits), static_cast<int32_t>(bits >> 32), row.divisor),
        row.expected)
        << row.dividend << " / " << row.divisor;
  }
}

TEST(SlWideMath, Divide64AgainstNativeDivision) {
  std::mt19937_64 random(5);
  for (int i = 0; i < 50000; ++i) {
    // The random shift spreads the values over all magnitudes; unshifted ones would nearly all be
    // huge and mostly saturate.
    const int64_t dividend = static_cast<int64_t>(random()) >> (random() % 63);
    int32_t divisor = static_cast<int32_t>(random()) >> (random() % 31);
    // Native division by 0 is undefined, and INT32_MIN has its own result in the rows above, so
    // both are swapped for 3.
    if (divisor == 0 || divisor == INT32_MIN) divisor = 3;
    const int64_t q = dividend / divisor;
    const int32_t expected = q > 0x7fffffff ? 0x7fffffff
                                            : (q < -0x7fffffff ? static_cast<int32_t>(0x80000001u)
                                                               : static_cast<int32_t>(q));
    const auto bits = static_cast<uint64_t>(dividend);
    ASSERT_EQ(slDivide64(static_cast<uint32_t>(bits), static_cast<int32_t>(bits >> 32), divisor),
              expected)
        << dividend << " / " << divisor;
  }
}

TEST(SlWideMath, Add64Mul64AndBitLength) {
  std::mt19937_64 random(9);
  for (int i = 0; i < 10000; ++i) {
    const uint64_t a = random(), b = random();
    SlInt64 sum;
    slAdd64(static_cast<uint32_t>(a), static_cast<int32_t>(a >> 32), static_cast<uint32_t>(b),
            static_cast<int32_t>(b >> 32), &sum);
    // The reference adds as unsigned because the random operands often wrap, which is undefined
    // for signed integers.
    const uint64_t expected = a + b;
    ASSERT_EQ(sum.low, static_cast<uint32_t>(expected));
    ASSERT_EQ(static_cast<uint32_t>(sum.high), static_cast<uint32_t>(expected >> 32));
    const auto x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
    const SlInt64 product = slMul64(x, y);
    const auto p = static_cast<uint64_t>(static_cast<int64_t>(x) * y);
    ASSERT_EQ(product.low, static_cast<uint32_t>(p));
    ASSERT_EQ(static_cast<uint32_t>(product.high), static_cast<uint32_t>(p >> 32));
  }
  // Zero counts as one bit long; otherwise the length is the position of the highest set bit, so
  // 255 gives 8 and 256 gives 9.
  const uint32_t rows[][2] = {
      {0, 1}, {1, 1}, {2, 2}, {255, 8}, {256, 9}, {0x80000000u, 32}, {0x7fffffffu, 31}};
  for (const auto& row : rows)
    EXPECT_EQ(slBitLength(row[0]), static_cast<int32_t>(row[1])) << row[0];
}

}  // namespace
