// The two rings of one bridge's part of the shared segment, and their named semaphores.
//
// Layout of a part (offsets from its start, 32-bit little-endian words):
//
//   0    magic 0xc6c6f1f0
//   4    version 20
//   8    ring A header (24 bytes): written by the native side, read by the virtual machine
//   32   ring B header (24 bytes): written by the virtual machine, read by the native side
//   56   ring A data, h bytes
//   56+h ring B data, h bytes        where h = (part size - 56) / 2
//
// Each ring has a named semaphore, "/sys/sem/Fifo.<bridge id hex>.<native pid>.O2I" for ring A
// and "...I2O" for ring B, created by the native side with value 1; holding it is holding the
// ring. Each access takes it without blocking (a held ring moves nothing now; callers retry),
// works on a private copy of the header and writes the header back before posting it.
//
// The native side creates the part (m_id 0: writes ring A, reads ring B); a side that attaches
// (m_id 1) takes the opposite roles. Within the native process, write() is called only under
// the bridge's send mutex and read() only by the bridge worker; the two may run at once, as they
// touch different rings and semaphores.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bridge/include/RingBuffer.h"
#include "platform/NamedSemaphore.h"

class Fifo {
 public:
  static constexpr uint32_t kMagic = 0xc6c6f1f0u;
  static constexpr uint32_t kVersion = 20;
  static constexpr uint32_t kControlSize = 56;
  static constexpr uint32_t kRingAHeaderOffset = 8;
  static constexpr uint32_t kRingBHeaderOffset = 32;

  // Result codes (getErrorCode and the operations' return values).
  enum Code : int {
    kOk = 0,
    kNotInitialized = 1,
    kNoControlArea = 3,
    kNoMemoryAddress = 4,
    kBadMagic = 6,
    kBadVersion = 7,
    kSemaphoreOpenFailed = 8,
    kSemaphoreTakeFailed = 9,
    kSemaphoreReleaseFailed = 10,
    kInvalidRingBuffer = 11,
  };

  // Lays out (creator) or checks (attaching side) the part of `size` bytes at `memory` and
  // opens both semaphores. The Fifo does not own the memory. Success is isInitialized().
  Fifo(bool isCreator, int32_t bridgeId, int32_t processId, uint8_t* memory, uint32_t size);
  // Closes and unlinks both semaphores.
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  bool isInitialized() const { return m_initialized; }
  int getErrorCode() const { return m_error_code.load(std::memory_order_relaxed); }
  // The data capacity of each ring.
  uint32_t getRingSize() const { return ringSize_; }

  // Moves up to `length` bytes from data + offset into the write ring / from the read ring into
  // buffer + offset; peek leaves them in the ring. *moved is 0 when the ring is full / empty or
  // the other side holds its semaphore. Returns a result code.
  int write(const uint8_t* data, size_t offset, size_t length, size_t* moved);
  int read(uint8_t* buffer, size_t offset, size_t length, size_t* moved);
  int peek(uint8_t* buffer, size_t offset, size_t length, size_t* moved);

  // The device name of one of this Fifo's two semaphores, `semaphore` being the address of
  // its write or read semaphore slot.
  bool getSemaphoreName(platform::NamedSemaphore* const* semaphore, char* buffer,
                        size_t size) const;

  // Diagnostic dump of the fields, the own side's ring headers and the control area.
  void log(uint32_t level) const;
  // Logs "UM Fifo::<operation> <message>".
  static void logf(uint32_t level, const char* operation, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

 private:
  int initialize();
  bool initializeSemaphore(platform::NamedSemaphore** semaphore);
  void deleteSemaphore(platform::NamedSemaphore** semaphore);
  // Takes the semaphore if nobody holds it: kOk (with *acquired telling whether it was taken)
  // or kSemaphoreTakeFailed.
  int enterCriticalSection(const char* operation, platform::NamedSemaphore* semaphore,
                           bool* acquired);
  int leaveCriticalSection(const char* operation, platform::NamedSemaphore* semaphore);
  // Requires: the ring's semaphore is held. False when the shared header is not valid.
  bool checkOutRingBuffer(const char* operation, const uint8_t* header, RingBuffer* ring) const;
  void checkInRingBuffer(const RingBuffer& ring, uint8_t* header) const;
  uint8_t* ringData(const uint8_t* header) const;

  enum class Move { kWrite, kRead, kPeek };
  int transfer(Move kind, const char* operation, uint8_t* bytes, size_t length, size_t* moved);

  int m_id;         // 0: the native creator; 1: an attaching side
  int m_remote_id;  // the other side
  int32_t bridgeId_;
  int32_t processId_;
  bool m_initialized;
  bool m_destroy;  // close and unlink the semaphores on destruction
  // Written by the writing and the reading thread alike; only ever read for diagnostics.
  std::atomic<int> m_error_code;
  uint8_t* m_memaddr;
  uint32_t m_size;
  platform::NamedSemaphore* m_write_sem;
  platform::NamedSemaphore* m_read_sem;
  uint8_t* m_control;
  uint8_t* m_write_buffer;  // the write ring's header in the segment
  uint8_t* m_read_buffer;   // the read ring's header in the segment
  uint32_t ringSize_;
};
