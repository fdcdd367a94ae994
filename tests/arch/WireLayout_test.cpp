// The bytes that leave the process over the bridge's channel: datagram headers and DataList
// payloads. Each case pins the exact bytes, so that the same table passing on the device's 32-bit
// build and on the 64-bit host build shows both speak one format, whatever the size of pointers,
// of long and the signedness of char. The payloads are read back from the pinned bytes at odd
// offsets, where a load that assumes alignment faults on the device.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/include/DataList.h"
#include "bridge/include/Datagram.h"
#include "bridge/include/ServiceKinds.h"
#include "bridge/include/SystemDatagrams.h"
#include "vmstub/WireDatagram.h"

namespace {

// The stand-in writes the service kinds again from the protocol's table: both copies agree.
static_assert(kSqlServiceKind == vmstub::kSqlServiceKind, "one database service kind on the wire");

using Bytes = std::vector<uint8_t>;

// Turns pairs of hex digits into bytes, with spaces allowed between pairs but not within one. The
// digits must be even in number, because each step takes two characters; nothing checks the text.
Bytes fromHex(const char* hex) {
  Bytes out;
  // Setting bit 0x20 makes a letter lower case, so 'F' and 'f' both give 15; digits take the first
  // branch because they sort below letters in ASCII.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (const char* p = hex; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(nibble(p[0]) << 4 | nibble(p[1])));
    p += 2;
  }
  return out;
}

// Lower case with single spaces, so that a failed comparison prints both sides as readable bytes.
// Expected texts pass through fromHex and back to get the same spacing.
std::string toHex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

// A reader over a malloc'd copy of `bytes` (the reader owns and frees it).
void load(DataListReader* reader, const Bytes& bytes) {
  // malloc(0) may return null, so an empty input still gets one byte; its memcpy is skipped
  // because data() of an empty vector may be null too.
  auto* copy = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  reader->setBuffer(copy, static_cast<uint32_t>(bytes.size()));
}

struct HeaderCase {
  const char* name;
  std::function<void(Datagram*)> build;
  const char* wire;  // the 28 bytes on the channel
};

