// The library's most-recently-used cache with a byte budget and optional hashing: the glyph
// cache, the font-file page cache and the context registry.
//
// The map holds values that follow the SlHashValue protocol. Each value charges `size` bytes to
// the budget; inserting a value that would bring the bytes in use above the capacity first evicts
// the least recently used unpinned values, but never below the minimum entry count. Lookups move
// a hit to the front. With a bucket table the key is `keySize` bytes at `keyOffset` inside the
// value and each value keeps the next node of its bucket in its chain word; without one, lookups
// walk the list and ask each value's keyEquals.
//
// Nodes come from slAllocate, the bucket table from slMalloc. A map that owns its values deletes
// them when they are evicted or cleared. Not thread-safe: one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "src/base/SlList.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"

class SlHashValue : public SlObject {
 public:
  virtual ~SlHashValue() = default;
  // Bytes charged to the map's budget.
  virtual int32_t size() const = 0;
  // Non-zero keeps the value from eviction.
  virtual int32_t pinCount() const = 0;
  // Non-zero when `key` names this value (maps without a bucket table).
  virtual int32_t keyEquals(const void* key) const = 0;
  // The value's bucket-chain word, or null (maps with a bucket table need one).
  virtual SlListNode** chainLink() = 0;
};

class SlHashMap {
 public:
  SlHashMap(int32_t capacity, int32_t minimumCount, bool ownsValues);
  ~SlHashMap();
  SlHashMap(const SlHashMap&) = delete;
  SlHashMap& operator=(const SlHashMap&) = delete;

  // Count 0 removes the bucket table. Otherwise empties the map when it holds entries, raises
  // the count to an odd prime (odd counts up to 7 stay) and allocates a zeroed table.
  SlResult setBuckets(int32_t count, int32_t keyOffset, int32_t keySize);
  // The value for `key`, or null; a hit becomes the most recently used.
  SlHashValue* find(const void* key);
  // find for a map with a bucket table and 8-byte keys (the glyph maps' two words), inline.
  SlHashValue* findPair(const uint32_t key[2]) {
    const uint64_t wanted = static_cast<uint64_t>(key[1]) << 32 | key[0];
    for (SlListNode* node = buckets_[bucketOfHash(key[0] ^ key[1])]; node != nullptr;) {
      uint32_t stored[2];
      std::memcpy(stored, reinterpret_cast<const unsigned char*>(node->value) + keyOffset_, 8);
      if ((static_cast<uint64_t>(stored[1]) << 32 | stored[0]) == wanted) {
        list_.moveToFront(node);
        return node->value;
      }
      SlListNode** link = node->value->chainLink();
      node = link == nullptr ? nullptr : *link;
    }
    return nullptr;
  }
  // Puts `value` at the front; 1 (and nothing changed) when the node cannot be allocated.
  SlResult insert(SlHashValue* value);
  // Frees at least `bytes` bytes when it can, coldest values first; returns the bytes freed.
  int32_t evict(int32_t bytes);
  // Removes the entry of `node` (a node of this map's list), deleting the value when owned.
  void removeNode(SlListNode* node);
  // Removes every entry (deleting the values when the map owns them).
  void clear();

  int32_t capacity() const { return capacity_; }
  // A new budget (nothing is evicted until the next insert or evict).
  void setCapacity(int32_t bytes) { capacity_ = bytes; }
  int32_t minimumCount() const { return minimumCount_; }
  int32_t bytesInUse() const { return bytesInUse_; }
  int32_t count() const { return list_.count(); }
  int32_t bucketCount() const { return bucketCount_; }
  const SlList& list() const { return list_; }

 private:
  uint32_t bucketOf(const void* key) const;
  uint32_t bucketOfHash(uint32_t hash) const {
#if defined(__SIZEOF_INT128__)
    // hash % bucketCount_ by multiplication (exact for every 32-bit hash).
    const uint64_t low = bucketMagic_ * hash;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * bucketCount_) >> 64);
#else
    return hash % static_cast<uint32_t>(bucketCount_);
#endif
  }
  SlHashValue* findInList(const void* key);
  void unchain(SlListNode* node);

  int32_t capacity_;
  int32_t minimumCount_;
  int32_t bytesInUse_ = 0;
  SlList list_;
  bool ownsValues_;
  int32_t bucketCount_ = 0;
  uint64_t bucketMagic_ = 0;  // for the remainder by bucketCount_ without a division
  SlListNode** buckets_ = nullptr;
  int32_t keyOffset_ = 0;
  int32_t keySize_ = 0;
};

// The bucket count setBuckets uses for a requested count (exposed for the tests).
int32_t slHashBucketCount(int32_t requested);
