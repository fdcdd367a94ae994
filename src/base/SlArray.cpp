/*
 * Elements live in one block that is replaced by a larger one when it fills up. The editing
 * methods check their range first, then make room, then shift the tail and copy the new elements
 * in, so a refused call changes nothing. Growth frees the old block, so pointers from at() or
 * data() do not survive it, and source elements must not lie inside the array itself.
 */
#include "src/base/SlArray.h"

#include <cstring>

SlArray::SlArray(int32_t elementSize, int32_t step)
    : elementSize_(elementSize > 0 ? elementSize : 1), step_(step > 0 ? step : 0) {}

SlArray::~SlArray() { slFree(data_); }

// Here n is counted on top of the capacity, not of the elements in use.
SlResult SlArray::reserve(int32_t n) {
  if (n < 0) return kSlErrIndexRange;
  // When doubling, a capacity of 16 grows to 32 for n = 1, but to 56 for n = 40, where doubling is
  // not enough.
  int64_t grown = step_ != 0 ? static_cast<int64_t>(capacity_) + step_
                             : (capacity_ == 0 ? 16 : 2 * static_cast<int64_t>(capacity_));
  if (grown < static_cast<int64_t>(capacity_) + n) grown = static_cast<int64_t>(capacity_) + n;
  // The capacity stays a signed 32-bit count and its byte size must fit the platform's sizes.
  if (grown > INT32_MAX) grown = INT32_MAX;
  // The clamp above may have cut the size below what was asked for.
  if (grown < static_cast<int64_t>(capacity_) + n) return kSlErrNoMemory;
  if (static_cast<uint64_t>(grown) * static_cast<uint64_t>(elementSize_) > SIZE_MAX / 2)
    return kSlErrNoMemory;
  void* storage = slMalloc(bytes(grown));
  if (storage == nullptr) return kSlErrNoMemory;
  // Copied before the old block is freed; an array that never grew has a null data_ and nothing to
  // copy.
  if (count_ > 0) std::memcpy(storage, data_, bytes(count_));
  slFree(data_);
  data_ = storage;
  capacity_ = static_cast<int32_t>(grown);
  return kSlOk;
}

SlResult SlArray::ensure(int64_t needed) {
  if (needed <= capacity_) return kSlOk;
  if (needed > INT32_MAX) return kSlErrNoMemory;
  // Passes only the shortfall: capacity 16 and 20 needed give reserve(4), which may still double
  // to 32.
  return reserve(static_cast<int32_t>(needed - capacity_));
}

SlResult SlArray::replace(int32_t index, int32_t oldCount, const void* elements, int32_t newCount) {
  if (index < 0 || oldCount < 0 || newCount < 0) return kSlErrIndexRange;
  // Summed in 64 bits, so a large index and count cannot wrap past the check.
  if (static_cast<int64_t>(index) + oldCount > count_) return kSlErrIndexRange;
  if (newCount != oldCount) {
    const int64_t total = static_cast<int64_t>(count_) - oldCount + newCount;
    if (SlResult result = ensure(total)) return result;
    const int32_t tail = count_ - index - oldCount;
    // With 5 elements, replacing 2 at index 1 by 3 moves the last 2 from index 3 to 4, and the
    // count becomes 6. The ranges can overlap, hence memmove.
    if (tail > 0) std::memmove(at(index + newCount), at(index + oldCount), bytes(tail));
    count_ = static_cast<int32_t>(total);
  }
  if (newCount > 0) std::memcpy(at(index), elements, bytes(newCount));
  return kSlOk;
}

SlArray* SlArray::clone() const {
  auto* copy = new SlArray(elementSize_, step_);
  if (copy == nullptr) return nullptr;
  // Replacing nothing at index 0 of the empty copy inserts all the elements; an empty source
  // allocates no storage.
  if (copy->replace(0, 0, data_, count_) != kSlOk) {
    delete copy;
    return nullptr;
  }
  return copy;
}

SlResult SlArray::insert(const void* elements, int32_t index, int32_t n) {
  // An index equal to the count is allowed and appends.
  if (index < 0 || index > count_ || n < 0) return kSlErrIndexRange;
  if (SlResult result = ensure(static_cast<int64_t>(count_) + n)) return result;
  const int32_t tail = count_ - index;
  if (tail > 0 && n > 0) std::memmove(at(index + n), at(index), bytes(tail));
  if (n > 0) std::memcpy(at(index), elements, bytes(n));
  count_ += n;
  return kSlOk;
}

SlResult SlArray::overwrite(const void* elements, int32_t index, int32_t n) {
  if (index < 0 || n < 0 || static_cast<int64_t>(index) + n > count_) return kSlErrIndexRange;
  if (n > 0) std::memcpy(at(index), elements, bytes(n));
  return kSlOk;
}

SlResult SlArray::remove(int32_t index, int32_t n) {
  if (index < 0 || n < 0 || static_cast<int64_t>(index) + n > count_) return kSlErrIndexRange;
  const int32_t tail = count_ - index - n;
  if (tail > 0 && n > 0) std::memmove(at(index), at(index + n), bytes(tail));
  count_ -= n;
  return kSlOk;
}

SlResult SlArray::append(const void* element) {
  if (count_ == capacity_) {
    if (SlResult result = reserve(1)) return result;
  }
  std::memcpy(at(count_), element, bytes(1));
  ++count_;
  return kSlOk;
}

SlResult SlArray::removeValue(const void* element) {
  for (int32_t i = 0; i < count_; ++i) {
    // The comparison covers whole elements, so any padding bytes in them must match too.
    if (std::memcmp(at(i), element, bytes(1)) == 0) return remove(i, 1);
  }
  return kSlErrNotFound;
}

// Step and capacity play no part: only element size, count and bytes are compared.
bool SlArray::equals(const SlArray& other) const {
  if (elementSize_ != other.elementSize_ || count_ != other.count_) return false;
  return count_ == 0 || std::memcmp(data_, other.data_, bytes(count_)) == 0;
}
