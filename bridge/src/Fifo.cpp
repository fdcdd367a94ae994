/*
 * Moves bytes both ways between two sides that share one memory block, with a separate ring for
 * each direction. The creator formats the block and the other side only checks its magic and
 * version, so the creator must be constructed first. Calls to write, read and peek all go through
 * transfer, which tries the ring's semaphore, copies the header out of shared memory, validates
 * it, moves bytes, stores the header back and releases. Semaphore names cross over, so one side's
 * write semaphore is the other's read semaphore. A busy ring moves nothing instead of making the
 * caller wait.
 */
#include "bridge/include/Fifo.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Errors.h"
#include "util/Log.h"

// With 24-byte headers, A takes bytes 8 to 31 and B bytes 32 to 55, so ring data starts at byte
// 56. Both sides rely on this layout.
static_assert(Fifo::kRingAHeaderOffset + sizeof(SharedRingHeader) == Fifo::kRingBHeaderOffset &&
                  Fifo::kRingBHeaderOffset + sizeof(SharedRingHeader) == Fifo::kControlSize,
              "magic, version and two ring headers fill the 56-byte control area");

namespace {

// Index m_id names the write semaphore's suffix, 1 - m_id the read semaphore's.
const char* const kSemaphoreSuffixes[2] = {"O2I", "I2O"};
// The longest name has 14 characters of prefix, 8 hex digits, 11 characters for a negative process
// id, two dots and a 3-letter suffix: 38 plus the terminator.
constexpr size_t kSemaphoreNameBytes = 64;

uint32_t readWord(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void writeWord(uint8_t* at, uint32_t v) { std::memcpy(at, &v, sizeof v); }

}  // namespace

Fifo::Fifo(bool isCreator, int32_t bridgeId, int32_t processId, uint8_t* memory, uint32_t size)
    : m_id(isCreator ? 0 : 1),
      m_remote_id(isCreator ? 1 : 0),
      bridgeId_(bridgeId),
      processId_(processId),
      m_initialized(false),
      m_destroy(true),
      m_error_code(kOk),
      m_memaddr(memory),
      m_size(size),
      m_write_sem(nullptr),
      m_read_sem(nullptr),
      m_control(nullptr),
      m_write_buffer(nullptr),
      m_read_buffer(nullptr),
      ringSize_(0) {
  // A constructor returns no code, so the outcome lands here. The first transfer on a failed
  // object replaces it with kNotInitialized, so read the cause before that.
  m_error_code.store(initialize(), std::memory_order_relaxed);
}

Fifo::~Fifo() {
  // With m_destroy false, both semaphores stay open and keep their names. After a failed
  // initialize a handle may be null, which deleteSemaphore logs and skips.
  if (!m_destroy) return;
  deleteSemaphore(&m_write_sem);
  deleteSemaphore(&m_read_sem);
}

void Fifo::logf(uint32_t level, const char* operation, const char* format, ...) {
  char message[448];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  logMessage(level, "%s %s%s %s", "UM", "Fifo::", operation, message);
}

// The control and ring pointers are set before the magic, version and semaphore steps, so log can
// still dump the block after one of those fails.
int Fifo::initialize() {
  if (m_id == 1 && m_memaddr == nullptr) return kNoControlArea;
  // A part too small for the control area and two rings is as unusable as none.
  if (m_memaddr == nullptr || m_size < kControlSize + 2) return kNoMemoryAddress;

  m_control = m_memaddr;
  // The rest is halved, and an odd byte stays unused: a size of 1080 gives two rings of 512 bytes,
  // with data at offsets 56 and 568.
  ringSize_ = (m_size - kControlSize) / 2;
  uint8_t* ringA = m_memaddr + kRingAHeaderOffset;
  uint8_t* ringB = m_memaddr + kRingBHeaderOffset;
  // The creator writes ring A and reads ring B; the other side does the reverse, so each ring has
  // one writing side and one reading side.
  m_write_buffer = m_id == 0 ? ringA : ringB;
  m_read_buffer = m_id == 0 ? ringB : ringA;

  if (m_id == 0) {
    // Only the control area is cleared. Old data bytes may remain, but a count of 0 in both
    // headers keeps them from being read.
    std::memset(m_control, 0, kControlSize);
    writeWord(m_control, kMagic);
    writeWord(m_control + 4, kVersion);
    RingBuffer ring;
    ring.init(m_memaddr + kControlSize, ringSize_);
    ring.storeTo(ringA, kControlSize);
    ring.init(m_memaddr + kControlSize + ringSize_, ringSize_);
    ring.storeTo(ringB, kControlSize + ringSize_);
  } else {
    if (readWord(m_control) != kMagic) return kBadMagic;
    if (readWord(m_control + 4) != kVersion) return kBadVersion;
  }

  if (!initializeSemaphore(&m_write_sem) || !initializeSemaphore(&m_read_sem)) {
    return kSemaphoreOpenFailed;
  }
  // Set last, because transfer uses it as proof that both rings and both semaphores are ready.
  m_initialized = true;
  return kOk;
}

// Recognises the semaphore by the address of the member, not by its handle, so it also works while
// the handle is still null. For bridge 26 and process id 77 the creator's write semaphore is
// "/sys/sem/Fifo.1a.77.O2I", and the other side forms that name for its read semaphore if given
// the same two ids.
bool Fifo::getSemaphoreName(platform::NamedSemaphore* const* semaphore, char* buffer,
                            size_t size) const {
  if (semaphore == nullptr) {
    logf(0, "getSemaphoreName", "ERROR invalid semaphore");
    return false;
  }
  if (buffer == nullptr) {
    logf(0, "getSemaphoreName", "ERROR null name");
    return false;
  }
  int suffix;
  if (semaphore == &m_write_sem) {
    suffix = m_id;
  } else if (semaphore == &m_read_sem) {
    suffix = 1 - m_id;
  } else {
    logf(0, "getSemaphoreName", "ERROR invalid semaphore %d",
         static_cast<int>(reinterpret_cast<uintptr_t>(semaphore)));
    return false;
  }
  std::snprintf(buffer, size, "/sys/sem/Fifo.%x.%d.%s", static_cast<unsigned>(bridgeId_),
                static_cast<int>(processId_), kSemaphoreSuffixes[suffix]);
  return true;
}

// An open handle is kept as it is. A new semaphore starts at 1, so it admits one holder at a time.
bool Fifo::initializeSemaphore(platform::NamedSemaphore** semaphore) {
  if (*semaphore != nullptr) return true;
  char name[kSemaphoreNameBytes];
  if (!getSemaphoreName(semaphore, name, sizeof name)) return false;
  *semaphore = platform::semaphoreOpen(name, 1);
  if (*semaphore == nullptr) {
    logf(0, "initializeSemaphore", "ERROR sem_open %d", platform::lastError());
    return false;
  }
  return true;
}

// Closes the handle first and then removes the name. A failed close is only logged: the handle is
// still set to null and the unlink still runs.
void Fifo::deleteSemaphore(platform::NamedSemaphore** semaphore) {
  if (*semaphore == nullptr) {
    logf(0, "deleteSemaphore", "ERROR semaphore %d", semaphore == &m_write_sem ? 0 : 1);
    return;
  }
  char name[kSemaphoreNameBytes];
  bool named = getSemaphoreName(semaphore, name, sizeof name);
  int result = platform::semaphoreClose(*semaphore);
  if (result != 0)
    logf(0, "deleteSemaphore", "ERROR sem_close %d %d", result, platform::lastError());
  *semaphore = nullptr;
  if (!named) return;
  result = platform::semaphoreUnlink(name);
  if (result != 0) {
    logf(0, "deleteSemaphore", "ERROR sem_unlink %d %d", result, platform::lastError());
  }
}

// A semaphore held elsewhere is no error: the result is kOk with *acquired false. Callers must
// therefore test both before touching the ring.
int Fifo::enterCriticalSection(const char* operation, platform::NamedSemaphore* semaphore,
                               bool* acquired) {
  *acquired = false;
  int result = platform::semaphoreTryWait(semaphore);
  if (result == 0) {
    *acquired = true;
    return kOk;
  }
  // Fetched before logging, which could itself change the last error.
  int error = platform::lastError();
  if (error == platform::kErrTryAgain) return kOk;
  logf(0, operation, "ERROR sem_trywait %d %d", result, error);
  return kSemaphoreTakeFailed;
}

int Fifo::leaveCriticalSection(const char* operation, platform::NamedSemaphore* semaphore) {
  int result = platform::semaphorePost(semaphore);
  if (result == 0) return kOk;
  logf(0, operation, "ERROR sem_post %d %d", result, platform::lastError());
  return kSemaphoreReleaseFailed;
}

uint8_t* Fifo::ringData(const uint8_t* header) const {
  return m_memaddr + kControlSize + (header == m_memaddr + kRingAHeaderOffset ? 0 : ringSize_);
}

// The other side can write this header too, so its size, indexes and count are checked before use.
// The data pointer comes from this side's own mapping, not from the stored offset.
bool Fifo::checkOutRingBuffer(const char* operation, const uint8_t* header,
                              RingBuffer* ring) const {
  uint8_t* data = ringData(header);
  ring->loadFrom(header, data);
  if (ring->isValid(data, ringSize_)) return true;
  logf(0, operation, "exit INVALID RING BUF");
  return false;
}

// Stores the data position as an offset, 56 for ring A, because the two sides may map the block at
// different addresses.
void Fifo::checkInRingBuffer(const RingBuffer& ring, uint8_t* header) const {
  ring.storeTo(header, static_cast<uint32_t>(ring.pBuffer - m_memaddr));
}

// A result of kOk with *moved at 0 means a busy semaphore, a full or empty ring, a protected ring
// or a zero length. Callers retry or continue from *moved, since a transfer may be partial.
int Fifo::transfer(Move kind, const char* operation, uint8_t* bytes, size_t length, size_t* moved) {
  *moved = 0;
  if (!m_initialized) {
    logf(0, operation, "exit NOT INIT");
    m_error_code.store(kNotInitialized, std::memory_order_relaxed);
    return kNotInitialized;
  }
  bool writing = kind == Move::kWrite;
  // Peek takes the read semaphore as well, because the header must not change while its bytes are
  // copied.
  platform::NamedSemaphore* semaphore = writing ? m_write_sem : m_read_sem;
  uint8_t* header = writing ? m_write_buffer : m_read_buffer;

  bool acquired;
  int code = enterCriticalSection(operation, semaphore, &acquired);
  if (code != kOk || !acquired) {
    m_error_code.store(code, std::memory_order_relaxed);
    return code;
  }

  RingBuffer ring;
  if (!checkOutRingBuffer(operation, header, &ring)) {
    logf(0, operation, "exit ERR INVALID RING BUF");
    code = kInvalidRingBuffer;
  } else {
    // A ring never holds more than 32 bits' worth; longer requests move what fits.
    uint32_t n = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
    uint32_t m = 0;
    switch (kind) {
      case Move::kWrite:
        m = ring.write(bytes, n);
        break;
      case Move::kRead:
        m = ring.read(bytes, n);
        break;
      case Move::kPeek:
        m = ring.peek(bytes, n);
        break;
    }
    checkInRingBuffer(ring, header);
    *moved = m;
  }

  // Runs for an invalid ring too, or the ring would stay locked for both sides. A failed release
  // replaces the code even though *moved may already count transferred bytes.
  int released = leaveCriticalSection(operation, semaphore);
  if (released != kOk) code = released;
  m_error_code.store(code, std::memory_order_relaxed);
  return code;
}

int Fifo::write(const uint8_t* data, size_t offset, size_t length, size_t* moved) {
  // The ring only reads from the source of a write.
  return transfer(Move::kWrite, "write", const_cast<uint8_t*>(data) + offset, length, moved);
}

int Fifo::read(uint8_t* buffer, size_t offset, size_t length, size_t* moved) {
  return transfer(Move::kRead, "read", buffer + offset, length, moved);
}

int Fifo::peek(uint8_t* buffer, size_t offset, size_t length, size_t* moved) {
  return transfer(Move::kPeek, "peek", buffer + offset, length, moved);
}

// Takes no semaphore, so header values printed during a transfer on the other side may not belong
// together.
void Fifo::log(uint32_t level) const {
  logf(level, "log", "m_id: %d", m_id);
  logf(level, "log", "m_remote_id: %d", m_remote_id);
  logf(level, "log", "m_initialized: %d", m_initialized ? 1 : 0);
  logf(level, "log", "m_destroy: %d", m_destroy ? 1 : 0);
  logf(level, "log", "m_error_code: %d", getErrorCode());
  logf(level, "log", "m_memaddr: %p", static_cast<void*>(m_memaddr));
  logf(level, "log", "m_size: %d", static_cast<int>(m_size));
  logf(level, "log", "m_control: %p", static_cast<void*>(m_control));
  if (m_control == nullptr) return;
  logf(level, "log", "magic: 0x%08x", readWord(m_control));
  logf(level, "log", "version: %d", static_cast<int>(readWord(m_control + 4)));

  const char* names[2] = {"m_write_buffer", "m_read_buffer"};
  const uint8_t* headers[2] = {m_write_buffer, m_read_buffer};
  logf(level, "log", "m_write_sem: %p", static_cast<void*>(m_write_sem));
  logf(level, "log", "m_read_sem: %p", static_cast<void*>(m_read_sem));
  for (int i = 0; i < 2; ++i) {
    SharedRingHeader h;
    std::memcpy(&h, headers[i], sizeof h);
    logf(level, "log", "%s->pBuffer: 0x%08x", names[i], h.pBuffer);
    logf(level, "log", "%s->headIdx: %d", names[i], static_cast<int>(h.headIdx));
    logf(level, "log", "%s->tailIdx: %d", names[i], static_cast<int>(h.tailIdx));
    logf(level, "log", "%s->maxSize: %d", names[i], static_cast<int>(h.maxSize));
    logf(level, "log", "%s->count: %d", names[i], static_cast<int>(h.count));
    logf(level, "log", "%s->accessProtected: %d", names[i], static_cast<int>(h.accessProtected));
  }

  logf(level, "log", "data length 0x%08x (%d)", kControlSize, static_cast<int>(kControlSize));
  // The 56 control bytes make three rows of 16 and one of 8; the row format pads the short one so
  // that the text column lines up.
  for (uint32_t at = 0; at < kControlSize; at += 16) {
    char hex[16 * 3 + 1] = "";
    char text[17] = "";
    uint32_t n = kControlSize - at < 16 ? kControlSize - at : 16;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t b = m_control[at + i];
      std::snprintf(hex + 3 * i, 4, "%02x ", b);
      text[i] = std::isprint(b) ? static_cast<char>(b) : '.';
      text[i + 1] = '\0';
    }
    logf(level, "log", "data 0x%08x %-48s| %s", at, hex, text);
  }
}
