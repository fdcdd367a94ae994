#include "src/base/SlAllocator.h"

#include <gtest/gtest.h>
#include <cstddef>

#include <thread>
#include <vector>

#include "src/base/SlContext.h"
#include "src/base/SlMemory.h"

namespace {

TEST(SlBudgetAllocator, ChargesRoundedSizesAgainstTheLimit) {
  struct Step {
    size_t request;
    bool granted;
    int32_t inUseAfter;
  };
  // Limit 24: 0 costs 4, 5 costs 8, 12 reaches the limit exactly, one more byte is refused.
  const Step steps[] = {{0, true, 4}, {5, true, 12}, {12, true, 24}, {1, false, 24}};
  SlBudgetAllocator budget(24);
  std::vector<void*> blocks;
  for (const Step& step : steps) {
    void* block = budget.allocate(step.request);
    EXPECT_EQ(block != nullptr, step.granted) << step.request;
    EXPECT_EQ(budget.bytesInUse(), step.inUseAfter) << step.request;
    if (block) blocks.push_back(block);
  }
  EXPECT_EQ(budget.peak(), 24);
  budget.free(blocks[1]);
  EXPECT_EQ(budget.bytesInUse(), 16);
  EXPECT_EQ(budget.peak(), 24);
  budget.free(blocks[0]);
  budget.free(blocks[2]);
  EXPECT_EQ(budget.bytesInUse(), 0);
}

TEST(SlBudgetAllocator, RefusesRequestsLargerThanAnyBudget) {
  SlBudgetAllocator budget(0x7fffffff);
  EXPECT_EQ(budget.allocate(SIZE_MAX), nullptr);
  EXPECT_EQ(budget.allocate(SIZE_MAX - 2), nullptr);
  EXPECT_EQ(budget.bytesInUse(), 0);
}

// On the 32-bit device a block on a 4-byte boundary faults at the first doubleword access of an
// object with 64-bit members, so blocks keep the platform heap's alignment on every target.
TEST(SlBudgetAllocator, BlocksAreAlignedForAnyObject) {
  SlBudgetAllocator budget(1024);
  for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{8}, size_t{13}}) {
    void* block = budget.allocate(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
    budget.free(block);
  }
}

TEST(SlAllocators, FreeingNullDoesNothing) {
  SlHeapAllocator heap;
  SlBudgetAllocator budget(16);
  heap.free(nullptr);
  budget.free(nullptr);
  slFree(nullptr);
  slDeallocate(nullptr);
  EXPECT_EQ(budget.bytesInUse(), 0);
}

// The library's own blocks (tagged with their allocator) keep that alignment too, through the
// plain heap and through a budget.
TEST(SlAllocators, TaggedBlocksAreAlignedForAnyObject) {
  SlHeapAllocator heap;
  SlBudgetAllocator budget(4096);
  for (SlAllocator* allocator :
       {static_cast<SlAllocator*>(&heap), static_cast<SlAllocator*>(&budget)}) {
    SlAllocator* saved = slSetAllocator(allocator);
    for (size_t size : {size_t{1}, size_t{4}, size_t{12}, size_t{40}}) {
      void* a = slMalloc(size);
      void* b = slAllocate(size);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u) << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u) << size;
      slFree(a);
      slDeallocate(b);
    }
    slSetAllocator(saved);
  }
  EXPECT_EQ(budget.bytesInUse(), 0);
}

// A block goes back to the allocator that made it, even after the current one changed.
TEST(SlAllocators, BlocksReturnToTheirOwnAllocator) {
  SlBudgetAllocator first(4096);
  SlBudgetAllocator second(4096);
  SlAllocator* saved = slSetAllocator(&first);
  void* a = slMalloc(40);
  void* b = slAllocate(8);
  ASSERT_NE(a, nullptr);
  const int32_t firstInUse = first.bytesInUse();
  EXPECT_GT(firstInUse, 0);
  slSetAllocator(&second);
  void* c = slMalloc(40);
  EXPECT_EQ(first.bytesInUse(), firstInUse);
  const int32_t secondInUse = second.bytesInUse();
  EXPECT_GT(secondInUse, 0);
  slFree(a);
  slDeallocate(b);
  EXPECT_EQ(first.bytesInUse(), 0);
  EXPECT_EQ(second.bytesInUse(), secondInUse);
  slSetAllocator(saved);
  slFree(c);
  EXPECT_EQ(second.bytesInUse(), 0);
}

// The database service's collators allocate through the process context from four request
// workers at once. The context is created before they start; the budget must end balanced and
// never pass its limit.
TEST(SlAllocators, FourWorkersShareTheContextBudget) {
  SlContext* context = slContextInstance();
  const int32_t before = context->bytesInUse();
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([w] {
      std::vector<void*> held;
      for (int i = 0; i < 2000; ++i) {
        held.push_back(slMalloc(static_cast<size_t>(8 + (i + w) % 64)));
        if (held.size() > 16) {
          slFree(held.front());
          held.erase(held.begin());
        }
      }
      for (void* block : held) slFree(block);
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(context->bytesInUse(), before);
  EXPECT_LE(context->peak(), context->limit());
}

TEST(SlAllocators, ConcurrentRequestsNeverOvershootTheLimit) {
  SlBudgetAllocator budget(64 * 4);
  std::vector<std::thread> workers;
  std::atomic<int> granted{0};
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (void* block = budget.allocate(64)) {
          granted.fetch_add(1);
          EXPECT_LE(budget.bytesInUse(), budget.limit());
          budget.free(block);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_GT(granted.load(), 0);
  EXPECT_EQ(budget.bytesInUse(), 0);
  EXPECT_LE(budget.peak(), 256);
}

}  // namespace
