/*
 * Exercises a datagram's 28-byte header and what travels beside it: flags in byte 0, the type in
 * bytes 1 and 2, the id in byte 3 and a 24-byte payload area. A larger payload is attached outside
 * the header, and the area then carries just its length. prepareOutgoingDatagram() chooses the
 * form and the flags from length, id and reply state. Further tests cover the ids that requests
 * draw and the small payloads that DataListWriter and DataListReader encode for system datagrams.
 */
#include "bridge/include/Datagram.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/include/DataList.h"
#include "bridge/include/RequestIdAllocator.h"
#include "bridge/include/SystemDatagrams.h"
#include "tests/support/LogCapture.h"

namespace {

using qjtest::LogCapture;
using qjtest::LogLine;

std::vector<uint8_t> headerOf(const Datagram& d) {
  return std::vector<uint8_t>(d.getHeader(), d.getHeader() + kDatagramHeaderSize);
}

// A zero flag byte already counts as a reply, because isReply() is true when the request bit is
// off.
TEST(DatagramTest, NewDatagramIsAllZero) {
  Datagram d;
  EXPECT_EQ(headerOf(d), std::vector<uint8_t>(28, 0));
  EXPECT_FALSE(d.isSystem());
  EXPECT_FALSE(d.isOutOfLine());
  EXPECT_FALSE(d.isSynchronous());
  EXPECT_TRUE(d.isReply());
  EXPECT_EQ(d.getOutOfLineData(), nullptr);
  EXPECT_NE(d.getInlinePayload(), nullptr);
}

// Each flag accessor touches its own bit of byte 0 and nothing else.
TEST(DatagramTest, FlagAccessorsOwnOneBitEach) {
  struct FlagCase {
    const char* name;
    void (Datagram::*set)(bool);
    bool (Datagram::*get)() const;
    uint8_t bitWhenOn;
    uint8_t bitWhenOff;
  };
  // Request and reply are two views of bit 0x10: setReply(true) clears it and setReply(false) sets
  // it.
  const FlagCase cases[] = {
      {"system", &Datagram::setSystem, &Datagram::isSystem, 0x80, 0},
      {"outOfLine", &Datagram::setOutOfLine, &Datagram::isOutOfLine, 0x40, 0},
      {"synchronous", &Datagram::setSynchronous, &Datagram::isSynchronous, 0x20, 0},
      {"request", &Datagram::setRequest, &Datagram::isRequest, 0x10, 0},
      {"reply", &Datagram::setReply, &Datagram::isReply, 0, 0x10},
  };
  for (const FlagCase& c : cases) {
    // Starting once with the bits clear and once with them set reveals both a stray set and a
    // stray clear among the neighbours.
    for (uint8_t others : {uint8_t{0x00}, uint8_t{0xFF}}) {
      Datagram d;
      d.getHeader()[0] = others;
      (d.*c.set)(true);
      EXPECT_TRUE((d.*c.get)()) << c.name;
      uint8_t mask = static_cast<uint8_t>(c.bitWhenOn | c.bitWhenOff);
      EXPECT_EQ(d.getHeader()[0] & ~mask, others & ~mask) << c.name;
      EXPECT_EQ(d.getHeader()[0] & mask, c.bitWhenOn) << c.name;
      (d.*c.set)(false);
      EXPECT_FALSE((d.*c.get)()) << c.name;
      EXPECT_EQ(d.getHeader()[0] & mask, c.bitWhenOff) << c.name;
    }
  }
}

TEST(DatagramTest, TypeIsLittleEndianAndIdIsASignedByte) {
  Datagram d;
  d.setType(0x0126);
  d.setId(static_cast<int8_t>(0xFE));
  EXPECT_EQ(d.getHeader()[1], 0x26);
  EXPECT_EQ(d.getHeader()[2], 0x01);
  EXPECT_EQ(d.getHeader()[3], 0xFE);
  EXPECT_EQ(d.getType(), 0x0126);
  EXPECT_EQ(d.getId(), -2);
}

TEST(DatagramTest, InlinePayloadIsZeroPaddedAndCutAt24) {
  Datagram d;
  std::vector<uint8_t> bytes(30);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  d.setPayload(bytes.data(), 30);
  EXPECT_EQ(std::vector<uint8_t>(d.getHeader() + 4, d.getHeader() + 28),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24));
  // A shorter payload over a longer one must zero the 21 bytes behind it, or old contents would go
  // out with it.
  d.setPayload(bytes.data(), 3);
  std::vector<uint8_t> expected(24, 0);
  expected[0] = 1, expected[1] = 2, expected[2] = 3;
  EXPECT_EQ(std::vector<uint8_t>(d.getHeader() + 4, d.getHeader() + 28), expected);
  d.setPayload(bytes.data(), -1);  // ignored
  EXPECT_EQ(std::vector<uint8_t>(d.getHeader() + 4, d.getHeader() + 28), expected);
  d.setOutOfLine(true);
  d.setPayload(bytes.data(), 24);  // ignored when out of line
  EXPECT_EQ(std::vector<uint8_t>(d.getHeader() + 4, d.getHeader() + 28), expected);
  EXPECT_EQ(d.getInlinePayload(), nullptr);
}

