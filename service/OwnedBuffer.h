// Holders for the buffers a request hands to its handler.
//
// The payload reader allocates every string and array it reads (malloc); the handler owns them
// for the duration of the request. OwnedBuffer frees its buffer when it goes out of scope.
// KeyHolder wipes key bytes: a handler that receives a key makes the OwnedBuffer for it first and
// the KeyHolder after it, so the holder (destroyed first) zero-fills the bytes before the buffer
// holder frees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

template <typename T>
class OwnedBuffer {
 public:
  OwnedBuffer() = default;
  // Takes ownership of a buffer allocated with malloc (null is allowed).
  explicit OwnedBuffer(T* buffer) : owns_(buffer != nullptr), buffer_(buffer) {}
  ~OwnedBuffer() {
    if (owns_ && buffer_ != nullptr) std::free(buffer_);
  }

  // Handing over: the new holder takes pointer and ownership, the source keeps neither.
  OwnedBuffer(OwnedBuffer&& other) noexcept : owns_(other.owns_), buffer_(other.buffer_) {
    other.owns_ = false;
    other.buffer_ = nullptr;
  }
  OwnedBuffer& operator=(OwnedBuffer&& other) noexcept {
    if (this != &other) {
      if (owns_ && buffer_ != nullptr) std::free(buffer_);
      owns_ = other.owns_;
      buffer_ = other.buffer_;
      other.owns_ = false;
      other.buffer_ = nullptr;
    }
    return *this;
  }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;

  T* get() const { return buffer_; }
  T& operator[](size_t index) const { return buffer_[index]; }
  // Gives up ownership; the caller frees the buffer.
  T* release() {
    owns_ = false;
    return buffer_;
  }
  bool owns() const { return owns_; }

 private:
  bool owns_ = false;
  T* buffer_ = nullptr;
};

// Wipes the key bytes it holds when it goes out of scope; it never frees them.
class KeyHolder {
 public:
  KeyHolder(uint8_t* key, int32_t length) : owns_(key != nullptr), key_(key), length_(length) {}
  ~KeyHolder() {
    if (owns_ && key_ != nullptr && length_ > 0) {
      volatile uint8_t* bytes = key_;
      for (int32_t i = 0; i < length_; ++i) bytes[i] = 0;
    }
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

  const uint8_t* key() const { return key_; }
  int32_t length() const { return length_; }

 private:
  bool owns_;
  uint8_t* key_;
  int32_t length_;
};
