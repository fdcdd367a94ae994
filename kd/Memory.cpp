// Allocation through five replaceable slots: allocate, reallocate, free, page-aligned allocate
// and aligned free (the last is not replaceable).
//
// Each slot is a relaxed atomic function pointer: a replacement made on one thread is used by
// later calls on any thread. Blocks allocated before a replacement are released by whatever the
// free slot holds when they are freed; a caller that replaces the allocators does so before the
// first allocation.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "kd/KdInternal.h"
#include "util/Log.h"

namespace {

void* defaultMalloc(KDsize size) { return std::malloc(size); }
void* defaultRealloc(void* pointer, KDsize size) { return std::realloc(pointer, size); }
void defaultFree(void* pointer) { std::free(pointer); }

std::atomic<KDMallocFnZel> gMalloc{&defaultMalloc};
std::atomic<KDReallocFnZel> gRealloc{&defaultRealloc};
std::atomic<KDFreeFnZel> gFree{&defaultFree};
std::atomic<KDAlignedMallocFnZel> gAlignedMalloc{&_kdMallocPageAligned};

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

extern "C" {

void* kdMalloc(KDsize size) {
  if (size == 0) return nullptr;
  void* p = gMalloc.load(kRelaxed)(size);
  logMessage(3, "kdMalloc() 0x" KD_PTR_X " size=%zd bytes", kd::ptrValue(p),
             static_cast<ssize_t>(size));
  return p;
}

void* kdRealloc(void* pointer, KDsize size) {
  if (size == 0) return nullptr;
  void* p = gRealloc.load(kRelaxed)(pointer, size);
  logMessage(3, "realloc 0x" KD_PTR_X " -> 0x" KD_PTR_X " size=%zd bytes", kd::ptrValue(pointer),
             kd::ptrValue(p), static_cast<ssize_t>(size));
  return p;
}

void kdFree(void* pointer) {
  if (pointer == nullptr) return;
  logMessage(3, "kdFree() 0x" KD_PTR_X, kd::ptrValue(pointer));
  gFree.load(kRelaxed)(pointer);
}

KDint kdRegisterMallocZel(KDMallocFnZel function) {
  if (function == nullptr) {
    logMessage(3, "kdRegisterMallocZel NULL funtion pointer not allowed");
    return -1;
  }
  gMalloc.store(function, kRelaxed);
  return 0;
}

KDint kdRegisterReallocZel(KDReallocFnZel function) {
  if (function == nullptr) {
    logMessage(3, "kdRegisterReallocZel NULL funtion pointer not allowed");
    return -1;
  }
  gRealloc.store(function, kRelaxed);
  return 0;
}

KDint kdRegisterFreeZel(KDFreeFnZel function) {
  if (function == nullptr) {
    logMessage(3, "kdRegisterFreeZel NULL funtion pointer not allowed");
    return -1;
  }
  gFree.store(function, kRelaxed);
  return 0;
}

KDint kdRegisterAlignedMallocZel(KDAlignedMallocFnZel function) {
  if (function == nullptr) {
    logMessage(3, "kdRegisterMallocZel NULL funtion pointer not allowed");
    return -1;
  }
  gAlignedMalloc.store(function, kRelaxed);
  return 0;
}

void* _kdMallocPageAligned(KDsize size) {
  long page = sysconf(_SC_PAGESIZE);
  size_t alignment = page < 4096 ? 4096 : static_cast<size_t>(page);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size) != 0) return nullptr;
  return p;
}

}  // extern "C"

namespace kd {

void* alignedMalloc(KDsize size) { return gAlignedMalloc.load(kRelaxed)(size); }

void alignedFree(void* block) { std::free(block); }

void resetAllocators() {
  gMalloc.store(&defaultMalloc, kRelaxed);
  gRealloc.store(&defaultRealloc, kRelaxed);
  gFree.store(&defaultFree, kRelaxed);
  gAlignedMalloc.store(&_kdMallocPageAligned, kRelaxed);
}

}  // namespace kd
