// The library's replaceable allocators.
//
// SlAllocator is the interface every allocation of the library goes through (by way of the
// context, SlContext.h). SlHeapAllocator is the platform heap; SlBudgetAllocator is the heap with
// a byte budget, which the context itself is and which an engine with a memory budget installs.
//
// Threads: the library is used by one thread at a time, except that the database service's
// collators allocate through the process context from several request workers at once. The
// budget's counters are therefore atomic (no lock, so a single thread pays nothing extra for
// mutual exclusion); SlHeapAllocator has no state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class SlAllocator {
 public:
  virtual ~SlAllocator() = default;
  // A block of at least `size` bytes, or null.
  virtual void* allocate(size_t size) = 0;
  // Returns a block of this allocator; null is accepted.
  virtual void free(void* block) = 0;
  // Notification of a block and its size; the library's allocators ignore it.
  virtual void notify(void* block, size_t size) {}
};

// Room in front of each block for the allocator's own header (one 32-bit word, or the tag's
// pointer), padded to the platform heap's alignment so that the block handed out keeps it: on
// the 32-bit device 8-byte members (64-bit integers, doubles) would otherwise sit on a 4-byte
// boundary, where the doubleword loads and stores the compiler emits for them fault.
constexpr size_t kSlBlockHeaderBytes = alignof(std::max_align_t);

class SlHeapAllocator : public SlAllocator {
 public:
  void* allocate(size_t size) override;
  void free(void* block) override;
};

// The heap with a byte budget. Each block carries a header word with its rounded size (0 becomes
// 4, others round up to a multiple of 4); the header is not charged to the budget. A request that
// would bring the bytes in use above the limit is refused; reaching the limit exactly is allowed.
class SlBudgetAllocator : public SlAllocator {
 public:
  explicit SlBudgetAllocator(int32_t limit);

  void* allocate(size_t size) override;
  void free(void* block) override;

  int32_t limit() const { return limit_; }
  int32_t bytesInUse() const { return bytesInUse_.load(std::memory_order_relaxed); }
  int32_t peak() const { return peak_.load(std::memory_order_relaxed); }

 private:
  int32_t limit_;
  std::atomic<int32_t> bytesInUse_{0};
  std::atomic<int32_t> peak_{0};
};
