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
  void unchain(SlListNode* node);

  int32_t capacity_;
  int32_t minimumCount_;
  int32_t bytesInUse_ = 0;
  SlList list_;
  bool ownsValues_;
  int32_t bucketCount_ = 0;
  SlListNode** buckets_ = nullptr;
  int32_t keyOffset_ = 0;
  int32_t keySize_ = 0;
};

// The bucket count setBuckets uses for a requested count (exposed for the tests).
int32_t slHashBucketCount(int32_t requested);
