// Feeds arbitrary payloads to DataListReader through every read kind.
//
// Input: byte 0 gives the number k of read operations (k = byte % 33), the next k bytes choose
// them, the rest is the payload. The reader must never touch memory outside the payload, and
// everything it returns must be releasable.
//
// The reader ends the process on purpose when a count's byte size does not fit in 32 bits and
// when memory runs out; a payload's counts can ask for gigabytes that it does not hold. Before
// each read the harness therefore works out, from the bytes at the reader's position (zeros past
// the end, as the reader sees them), what the read would allocate, and skips reads that would
// overflow or allocate more than a budget. The reads that run are unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bridge/include/DataList.h"
#include "platform/DebugLog.h"

namespace {

// A read allocating more than this (counting each allocation's bookkeeping) is skipped. Payloads
// are at most 1 MiB; a budget of the same order keeps every run fast.
constexpr uint64_t kBudget = 1u << 20;
constexpr uint64_t kPerAllocation = 64;

// Looks ahead in the payload the way the reader will walk it.
class Lookahead {
 public:
  Lookahead(const uint8_t* data, size_t size, size_t position)
      : data_(data), size_(size), position_(position) {}

  uint8_t byte() {
    uint8_t v = position_ < size_ ? data_[position_] : 0;
    ++position_;
    return v;
  }
  int32_t int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  void skip(uint64_t n) { position_ += static_cast<size_t>(n); }

  // Charges one allocation of count elements of `size` bytes; false when over the budget.
  bool charge(uint64_t size, uint64_t count) {
    uint64_t bytes = size * count;
    if (bytes > UINT32_MAX) return false;
    spent_ += bytes + kPerAllocation;
    return spent_ <= kBudget;
  }

  bool array(uint64_t size) {
    int32_t n = int32();
    if (n < 0) return true;
    if (!charge(size, static_cast<uint64_t>(n))) return false;
    skip(size * static_cast<uint64_t>(n));
    return true;
  }
  bool string() {
    if (byte() == 0) return true;
    int32_t n = int32();
    return n < 0 || charge(1, static_cast<uint64_t>(n) + 1);
  }
  bool arrayOfArrays() {
    int32_t n = int32();
    if (n < 0) return true;
    if (!charge(4, static_cast<uint64_t>(n)) || !charge(sizeof(void*), static_cast<uint64_t>(n))) {
      return false;
    }
    for (int32_t i = 0; i < n; ++i) {
      if (!array(1)) return false;
    }
    return true;
  }
  bool attributedString() {
    if (byte() == 0) return true;
    if (!charge(sizeof(AttributedString), 1)) return false;
    int32_t m = int32();
    if (m > 0) {
      if (!charge(16, static_cast<uint64_t>(m))) return false;
      skip(16 * static_cast<uint64_t>(m));
    }
    return array(2);
  }
  bool attributedStringArray() {
    int32_t n = int32();
    if (n < 0) return true;
    if (!charge(sizeof(void*), static_cast<uint64_t>(n))) return false;
    for (int32_t i = 0; i < n; ++i) {
      if (!attributedString()) return false;
    }
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_;
  uint64_t spent_ = 0;
};

enum Kind {
  kByte,
  kInt,
  kLong,
  kRaw,
  kString,
  kArray1,
  kArray2,
  kArray4,
  kArray8,
  kArrayOfArrays,
  kAttributed,
  kAttributedArray,
  kKindCount
};

template <typename T>
void readArray(DataListReader* r) {
  int32_t n;
  T* a = r->readArray<T>(&n);
  if (a != nullptr && n > 0) {
    // Touch the first and last element: the array must really hold n of them.
    volatile T first = a[0];
    volatile T last = a[n - 1];
    (void)first;
    (void)last;
  }
  std::free(a);
}

void discard(void*, uint32_t, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  platform::setDebugLogSink(&discard, nullptr);
  if (size == 0) return 0;
  size_t ops = input[0] % 33;
  if (ops > size - 1) ops = size - 1;
  const uint8_t* op = input + 1;
  const uint8_t* payload = input + 1 + ops;
  size_t payloadSize = size - 1 - ops;

  // The reader gets a buffer of exactly the payload's size, so that ASan sees any overrun.
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(payloadSize == 0 ? 1 : payloadSize));
  if (payloadSize > 0) std::memcpy(buffer, payload, payloadSize);
  DataListReader reader;
  reader.setBuffer(buffer, static_cast<uint32_t>(payloadSize));

  for (size_t i = 0; i < ops; ++i) {
    Lookahead ahead(payload, payloadSize, reader.getPosition());
    switch (op[i] % kKindCount) {
      case kByte:
        reader.readByte();
        break;
      case kInt:
        reader.readInt();
        break;
      case kLong:
        reader.readLong();
        break;
      case kRaw: {
        uint8_t raw[16];
        reader.memoryCopy(raw, op[i] >> 4);
        break;
      }
      case kString: {
        if (!ahead.string()) break;
        int32_t n;
        char* s = reader.readString(&n);
        if (s != nullptr && std::strlen(s) > static_cast<size_t>(n)) std::abort();
        std::free(s);
        break;
      }
      case kArray1:
        if (ahead.array(1)) readArray<uint8_t>(&reader);
        break;
      case kArray2:
        if (ahead.array(2)) readArray<uint16_t>(&reader);
        break;
      case kArray4:
        if (ahead.array(4)) readArray<int32_t>(&reader);
        break;
      case kArray8:
        if (ahead.array(8)) readArray<int64_t>(&reader);
        break;
      case kArrayOfArrays: {
        if (!ahead.arrayOfArrays()) break;
        int32_t n;
        int32_t* lengths;
        uint8_t** arrays = reader.readArrayOfArrays(&n, &lengths);
        if ((arrays == nullptr) != (lengths == nullptr)) std::abort();
        for (int32_t k = 0; arrays != nullptr && k < n; ++k) {
          if ((arrays[k] == nullptr) != (lengths[k] < 0)) std::abort();
          if (lengths[k] > 0) {
            volatile uint8_t last = arrays[k][lengths[k] - 1];
            (void)last;
          }
        }
        freeArrayOfArrays(arrays, lengths, n);
        break;
      }
      case kAttributed:
        if (ahead.attributedString()) freeAttributedString(reader.readAttributedString());
        break;
      case kAttributedArray: {
        if (!ahead.attributedStringArray()) break;
        int32_t n;
        AttributedString** texts = reader.readAttributedStringArray(&n);
        freeAttributedStringArray(texts, n);
        break;
      }
    }
  }
  return 0;
}
