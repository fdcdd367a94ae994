// One ring of a bridge's part of the shared segment: its header and the byte operations on it.
//
// In the segment a ring header is six 32-bit little-endian words (SharedRingHeader). A side
// never works on the shared words directly: while it holds the ring's semaphore it copies the
// header into a RingBuffer (pBuffer replaced by its own address of the ring's data), validates
// it, moves bytes, and copies the header back. The shared pBuffer word carries no meaning for
// the other side; it holds the ring data's offset from the start of the bridge's part, never a
// process-local address (which would not even fit on 64-bit hosts).
//
// A RingBuffer is a private copy: no locking of its own.
#pragma once

#include <cstddef>
#include <cstdint>

struct SharedRingHeader {
  uint32_t pBuffer;
  uint32_t headIdx;
  uint32_t tailIdx;
  uint32_t maxSize;
  uint32_t count;
  uint32_t accessProtected;
};
static_assert(sizeof(SharedRingHeader) == 24, "a ring header is 24 bytes");
static_assert(offsetof(SharedRingHeader, headIdx) == 4 &&
                  offsetof(SharedRingHeader, tailIdx) == 8 &&
                  offsetof(SharedRingHeader, maxSize) == 12 &&
                  offsetof(SharedRingHeader, count) == 16 &&
                  offsetof(SharedRingHeader, accessProtected) == 20,
              "ring header words are at fixed offsets");

struct RingBuffer {
  uint8_t* pBuffer = nullptr;    // this side's address of the ring's data
  uint32_t headIdx = 0;          // next byte to read, below maxSize
  uint32_t tailIdx = 0;          // next byte to write, below maxSize
  uint32_t maxSize = 0;          // capacity in bytes
  uint32_t count = 0;            // bytes held, at most maxSize
  uint32_t accessProtected = 0;  // when non-zero, reads and writes move nothing

  // An empty ring over `size` bytes at `data`.
  void init(uint8_t* data, uint32_t size);
  // Empties the ring, keeping its data area.
  void clear();

  // Each moves at most n bytes, fewer when the ring is full / holds fewer; returns the count.
  uint32_t write(const uint8_t* source, uint32_t n);
  uint32_t read(uint8_t* destination, uint32_t n);
  // Like read, consuming nothing.
  uint32_t peek(uint8_t* destination, uint32_t n) const;
  // Copies from `offset` bytes after the read position; 0 when offset >= count or offset + n
  // wraps around 32 bits.
  uint32_t peekAt(uint32_t offset, uint8_t* destination, uint32_t n) const;

  // Accounts for n bytes written directly at writeAddress(); nothing (false) when they do not
  // fit.
  bool commitWrite(uint32_t n);
  // Drops up to n bytes from the read position; returns the count.
  uint32_t consume(uint32_t n);

  uint32_t freeSpace() const { return maxSize - count; }
  // The bytes readable / writable at the current position without wrapping.
  uint32_t contiguousUsed() const;
  uint32_t contiguousFree() const;
  uint8_t* readAddress() const { return pBuffer + headIdx; }
  uint8_t* writeAddress() const { return pBuffer + tailIdx; }

  // Whether the header describes a ring of `size` bytes at `data` with consistent indexes.
  bool isValid(const uint8_t* data, uint32_t size) const;

  // Copies of the header between the segment and this side. `shared` need not be aligned.
  void loadFrom(const void* shared, uint8_t* data);
  void storeTo(void* shared, uint32_t dataOffset) const;
};
