// The virtual machine's side of one bridge's part of the shared-memory segment.
//
// The native process creates the segment and both named semaphores before it sends CREATE; this
// side attaches the segment by the host key of the native process id (the host mapping of
// platform/SharedMemory.h), marks it for removal (it disappears once both sides have detached),
// opens the semaphores by name, and then reads ring A (native -> virtual machine) and writes
// ring B (virtual machine -> native). Each access takes the ring's semaphore without blocking,
// copies the 24-byte header, validates it, moves bytes, writes the header back and posts the
// semaphore, exactly as the native side does.
//
// Not thread-safe: the owner serialises reads and writes (VmBridge does).
#pragma once

#include <semaphore.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vmstub {

constexpr uint32_t kControlMagic = 0xc6c6f1f0u;
constexpr uint32_t kControlVersion = 20;
constexpr size_t kControlBytes = 56;
constexpr size_t kRingAHeaderOffset = 8;
constexpr size_t kRingBHeaderOffset = 32;

class SharedRings {
 public:
  SharedRings() = default;
  ~SharedRings();
  SharedRings(const SharedRings&) = delete;
  SharedRings& operator=(const SharedRings&) = delete;

  // Attaches the part [offset, offset + partSize) of the segment of `nativePid` and opens the
  // semaphores of `bridgeId`. On failure returns false with a reason in error().
  bool attach(int32_t nativePid, int32_t bridgeId, int32_t segmentSize, int32_t partSize,
              int32_t partOffset);
  void detach();
  bool attached() const { return part_ != nullptr; }

  // Moves up to n bytes out of ring A / into ring B. Returns the bytes moved: 0 when the ring is
  // empty / full or the other side holds its semaphore; -1 when the header is invalid or a
  // semaphore call failed (error() says which).
  long readRingA(void* destination, size_t n);
  long writeRingB(const void* source, size_t n);

  // The data capacity of each ring.
  uint32_t ringCapacity() const { return capacity_; }
  const std::string& error() const { return error_; }

  // The host names of the semaphores of a bridge ("/sys.sem.Fifo.<id hex>.<pid>.O2I", ...).
  static std::string semaphoreName(int32_t bridgeId, int32_t pid, const char* suffix);

 private:
  long move(size_t headerOffset, size_t dataOffset, sem_t* semaphore, uint8_t* out,
            const uint8_t* in, size_t n);

  void* segment_ = nullptr;
  uint8_t* part_ = nullptr;
  uint32_t capacity_ = 0;
  sem_t* semA_ = SEM_FAILED;  // "O2I": guards ring A
  sem_t* semB_ = SEM_FAILED;  // "I2O": guards ring B
  std::string error_;
};

}  // namespace vmstub
