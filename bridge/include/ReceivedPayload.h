// The owner of a received payload's bytes.
//
// A payload that comes in over the bridge (read from the ring, or copied out of a datagram's
// inline area) lives in one malloc'd buffer that has exactly one owner at a time: the Datagram
// while it is read and queued, then the DataListReader that the handler walks. Handing it on is
// a move; nobody frees a payload by convention. Payloads may carry key bytes (the database
// service's open and attach requests), so the buffer is wiped before its memory goes back to
// the heap, whoever drops it.
#pragma once

#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

struct PayloadDeleter {
  uint32_t size = 0;  // the bytes wiped before the buffer is freed

  void operator()(uint8_t* bytes) const {
    explicit_bzero(bytes, size);
    std::free(bytes);
  }
};

using ReceivedPayload = std::unique_ptr<uint8_t[], PayloadDeleter>;

// Takes ownership of `size` bytes allocated with malloc (null is allowed).
inline ReceivedPayload adoptPayload(uint8_t* bytes, uint32_t size) {
  return ReceivedPayload(bytes, PayloadDeleter{bytes == nullptr ? 0 : size});
}
