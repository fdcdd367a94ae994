/*
 * Divides one shared memory segment among bridges that register with a single process-wide
 * manager. Each registration reserves a page-aligned part by advancing a running total, so a
 * part's offset is fixed before any memory exists. Locking then ends registration, rounds the
 * total up to whole steps and attaches the segment. Addresses, offsets and sizes can be asked for
 * only after that lock, because the lookups end the process before it. Unregistering the last
 * bridge detaches the segment.
 */
#include "bridge/include/BridgeManager.h"

#include <new>

#include "platform/Errors.h"
#include "platform/SharedMemory.h"
#include "util/CrashLines.h"
#include "util/Log.h"

namespace {

const char kUnit[] = "bridge\\src\\BridgeManager";

constexpr uint32_t kPartAlignment = 4096;
// The segment grows in steps of 1 MiB: parts totalling 0x101000 bytes lead to a segment of
// 0x200000.
constexpr uint32_t kSegmentStep = 0x100000;
// The test is "less than or equal", so 16384 bytes is the smallest size accepted.
constexpr uint32_t kSmallestPart = 0x3fff;  // a part must be larger than this

// Never returns, so callers may go on as if the condition they tested cannot hold.
[[noreturn]] void fail(const char* text, int line, const char* function) {
  logMessage(0, "%s", text);
  fatalAssert(kUnit, line, function);
}

BridgeManager* gInstance = nullptr;

}  // namespace

BridgeManager* BridgeManager::getInstance() {
  if (gInstance == nullptr) {
    // The nothrow form gives null on failure, which lets the process end with its own text and
    // crash line instead of an exception.
    gInstance = new (std::nothrow) BridgeManager();
    if (gInstance == nullptr) fail("Out of memory", crash_line::kManagerOutOfMemory, "getInstance");
  }
  return gInstance;
}

BridgeManager::BridgeManager()
    : locked_(false), total_(0), count_(0), segmentSize_(0), segment_(nullptr) {}

BridgeManager::~BridgeManager() {
  if (segment_ != nullptr) platform::sharedMemoryDetach(segment_);
}

