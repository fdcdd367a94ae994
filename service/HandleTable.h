// Handles: the names the virtual machine holds for the service's SQLite objects.
//
// The virtual machine never sees a pointer. Every connection, statement and open blob that the
// service creates for a client is entered in a HandleTable, which gives back a 32-bit handle:
// bits 31..24 are the table's tag (the low byte of the service's epoch), bits 23..0 the slot.
// The table records the owning client of each handle it issued, so a handle of an earlier
// service process (other tag), beyond the table, or of another client resolves to no object
// instead of to a dangling pointer.
//
// Locking: the table's mutex guards the slots, the owner map, the live count and the capacity.
// The tag never changes and the capacity only grows, so the quick tests of a handle read them
// without the mutex. The mutex is never held while SQLite is called: callers take an object out
// (or look it up) and then call SQLite with the mutex released.
//
// Ownership: the table owns its slot array, not the objects. Whoever removes an object closes it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <new>
#include <vector>

#include "util/QJNSLThreading.h"

using Handle = int32_t;

template <typename T>
class HandleTable {
 public:
  static constexpr uint32_t kInitialSlots = 100;
  static constexpr uint32_t kGrowthSlots = 10;
  // A slot index must fit in the handle's low 24 bits.
  static constexpr uint32_t kMaxSlots = 1u << 24;

  // The tag is kept as a signed byte and compared with the handle's top byte read the same way,
  // so every tag from 0 to 255 matches its own handles. Fatal when out of memory (start-up).
  explicit HandleTable(uint8_t tag) : tag_(static_cast<int8_t>(tag)) {
    slots_ = new T*[kInitialSlots]();
    capacity_.store(kInitialSlots, std::memory_order_relaxed);
    initializeMutex(&mutex_);
  }

  ~HandleTable() {
    delete[] slots_;
    destroyMutex(&mutex_);
  }

  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Enters the object (null is allowed: its handle is issued and owned, but the slot stays free)
  // for the client and stores its handle. Returns false, with the table unchanged, when memory
  // runs out or every possible slot is taken; the caller then closes the object and answers 7.
  bool insert(int32_t client, T* object, Handle* handle) {
    MutexLock lock(&mutex_);
    uint32_t capacity = capacity_.load(std::memory_order_relaxed);
    uint32_t slot = 0;
    while (slot < capacity && slots_[slot] != nullptr) ++slot;
    T** grown = nullptr;
    if (slot == capacity) {
      if (capacity >= kMaxSlots) return false;
      uint32_t newCapacity = std::min(capacity + kGrowthSlots, kMaxSlots);
      grown = new (std::nothrow) T*[newCapacity]();
      if (grown == nullptr) return false;
      std::copy(slots_, slots_ + capacity, grown);
    }
    Handle issued = makeHandle(slot);
    try {
      owners_[issued] = client;
    } catch (const std::bad_alloc&) {
      delete[] grown;
      return false;
    }
    if (grown != nullptr) {
      delete[] slots_;
      slots_ = grown;
      capacity_.store(std::min(capacity + kGrowthSlots, kMaxSlots), std::memory_order_release);
    }
    slots_[slot] = object;
    if (object != nullptr) ++liveCount_;
    *handle = issued;
    return true;
  }

  // The client's object under the handle, or null. Never changes the table.
  T* lookup(int32_t client, Handle handle) {
    if (!hasTag(handle) || slotOf(handle) >= capacity_.load(std::memory_order_acquire)) {
      return nullptr;
    }
    MutexLock lock(&mutex_);
    auto owner = owners_.find(handle);
    if (owner == owners_.end() || owner->second != client) return nullptr;
    return slots_[slotOf(handle)];
  }

  // Whether the handle's top byte is this table's tag.
  bool hasTag(Handle handle) const { return static_cast<int8_t>(toBits(handle) >> 24) == tag_; }

  // Takes the client's handle out of the table and returns its object (which may be null);
  // null with nothing changed when the handle is not the client's or lies beyond the table.
  // Requires: the table's mutex is held, and the caller has found the handle's tag to be this
  // table's.
  T* remove(int32_t client, Handle handle) {
    uint32_t slot = slotOf(handle);
    if (slot >= capacity_.load(std::memory_order_relaxed)) return nullptr;
    auto owner = owners_.find(handle);
    if (owner == owners_.end() || owner->second != client) return nullptr;
    T* object = slots_[slot];
    if (object != nullptr) --liveCount_;
    owners_.erase(owner);
    slots_[slot] = nullptr;
    return object;
  }

  // Takes every handle of the client out of the table, in ascending handle order, and appends
  // each removed object (null included) to the list in that order. Returns false when the list
  // cannot grow; the objects removed so far are in it.
  bool removeAllFor(int32_t client, std::vector<T*>* removed) {
    MutexLock lock(&mutex_);
    // The map is ordered by handle; all of its handles carry this table's tag, so the signed
    // order is the ascending order of the handle values.
    std::vector<Handle> handles;
    try {
      for (const auto& entry : owners_) {
        if (entry.second == client) handles.push_back(entry.first);
      }
      removed->reserve(removed->size() + handles.size());
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (Handle handle : handles) removed->push_back(remove(client, handle));
    return true;
  }

  // Insertions of a non-null object minus their removals.
  int32_t liveCount() {
    MutexLock lock(&mutex_);
    return liveCount_;
  }

  uint32_t capacity() const { return capacity_.load(std::memory_order_acquire); }

  // Number of handles issued and not removed (for checks of the table's state).
  size_t ownerCount() {
    MutexLock lock(&mutex_);
    return owners_.size();
  }

  Mutex* mutex() { return &mutex_; }

 private:
  static uint32_t toBits(Handle handle) { return static_cast<uint32_t>(handle); }
  static uint32_t slotOf(Handle handle) { return toBits(handle) & 0x00FFFFFFu; }
  Handle makeHandle(uint32_t slot) const {
    return static_cast<Handle>((static_cast<uint32_t>(static_cast<uint8_t>(tag_)) << 24) | slot);
  }

  // Guarded by mutex_.
  T** slots_ = nullptr;
  std::map<Handle, int32_t> owners_;
  int32_t liveCount_ = 0;
  // Written under mutex_; read without it by the quick handle test.
  std::atomic<uint32_t> capacity_{0};
  const int8_t tag_;
  Mutex mutex_;
};
