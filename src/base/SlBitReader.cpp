/*
 * Bits are taken from, or put into, the current byte from its top end downwards. The reader's
 * mask_ covers the bitsLeft_ low bits not yet read, and the two must change together. The writer
 * adds bits with OR, which relies on each byte being cleared as it is entered.
 */
#include "src/base/SlBitReader.h"

uint32_t SlBitReader::read(int32_t n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  if (n == 1) {
    const uint32_t bit = (currentByte() >> (bitsLeft_ - 1)) & 1;
    if (--bitsLeft_ == 0)
      nextByte();
    else
      mask_ >>= 1;
    return bit;
  }
  // On a byte boundary, whole bytes need no masking.
  if (bitsLeft_ == 8 && (n & 7) == 0) {
    uint32_t value = 0;
    for (int32_t i = 0; i < n; i += 8) {
      value = (value << 8) | currentByte();
      nextByte();
    }
    return value;
  }
  // General case, which also covers the three-bit reads at every count of bits left: take what
  // is left of the current byte, then whole or partial following bytes.
  uint32_t value = 0;
  // With 3 bits left, a read of 5 takes those 3, then the top 2 of the next byte.
  while (n > 0) {
    const int32_t take = n < bitsLeft_ ? n : bitsLeft_;
    const uint32_t bits = (currentByte() & mask_) >> (bitsLeft_ - take);
    value = (value << take) | bits;
    n -= take;
    bitsLeft_ -= take;
    if (bitsLeft_ == 0)
      nextByte();
    else
      mask_ = 0xffu >> (8 - bitsLeft_);
  }
  return value;
}

void SlBitReader::skip(int32_t n) {
  if (n <= 0) return;
  // Counts from the start of the current byte: with 3 bits left, skipping 10 gives 15, so one byte
  // forward and 1 bit left.
  const uint32_t total = static_cast<uint32_t>(n) + 8 - static_cast<uint32_t>(bitsLeft_);
  const uint32_t bytes = total / 8;
  const uint32_t available = static_cast<uint32_t>(end_ - current_);
  current_ += bytes <= available ? bytes : available;
  bitsLeft_ = 8 - static_cast<int32_t>(total % 8);
  mask_ = 0xffu >> (total % 8);
}

SlBitWriter::SlBitWriter(uint8_t* data, uint8_t* end) : current_(data), end_(end) {
  if (current_ < end_) *current_ = 0;
}

int32_t SlBitWriter::write(int32_t n, uint32_t value) {
  if (n > 32) n = 32;
  while (n > 0) {
    // Bits stored before the end was reached stay in the buffer.
    if (current_ >= end_) return 0;
    const int32_t take = n < bitsFree_ ? n : bitsFree_;
    const uint32_t bits = (value >> (n - take)) & ((1u << take) - 1);
    *current_ = static_cast<uint8_t>(*current_ | (bits << (bitsFree_ - take)));
    n -= take;
    bitsFree_ -= take;
    if (bitsFree_ == 0) {
      ++current_;
      bitsFree_ = 8;
      if (current_ < end_) *current_ = 0;
    }
  }
  return 1;
}
