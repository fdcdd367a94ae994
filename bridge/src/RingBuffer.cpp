/*
 * Keeps a byte ring over memory it does not own: reads start at headIdx, writes at tailIdx, and
 * count tells a full ring from an empty one when the two are equal. For shared memory, loadFrom
 * makes a working copy, isValid must accept it before other calls use its indexes, and storeTo
 * publishes the result.
 */
#include "bridge/include/RingBuffer.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ring header words are little-endian");

void RingBuffer::init(uint8_t* data, uint32_t size) {
  pBuffer = data;
  maxSize = size;
  headIdx = tailIdx = count = accessProtected = 0;
}

void RingBuffer::clear() { headIdx = tailIdx = count = 0; }

uint32_t RingBuffer::write(const uint8_t* source, uint32_t n) {
  if (accessProtected != 0) return 0;
  uint32_t m = n < freeSpace() ? n : freeSpace();
  if (m == 0) return 0;
  // An exact fit takes the other branch, so the tail wraps to 0 and stays below maxSize. With
  // maxSize 10, tail 8 and 5 bytes, 2 go at the end, 3 at the start, and the tail becomes 3.
  if (tailIdx + m < maxSize) {
    std::memcpy(pBuffer + tailIdx, source, m);
    tailIdx += m;
  } else {
    uint32_t first = maxSize - tailIdx;
    std::memcpy(pBuffer + tailIdx, source, first);
    std::memcpy(pBuffer, source + first, m - first);
    tailIdx = m - first;
  }
  count += m;
  return m;
}

uint32_t RingBuffer::peek(uint8_t* destination, uint32_t n) const {
  if (accessProtected != 0) return 0;
  uint32_t m = n < count ? n : count;
  if (m == 0) return 0;
  if (headIdx + m < maxSize) {
    std::memcpy(destination, pBuffer + headIdx, m);
  } else {
    uint32_t first = maxSize - headIdx;
    std::memcpy(destination, pBuffer + headIdx, first);
    std::memcpy(destination + first, pBuffer, m - first);
  }
  return m;
}

uint32_t RingBuffer::read(uint8_t* destination, uint32_t n) {
  uint32_t m = peek(destination, n);
  if (m == 0) return 0;
  headIdx = headIdx + m < maxSize ? headIdx + m : headIdx + m - maxSize;
  count -= m;
  return m;
}

uint32_t RingBuffer::peekAt(uint32_t offset, uint8_t* destination, uint32_t n) const {
  if (accessProtected != 0 || offset >= count || n > UINT32_MAX - offset) return 0;
  uint32_t m = n < count - offset ? n : count - offset;
  // The 64-bit sum cannot overflow before the modulo.
  uint32_t start = static_cast<uint32_t>((static_cast<uint64_t>(headIdx) + offset) % maxSize);
  uint32_t first = maxSize - start < m ? maxSize - start : m;
  std::memcpy(destination, pBuffer + start, first);
  if (m > first) std::memcpy(destination + first, pBuffer, m - first);
  return m;
}

// All or nothing, unlike write, and copies no data: it only moves the tail past n bytes.
bool RingBuffer::commitWrite(uint32_t n) {
  if (n > freeSpace()) return false;
  tailIdx = static_cast<uint32_t>((static_cast<uint64_t>(tailIdx) + n) % maxSize);
  count += n;
  return true;
}

uint32_t RingBuffer::consume(uint32_t n) {
  uint32_t m = n < count ? n : count;
  if (m == 0) return 0;
  headIdx = static_cast<uint32_t>((static_cast<uint64_t>(headIdx) + m) % maxSize);
  count -= m;
  return m;
}

uint32_t RingBuffer::contiguousUsed() const {
  if (count == 0) return 0;
  // At this point equal indexes mean a full ring. With head 8, tail 3 and maxSize 10, the first
  // run is 2 bytes.
  return headIdx >= tailIdx ? maxSize - headIdx : count;
}

uint32_t RingBuffer::contiguousFree() const {
  if (count == maxSize) return 0;
  return tailIdx < headIdx ? headIdx - tailIdx : maxSize - tailIdx;
}

bool RingBuffer::isValid(const uint8_t* data, uint32_t size) const {
  if (pBuffer != data || maxSize != size || headIdx >= maxSize || tailIdx >= maxSize) return false;
  // Equal indexes fit only an empty or a full ring; otherwise count must equal the distance from
  // head to tail, such as 3 + 10 - 8 = 5.
  if (headIdx == tailIdx) return count == 0 || count == maxSize;
  uint32_t held = tailIdx > headIdx ? tailIdx - headIdx : tailIdx + maxSize - headIdx;
  return count == held;
}

void RingBuffer::loadFrom(const void* shared, uint8_t* data) {
  SharedRingHeader h;
  std::memcpy(&h, shared, sizeof h);
  pBuffer = data;
  headIdx = h.headIdx;
  tailIdx = h.tailIdx;
  maxSize = h.maxSize;
  count = h.count;
  accessProtected = h.accessProtected;
}

void RingBuffer::storeTo(void* shared, uint32_t dataOffset) const {
  SharedRingHeader h{dataOffset, headIdx, tailIdx, maxSize, count, accessProtected};
  std::memcpy(shared, &h, sizeof h);
}
