// The byte stream the cross-process test sends through ring A: position-dependent so that a
// lost, doubled or reordered byte shows.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint8_t echoPatternByte(size_t position) {
  return static_cast<uint8_t>((position * 31 + (position >> 8) * 7 + 3) & 0xFF);
}