TEST(DatagramTest, OutOfLineLengthAndAttachedPayloadStayOffTheWire) {
  Datagram d;
  d.setOutOfLineLength(77);  // not out of line: no effect
  EXPECT_EQ(headerOf(d), std::vector<uint8_t>(28, 0));
  EXPECT_EQ(d.getOutOfLineLength(), 0);

  d.getHeader()[10] = 0x55;  // stale payload bytes are cleared
  d.setOutOfLine(true);
  d.setOutOfLineLength(0x01020304);
  std::vector<uint8_t> expected(28, 0);
  expected[0] = 0x40;
  // The length sits low byte first in the first four payload bytes; the other 20 stay zero.
  expected[4] = 0x04, expected[5] = 0x03, expected[6] = 0x02, expected[7] = 0x01;
  EXPECT_EQ(headerOf(d), expected);
  EXPECT_EQ(d.getOutOfLineLength(), 0x01020304);

  uint8_t* payload = static_cast<uint8_t*>(std::malloc(40));
  // Ownership moves to the datagram; the raw pointer is kept here only to compare addresses.
  d.attachOutOfLineData(adoptPayload(payload, 40));
  EXPECT_EQ(d.getOutOfLineData(), payload);
  EXPECT_EQ(headerOf(d), expected) << "the local pointer must not enter the header";

  // Moving into a queue hands the payload over: the source keeps none (a second owner would be
  // a double free, no owner a leak, both seen by the sanitizer build).
  Datagram queued(std::move(d));
  EXPECT_EQ(headerOf(queued), expected);
  EXPECT_EQ(queued.getOutOfLineData(), payload);
  EXPECT_EQ(d.getOutOfLineData(), nullptr);  // NOLINT(bugprone-use-after-move)

  // A header taken from the channel replaces everything and drops the payload.
  queued.setHeader(expected.data());
  EXPECT_EQ(queued.getOutOfLineData(), nullptr);

  Datagram inlineOne;
  // Not out of line: the payload is dropped at once.
  inlineOne.attachOutOfLineData(adoptPayload(static_cast<uint8_t*>(std::malloc(40)), 40));
  // Turning the flag on afterwards shows that the payload is really gone, not merely hidden while
  // the datagram is inline.
  inlineOne.setOutOfLine(true);
  EXPECT_EQ(inlineOne.getOutOfLineData(), nullptr);
}

