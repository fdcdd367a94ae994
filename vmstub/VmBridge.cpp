/*
 * Runs the virtual machine's end of a bridge: a listener accepts channel connections, and each
 * resulting bridge exchanges datagrams with the native process. After accept(), handshake() must
 * succeed before large payloads can pass, since it attaches the rings. Small payloads travel
 * inside the fixed-size channel header, while larger ones go through the shared-memory rings with
 * the header giving their length. Replies are matched by type and id, and messages that arrive
 * while a reply is awaited wait in a backlog that receive() empties first.
 */
#include "vmstub/VmBridge.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Channel.h"
#include "platform/Errors.h"

namespace vmstub {
namespace {

using Clock = std::chrono::steady_clock;

// A negative timeout becomes 24 hours, so even "no limit" ends eventually and the deadline
// arithmetic needs no special case.
Clock::time_point deadlineAfter(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 24 * 3600 * 1000 : timeoutMs);
}

// Clamped at 0 because a negative result, passed on as a timeout, would be read as 24 hours by
// deadlineAfter().
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Replies may exceed the request limit (the native side only warns); anything beyond this is
// taken as a corrupt header rather than allocated.
constexpr int32_t kLargestAcceptedPayload = 64 * 0x100000;

// While a ring makes no progress the stand-in backs off briefly; the native side gives a
// stalled peer about a second, so this must stay far below that.
void pause() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

}  // namespace

VmBridge::VmBridge(int channelFd, int32_t peerPid) : fd_(channelFd) { create_.nativePid = peerPid; }

VmBridge::~VmBridge() { closeChannel(); }

void VmBridge::closeChannel() {
  platform::descriptorClose(fd_);
  fd_ = -1;
}

// Returns false so that callers can record the reason and leave in one statement.
bool VmBridge::fail(const std::string& text) {
  error_ = text;
  return false;
}

// Answers CREATE with 1 or 0. A CREATE that cannot be read gets no answer. An expectedKind of 0
// accepts every service kind.
bool VmBridge::handshake(uint64_t expectedKind, int timeoutMs) {
  if (!readCreate(timeoutMs)) return false;
  // Attaching first also marks the segment for removal, so a rejected bridge leaves none behind.
  if (!attachSegment()) {
    // Copied first because sending the refusal can itself fail and overwrite error_.
    std::string reason = error_;
    sendCreateAck(0);
    return fail(reason);
  }
  if (expectedKind != 0 && create_.serviceKind != expectedKind) {
    sendCreateAck(0);
    return fail("unexpected service kind");
  }
  return sendCreateAck(1);
}

bool VmBridge::readCreate(int timeoutMs) {
  Message m;
  if (!receiveFromChannel(&m, timeoutMs)) return false;
  // CREATE has to be in-line, since it carries the very sizes needed to attach the ring that an
  // out-of-line payload would use.
  if (!m.header.isSystem() || m.type() != kTypeCreate || m.header.isOutOfLine()) {
    return fail("first datagram is not CREATE");
  }
  const WireDatagram& h = m.header;
  create_.bridgeId = h.readInt32(4);
  // The low word goes through uint32_t before widening; a low word of 0x80000000 would otherwise
  // sign-extend and set the whole upper half.
  create_.serviceKind = static_cast<uint32_t>(h.readInt32(8)) |
                        (static_cast<uint64_t>(static_cast<uint32_t>(h.readInt32(12))) << 32);
  create_.segmentSize = h.readInt32(16);
  create_.partSize = h.readInt32(20);
  create_.partOffset = h.readInt32(24);
  return true;
}

bool VmBridge::attachSegment() {
  if (!rings_.attach(create_.nativePid, create_.bridgeId, create_.segmentSize, create_.partSize,
                     create_.partOffset)) {
    return fail(rings_.error());
  }
  return true;
}

bool VmBridge::sendCreateAck(int32_t answer) {
  WireDatagram h;
  h.setFlags(kFlagSystem);
  h.setType(kTypeCreateAck);
  h.writeInt32(4, answer);
  // kInlineBytes is the largest size that stays in the header, so a refusal can be sent even when
  // no segment is attached.
  return send(h.flags(), kTypeCreateAck, 0, h.inlinePayload(), kInlineBytes);
}

