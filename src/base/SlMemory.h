// Allocation through the library context.
//
// Every allocation of the library goes through the context's current allocator (SlContext.h).
// Each block remembers the allocator it came from, and is returned to that one on release even
// after the current allocator has changed: an engine with its own budget may be created and
// destroyed while objects made before or after it are still alive.
//
// Threads: safe to call from several threads at once once the context exists (create it with
// slContextInstance before starting threads that allocate). Replacing the current allocator while
// other threads allocate is not supported.
#pragma once

#include <cstddef>

class SlAllocator;

// For objects (factories, constructors).
void* slAllocate(size_t size);
void slDeallocate(void* block);
// For buffers (arrays, pixel buffers, strings, the heaps of the shaping and outline libraries).
void* slMalloc(size_t size);
void slFree(void* block);
// The third pair; the same behaviour.
void* slAllocateRaw(size_t size);
void slFreeRaw(void* block);

// Installs `allocator` as the current allocator and returns the previous one.
SlAllocator* slSetAllocator(SlAllocator* allocator);
// The current allocator.
SlAllocator* slCurrentAllocator();
// Passes the context record and its size to the current allocator's notification hook.
void slNotifyAllocator();

// Base of library objects: `new` and `delete` go through slAllocate and slDeallocate. A failed
// allocation makes `new` yield null (no exception), so factories test the result.
class SlObject {
 public:
  static void* operator new(size_t size) noexcept { return slAllocate(size); }
  static void operator delete(void* block) noexcept { slDeallocate(block); }
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
};
