#include "bridge/include/BridgeManager.h"

#include <new>

#include "platform/Errors.h"
#include "platform/SharedMemory.h"
#include "util/Log.h"

namespace {

const char kUnit[] = "bridge\\src\\BridgeManager";

constexpr uint32_t kPartAlignment = 4096;
constexpr uint32_t kSegmentStep = 0x100000;
constexpr uint32_t kSmallestPart = 0x3fff;  // a part must be larger than this

[[noreturn]] void fail(const char* text, int line, const char* function) {
  logMessage(0, "%s", text);
  fatalAssert(kUnit, line, function);
}

BridgeManager* gInstance = nullptr;

}  // namespace

BridgeManager* BridgeManager::getInstance() {
  if (gInstance == nullptr) {
    gInstance = new (std::nothrow) BridgeManager();
    if (gInstance == nullptr) fail("Out of memory", 24, "getInstance");
  }
  return gInstance;
}

BridgeManager::BridgeManager()
    : locked_(false), total_(0), count_(0), segmentSize_(0), segment_(nullptr) {}

BridgeManager::~BridgeManager() {
  if (segment_ != nullptr) platform::sharedMemoryDetach(segment_);
}

int BridgeManager::registerBridge(const void* bridge, int32_t bridgeId, uint32_t requiredSize) {
  if (locked_) fail("BridgeManager::registerBridge bridgeManager already locked", 48, "registerBridge");
  if (requiredSize <= kSmallestPart) {
    fail("BridgeManager::registerBridge m_segmentSize is too small", 53, "registerBridge");
  }
  if (bridges_.count(bridgeId) != 0) {
    fail("BridgeManager::registerBridge bridge type already registered", 58, "registerBridge");
  }
  uint64_t rounded = (static_cast<uint64_t>(requiredSize) + kPartAlignment - 1) /
                     kPartAlignment * kPartAlignment;
  // The whole segment is described by 32-bit words in CREATE.
  if (rounded > INT32_MAX - static_cast<uint64_t>(total_)) {
    fail("BridgeManager::registerBridge m_segmentSize is too large", __LINE__, "registerBridge");
  }
  bridges_[bridgeId] = Entry{bridge, requiredSize, total_};
  total_ += static_cast<uint32_t>(rounded);
  return ++count_;
}

void BridgeManager::unregisterBridge(int32_t bridgeId) {
  if (bridges_.erase(bridgeId) == 0) return;
  --count_;
  if (count_ > 0 || segment_ == nullptr) return;
  if (platform::sharedMemoryDetach(segment_) != 0) {
    logMessage(0, "shmdt error: %d", platform::lastError());
  }
  segment_ = nullptr;
}

void BridgeManager::lockBridgeManager() {
  if (count_ == 0) fail("BridgeManager::lockBridgeManager : no bridges registered", 83, "lockBridgeManager");
  if (locked_) return;
  logMessage(3, "BridgeManager::registerBridge attaching to shmem of size %d",
             static_cast<int>(total_));
  while (segmentSize_ < total_) segmentSize_ += kSegmentStep;
  attachSharedMemory(segmentSize_);
  locked_ = true;
  logMessage(3, "BridgeManager::registerBridge attached to shmem");
}

void BridgeManager::attachSharedMemory(uint32_t size) {
  int32_t key = platform::ownBridgeSegmentKey();
  if (key == -1) {
    logMessage(0, "ftok error: %d", platform::lastError());
    fatalAssert(kUnit, 165, "attachSharedMemory");
  }
  int id = platform::sharedMemoryGet(key, size);
  if (id == -1) {
    logMessage(0, "shmget error: %d", platform::lastError());
    fatalAssert(kUnit, 171, "attachSharedMemory");
  }
  void* address = platform::sharedMemoryAttach(id);
  if (address == nullptr) {
    logMessage(0, "shmat error: %d", platform::lastError());
    fatalAssert(kUnit, 177, "attachSharedMemory");
  }
  segment_ = static_cast<uint8_t*>(address);
}

uint32_t BridgeManager::getShmemSize() const {
  if (!locked_) fail("BridgeManager::getShmemSize : shmem not allocated", 105, "getShmemSize");
  return segmentSize_;
}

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
      113, "BridgeManager::getBridgeMemoryAddress bridge type not found", 120,
      "getBridgeMemoryAddress");
  return segment_ == nullptr ? nullptr : segment_ + e.offset;
}

uint32_t BridgeManager::getSegmentSize(int32_t bridgeId) const {
  return entryOf(bridgeId,
                 "BridgeManager::getSegmentSize : segmentSize is not valid until bridgemanager is "
                 "locked",
                 129, "BridgeManager::getSegmentSize bridge type not found", 136, "getSegmentSize")
      .size;
}

uint32_t BridgeManager::getOffset(int32_t bridgeId) const {
  return entryOf(bridgeId,
                 "BridgeManager::getOffset : offset is not valid until bridgemanager is locked",
                 145, "BridgeManager::getOffset bridge type not found", 152, "getOffset")
      .offset;
}
