/*
 * Drives a RingBuffer over ordinary local memory, with no semaphore or second process, so its
 * index arithmetic can be checked number by number. Bytes enter at tailIdx and leave at headIdx,
 * both wrapping at maxSize, while count tells an empty ring from a full one when the two meet. The
 * Ring helper sets up a chosen starting state; the tests then check results, raw data and the
 * header in its shared form.
 */
#include "bridge/include/RingBuffer.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

// A ring of `size` bytes whose read position is at `head` and which holds `count` bytes.
struct Ring {
  // The indexes move while the ring is still empty, then the fill goes through write() so that
  // tailIdx and count stay consistent. Size 100, head 50, count 100 wraps the tail back to 50:
  // full, with both indexes equal.
  explicit Ring(uint32_t size, uint32_t head = 0, uint32_t count = 0) : data(size, 0xEE) {
    ring.init(data.data(), size);
    ring.headIdx = ring.tailIdx = head;
    Bytes fill(count, 0x11);
    EXPECT_EQ(ring.write(fill.data(), count), count);
  }
  Bytes data;
  RingBuffer ring;
};

TEST(RingBufferTest, WritesMoveWhatFits) {
  struct WriteCase {
    uint32_t size, head, count, n;
    uint32_t moved, tailAfter;
  };
  const WriteCase cases[] = {
      {100, 0, 36, 100, 64, 0},  // 64 free: 64 move, ending exactly at the end
      {100, 10, 0, 90, 90, 0},   // exactly to the end: tail wraps to 0
      {100, 10, 0, 89, 89, 99},  // one short of the end
      {100, 90, 0, 30, 30, 20},  // wraps
      {100, 50, 100, 5, 0, 50},  // full
      {100, 0, 0, 0, 0, 0},
  };
  for (const WriteCase& c : cases) {
    Ring r(c.size, c.head, c.count);
    Bytes src = pattern(c.n, 3);
    EXPECT_EQ(r.ring.write(src.data(), c.n), c.moved) << c.head << "/" << c.n;
    // tailAfter is (head + count + moved) modulo size: 90 + 0 + 30 = 120 gives 20.
    EXPECT_EQ(r.ring.tailIdx, c.tailAfter) << c.head << "/" << c.n;
    EXPECT_EQ(r.ring.count, c.count + c.moved);
    EXPECT_TRUE(r.ring.isValid(r.data.data(), c.size));
  }
}

TEST(RingBufferTest, BytesSurviveWrapAround) {
  Ring r(64, 50);
  Bytes src = pattern(40, 1);
  ASSERT_EQ(r.ring.write(src.data(), 40), 40u);
  EXPECT_EQ(r.ring.tailIdx, 26u);
  // 64 - 50 = 14 bytes fit before the end; the other 26 continue at the front.
  EXPECT_EQ(Bytes(r.data.begin() + 50, r.data.end()), Bytes(src.begin(), src.begin() + 14));
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 26), Bytes(src.begin() + 14, src.end()));

  Bytes peeked(40);
  EXPECT_EQ(r.ring.peek(peeked.data(), 100), 40u);
  EXPECT_EQ(peeked, src);
  EXPECT_EQ(r.ring.count, 40u);
  EXPECT_EQ(r.ring.headIdx, 50u);

  Bytes at(10);
  EXPECT_EQ(r.ring.peekAt(10, at.data(), 10), 10u);  // crosses the end of the data area
  EXPECT_EQ(at, Bytes(src.begin() + 10, src.begin() + 20));
  EXPECT_EQ(r.ring.peekAt(35, at.data(), 10), 5u);
  EXPECT_EQ(r.ring.peekAt(40, at.data(), 1), 0u);
  // 1 + UINT32_MAX wraps to 0 in 32 bits. The request must move nothing, since clipping it to the
  // 39 bytes left would overrun the 10-byte `at`.
  EXPECT_EQ(r.ring.peekAt(1, at.data(), UINT32_MAX), 0u);

  Bytes got(100);
  EXPECT_EQ(r.ring.read(got.data(), 14), 14u);
  EXPECT_EQ(r.ring.headIdx, 0u) << "a read ending exactly at the end leaves headIdx at 0";
  EXPECT_EQ(r.ring.read(got.data() + 14, 100), 26u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 40), src);
  EXPECT_EQ(r.ring.count, 0u);
  EXPECT_EQ(r.ring.read(got.data(), 1), 0u);
}

