// The virtual machine's view of one datagram header: 28 bytes, little-endian, byte-packed.
//
// This is the stand-in's own encoding of the wire format (docs/bridge-protocol.md), kept apart
// from the native side's Datagram class so that the two sides check each other.
#pragma once

#include <cstdint>
#include <cstring>

namespace vmstub {

constexpr uint8_t kFlagSystem = 0x80;
constexpr uint8_t kFlagOutOfLine = 0x40;
constexpr uint8_t kFlagSynchronous = 0x20;
constexpr uint8_t kFlagRequest = 0x10;

constexpr uint16_t kTypeCreate = 0;
constexpr uint16_t kTypeCreateAck = 1;
constexpr uint16_t kTypeClose = 2;
constexpr uint16_t kTypeSetLogLevel = 3;
constexpr uint16_t kTypeDeferredCall = 4;

constexpr size_t kHeaderBytes = 28;
constexpr size_t kInlineBytes = 24;
constexpr int32_t kMaxPayload = 0x100000;

// The service kind the database service announces in CREATE: "SQLiteV1" as one big-endian number.
constexpr uint64_t kSqlServiceKind = 0x53514C6974655631ull;

struct WireDatagram {
  uint8_t bytes[kHeaderBytes] = {};

  uint8_t flags() const { return bytes[0]; }
  uint16_t type() const { return static_cast<uint16_t>(bytes[1] | (bytes[2] << 8)); }
  int8_t id() const { return static_cast<int8_t>(bytes[3]); }
  bool isSystem() const { return (bytes[0] & kFlagSystem) != 0; }
  bool isOutOfLine() const { return (bytes[0] & kFlagOutOfLine) != 0; }
  bool isSynchronous() const { return (bytes[0] & kFlagSynchronous) != 0; }
  bool isRequest() const { return (bytes[0] & kFlagRequest) != 0; }
  bool isReply() const { return isSynchronous() && !isRequest(); }
  // The announced length of an out-of-line payload (0 when inline).
  int32_t outOfLineLength() const { return isOutOfLine() ? readInt32(4) : 0; }
  const uint8_t* inlinePayload() const { return bytes + 4; }

  void setFlags(uint8_t f) { bytes[0] = f; }
  void setType(uint16_t t) {
    bytes[1] = static_cast<uint8_t>(t);
    bytes[2] = static_cast<uint8_t>(t >> 8);
  }
  void setId(int8_t i) { bytes[3] = static_cast<uint8_t>(i); }
  void writeInt32(size_t offset, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int b = 0; b < 4; ++b) bytes[offset + b] = static_cast<uint8_t>(u >> (8 * b));
  }
  int32_t readInt32(size_t offset) const {
    uint32_t u = 0;
    for (int b = 0; b < 4; ++b) u |= static_cast<uint32_t>(bytes[offset + b]) << (8 * b);
    return static_cast<int32_t>(u);
  }
};
static_assert(sizeof(WireDatagram) == kHeaderBytes, "the header is 28 bytes on every build");

}  // namespace vmstub
