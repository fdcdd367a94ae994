// The datagram: the unit a bridge exchanges with the virtual machine over its channel.
//
// On the channel a datagram is exactly 28 bytes, little-endian and byte-packed:
//
//   byte 0      flags: 0x80 system, 0x40 payload out of line (in the ring), 0x20 synchronous,
//               0x10 request (set in a synchronous request, clear in its reply)
//   bytes 1-2   type, unsigned 16-bit
//   byte 3      id, a signed byte; 0 in asynchronous datagrams
//   bytes 4-27  inline: the payload (up to 24 bytes), zero after it
//               out of line: bytes 4-7 the payload length (> 24), bytes 8-27 zero
//
// A received out-of-line datagram also owns its payload, fetched from the ring. The payload
// lives in a member of its own, beside the 28 bytes, so that the bytes that go back onto the
// channel never hold a pointer and the header is the same on 32 and 64 bits. As the owner, a
// datagram is move-only: it is handed from the bridge worker through the queues to the
// handler's DataListReader (Bridge::prepDatagramReturnValues), and a datagram that is dropped on
// the way wipes and frees its payload.
//
// None is shared between threads without the bridge's queue mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge/include/ReceivedPayload.h"

constexpr size_t kDatagramHeaderSize = 28;
constexpr size_t kDatagramInlinePayloadSize = 24;
// The largest payload a request or an asynchronous datagram may carry; longer replies are sent
// after a warning.
constexpr uint32_t kDatagramMaxPayloadSize = 0x100000;

constexpr uint8_t kDatagramFlagSystem = 0x80;
constexpr uint8_t kDatagramFlagOutOfLine = 0x40;
constexpr uint8_t kDatagramFlagSynchronous = 0x20;
constexpr uint8_t kDatagramFlagRequest = 0x10;

class Datagram {
 public:
  // All 28 bytes zero, no payload attached.
  Datagram();
  virtual ~Datagram();
  Datagram(Datagram&& other) noexcept = default;
  Datagram& operator=(Datagram&& other) noexcept = default;
  Datagram(const Datagram&) = delete;
  Datagram& operator=(const Datagram&) = delete;

  // The 28 header bytes, as they are written to and read from the channel. Writing through this
  // pointer leaves an attached payload address alone; setHeader replaces both.
  virtual uint8_t* getHeader();
  const uint8_t* getHeader() const { return header_; }
  // Takes a header as it came off the channel; drops any attached payload.
  void setHeader(const uint8_t* bytes);

  bool isSystem() const { return (header_[0] & kDatagramFlagSystem) != 0; }
  void setSystem(bool on) { setFlag(kDatagramFlagSystem, on); }
  bool isOutOfLine() const { return (header_[0] & kDatagramFlagOutOfLine) != 0; }
  void setOutOfLine(bool on) { setFlag(kDatagramFlagOutOfLine, on); }
  bool isSynchronous() const { return (header_[0] & kDatagramFlagSynchronous) != 0; }
  void setSynchronous(bool on) { setFlag(kDatagramFlagSynchronous, on); }
  bool isRequest() const { return (header_[0] & kDatagramFlagRequest) != 0; }
  void setRequest(bool on) { setFlag(kDatagramFlagRequest, on); }
  // A reply is a datagram whose request bit is clear.
  bool isReply() const { return !isRequest(); }
  void setReply(bool on) { setFlag(kDatagramFlagRequest, !on); }

  uint16_t getType() const;
  void setType(uint16_t type);
  int8_t getId() const { return static_cast<int8_t>(header_[3]); }
  void setId(int8_t id) { header_[3] = static_cast<uint8_t>(id); }

  // Bytes 4-7 when out of line, else 0.
  int32_t getOutOfLineLength() const;
  // Only when out of line: zeroes bytes 4-27 (and drops an attached payload), then writes the
  // length into bytes 4-7.
  void setOutOfLineLength(int32_t length);

  // The payload fetched from the ring; null when not out of line or nothing is attached. The
  // datagram keeps ownership.
  uint8_t* getOutOfLineData() const { return isOutOfLine() ? outOfLineData_.get() : nullptr; }
  // Takes ownership of the payload; when not out of line the payload is dropped at once.
  void attachOutOfLineData(ReceivedPayload data);
  // Hands the attached payload over (null when there is none).
  ReceivedPayload takeOutOfLineData();

  // Bytes 4-27, or null when out of line.
  uint8_t* getInlinePayload() { return isOutOfLine() ? nullptr : header_ + 4; }
  const uint8_t* getInlinePayload() const { return isOutOfLine() ? nullptr : header_ + 4; }
  // Nothing when n < 0 or when out of line; else zeroes bytes 4-27 and copies min(n, 24) bytes.
  void setPayload(const void* bytes, int32_t n);

 private:
  void setFlag(uint8_t flag, bool on);

  uint8_t header_[kDatagramHeaderSize];
  static_assert(sizeof(header_) == 28, "the wire header is 28 bytes on every build");
  ReceivedPayload outOfLineData_;  // local to this process, never part of the header
};

// One entry of a bridge's pending-reply table: a nested wait for the reply of the bridge's own
// synchronous request. The reply's header is copied into `datagram` when it arrives.
struct PendingReply {
  Datagram datagram;  // type set to the awaited type
  bool done = false;
  uint32_t cookie = 0;  // given by the waiter; Bridge::markPendingDone matches on it
  bool abandoned = false;
};

// Builds the header of an outgoing datagram, as a bridge sends it. With id != 0 the datagram is
// synchronous, and a request unless isReply. A payload of up to 24 bytes goes inline, a longer
// one is announced out of line (its bytes travel through the ring; the caller writes them).
// A payload above kDatagramMaxPayloadSize is refused for requests and asynchronous datagrams
// (logs "Error: Bridge Datagram size: ..." and returns false, `datagram` then unusable) and only
// warned about for replies. A length above the largest signed 32-bit value is fatal.
bool prepareOutgoingDatagram(Datagram* datagram, uint16_t type, const uint8_t* payload,
                             size_t length, int8_t id, bool isReply);
