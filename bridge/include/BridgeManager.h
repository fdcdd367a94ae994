// The process's one shared-memory segment, divided into one part per bridge.
//
// Every bridge registers while it is constructed, with its id and the size it asks for. The
// first connect locks the manager: the layout is then fixed (parts in registration order, each
// at a multiple of 4096; the segment the parts' total rounded up to a multiple of 0x100000) and
// the segment is created and attached. No bridge can register after that. When the last bridge
// unregisters the segment is detached; the native side never removes it (the virtual machine's
// side marks it for removal once it has attached).
//
// Used during start-up and shut-down on the main thread; not locked. Every misuse is fatal.
#pragma once

#include <cstdint>
#include <map>

class BridgeManager {
 public:
  // The process-wide instance, created on first use.
  static BridgeManager* getInstance();

  // A manager of its own (tests); the process uses getInstance().
  BridgeManager();
  // Detaches the segment if it is still attached.
  ~BridgeManager();
  BridgeManager(const BridgeManager&) = delete;
  BridgeManager& operator=(const BridgeManager&) = delete;

  // Enters the bridge with the next offset; returns the number of registered bridges. Fatal
  // when locked, when the size is not above 0x3fff, or when the id is already registered.
  // `bridge` is kept only as a reference, never used.
  int registerBridge(const void* bridge, int32_t bridgeId, uint32_t requiredSize);
  // The same for a bridge object with getBridgeId() and requiredSegmentSize().
  template <typename B>
  int registerBridge(const B* bridge) {
    return registerBridge(bridge, bridge->getBridgeId(), bridge->requiredSegmentSize());
  }
  // Removes a registered bridge (others are ignored); the last one detaches the segment.
  void unregisterBridge(int32_t bridgeId);

  // Fixes the layout and attaches the segment; nothing when already locked. Fatal when no
  // bridge is registered.
  void lockBridgeManager();
  bool isLocked() const { return locked_; }

  // The segment's size. Fatal before locking.
  uint32_t getShmemSize() const;
  // A bridge's part: its address, size and offset in the segment. Fatal before locking and for
  // a bridge that is not registered.
  uint8_t* getBridgeMemoryAddress(int32_t bridgeId) const;
  uint32_t getSegmentSize(int32_t bridgeId) const;
  uint32_t getOffset(int32_t bridgeId) const;

 private:
  struct Entry {
    const void* bridge;
    uint32_t size;
    uint32_t offset;
  };

  void attachSharedMemory(uint32_t size);
  const Entry& entryOf(int32_t bridgeId, const char* notLockedText, int notLockedLine,
                       const char* notFoundText, int notFoundLine, const char* function) const;

  std::map<int32_t, Entry> bridges_;
  bool locked_;
  uint32_t total_;  // the parts so far, each rounded up to 4096
  int count_;
  uint32_t segmentSize_;
  uint8_t* segment_;
};