TEST(RingBufferTest, DirectAccessHelpers) {
  Ring r(64, 60);
  EXPECT_EQ(r.ring.contiguousUsed(), 0u);
  EXPECT_EQ(r.ring.contiguousFree(), 4u);
  EXPECT_EQ(r.ring.writeAddress(), r.data.data() + 60);
  EXPECT_TRUE(r.ring.commitWrite(10));
  EXPECT_EQ(r.ring.tailIdx, 6u);
  EXPECT_EQ(r.ring.contiguousUsed(), 4u);
  EXPECT_EQ(r.ring.contiguousFree(), 54u);
  // Refused whole, not cut down: 55 exceeds the 54 free. consume() clips instead, so asking for
  // 100 below takes the 7 left.
  EXPECT_FALSE(r.ring.commitWrite(55));
  EXPECT_EQ(r.ring.count, 10u);
  EXPECT_EQ(r.ring.consume(3), 3u);
  EXPECT_EQ(r.ring.readAddress(), r.data.data() + 63);
  EXPECT_EQ(r.ring.consume(100), 7u);
  EXPECT_EQ(r.ring.headIdx, 6u);
  EXPECT_TRUE(r.ring.commitWrite(64));
  EXPECT_EQ(r.ring.freeSpace(), 0u);
  EXPECT_EQ(r.ring.contiguousFree(), 0u);
  EXPECT_EQ(r.ring.contiguousUsed(), 58u);
}

TEST(RingBufferTest, AccessProtectedMovesNothing) {
  Ring r(32, 0, 8);
  // Set after the constructor's fill, which would otherwise have moved nothing.
  r.ring.accessProtected = 1;
  Bytes b(8, 1);
  EXPECT_EQ(r.ring.write(b.data(), 8), 0u);
  EXPECT_EQ(r.ring.read(b.data(), 8), 0u);
  EXPECT_EQ(r.ring.peek(b.data(), 8), 0u);
  EXPECT_EQ(r.ring.count, 8u);
}

TEST(RingBufferTest, ValidityRule) {
  uint8_t data[16];
  struct ValidityCase {
    uint32_t head, tail, maxSize, count;
    const uint8_t* buffer;
    bool valid;
  };
  // count must equal the distance from head to tail: 12 to 3 in 16 is 4 + 3 = 7. Equal indexes
  // allow 0 or maxSize. An index of 16 is out of range even where the distance fits, as in 3, 16,
  // 13.
  const ValidityCase cases[] = {
      {0, 0, 16, 0, data, true},   {0, 0, 16, 16, data, true},     {5, 5, 16, 3, data, false},
      {2, 7, 16, 5, data, true},   {2, 7, 16, 6, data, false},     {12, 3, 16, 7, data, true},
      {12, 3, 16, 9, data, false}, {16, 3, 16, 3, data, false},    {3, 16, 16, 13, data, false},
      {0, 4, 15, 4, data, false},  {0, 4, 16, 4, data + 1, false},
  };
  for (const ValidityCase& c : cases) {
    RingBuffer r;
    r.pBuffer = const_cast<uint8_t*>(c.buffer);
    r.headIdx = c.head;
    r.tailIdx = c.tail;
    r.maxSize = c.maxSize;
    r.count = c.count;
    EXPECT_EQ(r.isValid(data, 16), c.valid)
        << c.head << " " << c.tail << " " << c.maxSize << " " << c.count;
  }
}

TEST(RingBufferTest, SharedHeaderHoldsSixWordsAndNoLocalAddress) {
  uint8_t data[64];
  RingBuffer r;
  r.init(data + 8, 40);
  Bytes src = pattern(7, 0);
  r.write(src.data(), 7);
  uint8_t shared[24];
  // The caller supplies the data offset, 8, for word 0 in place of the local pointer; loadFrom()
  // is given the reader's own address in turn.
  r.storeTo(shared, 8);
  const uint8_t expected[24] = {8,  0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0,
                                40, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(shared, expected, 24), 0);
  RingBuffer back;
  back.loadFrom(shared, data + 8);
  EXPECT_EQ(back.pBuffer, data + 8);
  EXPECT_EQ(back.tailIdx, 7u);
  EXPECT_EQ(back.count, 7u);
  EXPECT_TRUE(back.isValid(data + 8, 40));
}

}  // namespace