// Returns the number of bridges registered, this one included. Every misuse ends the process, so
// there is no error value to check.
int BridgeManager::registerBridge(const void* bridge, int32_t bridgeId, uint32_t requiredSize) {
  if (locked_) {
    fail("BridgeManager::registerBridge bridgeManager already locked",
         crash_line::kManagerRegisterWhileLocked, "registerBridge");
  }
  if (requiredSize <= kSmallestPart) {
    fail("BridgeManager::registerBridge m_segmentSize is too small",
         crash_line::kManagerPartTooSmall, "registerBridge");
  }
  if (bridges_.count(bridgeId) != 0) {
    fail("BridgeManager::registerBridge bridge type already registered",
         crash_line::kManagerBridgeRegisteredTwice, "registerBridge");
  }
  // Rounds up to whole pages, in 64 bits so that adding 4095 cannot wrap. A request of 20000 bytes
  // becomes 5 pages, 20480 bytes, and the next bridge starts that much further on.
  uint64_t rounded =
      (static_cast<uint64_t>(requiredSize) + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
  // The whole segment is described by 32-bit words in CREATE.
  if (rounded > INT32_MAX - static_cast<uint64_t>(total_)) {
    fail("BridgeManager::registerBridge m_segmentSize is too large", __LINE__, "registerBridge");
  }
  // The entry keeps the size as requested and the total before this part, which is its offset;
  // only the total advances by the rounded size.
  bridges_[bridgeId] = Entry{bridge, requiredSize, total_};
  total_ += static_cast<uint32_t>(rounded);
  return ++count_;
}

// An unknown id is ignored. The total is not reduced, so the offsets of the remaining bridges stay
// as they are.
void BridgeManager::unregisterBridge(int32_t bridgeId) {
  if (bridges_.erase(bridgeId) == 0) return;
  --count_;
  if (count_ > 0 || segment_ == nullptr) return;
  // A failed detach is only logged, and the pointer is dropped either way, so the destructor does
  // not detach again.
  if (platform::sharedMemoryDetach(segment_) != 0) {
    logMessage(0, "shmdt error: %d", platform::lastError());
  }
  segment_ = nullptr;
}

void BridgeManager::lockBridgeManager() {
  if (count_ == 0) {
    fail("BridgeManager::lockBridgeManager : no bridges registered",
         crash_line::kManagerLockWithoutBridges, "lockBridgeManager");
  }
  // Repeated calls are harmless: the segment is attached only once.
  if (locked_) return;
  logMessage(3, "BridgeManager::registerBridge attaching to shmem of size %d",
             static_cast<int>(total_));
  while (segmentSize_ < total_) segmentSize_ += kSegmentStep;
  attachSharedMemory(segmentSize_);
  locked_ = true;
  logMessage(3, "BridgeManager::registerBridge attached to shmem");
}

// Turns a key into a segment id and the id into an address. Each step needs the result of the one
// before, and each failure is fatal with its own crash line.
void BridgeManager::attachSharedMemory(uint32_t size) {
  int32_t key = platform::ownBridgeSegmentKey();
  if (key == -1) {
    logMessage(0, "ftok error: %d", platform::lastError());
    fatalAssert(kUnit, crash_line::kManagerKeyFailed, "attachSharedMemory");
  }
  int id = platform::sharedMemoryGet(key, size);
  if (id == -1) {
    logMessage(0, "shmget error: %d", platform::lastError());
    fatalAssert(kUnit, crash_line::kManagerSegmentGetFailed, "attachSharedMemory");
  }
  void* address = platform::sharedMemoryAttach(id);
  if (address == nullptr) {
    logMessage(0, "shmat error: %d", platform::lastError());
    fatalAssert(kUnit, crash_line::kManagerSegmentAttachFailed, "attachSharedMemory");
  }
  segment_ = static_cast<uint8_t*>(address);
}

// Gives the size of the whole segment after rounding to steps, not the sum of the parts.
uint32_t BridgeManager::getShmemSize() const {
  if (!locked_) {
    fail("BridgeManager::getShmemSize : shmem not allocated",
         crash_line::kManagerShmemSizeBeforeLock, "getShmemSize");
  }
  return segmentSize_;
}

// Shared check behind the three per-bridge getters. The caller passes its own texts, crash lines
// and function name, so a failure is reported as coming from that getter.
const BridgeManager::Entry& BridgeManager::entryOf(int32_t bridgeId, const char* notLockedText,
                                                   int notLockedLine, const char* notFoundText,
                                                   int notFoundLine, const char* function) const {
  if (!locked_) fail(notLockedText, notLockedLine, function);
  auto it = bridges_.find(bridgeId);
  if (it == bridges_.end()) fail(notFoundText, notFoundLine, function);
  return it->second;
}

uint8_t* BridgeManager::getBridgeMemoryAddress(int32_t bridgeId) const {
  const Entry& e = entryOf(
      bridgeId,
      "BridgeManager::getBridgeMemoryAddress : memory is not valid until BridgeManager is locked",
      crash_line::kManagerAddressBeforeLock,
      "BridgeManager::getBridgeMemoryAddress bridge type not found",
      crash_line::kManagerAddressUnknownBridge, "getBridgeMemoryAddress");
  return segment_ == nullptr ? nullptr : segment_ + e.offset;
}

// Gives the size the bridge asked for, without the page rounding.
uint32_t BridgeManager::getSegmentSize(int32_t bridgeId) const {
  return entryOf(bridgeId,
                 "BridgeManager::getSegmentSize : segmentSize is not valid until bridgemanager is "
                 "locked",
                 crash_line::kManagerSegmentSizeBeforeLock,
                 "BridgeManager::getSegmentSize bridge type not found",
                 crash_line::kManagerSegmentSizeUnknownBridge, "getSegmentSize")
      .size;
}

uint32_t BridgeManager::getOffset(int32_t bridgeId) const {
  return entryOf(bridgeId,
                 "BridgeManager::getOffset : offset is not valid until bridgemanager is locked",
                 crash_line::kManagerOffsetBeforeLock,
                 "BridgeManager::getOffset bridge type not found",
                 crash_line::kManagerOffsetUnknownBridge, "getOffset")
      .offset;
}