bool VmBridge::send(uint8_t flags, uint16_t type, int8_t id, const void* payload, size_t n,
                    int timeoutMs) {
  // Held until the last payload byte is in the ring, so the headers and ring bytes of two senders
  // cannot interleave.
  std::lock_guard<std::mutex> hold(sendMutex_);
  if (fd_ < 0) return fail("channel closed");
  auto deadline = deadlineAfter(timeoutMs);
  WireDatagram h;
  const uint8_t* bytes = static_cast<const uint8_t*>(payload);
  bool outOfLine = n > kInlineBytes;
  // The size alone decides the out-of-line flag; whatever the caller passed for that bit is
  // overridden.
  h.setFlags(
      static_cast<uint8_t>(outOfLine ? (flags | kFlagOutOfLine) : (flags & ~kFlagOutOfLine)));
  h.setType(type);
  h.setId(id);
  size_t written = 0;
  if (outOfLine) {
    if (n > static_cast<size_t>(kMaxPayload)) return fail("payload above the largest size");
    if (!rings_.attached()) return fail("no segment attached");
    h.writeInt32(4, static_cast<int32_t>(n));
    // Fills ring B before the header goes out, so a payload that fits is complete when the peer
    // reads the header. The write may be partial or 0, and the loop after the header sends the
    // rest.
    long put = rings_.writeRingB(bytes, n);
    if (put < 0) return fail(rings_.error());
    written = static_cast<size_t>(put);
  } else if (n > 0) {
    std::memcpy(h.bytes + 4, bytes, n);
  }
  // The channel has room nearly always: the header is offered at once, and the wait for room
  // comes only when it is refused.
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    long put = ::send(fd_, h.bytes, kHeaderBytes, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put == static_cast<long>(kHeaderBytes)) break;
    if (put >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return fail("header write failed");
    }
    int ready = platform::descriptorPoll(fd_, platform::kPollWritable, msLeft(deadline));
    if (ready < 0 && platform::lastError() == platform::kErrTryAgain) continue;
    if (ready <= 0) return fail("channel not writable in time");
  }
  // The native side starts draining ring B once it has the header.
  while (outOfLine && written < n) {
    long put = rings_.writeRingB(bytes + written, n - written);
    if (put < 0) return fail(rings_.error());
    if (put == 0) {
      if (msLeft(deadline) == 0) return fail("ring B not drained in time");
      pause();
    }
    written += static_cast<size_t>(put);
  }
  return true;
}

bool VmBridge::sendAsync(uint16_t type, const std::vector<uint8_t>& payload) {
  return send(0, type, 0, payload.data(), payload.size());
}

int8_t VmBridge::sendRequest(uint16_t type, const std::vector<uint8_t>& payload) {
  int8_t id;
  {
    std::lock_guard<std::mutex> hold(sendMutex_);
    // Ids run from 1 to 127 and then return to 1 (127 % 127 + 1), which fits int8_t and leaves 0
    // free to report failure. The lock is released before send(), which takes the same
    // non-recursive mutex.
    nextId_ = nextId_ % 127 + 1;
    id = static_cast<int8_t>(nextId_);
  }
  if (!send(kFlagSynchronous | kFlagRequest, type, id, payload.data(), payload.size())) return 0;
  return id;
}

bool VmBridge::sendClose() { return send(kFlagSystem, kTypeClose, 0, nullptr, 0); }

bool VmBridge::sendSetLogLevel(int32_t level) {
  uint8_t payload[4];
  // Stores the level lowest byte first, whatever the host's byte order.
  for (int b = 0; b < 4; ++b)
    payload[b] = static_cast<uint8_t>(static_cast<uint32_t>(level) >> (8 * b));
  return send(kFlagSystem, kTypeSetLogLevel, 0, payload, sizeof payload);
}

