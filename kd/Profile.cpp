// Profiling: the hardware profile counter (platform/ProfileCounter.h) read through
// kdReadTicksZel and kdReadCounterInfoZel, and the profile attribute entries, which this device
// does not support.
//
// The counter is enabled by the first reader that succeeds. gEnableMutex serialises the enable
// step (the block, the counter address and the information word it sets); readers then see
// gEnabled with acquire and read the published words without the lock. A failed enable leaves
// the counter disabled and is tried again by the next reader.
#include <atomic>
#include <mutex>

#include "kd/KdInternal.h"
#include "platform/ProfileCounter.h"
#include "util/Log.h"

namespace {

constexpr KDsize kCounterBlockBytes = 4096;

std::mutex gEnableMutex;
std::atomic<bool> gEnabled{false};
void* gBlock = nullptr;                 // guarded by gEnableMutex
volatile uint32_t* gCounter = nullptr;  // written under gEnableMutex before gEnabled
uint32_t gInformation = 0;              // likewise

// Requires: gEnableMutex is held.
int ProfileCounterEnable() {
  if (gBlock != nullptr) return KD_PROFILE_ALREADY_ENABLED;
  void* block = kd::alignedMalloc(kCounterBlockBytes);
  if (block == nullptr) return KD_PROFILE_NO_MEMORY;
  volatile uint32_t* counter = nullptr;
  uint32_t information = 0;
  int rc = platform::MMCounterMap(block, &counter, &information);
  if (rc == 0) {
    gBlock = block;
    gCounter = counter;
    gInformation = information;
    return 0;
  }
  kd::alignedFree(block);
  if (rc == platform::kCounterNotSupported) return KD_PROFILE_NOT_SUPPORTED;
  logMessage(3, "MMCounterMap %d", rc);
  return KD_PROFILE_MAP_FAILED;
}

// Whether the counter is mapped and may be read.
bool counterEnabled() {
  if (gEnabled.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(gEnableMutex);
  if (gEnabled.load(std::memory_order_relaxed)) return true;
  int rc = ProfileCounterEnable();
  if (rc == KD_PROFILE_NO_MEMORY) {
    logMessage(2, "ProfileCounterEnable failed, ENOMEM");
    return false;
  }
  if (rc == KD_PROFILE_NOT_SUPPORTED) {
    logMessage(2, "ProfileCounterEnable failed, ENOTSUP");
    return false;
  }
  // Any other failure leaves the counter unmapped: it must not be read.
  if (rc != 0 && rc != KD_PROFILE_ALREADY_ENABLED) return false;
  gEnabled.store(true, std::memory_order_release);
  return true;
}

}  // namespace

extern "C" {

KDuint32 kdReadTicksZel(void) {
  logMessage(3, "kdReadTicksZel");
  if (!counterEnabled()) return 1;
  return *gCounter;
}

KDuint32 kdReadCounterInfoZel(void) {
  if (!counterEnabled()) return 1;
  return gInformation;
}

KDProfileAttrZel* kdProfileAttrCreateZel(void) {
  logMessage(3, "kdProfileAttrCreateZel - not supported");
  kdSetError(KD_EOPNOTSUPP);
  return nullptr;
}

void kdProfileAttrFreeZel(KDProfileAttrZel* attr) {
  if (attr != nullptr) kdFree(attr);
}

}  // extern "C"

namespace kd {

void resetProfileCounter() {
  std::lock_guard<std::mutex> lock(gEnableMutex);
  gEnabled.store(false, std::memory_order_relaxed);
  if (gBlock != nullptr) alignedFree(gBlock);
  gBlock = nullptr;
  gCounter = nullptr;
  gInformation = 0;
}

}  // namespace kd
