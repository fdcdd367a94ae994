// A first-fit heap inside a caller's buffer, with a leak check.
//
// Every block carries its signed size (header and footer included) in a header word and a
// footer word: positive free, negative in use; bit 0 of the header marks a block during a leak
// check. Words are 4 bytes on the device; on a 64-bit host they are pointer-sized so that
// blocks stay 8-aligned. The leak check follows pointers through an explicit work list threaded
// through the footers of the marked blocks (restored afterwards), so it neither recurses nor
// allocates. The buffer belongs to the caller and must outlive the heap. No locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/base/SlMemory.h"

class SlBlockHeap : public SlObject {
 public:
  using Word = intptr_t;
  static constexpr int32_t kWordBytes = static_cast<int32_t>(sizeof(Word));

  struct BlockInfo {
    void* address;  // the block's payload
    int32_t size;   // payload bytes
    int32_t inUse;
  };
  // Nonzero ends the walk.
  using Visitor = int32_t (*)(void* context, const BlockInfo& block);

  SlBlockHeap(void* buffer, size_t length);
  virtual ~SlBlockHeap() = default;

  // At least `size` bytes, or null when no free block is large enough.
  virtual void* allocate(int32_t size);
  // Returns a block; null is accepted. A pointer that is not an in-use block of this heap is a
  // broken invariant.
  virtual void free(void* block);
  // Marks every in-use block reachable from the `count` root pointers (and, transitively, from
  // pointer-sized words inside marked blocks); returns the number of unreachable in-use blocks,
  // first reporting each through `visitor` when one is given. With `fatal` a leak ends in the
  // library's fatal assertion.
  virtual int32_t leakCheck(void* const* roots, int32_t count, bool fatal, Visitor visitor,
                            void* context);
  virtual void walk(Visitor visitor, void* context);

  int32_t bytesInUse() const { return bytesInUse_; }
  int32_t peakBytesInUse() const { return peak_; }

 private:
  Word* blockContaining(uintptr_t address) const;
  Word* next(Word* block) const;

  Word* start_;
  Word* end_;
  Word* rover_;
  int32_t bytesInUse_ = 0;
  int32_t peak_ = 0;
};
