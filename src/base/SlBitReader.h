// Most-significant-bit-first bit streams: the reader behind the source-bitmap pixel readers and
// the writer behind the bitmap compression.
//
// The reader reads font data, which is untrusted: it is given the end of its data, and every bit
// past the end reads as zero without touching memory there.
#pragma once

#include <cstdint>

class SlBitReader {
 public:
  SlBitReader(const uint8_t* data, const uint8_t* end) : current_(data), end_(end) {}

  // The next `n` bits (0..32), most significant first.
  uint32_t read(int32_t n);
  // Advances by `n` bits.
  void skip(int32_t n);

  const uint8_t* position() const { return current_; }
  int32_t bitsLeft() const { return bitsLeft_; }
  uint32_t mask() const { return mask_; }

 private:
  uint32_t currentByte() const { return current_ < end_ ? *current_ : 0; }
  void nextByte() {
    if (current_ < end_) ++current_;
    bitsLeft_ = 8;
    mask_ = 0xff;
  }

  const uint8_t* current_;
  const uint8_t* end_;
  int32_t bitsLeft_ = 8;
  uint32_t mask_ = 0xff;
};

class SlBitWriter {
 public:
  // Clears the first byte (unless the buffer is empty).
  SlBitWriter(uint8_t* data, uint8_t* end);

  // Stores the low `n` bits of `value` (which must be below 2^n), most significant first;
  // 1 when all were stored, 0 when the end was reached first.
  int32_t write(int32_t n, uint32_t value);

  uint8_t* position() const { return current_; }
  int32_t bitsFree() const { return bitsFree_; }

 private:
  uint8_t* current_;
  uint8_t* end_;
  int32_t bitsFree_ = 8;
};
