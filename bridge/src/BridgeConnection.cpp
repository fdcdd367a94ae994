/*
 * Moves fixed-size datagram headers over a descriptor and longer payloads through a Fifo, the
 * ring. On receipt the header is read first, and if it announces an out-of-line payload, that many
 * bytes are drained from the ring and attached to the datagram. Sending is split: the datagram
 * writers here send the header block alone, while Bridge pushes the ring bytes with
 * writeFifoNonBlocking before the header and writeFifoBlocking after it. A header that cannot be
 * moved in time gives false or a short count, but a stalled ring is fatal. Nothing is remembered
 * between calls, so callers must keep two senders from interleaving, as Bridge does with its send
 * mutex.
 */
#include "bridge/include/BridgeConnection.h"

#include <cstdlib>
#include <utility>

#include "bridge/include/Datagram.h"
#include "bridge/include/Fifo.h"
#include "platform/Channel.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "util/CrashLines.h"
#include "util/Log.h"

namespace {

const char kUnit[] = "bridge\\src\\BridgeConnection";

constexpr int kNonBlockingAttempts = 10;
constexpr int kFifoAttempts = 20;
// 131072 bytes; the read of a longer payload is logged.
constexpr int32_t kLargeAllocation = 0x20000;

// The waits of a ring transfer while the other side has not yet filled or drained the ring.
// The other side is nearly always busy with it at that moment, so the first waits are short
// (50, 100, 200, 400 us) and do not count; then come the counted waits of 1, 2, 4, 8, 16, 32 and
// then 64 ms, 20 in all, so that a stalled peer is still given about a second after its last
// progress. Progress starts the sequence again.
class RingWait {
 public:
  // Called after a partial transfer, so the limit counts waits since the last byte moved, not
  // since the start.
  void progress() {
    quick_ = 0;
    attempts_ = 0;
  }
  bool exhausted() const { return attempts_ >= kFifoAttempts; }
  void wait() {
    if (quick_ < kQuickWaits) {
      platform::threadSleepUs(kFirstQuickWaitUs << quick_);
      ++quick_;
      return;
    }
    // The cap at 6 holds the wait at 64 ms: 1 + 2 + ... + 32 is 63 ms, and the 14 remaining waits
    // add 896 ms, 959 ms in all.
    int shift = attempts_ < 6 ? attempts_ : 6;
    platform::threadSleepMs(1u << shift);
    ++attempts_;
  }

 private:
  static constexpr int kQuickWaits = 4;
  static constexpr uint32_t kFirstQuickWaitUs = 50;
  int quick_ = 0;
  int attempts_ = 0;
};

}  // namespace

namespace BridgeConnection {

// A result of 0 means either that no data is there yet or that the stream has ended; readFully,
// which must tell these apart, reads the descriptor itself.
long readNonBlocking(int fd, void* buffer, size_t n) {
  long got = platform::descriptorRead(fd, buffer, n);
  if (got >= 0) return got;
  int error = platform::lastError();
  if (error == platform::kErrTryAgain) return 0;
  logMessage(0, "read failed: %d", error);
  fatalAssert(kUnit, crash_line::kConnectionReadFailed, "readNonBlocking");
}

long writeNonBlocking(int fd, const void* buffer, size_t n) {
  long put = platform::descriptorWrite(fd, buffer, n);
  if (put >= 0) return put;
  int error = platform::lastError();
  if (error == platform::kErrTryAgain) return 0;
  logMessage(0, "write failed: %d", error);
  fatalAssert(kUnit, crash_line::kConnectionWriteFailed, "writeNonBlocking");
}

// Returns 0 on timeout, otherwise the ready events, which transferFully tests for hang-up.
int pollFor(int fd, short events, int timeoutMs) {
  if (fd < 0) {
    logMessage(0, "fd is not open");
    fatalAssert(kUnit, crash_line::kConnectionPollFdNotOpen, "pollFor");
  }
  if ((events & (platform::kPollReadable | platform::kPollWritable)) == 0) {
    logMessage(0, "polling on neither readability nor writability");
    fatalAssert(kUnit, crash_line::kConnectionPollNoEvents, "pollFor");
  }
  for (;;) {
    int rc = platform::descriptorPoll(fd, events, timeoutMs);
    if (rc >= 0) return rc;
    int error = platform::lastError();
    // The retry starts the whole timeout again.
    if (error == platform::kErrTryAgain) continue;
    logMessage(0, "poll() error: %d", error);
    fatalAssert(kUnit, crash_line::kConnectionPollFailed, "pollFor");
  }
}

namespace {

// The shared loop of readFully and writeFully.
template <typename Step>
size_t transferFully(int fd, size_t n, int timeoutMs, short events, Step step) {
  size_t done = 0;
  bool endOfStream = false;
  // The first ten tries do not poll, so a transfer that is ready at once finishes here. With a
  // timeout of 0 these tries are all there is.
  for (int i = 0; i < kNonBlockingAttempts && done < n; ++i) {
    long moved = step(done);
    if (moved < 0) {
      endOfStream = true;
      break;
    }
    done += static_cast<size_t>(moved);
    if (done < n) platform::threadYield();
  }
  while (!endOfStream && done < n && timeoutMs != 0) {
    // The timeout limits each poll, not the whole transfer: with 1000 ms, a peer that moves some
    // bytes every 900 ms never runs into it.
    int ready = pollFor(fd, events, timeoutMs);
    if (ready == 0) break;
    long moved = step(done);
    if (moved < 0) break;
    // A descriptor that polls ready but moves nothing has hung up.
    if (moved == 0 && (ready & (platform::kPollHangUp | platform::kPollError)) != 0) break;
    done += static_cast<size_t>(moved);
  }
  // A short count is how the caller learns of a timeout or hang-up; the bytes already moved stay
  // moved.
  return done;
}

}  // namespace

size_t readFully(int fd, void* buffer, size_t n, int timeoutMs) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  return transferFully(fd, n, timeoutMs, platform::kPollReadable, [&](size_t done) -> long {
    long got = platform::descriptorRead(fd, bytes + done, n - done);
    if (got > 0) return got;
    if (got == 0) return -1;  // end of stream: the peer is gone
    int error = platform::lastError();
    if (error == platform::kErrTryAgain) return 0;
    logMessage(0, "read failed: %d", error);
    // Passes the same unit, crash line and name as readNonBlocking, so both read failures are
    // reported alike.
    fatalAssert(kUnit, crash_line::kConnectionReadFailed, "readNonBlocking");
  });
}

