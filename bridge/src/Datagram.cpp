/*
 * Holds one message as a fixed header, with small payloads stored in the header and larger ones
 * kept apart as owned data. Byte 0 holds the flags, bytes 1 and 2 the type, and the bytes from 4
 * on hold either the payload or, when the out-of-line flag is set, its length. The flag must
 * therefore be set before a length or data is given. The last function builds a complete header
 * for sending.
 */
#include "bridge/include/Datagram.h"

#include <climits>
#include <cstring>
#include <utility>

#include "util/CrashLines.h"
#include "util/Log.h"

Datagram::Datagram() : header_{} {}

Datagram::~Datagram() = default;

uint8_t* Datagram::getHeader() { return header_; }

void Datagram::setHeader(const uint8_t* bytes) {
  std::memcpy(header_, bytes, kDatagramHeaderSize);
  // Data belonging to the previous header is dropped, so it cannot be paired with the new length.
  outOfLineData_.reset();
}

void Datagram::setFlag(uint8_t flag, bool on) {
  if (on) {
    header_[0] = static_cast<uint8_t>(header_[0] | flag);
  } else {
    header_[0] = static_cast<uint8_t>(header_[0] & ~flag);
  }
}

uint16_t Datagram::getType() const { return static_cast<uint16_t>(header_[1] | (header_[2] << 8)); }

// Low byte first: type 0x0102 is stored as 02 01.
void Datagram::setType(uint16_t type) {
  header_[1] = static_cast<uint8_t>(type);
  header_[2] = static_cast<uint8_t>(type >> 8);
}

int32_t Datagram::getOutOfLineLength() const {
  if (!isOutOfLine()) return 0;
  uint32_t v = static_cast<uint32_t>(header_[4]) | (static_cast<uint32_t>(header_[5]) << 8) |
               (static_cast<uint32_t>(header_[6]) << 16) |
               (static_cast<uint32_t>(header_[7]) << 24);
  return static_cast<int32_t>(v);
}

void Datagram::setOutOfLineLength(int32_t length) {
  // Without the flag these bytes are inline payload, and a length would overwrite it.
  if (!isOutOfLine()) return;
  std::memset(header_ + 4, 0, kDatagramInlinePayloadSize);
  outOfLineData_.reset();
  uint32_t v = static_cast<uint32_t>(length);
  for (int i = 0; i < 4; ++i) header_[4 + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Datagram::attachOutOfLineData(ReceivedPayload data) {
  if (isOutOfLine()) outOfLineData_ = std::move(data);
}

// Ownership passes to the caller and the datagram keeps nothing, so a second call gives an empty
// payload.
ReceivedPayload Datagram::takeOutOfLineData() { return std::move(outOfLineData_); }

void Datagram::setPayload(const void* bytes, int32_t n) {
  if (n < 0 || isOutOfLine()) return;
  std::memset(header_ + 4, 0, kDatagramInlinePayloadSize);
  // Bytes beyond the inline size are cut off without notice; callers with more must use the
  // out-of-line form.
  size_t copy = static_cast<size_t>(n) < kDatagramInlinePayloadSize ? static_cast<size_t>(n)
                                                                    : kDatagramInlinePayloadSize;
  if (copy > 0) std::memcpy(header_ + 4, bytes, copy);
}

// Fills in the header only: for a long payload it records the length but does not attach the
// bytes. An id of 0 leaves the datagram asynchronous.
bool prepareOutgoingDatagram(Datagram* datagram, uint16_t type, const uint8_t* payload,
                             size_t length, int8_t id, bool isReply) {
  if (payload == nullptr) length = 0;
  *datagram = Datagram();
  datagram->setType(type);
  if (id != 0) {
    datagram->setSynchronous(true);
    datagram->setId(id);
    datagram->setRequest(!isReply);
  }
  if (length > 0) {
    if (length > static_cast<size_t>(INT32_MAX)) {
      logMessage(0, "data length overflow");
      fatalAssert("bridge\\src\\Bridge", crash_line::kBridgeDatagramLengthOverflow,
                  "postDatagramInternal");
    }
    if (length <= kDatagramInlinePayloadSize) {
      datagram->setPayload(payload, static_cast<int32_t>(length));
    } else {
      datagram->setOutOfLine(true);
      datagram->setOutOfLineLength(static_cast<int32_t>(length));
    }
  }
  // An oversized reply is logged and still allowed, while any other oversized datagram gives
  // false.
  if (length > kDatagramMaxPayloadSize) {
    if (id != 0 && isReply) {
      logMessage(0, "Warning: Bridge Datagram size: %d exceeds recommended maximum: %d",
                 static_cast<int>(length), static_cast<int>(kDatagramMaxPayloadSize));
    } else {
      logMessage(0, "Error: Bridge Datagram size: %d exceeds maximum: %d", static_cast<int>(length),
                 static_cast<int>(kDatagramMaxPayloadSize));
      return false;
    }
  }
  return true;
}
