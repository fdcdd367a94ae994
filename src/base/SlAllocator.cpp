/*
 * Memory comes from malloc, either straight through or under a byte limit. A budgeted block is
 * charged first and then allocated with its rounded size in front, so free can take back the same
 * amount from the pointer alone.
 */
#include "src/base/SlAllocator.h"

#include <cstdlib>

void* SlHeapAllocator::allocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void SlHeapAllocator::free(void* block) { std::free(block); }

SlBudgetAllocator::SlBudgetAllocator(int32_t limit) : limit_(limit) {}

void* SlBudgetAllocator::allocate(size_t size) {
  // Compared before the narrowing cast, so a huge size cannot wrap to a small one. A negative
  // limit refuses everything.
  if (limit_ < 0 || size > static_cast<size_t>(limit_)) return nullptr;
  // A size of 5 is charged as 8.
  const int32_t rounded =
      size == 0 ? 4 : static_cast<int32_t>((size + 3) & ~static_cast<size_t>(3));

  // Charge the budget first, so that concurrent callers cannot overshoot it together; the
  // charge is taken back when the heap refuses.
  int32_t inUse = bytesInUse_.load(std::memory_order_relaxed);
  do {
    if (static_cast<int64_t>(inUse) + rounded > limit_) return nullptr;
  } while (!bytesInUse_.compare_exchange_weak(inUse, inUse + rounded, std::memory_order_relaxed));

  auto* raw = static_cast<unsigned char*>(std::malloc(kSlBlockHeaderBytes + rounded));
  if (raw == nullptr) {
    bytesInUse_.fetch_sub(rounded, std::memory_order_relaxed);
    return nullptr;
  }
  *reinterpret_cast<int32_t*>(raw) = rounded;

  const int32_t reached = inUse + rounded;
  int32_t peak = peak_.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has recorded a value at
  // least as high.
  while (reached > peak && !peak_.compare_exchange_weak(peak, reached, std::memory_order_relaxed)) {
  }
  return raw + kSlBlockHeaderBytes;
}

void SlBudgetAllocator::free(void* block) {
  if (block == nullptr) return;
  auto* raw = static_cast<unsigned char*>(block) - kSlBlockHeaderBytes;
  bytesInUse_.fetch_sub(*reinterpret_cast<int32_t*>(raw), std::memory_order_relaxed);
  std::free(raw);
}