TEST(WireLayoutTest, DatagramHeadersAreTheSameBytesOnEveryBuild) {
  static const uint8_t kFive[] = {'h', 'e', 'l', 'l', 'o'};
  static const uint8_t ringPayload[32] = {};
  // Type 0x0126 goes out low byte first as 26 01 and id -3 as the one byte fd. The payload or its
  // length starts at byte 4, which leaves 24 of the 28 bytes for inline data; 25 bytes is the
  // first length that cannot fit and shows up as 19 00 00 00.
  const HeaderCase cases[] = {
      {"synchronous request, high type byte, negative id, inline payload",
       [](Datagram* d) { prepareOutgoingDatagram(d, 0x0126, kFive, sizeof kFive, -3, false); },
       "30 26 01 fd 68 65 6c 6c 6f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"reply keeps type and id, clears the request bit",
       [](Datagram* d) { prepareOutgoingDatagram(d, 0x0101, kFive, 1, 0x7f, true); },
       "20 01 01 7f 68 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"asynchronous, 25 bytes: out of line, length only",
       [](Datagram* d) { prepareOutgoingDatagram(d, 0xfffe, ringPayload, 25, 0, false); },
       "40 fe ff 00 19 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"received out of line: the attached payload address stays off the wire",
       [](Datagram* d) {
         // The header names a length of 0x100000 while 32 bytes are attached: attaching must leave
         // the header bytes as they were received.
         d->setHeader(fromHex("60 27 01 81 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                              "00 00 00 00 00 00 00 00")
                          .data());
         d->attachOutOfLineData(adoptPayload(static_cast<uint8_t*>(std::calloc(32, 1)), 32));
       },
       "60 27 01 81 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"system set-log-level",
       [](Datagram* d) {
         // The writer is gone when the lambda returns, yet its four bytes are compared later, so
         // an inline payload has to be copied into the header.
         DataListWriter w;
         w.writeInt(3);
         prepareOutgoingDatagram(d, SystemDatagram::SET_LOG_LEVEL, w.getData(), w.getSize(), 0,
                                 false);
         d->setSystem(true);
       },
       "80 03 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const HeaderCase& c : cases) {
    Datagram d;
    c.build(&d);
    EXPECT_EQ(toHex(d.getHeader(), kDatagramHeaderSize), toHex(fromHex(c.wire))) << c.name;
    // Moved into a queue, it carries the same bytes (and the same payload).
    const uint8_t* payload = d.getOutOfLineData();
    Datagram queued(std::move(d));
    EXPECT_EQ(toHex(queued.getHeader(), kDatagramHeaderSize), toHex(fromHex(c.wire))) << c.name;
    EXPECT_EQ(queued.getOutOfLineData(), payload) << c.name;
  }
}

TEST(WireLayoutTest, ReceivedHeaderDecodesAlike) {
  Datagram d;
  d.setHeader(
      fromHex("70 26 01 fe 2c 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")
          .data());
  EXPECT_TRUE(d.isOutOfLine());
  EXPECT_TRUE(d.isSynchronous());
  EXPECT_TRUE(d.isRequest());
  EXPECT_EQ(d.getType(), 0x0126);
  EXPECT_EQ(d.getId(), -2);
  // Bytes 2c 01 with the low byte first: 0x2c + 0x01 x 256 = 44 + 256 = 300.
  EXPECT_EQ(d.getOutOfLineLength(), 300);
  uint8_t* payload = static_cast<uint8_t*>(std::malloc(300));
  d.attachOutOfLineData(adoptPayload(payload, 300));
  EXPECT_EQ(d.getOutOfLineData(), payload);
}

// The CREATE handshake payload: 24 bytes with the 64-bit service kind low word first.
TEST(WireLayoutTest, CreatePayloadBytes) {
  const char* wire = "07 00 00 00 88 77 66 55 44 33 22 11 00 00 10 00 00 00 08 00 00 00 00 00";
  DataListWriter w;
  // The fields follow each other without padding: 4 + 8 + 4 + 4 + 4 = 24 bytes, so the 64-bit kind
  // starts at byte 4 rather than at a multiple of 8.
  writeCreatePayload(&w, CreatePayload{7, 0x1122334455667788ull, 0x100000, 0x80000, 0});
  ASSERT_EQ(w.getSize(), 24u);
  EXPECT_EQ(toHex(w.getData(), w.getSize()), toHex(fromHex(wire)));

  DataListReader r;
  // Reads the pinned bytes and not the writer's output, so that a mistake made alike in writing
  // and reading cannot cancel out.
  load(&r, fromHex(wire));
  CreatePayload p = readCreatePayload(&r);
  EXPECT_EQ(p.bridgeId, 7);
  EXPECT_EQ(p.serviceId, 0x1122334455667788ull);
  EXPECT_EQ(p.segmentSize, 0x100000);
  EXPECT_EQ(p.partSize, 0x80000);
  EXPECT_EQ(p.partOffset, 0);
}

// write and readBack must handle the same values in the same order, and readBack must use up the
// encoding, as the position is checked after it.
struct EncodingCase {
  const char* name;
  std::function<void(DataListWriter*)> write;
  const char* bytes;
  std::function<void(DataListReader*)> readBack;  // expects what `write` wrote
};

TEST(WireLayoutTest, DataListEncodingsAreTheSameBytesOnEveryBuild) {
  static const int32_t kInts[] = {1, -1, INT32_MIN};
  static const int64_t kLongs[] = {-2, INT64_MAX};
  static const uint8_t kHigh[] = {0x80, 0xff, 0x00};
  const double kDouble = -1.5;
  const EncodingCase cases[] = {
      {"negative int and long",
       [](DataListWriter* w) {
         w->writeInt(-2);
         // In two's complement this is 0xfedcba9876543211, sent from 11 up to fe. It follows the
         // int directly, at byte 4.
         w->writeLong(-0x123456789abcdefll);
       },
       "fe ff ff ff 11 32 54 76 98 ba dc fe",
       [](DataListReader* r) {
         EXPECT_EQ(r->readInt(), -2);
         EXPECT_EQ(r->readLong(), -0x123456789abcdefll);
       }},
      {"double as its raw bytes",
       [&](DataListWriter* w) { w->writeBytes(&kDouble, sizeof kDouble); },
       "00 00 00 00 00 00 f8 bf",
       [&](DataListReader* r) {
         double d = 0;
         r->memoryCopy(&d, sizeof d);
         EXPECT_EQ(d, kDouble);
       }},
      {"strings: present with bytes above 0x7f, empty, absent",
       [](DataListWriter* w) {
         // A present string is a byte 01, a 4-byte length and the characters without a terminator;
         // an absent one is a single 00. That gives 7 + 5 + 1 = 13 bytes and keeps empty apart
         // from absent.
         w->writeString("A\xe9");
         w->writeString("");
         w->writeString(nullptr);
       },
       "01 02 00 00 00 41 e9 01 00 00 00 00 00",
       [](DataListReader* r) {
         int32_t n = 0;
         char* s = r->readString(&n);
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(n, 2);
         // Where char is signed, 0xe9 would otherwise compare as -23.
         EXPECT_EQ(static_cast<uint8_t>(s[1]), 0xe9);
         EXPECT_EQ(s[2], '\0');
         std::free(s);
         s = r->readString(&n);
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(n, 0);
         std::free(s);
         EXPECT_EQ(r->readString(&n), nullptr);
         EXPECT_EQ(n, -1);
       }},
      {"arrays of 4-, 8- and 1-byte elements, and an absent one",
       [](DataListWriter* w) {
         w->writeIntArray(3, kInts);
         w->writeLongArray(2, kLongs);
         w->writeByteArray(3, kHigh);
         // The count 5 is not written for a null array: -1 (ff ff ff ff) stands in its place and
         // no elements follow.
         w->writeIntArray(5, nullptr);
       },
       "03 00 00 00 01 00 00 00 ff ff ff ff 00 00 00 80 "
       "02 00 00 00 fe ff ff ff ff ff ff ff ff ff ff ff ff ff ff 7f "
       "03 00 00 00 80 ff 00 ff ff ff ff",
       [](DataListReader* r) {
         int32_t n = 0;
         int32_t* ints = r->readArray<int32_t>(&n);
         ASSERT_EQ(n, 3);
         EXPECT_EQ(ints[2], INT32_MIN);
         std::free(ints);
         int64_t* longs = r->readArray<int64_t>(&n);
         ASSERT_EQ(n, 2);
         EXPECT_EQ(longs[0], -2);
         EXPECT_EQ(longs[1], INT64_MAX);
         std::free(longs);
         uint8_t* bytes = r->readArray<uint8_t>(&n);
         ASSERT_EQ(n, 3);
         EXPECT_EQ(bytes[0], 0x80);
         std::free(bytes);
         EXPECT_EQ(r->readArray<int32_t>(&n), nullptr);
         EXPECT_EQ(n, -1);
       }},
  };
  for (const EncodingCase& c : cases) {
    DataListWriter w;
    c.write(&w);
    EXPECT_EQ(toHex(w.getData(), w.getSize()), toHex(fromHex(c.bytes))) << c.name;
    // Read back from every start offset modulo 8: the values do not depend on alignment.
    for (size_t shift = 0; shift < 8; ++shift) {
      SCOPED_TRACE(std::string(c.name) + ", shifted by " + std::to_string(shift));
      // malloc memory is aligned for 8-byte types, so after the filler bytes the encoding starts
      // at an address that is shift modulo 8.
      Bytes shifted(shift, 0x5a);
      Bytes encoded = fromHex(c.bytes);
      shifted.insert(shifted.end(), encoded.begin(), encoded.end());
      DataListReader r;
      load(&r, shifted);
      for (size_t i = 0; i < shift; ++i) r.readByte();
      // An ASSERT inside readBack leaves only that lambda, so the position check below still runs.
      c.readBack(&r);
      EXPECT_EQ(r.getPosition(), shifted.size());
    }
  }
}

// 16-bit strings and attributed strings come only from the virtual machine.
TEST(WireLayoutTest, SixteenBitUnitsReadFromPinnedBytes) {
  DataListReader r;
  // The string is the byte 02, a count of 2 and the units 0x0041 and 0x2603. An attributed string
  // with one attribute and two text units follows from byte 9.
  load(&r, fromHex("02 02 00 00 00 41 00 03 26 "
                   "01 01 00 00 00 05 00 00 00 06 00 00 00 00 00 00 00 00 00 f0 3f "
                   "02 00 00 00 48 00 ac 20"));
  int32_t n = 0;
  char* s = r.readString(&n);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(n, 2);
  // Each unit keeps only its low byte, so 0x2603 becomes 03. Comparing three bytes includes the
  // terminator that readString adds.
  EXPECT_EQ(std::string(s, 3), std::string("A\x03\0", 3));
  std::free(s);

  AttributedString* a = r.readAttributedString();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->attributeCount, 1);
  EXPECT_EQ(a->attributes[0].first, 5);
  EXPECT_EQ(a->attributes[0].second, 6);
  double raw = 0;
  std::memcpy(&raw, a->attributes[0].raw, sizeof raw);
  EXPECT_EQ(raw, 1.0);
  ASSERT_EQ(a->textLength, 2);
  EXPECT_EQ(a->text[0], 0x0048);
  EXPECT_EQ(a->text[1], 0x20ac);
  freeAttributedString(a);
  EXPECT_EQ(r.getPosition(), r.getSize());
}

}  // namespace
