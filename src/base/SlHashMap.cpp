/*
 * Keeps values in a circular list ordered by recent use, charges their sizes to a byte budget and
 * optionally indexes them by hash. One node serves both structures: the table holds the first node
 * of a chain, and each value stores the link to the next. insert makes room through evict before
 * linking the new node; single removals unlink from both while the value still exists, since its
 * key and chain word live inside it.
 */
#include "src/base/SlHashMap.h"

#include <climits>
#include <cstring>

int32_t slHashBucketCount(int32_t requested) {
  if (requested <= 0) return 0;
  uint32_t count = static_cast<uint32_t>(requested);
  if ((count & 1) == 0) ++count;
  if (count <= 7) return static_cast<int32_t>(count);
  for (;;) {
    bool divisible = false;
    // Odd divisors below half of count are enough to find a factor of an odd number. A request for
    // 14 becomes 15, which 3 divides, and then 17.
    for (uint32_t divisor = 3; 2 * divisor < count; divisor += 2) {
      if (count % divisor == 0) {
        divisible = true;
        break;
      }
    }
    if (!divisible) return static_cast<int32_t>(count);
    count += 2;
  }
}

SlHashMap::SlHashMap(int32_t capacity, int32_t minimumCount, bool ownsValues)
    : capacity_(capacity), minimumCount_(minimumCount), ownsValues_(ownsValues) {}

SlHashMap::~SlHashMap() {
  clear();
  slFree(buckets_);
}

SlResult SlHashMap::setBuckets(int32_t count, int32_t keyOffset, int32_t keySize) {
  if (count == 0) {
    slFree(buckets_);
    buckets_ = nullptr;
    bucketCount_ = 0;
    return kSlOk;
  }
  if (count < 0 || keyOffset < 0 || keySize <= 0 || keySize % 4 != 0) return kSlErrBadArgument;
  // Entries are not rehashed, so they are dropped before the table changes, and stay dropped if
  // the allocation below fails.
  if (list_.count() > 0) clear();
  const int32_t buckets = slHashBucketCount(count);
  auto* table =
      static_cast<SlListNode**>(slMalloc(sizeof(SlListNode*) * static_cast<size_t>(buckets)));
  if (table == nullptr) return kSlErrNoMemory;
  std::memset(table, 0, sizeof(SlListNode*) * static_cast<size_t>(buckets));
  slFree(buckets_);
  buckets_ = table;
  bucketCount_ = buckets;
  // This is 2^64 / buckets rounded up. For one bucket it wraps to 0, which still makes
  // bucketOfHash return bucket 0.
  bucketMagic_ = UINT64_MAX / static_cast<uint32_t>(buckets) + 1;
  keyOffset_ = keyOffset;
  keySize_ = keySize;
  return kSlOk;
}

uint32_t SlHashMap::bucketOf(const void* key) const {
  uint32_t hash = 0;
  const auto* bytes = static_cast<const unsigned char*>(key);
  // This XOR must agree with findPair, which hashes key[0] ^ key[1] by itself; otherwise it would
  // search the wrong bucket.
  for (int32_t i = 0; i < keySize_; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    hash ^= word;
  }
  return bucketOfHash(hash);
}

SlHashValue* SlHashMap::find(const void* key) {
  if (buckets_ == nullptr) return findInList(key);
  for (SlListNode* node = buckets_[bucketOf(key)]; node != nullptr;) {
    const auto* stored = reinterpret_cast<const unsigned char*>(node->value) + keyOffset_;
    if (std::memcmp(stored, key, static_cast<size_t>(keySize_)) == 0) {
      list_.moveToFront(node);
      return node->value;
    }
    SlListNode** link = node->value->chainLink();
    node = link == nullptr ? nullptr : *link;
  }
  return nullptr;
}

SlHashValue* SlHashMap::findInList(const void* key) {
  SlListNode* node = list_.head();
  if (node == nullptr) return nullptr;
  do {
    if (node->value->keyEquals(key)) {
      list_.moveToFront(node);
      return node->value;
    }
    node = node->next;
  } while (node != list_.head());
  return nullptr;
}

SlResult SlHashMap::insert(SlHashValue* value) {
  const int64_t wanted = static_cast<int64_t>(bytesInUse_) + value->size();
  // With capacity 100, 90 bytes in use and a size of 30, evict is asked for 20. It may free less
  // and the value still goes in, so bytesInUse_ can exceed capacity_.
  if (wanted > capacity_) {
    const int64_t excess = wanted - capacity_;
    evict(excess > INT32_MAX ? INT32_MAX : static_cast<int32_t>(excess));
  }
  auto* node = static_cast<SlListNode*>(slAllocate(sizeof(SlListNode)));
  if (node == nullptr) return kSlErrNoMemory;
  node->value = value;
  list_.insertFront(node, list_.head());
  bytesInUse_ += value->size();
  if (buckets_ != nullptr) {
    const uint32_t bucket = bucketOf(reinterpret_cast<const unsigned char*>(value) + keyOffset_);
    SlListNode** link = value->chainLink();
    SL_ASSERT(link != nullptr);
    *link = buckets_[bucket];
    buckets_[bucket] = node;
  }
  return kSlOk;
}

// Replaces the link that points to `node` in its bucket chain by the node's own chain word.
void SlHashMap::unchain(SlListNode* node) {
  if (buckets_ == nullptr) return;
  SlListNode** own = node->value->chainLink();
  // The bucket is computed again from the stored key, so a key must not change while its value is
  // in the map.
  const uint32_t bucket =
      bucketOf(reinterpret_cast<const unsigned char*>(node->value) + keyOffset_);
  for (SlListNode** link = &buckets_[bucket]; *link != nullptr;) {
    if (*link == node) {
      *link = own == nullptr ? nullptr : *own;
      return;
    }
    SlListNode** next = (*link)->value->chainLink();
    if (next == nullptr) return;
    link = next;
  }
}

int32_t SlHashMap::evict(int32_t bytes) {
  int32_t freed = 0;
  SlListNode* node = list_.tail();
  while (node != nullptr && freed < bytes && list_.count() > minimumCount_) {
    // Both are read before the node is freed. The list is circular, so wasHead is what stops a
    // walk that cannot free enough.
    const bool wasHead = node == list_.head();
    SlListNode* toward = node->previous;
    SlHashValue* value = node->value;
    if (value->pinCount() == 0) {
      unchain(node);
      list_.remove(node);
      const int32_t size = value->size();
      bytesInUse_ -= size;
      freed += size;
      if (ownsValues_) delete value;
      slDeallocate(node);
    }
    if (wasHead) break;
    node = toward;
  }
  return freed;
}

void SlHashMap::removeNode(SlListNode* node) {
  SlHashValue* value = node->value;
  unchain(node);
  list_.remove(node);
  bytesInUse_ -= value->size();
  if (ownsValues_) delete value;
  slDeallocate(node);
}

void SlHashMap::clear() {
  // Pins and the minimum count do not protect entries here. Chains are not repaired node by node
  // because the whole table is zeroed below.
  while (list_.head() != nullptr) {
    SlListNode* node = list_.head();
    list_.remove(node);
    if (ownsValues_) delete node->value;
    slDeallocate(node);
  }
  bytesInUse_ = 0;
  if (buckets_ != nullptr)
    std::memset(buckets_, 0, sizeof(SlListNode*) * static_cast<size_t>(bucketCount_));
}
