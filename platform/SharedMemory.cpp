/*
 * Wraps the System V shared memory calls, turning shmat's failure value of -1 into null.
 */
#include "platform/SharedMemory.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace platform {

// Keeps the low 24 bits of the pid: 4242 (0x1092) gives 0x4D001092. Pids that differ only above
// those bits share a key.
int32_t bridgeSegmentKey(int32_t pid) {
  return static_cast<int32_t>(0x4D000000u | (static_cast<uint32_t>(pid) & 0x00FFFFFFu));
}

int32_t ownBridgeSegmentKey() { return bridgeSegmentKey(static_cast<int32_t>(::getpid())); }

int sharedMemoryGet(int32_t key, size_t size) {
  return ::shmget(static_cast<key_t>(key), size, IPC_CREAT | 0600);
}

void* sharedMemoryAttach(int id) {
  void* address = ::shmat(id, nullptr, 0);
  return address == reinterpret_cast<void*>(-1) ? nullptr : address;
}

int sharedMemoryDetach(const void* address) { return ::shmdt(address); }

}  // namespace platform
