// The block heap against a model of its allocations, and the leak check.
#include "src/fonts/SlBlockHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// Drives one heap with random allocations and frees beside a map of what should be live, and at
// intervals walks the heap's blocks to compare them with the map. The walk hands each block to a
// callback that copies it into a vector, so the layout can be checked in address order. A second
// test links nodes inside the heap and expects the leak check to report just the block its roots
// cannot reach.
struct Walked {
  std::vector<SlBlockHeap::BlockInfo> blocks;
};

int32_t collect(void* context, const SlBlockHeap::BlockInfo& block) {
  static_cast<Walked*>(context)->blocks.push_back(block);
  return 0;
}

TEST(SlBlockHeap, AllocationsMatchAModel) {
  alignas(8) static uint8_t buffer[16384 + 5];
  SlBlockHeap heap(buffer + 1, sizeof buffer - 1);  // unaligned start, odd length
  std::map<uint8_t*, int32_t> live;                 // payload -> requested size
  std::mt19937 random(8);
  int32_t failures = 0;
  for (int32_t step = 0; step < 20000; ++step) {
    // Roughly two steps in three allocate, so the live set grows until requests fail; an empty map
    // forces an allocation because there is nothing to free.
    if (live.empty() || random() % 3 != 0) {
      int32_t size = static_cast<int32_t>(random() % 300);
      auto* p = static_cast<uint8_t*>(heap.allocate(size));
      if (p == nullptr) {
        ++failures;
        continue;
      }
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % sizeof(void*) == 0 || sizeof(void*) == 4, true);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
      // Filling the requested bytes would overwrite a neighbour's header or footer if the block
      // were too small, and the next walk would then disagree with the map.
      memset(p, 0xA5, static_cast<size_t>(size));
      live[p] = size;
    } else {
      auto it = live.begin();
      // Freeing a random entry leaves holes between live blocks, which exercises merging on both
      // sides.
      std::advance(it, static_cast<int32_t>(random() % live.size()));
      heap.free(it->first);
      live.erase(it);
    }
    if (step % 97 != 0) continue;
    Walked w;
    heap.walk(collect, &w);
    int32_t used = 0;
    size_t inUse = 0;
    uint8_t* expectedNext = nullptr;
    bool previousFree = false;
    for (const auto& b : w.blocks) {
      // The reported address is the payload, so the block starts one header word earlier and ends
      // one footer word after the payload.
      auto* start = static_cast<uint8_t*>(b.address) - SlBlockHeap::kWordBytes;
      if (expectedNext != nullptr) {
        ASSERT_EQ(start, expectedNext);  // contiguous
      }
      expectedNext = static_cast<uint8_t*>(b.address) + b.size + SlBlockHeap::kWordBytes;
      ASSERT_FALSE(previousFree && !b.inUse) << "two neighbouring free blocks";
      previousFree = !b.inUse;
      if (b.inUse) {
        auto it = live.find(static_cast<uint8_t*>(b.address));
        ASSERT_NE(it, live.end());
        ASSERT_GE(b.size, it->second);
        // bytesInUse counts the header and footer words as well as the payload.
        used += b.size + 2 * SlBlockHeap::kWordBytes;
        ++inUse;
      }
    }
    ASSERT_LE(expectedNext, buffer + sizeof buffer);
    // Each used block was found in the map, so equal counts mean no allocation is missing from the
    // walk.
    ASSERT_EQ(inUse, live.size());
    ASSERT_EQ(used, heap.bytesInUse());
    ASSERT_LE(heap.bytesInUse(), heap.peakBytesInUse());
  }
  EXPECT_GT(failures, 0);  // the sweep did fill the heap
  for (auto& entry : live) heap.free(entry.first);
  EXPECT_EQ(heap.bytesInUse(), 0);
  Walked w;
  heap.walk(collect, &w);
  ASSERT_EQ(w.blocks.size(), 1u);  // everything merged back
  EXPECT_EQ(heap.allocate(16000) != nullptr, true);
}

struct Node {
  Node* next;
  Node* other;
  intptr_t payload;
};

TEST(SlBlockHeap, LeakCheckFollowsPointersAndFindsTheLostBlock) {
  alignas(8) static uint8_t buffer[65536];
  SlBlockHeap heap(buffer, sizeof buffer);
  // A long chain (deep enough that a recursive walk would be the risk) plus a cycle.
  Node* head = nullptr;
  Node* lost = nullptr;
  for (int32_t i = 0; i < 1500; ++i) {
    auto* n = static_cast<Node*>(heap.allocate(sizeof(Node)));
    ASSERT_NE(n, nullptr);
    n->next = head;
    n->other = i == 0 ? nullptr : head->next;
    n->payload = i;
    head = n;
  }
  lost = static_cast<Node*>(heap.allocate(sizeof(Node)));
  lost->next = head;  // points into the heap, but nothing points to it
  void* roots[] = {head};
  int32_t reported = 0;
  auto count = [](void* context, const SlBlockHeap::BlockInfo& b) -> int32_t {
    ++*static_cast<int32_t*>(context);
    return b.inUse ? 0 : 1;
  };
  EXPECT_EQ(heap.leakCheck(roots, 1, false, count, &reported), 1);
  EXPECT_EQ(reported, 1);
  // The marks and footers are restored: the heap still frees and merges.
  void* both[] = {head, lost};
  EXPECT_EQ(heap.leakCheck(both, 2, false, nullptr, nullptr), 0);
  EXPECT_DEATH(heap.leakCheck(roots, 1, true, nullptr, nullptr), "");
  heap.free(lost);
  EXPECT_EQ(heap.leakCheck(roots, 1, true, nullptr, nullptr), 0);
  while (head != nullptr) {
    // The link lives in the node's own payload, so it must be read before the node is freed.
    Node* next = head->next;
    heap.free(head);
    head = next;
  }
  EXPECT_EQ(heap.bytesInUse(), 0);
}

}  // namespace
