// The id space of a bridge's own synchronous requests.
//
// A per-bridge 8-bit counter starts at 0xFF; each allocation decrements it, and where it would
// leave the negative bytes (after 0x80) it starts again at 0xFF. Ids therefore run 0xFE, 0xFD,
// ..., 0x80, 0xFF, 0xFE, ...: the bridge's own ids always have the top bit set. An id that a
// pending request of the bridge still holds is skipped.
//
// Owned by its bridge and used on the main thread only; no locking.
#pragma once

#include <cstdint>

class RequestIdAllocator {
 public:
  // The next free id. `isPending(int8_t id)` tells whether a pending request holds an id. When
  // all 128 ids are held the process ends (the system never nests that many requests).
  template <typename IsPending>
  int8_t next(IsPending&& isPending) {
    for (int attempt = 0; attempt < kIdCount; ++attempt) {
      advance();
      if (!isPending(static_cast<int8_t>(next_))) return static_cast<int8_t>(next_);
    }
    exhausted();
  }

 private:
  static constexpr int kIdCount = 128;

  void advance() {
    next_ = static_cast<uint8_t>(next_ - 1);
    if (static_cast<int8_t>(next_) > 0) next_ = 0xFF;
  }
  [[noreturn]] static void exhausted();

  uint8_t next_ = 0xFF;
};