// How a payload of a given size goes out: inline up to 24 bytes, out of line above, refused
// above 1 MiB unless it is a reply.
TEST(DatagramTest, OutgoingPayloadSizeRules) {
  struct SizeCase {
    size_t length;
    int8_t id;
    bool isReply;
    bool accepted;
    bool outOfLine;
    const char* line;  // expected level-0 line, or null
  };
  // The limit is inclusive: 0x100000 bytes, or 1048576, pass without a line, and one more is
  // refused. Going over is tolerated only when isReply and a non-zero id come together, and then a
  // warning replaces the error.
  const SizeCase cases[] = {
      {0, 0, false, true, false, nullptr},
      {24, 0, false, true, false, nullptr},
      {25, 0, false, true, true, nullptr},
      {0x100000, 5, false, true, true, nullptr},
      {0x100001, 0, false, false, true,
       "Error: Bridge Datagram size: 1048577 exceeds maximum: 1048576"},
      {0x100001, 5, false, false, true,
       "Error: Bridge Datagram size: 1048577 exceeds maximum: 1048576"},
      // A reply needs a non-zero id; an asynchronous datagram is refused whatever isReply says.
      {0x100001, 0, true, false, true,
       "Error: Bridge Datagram size: 1048577 exceeds maximum: 1048576"},
      {0x100001, 5, true, true, true,
       "Warning: Bridge Datagram size: 1048577 exceeds recommended maximum: 1048576"},
  };
  std::vector<uint8_t> payload(0x100001);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
  for (const SizeCase& c : cases) {
    LogCapture capture;
    Datagram d;
    bool accepted = prepareOutgoingDatagram(&d, 300, payload.data(), c.length, c.id, c.isReply);
    EXPECT_EQ(accepted, c.accepted) << c.length;
    std::vector<LogLine> expectedLines;
    if (c.line != nullptr) expectedLines.push_back({0, c.line});
    EXPECT_EQ(capture.lines(), expectedLines) << c.length;
    if (!accepted) continue;
    EXPECT_EQ(d.getType(), 300);
    EXPECT_EQ(d.isOutOfLine(), c.outOfLine) << c.length;
    std::vector<uint8_t> area(d.getHeader() + 4, d.getHeader() + 28);
    if (c.outOfLine) {
      EXPECT_EQ(d.getOutOfLineLength(), static_cast<int32_t>(c.length));
      EXPECT_EQ(std::vector<uint8_t>(area.begin() + 4, area.end()), std::vector<uint8_t>(20, 0));
    } else {
      std::vector<uint8_t> expected(payload.begin(), payload.begin() + c.length);
      expected.resize(24, 0);
      EXPECT_EQ(area, expected);
    }
  }
}

// Id 0 means asynchronous, so the synchronous and request bits stay clear and isReply makes no
// difference. A non-zero id sets 0x20, and a request adds 0x10: id -2 gives 0x30 as a request and
// 0x20 as a reply.
TEST(DatagramTest, OutgoingFlagsFollowIdAndReply) {
  struct FlagsCase {
    int8_t id;
    bool isReply;
    uint8_t flags;
  };
  const FlagsCase cases[] = {
      {0, false, 0x00}, {0, true, 0x00}, {-2, false, 0x30}, {-2, true, 0x20}, {17, true, 0x20}};
  for (const FlagsCase& c : cases) {
    Datagram d;
    ASSERT_TRUE(prepareOutgoingDatagram(&d, 7, nullptr, 0, c.id, c.isReply));
    EXPECT_EQ(d.getHeader()[0], c.flags) << int(c.id) << " " << c.isReply;
    EXPECT_EQ(d.getId(), c.id);
  }
}

// Values fall by one per call from 0xFE, so call i gives 254 - i down to 0x80 at i = 126; 0xFF
// follows, closing a cycle of 128 ids. Zero, the asynchronous id, does not appear.
TEST(RequestIdAllocatorTest, RunsDownThroughTheNegativeBytesAndWraps) {
  RequestIdAllocator ids;
  auto none = [](int8_t) { return false; };
  std::vector<int> seen;
  // Stored unsigned so that the signed ids compare as 0x80 to 0xFF instead of -128 to -1.
  for (int i = 0; i < 130; ++i) seen.push_back(static_cast<uint8_t>(ids.next(none)));
  EXPECT_EQ(seen[0], 0xFE);
  EXPECT_EQ(seen[125], 0x81);
  EXPECT_EQ(seen[126], 0x80);
  EXPECT_EQ(seen[127], 0xFF);
  EXPECT_EQ(seen[128], 0xFE);
  EXPECT_EQ(seen[129], 0xFD);
  for (int id : seen) EXPECT_GE(id, 0x80);
}

