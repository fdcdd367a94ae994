// System V shared memory of the device, as the bridge's segment uses it.
//
// The device derives the segment's key with ftok("BridgeManager", pid). On a host the key is
// 0x4D000000 | (pid & 0x00FFFFFF); the segment is created with IPC_CREAT and mode 0600. The
// virtual machine's side attaches it by the same key (it knows the native process id) and then
// marks it for removal, so that it disappears when both sides have detached. The native side
// never removes it.
//
// Failures return -1 or null and leave the device's error in platform::lastError().
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The key of the bridge segment of process `pid`.
int32_t bridgeSegmentKey(int32_t pid);
// The key of the calling process's own bridge segment.
int32_t ownBridgeSegmentKey();

// Gets the segment of `key`, creating it with `size` bytes when it does not exist. Returns its
// id or -1.
int sharedMemoryGet(int32_t key, size_t size);
// Maps the segment at an address the platform chooses. Returns null on failure.
void* sharedMemoryAttach(int id);
int sharedMemoryDetach(const void* address);

}  // namespace platform