size_t writeFully(int fd, const void* buffer, size_t n, int timeoutMs) {
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  return transferFully(fd, n, timeoutMs, platform::kPollWritable, [&](size_t done) -> long {
    return writeNonBlocking(fd, bytes + done, n - done);
  });
}

bool readDatagram(int fd, Fifo* fifo, Datagram* datagram) {
  if (readNonBlocking(fd, datagram->getHeader(), kDatagramHeaderSize) !=
      static_cast<long>(kDatagramHeaderSize)) {
    return false;
  }
  // Needs the complete header, which holds the payload length. This step can sleep while the ring
  // fills, even though the header read does not wait.
  readFifoForDatagram(fifo, datagram);
  return true;
}

bool readDatagramWithTimeout(int fd, Fifo* fifo, Datagram* datagram, int timeoutMs) {
  if (readFully(fd, datagram->getHeader(), kDatagramHeaderSize, timeoutMs) != kDatagramHeaderSize) {
    return false;
  }
  readFifoForDatagram(fifo, datagram);
  return true;
}

// Writes the header block only, which is enough for an inline payload; out-of-line bytes are the
// caller's task.
bool writeDatagram(int fd, Datagram* datagram) {
  return writeNonBlocking(fd, datagram->getHeader(), kDatagramHeaderSize) ==
         static_cast<long>(kDatagramHeaderSize);
}

bool writeDatagramWithTimeout(int fd, Datagram* datagram, int timeoutMs) {
  return writeFully(fd, datagram->getHeader(), kDatagramHeaderSize, timeoutMs) ==
         kDatagramHeaderSize;
}

void readFifoForDatagram(Fifo* fifo, Datagram* datagram) {
  if (!datagram->isOutOfLine()) return;
  ReceivedPayload data = readFifo(fifo, datagram->getOutOfLineLength());
  if (data == nullptr) {
    logMessage(0, "failed to read from fifo");
    fatalAssert(kUnit, crash_line::kConnectionDatagramPayloadMissing, "readFifoForDatagram");
  }
  datagram->attachOutOfLineData(std::move(data));
}

ReceivedPayload readFifo(Fifo* fifo, int32_t length) {
  // The length comes from the peer: only what a datagram may announce is allocated.
  if (length <= 0 || fifo == nullptr) return nullptr;
  if (length > kLargeAllocation) logMessage(0, "BC RF large alloc: %d", length);
  ReceivedPayload buffer =
      adoptPayload(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length))),
                   static_cast<uint32_t>(length));
  if (buffer == nullptr) {
    logMessage(0, "Out of memory");
    fatalAssert(kUnit, crash_line::kConnectionRingPayloadOutOfMemory, "readFifo");
  }
  int32_t have = 0;
  RingWait wait;
  // The header may arrive while only the first part of the payload is in the ring, because Bridge
  // writes the rest after it. An empty ring therefore means waiting, not failure.
  while (have < length && !wait.exhausted()) {
    size_t got = 0;
    int rc = fifo->read(buffer.get(), static_cast<size_t>(have), static_cast<size_t>(length - have),
                        &got);
    // A ring error leaves the payload incomplete and so ends in the same fatal path as a stall.
    if (rc != 0) break;
    if (got > 0) {
      have += static_cast<int32_t>(got);
      if (have == length) break;
      wait.progress();
    }
    wait.wait();
  }
  if (have < length) {
    buffer.reset();
    logMessage(0, "Failed to read from fifo.");
    fatalAssert(kUnit, crash_line::kConnectionRingReadStalled, "readFifo");
  }
  return buffer;
}

// Makes one attempt and returns how much the ring took, which may be less than length; the caller
// must send the rest.
size_t writeFifoNonBlocking(Fifo* fifo, const uint8_t* data, size_t offset, size_t length) {
  size_t written = 0;
  int rc = fifo->write(data, offset, length, &written);
  if (rc != 0) {
    logMessage(0, "failed to write to fifo.");
    fatalAssert(kUnit, crash_line::kConnectionRingWriteFailed, "writeFifoNonBlocking");
  }
  return written;
}

void writeFifoBlocking(Fifo* fifo, const uint8_t* data, size_t offset, size_t length) {
  size_t done = 0;
  RingWait wait;
  while (done < length && !wait.exhausted()) {
    size_t written = 0;
    // The offset is where the earlier part ended: if the ring first took 4096 of 10000 bytes,
    // Bridge passes offset 4096 and length 5904, and this loop advances from there.
    int rc = fifo->write(data, offset + done, length - done, &written);
    if (rc != 0) break;
    if (written > 0) {
      done += written;
      if (done == length) break;
      wait.progress();
    }
    wait.wait();
  }
  if (done < length) {
    logMessage(0, "failed to write to fifo.");
    fatalAssert(kUnit, crash_line::kConnectionRingWriteStalled, "writeFifoBlocking");
  }
}

}  // namespace BridgeConnection