// Reads one header and, if it is flagged out-of-line, its payload from ring A. Passing readable as
// true says the caller has already seen the descriptor become readable, so the first poll is
// skipped; a retry then polls as usual.
bool VmBridge::receiveFromChannel(Message* out, int timeoutMs, bool readable) {
  if (fd_ < 0) return fail("channel closed");
  auto deadline = deadlineAfter(timeoutMs);
  long got;
  for (;;) {
    if (readable) {
      readable = false;
      got = platform::descriptorRead(fd_, out->header.bytes, kHeaderBytes);
      if (got >= 0 || platform::lastError() != platform::kErrTryAgain) break;
    }
    int ready = platform::descriptorPoll(fd_, platform::kPollReadable, msLeft(deadline));
    if (ready < 0 && platform::lastError() == platform::kErrTryAgain) continue;
    if (ready < 0) return fail("poll failed");
    if (ready == 0) return fail("timed out");
    got = platform::descriptorRead(fd_, out->header.bytes, kHeaderBytes);
    if (got < 0 && platform::lastError() == platform::kErrTryAgain) continue;
    break;
  }
  if (got == 0) {
    peerClosed_ = true;
    return fail("channel closed by the native side");
  }
  if (got != static_cast<long>(kHeaderBytes)) return fail("short header packet");
  const WireDatagram& h = out->header;
  if (!h.isOutOfLine()) {
    // An in-line datagram carries no length, so the payload is always kInlineBytes long, padding
    // included.
    out->payload.assign(h.inlinePayload(), h.inlinePayload() + kInlineBytes);
    return true;
  }
  int32_t length = h.outOfLineLength();
  // A length that would have fitted in-line is refused as well, since only larger payloads belong
  // in the ring.
  if (length <= static_cast<int32_t>(kInlineBytes) || length > kLargestAcceptedPayload) {
    return fail("bad out-of-line length");
  }
  if (!rings_.attached()) return fail("out-of-line datagram before the segment is attached");
  out->payload.resize(static_cast<size_t>(length));
  size_t have = 0;
  // The payload may exceed the ring's capacity, so it is collected piece by piece while the peer
  // refills. As in send(), time runs out only when nothing moves.
  while (have < out->payload.size()) {
    long moved = rings_.readRingA(out->payload.data() + have, out->payload.size() - have);
    if (moved < 0) return fail(rings_.error());
    if (moved == 0) {
      if (msLeft(deadline) == 0) return fail("ring A payload incomplete in time");
      pause();
    }
    have += static_cast<size_t>(moved);
  }
  return true;
}

bool VmBridge::receive(Message* out, int timeoutMs, bool readable) {
  std::lock_guard<std::mutex> hold(receiveMutex_);
  // Messages set aside by awaitReply() come first, in arrival order; the channel and the timeout
  // are not consulted for them.
  if (!backlog_.empty()) {
    *out = std::move(backlog_.front());
    backlog_.pop_front();
    return true;
  }
  return receiveFromChannel(out, timeoutMs, readable);
}

bool VmBridge::awaitReply(uint16_t type, int8_t id, Message* out, int timeoutMs) {
  // Held for the whole wait, so a receive() on another thread blocks until this reply arrives or
  // the wait fails.
  std::lock_guard<std::mutex> hold(receiveMutex_);
  auto matches = [&](const Message& m) { return m.isReply() && m.type() == type && m.id() == id; };
  // The reply may have been read already by an earlier wait: one for id 5 that meets the reply to
  // id 4 leaves it in the backlog.
  for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
    if (matches(*it)) {
      *out = std::move(*it);
      backlog_.erase(it);
      return true;
    }
  }
  auto deadline = deadlineAfter(timeoutMs);
  for (;;) {
    Message m;
    if (!receiveFromChannel(&m, msLeft(deadline))) return false;
    if (matches(m)) {
      *out = std::move(m);
      return true;
    }
    backlog_.push_back(std::move(m));
  }
}

bool VmBridge::call(uint16_t type, const std::vector<uint8_t>& payload, Message* reply,
                    int timeoutMs) {
  int8_t id = sendRequest(type, payload);
  // An id of 0 means the request was not sent, so there is no reply to wait for.
  return id != 0 && awaitReply(type, id, reply, timeoutMs);
}

Listener::~Listener() { close(); }

// Closes an earlier listening descriptor first, so it can be called again. The mkdir results are
// ignored because the directories may already exist; only the descriptor decides success.
bool Listener::listen() {
  close();
  fd_ = platform::channelListen("/services/jvm");
  std::string fifoDir = platform::hostPathOf("/sys");
  ::mkdir(fifoDir.c_str(), 0700);
  ::mkdir((fifoDir + "/fifo").c_str(), 0700);
  return fd_ >= 0;
}

// Returns null on timeout or error. The new bridge owns the accepted descriptor and closes it on
// destruction; the peer's process id is kept because the segment key and semaphore names derive
// from it. The handshake is left to the caller.
std::unique_ptr<VmBridge> Listener::accept(int timeoutMs) {
  if (fd_ < 0) return nullptr;
  int ready;
  do {
    ready = platform::descriptorPoll(fd_, platform::kPollReadable, timeoutMs);
  } while (ready < 0 && platform::lastError() == platform::kErrTryAgain);
  if (ready <= 0) return nullptr;
  int32_t pid = 0;
  int fd = platform::channelAccept(fd_, &pid);
  if (fd < 0) return nullptr;
  return std::make_unique<VmBridge>(fd, pid);
}

void Listener::close() {
  platform::descriptorClose(fd_);
  fd_ = -1;
}

}  // namespace vmstub