TEST(RequestIdAllocatorTest, PendingIdsAreSkipped) {
  RequestIdAllocator ids;
  std::set<int8_t> pending = {static_cast<int8_t>(0xFE), static_cast<int8_t>(0xFD)};
  auto isPending = [&](int8_t id) { return pending.count(id) != 0; };
  EXPECT_EQ(static_cast<uint8_t>(ids.next(isPending)), 0xFC);

  // Around the wrap: after 0x80 the next free id is 0xFF, or 0xFE when 0xFF is held.
  RequestIdAllocator wrapping;
  auto none = [](int8_t) { return false; };
  // Draws until 0x81 has been handed out, so that 0x80 is the next candidate when the pending set
  // changes.
  while (static_cast<uint8_t>(wrapping.next(none)) != 0x81) {
  }
  // isPending captured the set by reference, so it sees the new contents and rejects ids on both
  // sides of the wrap.
  pending = {static_cast<int8_t>(0x80), static_cast<int8_t>(0xFF)};
  EXPECT_EQ(static_cast<uint8_t>(wrapping.next(isPending)), 0xFE);
}

// With every id refused the search has nothing to return, so next() ends the process instead of
// looping or reusing a pending id.
TEST(RequestIdAllocatorDeathTest, AllIdsPendingIsFatal) {
  EXPECT_EXIT(
      {
        RequestIdAllocator ids;
        ids.next([](int8_t) { return true; });
      },
      ::testing::KilledBySignal(SIGHUP), "all request ids are pending");
}

// Fixes field order and widths: an int, a 64-bit id and three more ints, 4 + 8 + 12 = 24 bytes,
// which just fills the inline area. The segment size 0x100000 comes out as 00 00 10 00.
TEST(SystemDatagramTest, CreatePayloadIsTwentyFourBytesInOrder) {
  DataListWriter writer;
  writeCreatePayload(&writer, CreatePayload{11, 0x0102030405060708ull, 0x100000, 0x80000, 0});
  const uint8_t expected[24] = {11, 0, 0,    0, 8, 7, 6, 5, 4, 3, 2, 1,
                                0,  0, 0x10, 0, 0, 0, 8, 0, 0, 0, 0, 0};
  ASSERT_EQ(writer.getSize(), 24u);
  EXPECT_EQ(std::memcmp(writer.getData(), expected, 24), 0);

  DataListReader reader;
  // The reader frees what it is given, so the stack array has to be copied to the heap first.
  uint8_t* copy = static_cast<uint8_t*>(malloc(24));
  std::memcpy(copy, expected, 24);
  reader.setBuffer(copy, 24);
  CreatePayload back = readCreatePayload(&reader);
  EXPECT_EQ(back.bridgeId, 11);
  EXPECT_EQ(back.serviceId, 0x0102030405060708ull);
  EXPECT_EQ(back.segmentSize, 0x100000);
  EXPECT_EQ(back.partSize, 0x80000);
  EXPECT_EQ(back.partOffset, 0);
}

TEST(SystemDatagramTest, OnlyOneAcceptsTheBridge) {
  // 2 and -1 are included because a plain non-zero test would take them for acceptance.
  for (int32_t answer : {0, 1, 2, -1}) {
    DataListWriter writer;
    writer.writeInt(answer);
    DataListReader reader;
    // calloc leaves the 20 bytes after the answer at zero, like the padding of an inline payload.
    uint8_t* copy = static_cast<uint8_t*>(calloc(24, 1));
    std::memcpy(copy, writer.getData(), writer.getSize());
    reader.setBuffer(copy, 24);
    EXPECT_EQ(readCreateAccepted(&reader), answer == 1) << answer;
  }
}

// Three four-byte ints make the 12 bytes. The negative argument would reveal a sign lost on the
// way.
TEST(SystemDatagramTest, DeferredCallRoundTrip) {
  DataListWriter writer;
  writeDeferredCallPayload(&writer, DeferredCallPayload{3, 0, -9});
  ASSERT_EQ(writer.getSize(), 12u);
  DataListReader reader;
  uint8_t* copy = static_cast<uint8_t*>(malloc(12));
  std::memcpy(copy, writer.getData(), 12);
  reader.setBuffer(copy, 12);
  DeferredCallPayload back = readDeferredCallPayload(&reader);
  EXPECT_EQ(back.functionA, 3);
  EXPECT_EQ(back.functionB, 0);
  EXPECT_EQ(back.argument, -9);
}

}  // namespace
