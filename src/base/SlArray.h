// The library's growable array of fixed-size elements.
//
// Element counts and indexes are signed 32-bit. Every operation returns 0, 1 (out of memory; the
// array is unchanged) or 13 (index or count out of range: negative, past the end, or a sum that
// would overflow). Storage comes from slMalloc and is owned by the array. Not thread-safe.
#pragma once

#include <cstdint>

#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"

class SlArray : public SlObject {
 public:
  // `step` is the growth in elements (0: double the capacity, starting at 16).
  SlArray(int32_t elementSize, int32_t step);
  ~SlArray();
  SlArray(const SlArray&) = delete;
  SlArray& operator=(const SlArray&) = delete;

  // Grows the capacity by at least `n` elements.
  SlResult reserve(int32_t n);
  // Replaces `oldCount` elements at `index` by `newCount` elements.
  SlResult replace(int32_t index, int32_t oldCount, const void* elements, int32_t newCount);
  // A new empty array of the same shape filled with this one's elements, or null. The caller
  // owns it (delete).
  SlArray* clone() const;
  SlResult insert(const void* elements, int32_t index, int32_t n);
  SlResult overwrite(const void* elements, int32_t index, int32_t n);
  SlResult remove(int32_t index, int32_t n);
  SlResult append(const void* element);
  // Removes the first element equal bytewise to `element`; 3 when there is none.
  SlResult removeValue(const void* element);
  bool equals(const SlArray& other) const;
  // Forgets the elements, keeping the storage.
  void clear() { count_ = 0; }

  void* data() const { return data_; }
  void* at(int32_t index) const {
    return static_cast<unsigned char*>(data_) +
           static_cast<size_t>(index) * static_cast<size_t>(elementSize_);
  }
  int32_t elementSize() const { return elementSize_; }
  int32_t step() const { return step_; }
  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }

 private:
  // Grows so that `needed` elements fit (1 when that cannot be done).
  SlResult ensure(int64_t needed);
  size_t bytes(int64_t elements) const {
    return static_cast<size_t>(elements) * static_cast<size_t>(elementSize_);
  }

  void* data_ = nullptr;
  int32_t elementSize_;
  int32_t step_;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// A typed view over SlArray for trivially copyable elements.
template <typename T>
class SlArrayOf : public SlArray {
 public:
  explicit SlArrayOf(int32_t step = 0) : SlArray(static_cast<int32_t>(sizeof(T)), step) {}
  T* items() const { return static_cast<T*>(data()); }
  T& operator[](int32_t index) const { return items()[index]; }
  SlResult push(const T& value) { return append(&value); }
};
