/*
 * Attaches one part of a System V shared-memory segment and moves bytes through its two rings. A
 * part holds a control area, then the data of ring A, then the data of ring B, both of equal
 * capacity. A successful attach() must come first, since it sets the part pointer, capacity and
 * semaphores that reads and writes depend on. Both directions go through move(), which differs
 * only in the header offset, data offset, semaphore and which buffer pointer is non-null.
 */
#include "vmstub/SharedRings.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/SharedMemory.h"

namespace vmstub {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ring headers are little-endian words");

// The ring header as it lies in the segment: six 32-bit words.
struct RingHeader {
  uint32_t pBuffer;
  uint32_t headIdx;
  uint32_t tailIdx;
  uint32_t maxSize;
  uint32_t count;
  uint32_t accessProtected;
};
static_assert(sizeof(RingHeader) == 24, "ring header is 24 bytes");

// Checks the header against the capacity computed at attach, so the copies in move() stay inside
// the ring. Equal indices mean either empty or full, and only count tells which. Otherwise count
// must equal the distance from head to tail: with capacity 100, head 90 and tail 20, that is 20 +
// 100 - 90 = 30.
bool headerValid(const RingHeader& h, uint32_t capacity) {
  if (h.maxSize != capacity || h.headIdx >= capacity || h.tailIdx >= capacity) return false;
  if (h.headIdx == h.tailIdx) return h.count == 0 || h.count == capacity;
  uint32_t used = h.tailIdx > h.headIdx ? h.tailIdx - h.headIdx : h.tailIdx + capacity - h.headIdx;
  return h.count == used;
}

std::string withErrno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

SharedRings::~SharedRings() { detach(); }

std::string SharedRings::semaphoreName(int32_t bridgeId, int32_t pid, const char* suffix) {
  char name[96];
  std::snprintf(name, sizeof name, "/sys.sem.Fifo.%x.%d.%s", static_cast<unsigned>(bridgeId), pid,
                suffix);
  return name;
}

bool SharedRings::attach(int32_t nativePid, int32_t bridgeId, int32_t segmentSize, int32_t partSize,
                         int32_t partOffset) {
  detach();
  // The sum is widened to 64 bits because two large positive 32-bit values could overflow and slip
  // past the comparison.
  if (partSize <= static_cast<int32_t>(kControlBytes) || partOffset < 0 || segmentSize <= 0 ||
      static_cast<int64_t>(partOffset) + partSize > segmentSize) {
    error_ = "CREATE announces a part outside the segment";
    return false;
  }
  int id = ::shmget(static_cast<key_t>(platform::bridgeSegmentKey(nativePid)), 0, 0600);
  if (id < 0) {
    error_ = withErrno("shmget");
    return false;
  }
  struct shmid_ds info;
  if (::shmctl(id, IPC_STAT, &info) != 0 || info.shm_segsz < static_cast<size_t>(segmentSize)) {
    error_ = "segment is smaller than CREATE says";
    return false;
  }
  void* base = ::shmat(id, nullptr, 0);
  if (base == reinterpret_cast<void*>(-1)) {
    error_ = withErrno("shmat");
    return false;
  }
  // Attached: from now on the segment goes away when both sides have detached.
  ::shmctl(id, IPC_RMID, nullptr);
  segment_ = base;
  uint8_t* part = static_cast<uint8_t*>(base) + partOffset;
  uint32_t magic, version;
  std::memcpy(&magic, part, 4);
  std::memcpy(&version, part + 4, 4);
  if (magic != kControlMagic || version != kControlVersion) {
    error_ = "bad magic or version in the control area";
    detach();
    return false;
  }
  // With flags 0, sem_open only opens an existing semaphore and fails if the name is absent.
  semA_ = ::sem_open(semaphoreName(bridgeId, nativePid, "O2I").c_str(), 0);
  semB_ = ::sem_open(semaphoreName(bridgeId, nativePid, "I2O").c_str(), 0);
  if (semA_ == SEM_FAILED || semB_ == SEM_FAILED) {
    error_ = withErrno("sem_open");
    detach();
    return false;
  }
  part_ = part;
  // Both rings share what the control area leaves: a part of 1080 bytes gives (1080 - 56) / 2 =
  // 512 each, so ring B's data starts at 56 + 512 = 568.
  capacity_ = static_cast<uint32_t>((partSize - kControlBytes) / 2);
  return true;
}

// Can be called repeatedly and on a half-finished attach, because each resource has its own "not
// held" value, which is restored here. The failure paths of attach() rely on this.
void SharedRings::detach() {
  if (semA_ != SEM_FAILED) ::sem_close(semA_);
  if (semB_ != SEM_FAILED) ::sem_close(semB_);
  semA_ = semB_ = SEM_FAILED;
  if (segment_ != nullptr) ::shmdt(segment_);
  segment_ = nullptr;
  part_ = nullptr;
  capacity_ = 0;
}

long SharedRings::readRingA(void* destination, size_t n) {
  return move(kRingAHeaderOffset, kControlBytes, semA_, static_cast<uint8_t*>(destination), nullptr,
              n);
}

long SharedRings::writeRingB(const void* source, size_t n) {
  return move(kRingBHeaderOffset, kControlBytes + capacity_, semB_, nullptr,
              static_cast<const uint8_t*>(source), n);
}

// Reads (out != null) or writes (in != null) one ring under its semaphore.
long SharedRings::move(size_t headerOffset, size_t dataOffset, sem_t* semaphore, uint8_t* out,
                       const uint8_t* in, size_t n) {
  if (part_ == nullptr) {
    error_ = "not attached";
    return -1;
  }
  if (::sem_trywait(semaphore) != 0) {
    if (errno == EAGAIN || errno == EINTR) return 0;
    error_ = withErrno("sem_trywait");
    return -1;
  }
  // The checks and the arithmetic use this local copy, so the indices that passed validation are
  // the ones used for copying.
  RingHeader h;
  std::memcpy(&h, part_ + headerOffset, sizeof h);
  uint8_t* data = part_ + dataOffset;
  // Stays 0 when accessProtected is non-zero, which callers see as no progress and not as an
  // error.
  long moved = 0;
  if (!headerValid(h, capacity_)) {
    error_ = "invalid ring header";
    moved = -1;
  } else if (h.accessProtected == 0) {
    // The stored word means nothing to the reader; like the native side, this side leaves the
    // data's offset from the start of the part there (an address would not fit on 64 bits).
    h.pBuffer = static_cast<uint32_t>(dataOffset);
    uint32_t m;
    // A reader advances the head and a writer the tail. This is a reference into h, so the update
    // below reaches the header that is written back.
    uint32_t& index = out != nullptr ? h.headIdx : h.tailIdx;
    if (out != nullptr) {
      m = static_cast<uint32_t>(n < h.count ? n : h.count);
    } else {
      uint32_t space = h.maxSize - h.count;
      m = static_cast<uint32_t>(n < space ? n : space);
    }
    // Splits the move where the ring wraps: with maxSize 100, index 90 and m 30, 10 bytes go at
    // the end and 20 at the start, and the index becomes 20.
    uint32_t first = m < h.maxSize - index ? m : h.maxSize - index;
    if (out != nullptr) {
      std::memcpy(out, data + index, first);
      std::memcpy(out + first, data, m - first);
      h.count -= m;
    } else {
      std::memcpy(data + index, in, first);
      std::memcpy(data, in + first, m - first);
      h.count += m;
    }
    index = (index + m) % h.maxSize;
    std::memcpy(part_ + headerOffset, &h, sizeof h);
    moved = m;
  }
  // Reached after an invalid header too, because the semaphore was taken and the other side would
  // otherwise stay locked out.
  if (::sem_post(semaphore) != 0) {
    error_ = withErrno("sem_post");
    return -1;
  }
  return moved;
}

}  // namespace vmstub
