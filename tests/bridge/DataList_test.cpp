/*
 * Checks the byte format that DataListWriter produces and DataListReader consumes, first against
 * hand-written bytes and then as a round trip. Payloads go in through load(), which gives the
 * reader a heap copy to own, and reads then advance one cursor in the order the values were
 * written. Strings and arrays that come back belong to the test, which frees them. LogCapture
 * gathers the log lines a case provokes, while size overflows, which end the process, run in death
 * tests.
 */
#include "bridge/include/DataList.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace {

using qjtest::LogCapture;
using qjtest::LogLine;
using Bytes = std::vector<uint8_t>;

Bytes contentOf(const DataListWriter& w) { return Bytes(w.getData(), w.getData() + w.getSize()); }

// Hands a malloc'd copy of `bytes` to the reader, as the bridge does with a payload.
void load(DataListReader* reader, const Bytes& bytes) {
  // malloc(0) may return null, so an empty payload still asks for one byte; the reader then gets a
  // real pointer with size 0.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  reader->setBuffer(copy, static_cast<uint32_t>(bytes.size()));
}

// Encodes a value low byte first, whatever the host's byte order. For example, -7 becomes F9 FF FF
// FF.
Bytes le32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Logged when a read begins with no bytes left, while the next message is for a read that begins
// inside the payload and runs out part way.
const char kStartPastEnd[] = "DataListReader: start of read is past end";
const char kEndPastEnd[] = "DataListReader: end of read is past end";

// Pins the encoding of integers, strings and arrays. A string starts with a width byte, 0 for null
// and 1 for present, and a present one adds a four-byte length. An array starts with a four-byte
// count, where -1 marks null. Null and empty therefore stay distinct: a null string is one zero
// byte, an empty one five bytes.
TEST(DataListWriterTest, Encodings) {
  const int32_t ints[] = {1, -2};
  const int64_t longs[] = {0x0102030405060708ll};
  const uint8_t bytes[] = {9, 8, 7};
  struct EncodingCase {
    const char* name;
    void (*write)(DataListWriter*);
    Bytes expected;
  };
  static const int32_t* gInts = ints;
  static const int64_t* gLongs = longs;
  static const uint8_t* gBytes = bytes;
  // For a null array the count passed in is dropped: writeIntArray(5, nullptr) gives FF FF FF FF,
  // the same four bytes as writeLongArray(1, nullptr). The lambdas capture nothing, which lets
  // them convert to plain function pointers.
  const EncodingCase cases[] = {
      {"int", [](DataListWriter* w) { w->writeInt(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"long",
       [](DataListWriter* w) { w->writeLong(0x0102030405060708ll); },
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"null string", [](DataListWriter* w) { w->writeString(nullptr); }, {0}},
      {"empty string", [](DataListWriter* w) { w->writeString(""); }, {1, 0, 0, 0, 0}},
      {"string", [](DataListWriter* w) { w->writeString("ab"); }, {1, 2, 0, 0, 0, 'a', 'b'}},
      {"null int array",
       [](DataListWriter* w) { w->writeIntArray(5, nullptr); },
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"empty int array", [](DataListWriter* w) { w->writeIntArray(0, gInts); }, {0, 0, 0, 0}},
      {"int array",
       [](DataListWriter* w) { w->writeIntArray(2, gInts); },
       {2, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"null long array",
       [](DataListWriter* w) { w->writeLongArray(1, nullptr); },
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"long array",
       [](DataListWriter* w) { w->writeLongArray(1, gLongs); },
       {1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"null byte array",
       [](DataListWriter* w) { w->writeByteArray(3, nullptr); },
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"empty byte array", [](DataListWriter* w) { w->writeByteArray(0, gBytes); }, {0, 0, 0, 0}},
      {"byte array",
       [](DataListWriter* w) { w->writeByteArray(3, gBytes); },
       {3, 0, 0, 0, 9, 8, 7}},
  };
  for (const EncodingCase& c : cases) {
    DataListWriter w;
    c.write(&w);
    EXPECT_EQ(contentOf(w), c.expected) << c.name;
  }
}

// The growth rule: from empty to the 24 inline bytes, then doubling; exact reservations take
// exactly what is needed.
TEST(DataListWriterTest, GrowthAndExactReservation) {
  struct GrowthCase {
    std::vector<std::pair<size_t, bool>> steps;  // write n bytes (false) or reserve n (true)
    uint32_t capacity;
    bool inlineBuffer;
  };
  // Capacity doubles until the data fits, so 49 bytes go through 24 and 48 to 96. A reservation
  // counts from the current size: after 30 bytes (capacity 48), reserving 10 needs 40 and changes
  // nothing, while reserving 20 needs 50 and gives exactly 50. Reserving 10 on an empty writer
  // still gives the full 24 inline bytes.
  const GrowthCase cases[] = {
      {{}, 0, true},
      {{{1, false}}, 24, true},
      {{{24, false}}, 24, true},
      {{{25, false}}, 48, false},
      {{{24, false}, {1, false}}, 48, false},
      {{{49, false}}, 96, false},
      {{{100, true}}, 100, false},
      {{{10, true}}, 24, true},
      {{{100, true}, {100, false}}, 100, false},  // the reservation holds what it promised
      {{{100, true}, {101, false}}, 200, false},  // doubling continues from the exact size
      {{{30, false}, {10, true}}, 48, false},     // room enough: no change
      {{{30, false}, {20, true}}, 50, false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const GrowthCase& c = cases[i];
    DataListWriter w;
    Bytes written;
    for (auto [n, exact] : c.steps) {
      if (exact) {
        w.reserve(n);
      } else {
        Bytes chunk(n);
        for (size_t k = 0; k < n; ++k) chunk[k] = static_cast<uint8_t>(written.size() + k);
        w.writeBytes(chunk.data(), n);
        written.insert(written.end(), chunk.begin(), chunk.end());
      }
    }
    EXPECT_EQ(w.getCapacity(), c.capacity) << "case " << i;
    EXPECT_EQ(contentOf(w), written) << "case " << i;
    // Inline storage is part of the writer object, so comparing the data pointer with the object's
    // own address range tells whether the bytes moved to the heap.
    const uint8_t* self = reinterpret_cast<const uint8_t*>(&w);
    bool inside = w.getData() >= self && w.getData() < self + sizeof w;
    EXPECT_EQ(inside, c.inlineBuffer) << "case " << i;
  }
}

// A worker writes every reply into the same writer: emptied, it keeps its room, and what it
// writes next (also through the in-place room of append) is exactly what a fresh writer writes.
TEST(DataListWriterTest, ClearKeepsTheBufferAndAppendFillsInPlace) {
  DataListWriter reused;
  reused.reserve(1000);
  Bytes first(1000, 0xAB);
  reused.writeBytes(first.data(), first.size());
  const uint8_t* buffer = reused.getData();
  reused.clear();
  EXPECT_EQ(reused.getSize(), 0u);
  EXPECT_EQ(reused.getCapacity(), 1000u);

  auto writeSome = [](DataListWriter& w) {
    w.writeInt(7);
    // append() adds 3 to the size at once and returns the place to fill. Store the bytes before
    // the next write, since growth can move the buffer: in the fresh writer the array below takes
    // the size from 7 to 27, past the 24 inline bytes.
    uint8_t* room = w.append(3);
    room[0] = 'x';
    room[1] = 'y';
    room[2] = 'z';
    const int64_t longs[] = {-1, 1LL << 40};
    w.writeLongArray(2, longs);
  };
  writeSome(reused);
  DataListWriter fresh;
  writeSome(fresh);
  EXPECT_EQ(contentOf(reused), contentOf(fresh));
  EXPECT_EQ(reused.getData(), buffer);  // no new allocation
  EXPECT_EQ(contentOf(fresh).size(), 4u + 3 + 4 + 16);
}

TEST(DataListWriterTest, SizeFunctionsReserveExactly) {
  const int32_t ints[] = {1, 2, 3};
  const int64_t longs[] = {4, 5};
  const uint8_t bytes[40] = {};
  DataListWriter w;
  uint32_t total = encodedStringSize("hello") + encodedStringSize(nullptr) +
                   encodedIntArraySize(3) + encodedLongArraySize(2) + encodedByteArraySize(40) +
                   encodedIntArraySize(0) + kEncodedAbsentArraySize;
  // "hello" takes a width byte, 4 length bytes and 5 characters, 10 in all; a null string is its
  // width byte alone. Arrays are a 4-byte count plus elements, such as 4 + 3 * 4 = 16 for three
  // ints. The sum, 99, exceeds the inline bytes, so the reservation takes a heap buffer.
  EXPECT_EQ(total, 10u + 1u + 16u + 20u + 44u + 4u + 4u);
  w.reserve(total);
  const uint8_t* before = w.getData();
  w.writeString("hello");
  w.writeString(nullptr);
  w.writeIntArray(3, ints);
  w.writeLongArray(2, longs);
  w.writeByteArray(40, bytes);
  w.writeIntArray(0, ints);
  w.writeLongArray(9, nullptr);
  EXPECT_EQ(w.getSize(), total);
  EXPECT_EQ(w.getCapacity(), total);
  EXPECT_EQ(w.getData(), before) << "an exact reservation must not reallocate";
}

TEST(DataListWriterTest, LargeAllocationIsLogged) {
  LogCapture capture;
  DataListWriter w;
  // 0x20000 is 131072, the largest reservation that stays quiet; one byte more is logged with the
  // requested size.
  w.reserve(0x20000);
  EXPECT_TRUE(capture.lines().empty());
  w.reserve(0x20001);
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{0, "DLW EA large alloc: 131073"}}));
}

// Reads must follow the order of the writes, because plain values carry no mark of their kind: an
// int is four bare bytes, so a read out of turn would take the wrong bytes and shift what follows.
TEST(DataListRoundTripTest, EveryKind) {
  const int32_t ints[] = {7, -1, INT32_MIN};
  const int64_t longs[] = {INT64_MIN, 1};
  const uint8_t blob[30] = {1, 2, 3, 0, 255};
  DataListWriter w;
  w.writeBytes("\x01", 1);
  w.writeInt(-123456);
  w.writeLong(-1234567890123ll);
  double pi = 3.14159;
  // The raw bits of the double travel unchanged, so the test can compare with exact equality
  // instead of a tolerance.
  w.writeBytes(&pi, 8);
  w.writeString("a longer string of text");
  w.writeString("");
  w.writeString(nullptr);
  w.writeIntArray(3, ints);
  w.writeLongArray(2, longs);
  w.writeByteArray(30, blob);
  w.writeByteArray(0, blob);
  w.writeByteArray(1, nullptr);

  DataListReader r;
  load(&r, contentOf(w));
  EXPECT_EQ(r.readByte(), 1);
  EXPECT_EQ(r.readInt(), -123456);
  EXPECT_EQ(r.readLong(), -1234567890123ll);
  double back;
  r.memoryCopy(&back, 8);
  EXPECT_EQ(back, pi);

  int32_t n = 99;
  char* s = r.readString(&n);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(n, 23);
  EXPECT_STREQ(s, "a longer string of text");
  std::free(s);
  s = r.readString(&n);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_STREQ(s, "");
  std::free(s);
  EXPECT_EQ(r.readString(&n), nullptr);
  EXPECT_EQ(n, -1);

  int32_t* gotInts = r.readArray<int32_t>(&n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<int32_t>(gotInts, gotInts + 3), std::vector<int32_t>(ints, ints + 3));
  std::free(gotInts);
  int64_t* gotLongs = r.readArray<int64_t>(&n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(gotLongs[0], INT64_MIN);
  EXPECT_EQ(gotLongs[1], 1);
  std::free(gotLongs);
  uint8_t* gotBlob = r.readArray<uint8_t>(&n);
  ASSERT_EQ(n, 30);
  EXPECT_EQ(std::memcmp(gotBlob, blob, 30), 0);
  std::free(gotBlob);
  uint8_t* empty = r.readArray<uint8_t>(&n);
  EXPECT_EQ(n, 0);
  EXPECT_NE(empty, nullptr) << "an empty array is present, unlike an absent one";
  std::free(empty);
  EXPECT_EQ(r.readArray<uint8_t>(&n), nullptr);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(r.getPosition(), r.getSize());
}

// Absent strings and arrays give a null pointer and a negative count. A negative count in the
// payload is handed on as it stands, -7 for instance, while a string's zero width gives -1
// whatever length follows it.
TEST(DataListReaderTest, AbsentForms) {
  struct AbsentCase {
    const char* name;
    Bytes payload;
    int32_t count;
  };
  const AbsentCase strings[] = {{"width 0", {0, 5, 0, 0, 0}, -1},
                                {"negative count", cat({{1}, le32(-7)}), -7}};
  for (const AbsentCase& c : strings) {
    DataListReader r;
    load(&r, c.payload);
    int32_t n = 0;
    EXPECT_EQ(r.readString(&n), nullptr) << c.name;
    EXPECT_EQ(n, c.count) << c.name;
  }
  {
    DataListReader r;
    load(&r, cat({le32(-1), le32(-3), le32(-2), {0}, le32(-5)}));
    int32_t n = 0;
    EXPECT_EQ(r.readArray<int16_t>(&n), nullptr);
    EXPECT_EQ(n, -1);
    // Points lengths at something non-null, so the null seen afterwards must have been stored by
    // the reader.
    int32_t* lengths = reinterpret_cast<int32_t*>(&n);
    EXPECT_EQ(r.readArrayOfArrays(&n, &lengths), nullptr);
    EXPECT_EQ(n, -3);
    EXPECT_EQ(lengths, nullptr);
    EXPECT_EQ(r.readAttributedStringArray(&n), nullptr);
    EXPECT_EQ(n, -2);
    EXPECT_EQ(r.readAttributedString(), nullptr);
    EXPECT_EQ(r.getPosition(), 13u);
    EXPECT_EQ(r.readArray<uint8_t>(&n), nullptr);
    EXPECT_EQ(n, -5);
  }
}

// Reads that run past the end give zeros, never touch memory beyond the payload, and still move
// the cursor by the full size.
TEST(DataListReaderTest, ShortPayloadReadsAsZeros) {
  LogCapture capture;
  DataListReader r;
  load(&r, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  EXPECT_EQ(r.readInt(), 0x44332211);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(r.readInt(), 0x6655);
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{3, kEndPastEnd}}));
  EXPECT_EQ(r.getPosition(), 8u);
  capture.clear();
  // Later reads past the end are counted, not logged one by one.
  EXPECT_EQ(r.readInt(), 0);
  EXPECT_EQ(r.readLong(), 0);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(r.getPosition(), 20u);
  EXPECT_EQ(getLogLevel(), 0u) << "the lines bypass the level filter";

  // A missing width byte reads as an absent string, a missing count as an empty array.
  int32_t n = 5;
  // Both results come from the zeros that stand in for missing bytes: a zero width marks a null
  // string, but a zero count is a valid empty array, not the -1 of an absent one.
  EXPECT_EQ(r.readString(&n), nullptr);
  EXPECT_EQ(n, -1);
  uint8_t* a = r.readArray<uint8_t>(&n);
  EXPECT_EQ(n, 0);
  std::free(a);

  // An array whose elements run past the end keeps the bytes that are there.
  DataListReader partial;
  // Three ints need 12 bytes and 6 are there: the first is whole, the second gets 02 00 plus two
  // zero bytes, and the third is all zero. The count stays 3.
  load(&partial, cat({le32(3), {1, 0, 0, 0, 2, 0}}));
  int32_t* v = partial.readArray<int32_t>(&n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 0);
  std::free(v);

  // An empty reader.
  DataListReader none;
  EXPECT_EQ(none.readByte(), 0);
  none.setBuffer(nullptr, 10);
  EXPECT_EQ(none.readInt(), 0);
}

// Shows how the width byte steers readString(). Width 1 copies bytes, width 2 takes two-byte units
// and keeps the low byte of each, and width 3 logs a line and reads no characters. The result
// still has the declared length, zero filled and terminated.
TEST(DataListReaderTest, StringWidths) {
  struct WidthCase {
    const char* name;
    Bytes payload;
    int32_t length;
    Bytes text;  // without the terminator
    size_t position;
    std::vector<std::string> lines;
  };
  // Text begins at offset 5, after width and length. With width 2, three units declared and 3
  // bytes present, one whole unit gives 0x41, the odd byte 0x42 is dropped and the cursor stops at
  // 7. Width 1 with 2 of 4 characters present keeps both and still moves the full 4, to 9.
  const WidthCase cases[] = {
      {"width 2 keeps the low byte",
       cat({{2}, le32(2), {0x41, 0x00, 0x03, 0x26}}),
       2,
       {0x41, 0x03},
       9,
       {}},
      {"width 2 past the end keeps whole units",
       cat({{2}, le32(3), {0x41, 0x00, 0x42}}),
       3,
       {0x41, 0, 0},
       7,
       {kEndPastEnd}},
      {"width 2 at the end", cat({{2}, le32(2)}), 2, {0, 0}, 5, {kStartPastEnd}},
      {"width 1 past the end",
       cat({{1}, le32(4), {'x', 'y'}}),
       4,
       {'x', 'y', 0, 0},
       9,
       {kEndPastEnd}},
      {"width 3 reads no characters",
       cat({{3}, le32(2), {'x', 'y'}}),
       2,
       {0, 0},
       5,
       {"DataListReader: string width is not 1 or 2"}},
  };
  for (const WidthCase& c : cases) {
    LogCapture capture;
    DataListReader r;
    load(&r, c.payload);
    int32_t n = 0;
    char* s = r.readString(&n);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(n, c.length) << c.name;
    // Compared as bytes, terminator included, because a C string comparison would stop at the
    // first zero and miss the padding.
    Bytes got(s, s + c.length + 1);
    Bytes expected = c.text;
    expected.push_back(0);
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_EQ(r.getPosition(), c.position) << c.name;
    EXPECT_EQ(capture.texts(), c.lines) << c.name;
    std::free(s);
  }
}

// The reader owns one payload at a time: a new one replaces (and frees) the last, the buffer it
// already owns given again keeps its bytes under the new size, and an empty payload leaves it
// owning nothing. A second owner shows as a double free, a lost one as a leak, in the sanitizer
// build.
TEST(DataListReaderTest, OwnsOnePayloadAtATime) {
  DataListReader reader;
  uint8_t* first = static_cast<uint8_t*>(std::malloc(8));
  std::memset(first, 0x11, 8);
  reader.setBuffer(adoptPayload(first, 8));
  EXPECT_EQ(reader.getSize(), 8u);
  // The reader already owns this pointer, so it must not free the block before taking it again, or
  // the read below would touch freed memory.
  reader.setBuffer(first, 4);
  EXPECT_EQ(reader.getSize(), 4u);
  EXPECT_EQ(reader.readInt(), 0x11111111);

  uint8_t* second = static_cast<uint8_t*>(std::malloc(4));
  std::memset(second, 0x22, 4);
  reader.setBuffer(adoptPayload(second, 4));
  // The previous read left the cursor at 4, the end of this payload, so the right value here needs
  // setBuffer() to start again from 0.
  EXPECT_EQ(reader.readInt(), 0x22222222);

  reader.setBuffer(ReceivedPayload());
  EXPECT_EQ(reader.getSize(), 0u);
}

// An outer count comes first, then the inner arrays, each with its own count. An absent inner
// array gives a null pointer and length -1, an empty one a non-null pointer and length 0, so look
// at the length before touching an element.
TEST(DataListReaderTest, ArrayOfArrays) {
  DataListReader r;
  load(&r, cat({le32(3), le32(2), {0xAA, 0xBB}, le32(-1), le32(0)}));
  int32_t n = 0;
  int32_t* lengths = nullptr;
  uint8_t** arrays = r.readArrayOfArrays(&n, &lengths);
  ASSERT_NE(arrays, nullptr);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<int32_t>(lengths, lengths + 3), (std::vector<int32_t>{2, -1, 0}));
  EXPECT_EQ(Bytes(arrays[0], arrays[0] + 2), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(arrays[1], nullptr);
  EXPECT_NE(arrays[2], nullptr);
  freeArrayOfArrays(arrays, lengths, n);
}

TEST(DataListReaderTest, AttributedStrings) {
  // Laid out as a presence byte, the attribute count, 16 bytes per attribute (two ints and 8 raw
  // bytes), then the text length in two-byte units and the units themselves.
  Bytes one = cat({{1},
                   le32(2),
                   le32(10),
                   le32(20),
                   {1, 2, 3, 4, 5, 6, 7, 8},
                   le32(-3),
                   le32(-4),
                   {9, 9, 9, 9, 9, 9, 9, 9},
                   le32(2),
                   {'h', 0, 'i', 0x04}});
  Bytes noAttributes = cat({{1}, le32(0), le32(1), {'z', 0}});
  Bytes absentText = cat({{1}, le32(-1), le32(-1)});
  DataListReader r;
  load(&r, cat({le32(4), one, {0}, noAttributes, absentText}));
  int32_t n = 0;
  AttributedString** texts = r.readAttributedStringArray(&n);
  ASSERT_NE(texts, nullptr);
  ASSERT_EQ(n, 4);

  AttributedString* a = texts[0];
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->attributeCount, 2);
  EXPECT_EQ(a->attributes[0].first, 10);
  EXPECT_EQ(a->attributes[0].second, 20);
  EXPECT_EQ(Bytes(a->attributes[0].raw, a->attributes[0].raw + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(a->attributes[1].first, -3);
  EXPECT_EQ(a->attributes[1].second, -4);
  ASSERT_EQ(a->textLength, 2);
  EXPECT_EQ(a->text[0], 'h');
  // The bytes 0x69 ('i') and 0x04 form 0x0469; unlike readString(), the high byte is kept.
  EXPECT_EQ(a->text[1], 0x0469);

  EXPECT_EQ(texts[1], nullptr);

  ASSERT_NE(texts[2], nullptr);
  EXPECT_EQ(texts[2]->attributeCount, 0);
  // Zero attributes give null here, whereas readArray() returns a non-null pointer for a count of
  // 0.
  EXPECT_EQ(texts[2]->attributes, nullptr);
  ASSERT_EQ(texts[2]->textLength, 1);
  EXPECT_EQ(texts[2]->text[0], 'z');

  ASSERT_NE(texts[3], nullptr);
  EXPECT_EQ(texts[3]->attributes, nullptr);
  EXPECT_EQ(texts[3]->textLength, -1);
  EXPECT_EQ(texts[3]->text, nullptr);
  EXPECT_EQ(r.getPosition(), r.getSize());
  freeAttributedStringArray(texts, n);
}

TEST(DataListReaderTest, LargeAllocationsAreLoggedAndAllowed) {
  struct LargeCase {
    const char* name;
    Bytes payload;
    void (*read)(DataListReader*);
    const char* line;
  };
  // The counts make the byte size just pass 131072: 0x20000 characters plus a terminator are
  // 131073, 0x10001 two-byte elements 131074, 0x8001 four-byte lengths 131076, and 0x2001
  // attributes of 16 bytes 131088.
  const LargeCase cases[] = {
      {"string", cat({{1}, le32(0x20000)}),
       [](DataListReader* r) { std::free(r->readString(nullptr)); }, "DLR RS large alloc: 131073"},
      {"array", le32(0x10001),
       [](DataListReader* r) { std::free(r->readArray<uint16_t>(nullptr)); },
       "DLR RA large alloc: 131074"},
      {"array of arrays", le32(0x8001),
       [](DataListReader* r) {
         int32_t n;
         int32_t* lengths;
         uint8_t** a = r->readArrayOfArrays(&n, &lengths);
         freeArrayOfArrays(a, lengths, n);
       },
       "DLR RAOAL large alloc: 131076"},
      {"attributes", cat({{1}, le32(0x2001)}),
       [](DataListReader* r) { freeAttributedString(r->readAttributedString()); },
       "DLR RAS large alloc: 131088"},
  };
  for (const LargeCase& c : cases) {
    LogCapture capture;
    DataListReader r;
    load(&r, c.payload);
    c.read(&r);
    std::vector<LogLine> lines = capture.lines();
    ASSERT_FALSE(lines.empty()) << c.name;
    // Only the first line is compared, since the elements missing from the payload add a
    // past-the-end line after it.
    EXPECT_EQ(lines[0], (LogLine{0, c.line})) << c.name;
  }
}

// Counts whose byte size does not fit in 32 bits end the process with the kind's own line and
// crash line.
// A count far beyond a short payload makes one read past the end per element: the payload logs
// its first such read and, when it is released, how many followed.
TEST(DataListReaderTest, ReadsPastTheEndAreLoggedOncePerPayload) {
  // Declared outside the reader's scope so that it also catches the line logged when the reader is
  // destroyed.
  LogCapture capture;
  {
    DataListReader r;
    // The first inner count finds two bytes and becomes 0x0701, or 1793, which logs the one
    // immediate line; the reads after it find nothing left and are only counted.
    load(&r, cat({le32(10000), {1, 7}}));
    int32_t n = 0;
    uint8_t** arrays = nullptr;
    int32_t* lengths = nullptr;
    arrays = r.readArrayOfArrays(&n, &lengths);
    freeArrayOfArrays(arrays, lengths, n);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{kEndPastEnd});
    load(&r, {1, 2, 3, 4});  // the next payload starts afresh
    EXPECT_EQ(r.readLong(), 0x04030201);
    EXPECT_EQ(r.readInt(), 0);
  }
  std::vector<std::string> texts = capture.texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1].rfind("DataListReader: ", 0), 0u);
  EXPECT_NE(texts[1].find(" further reads past end"), std::string::npos);
  EXPECT_EQ(texts[2], kEndPastEnd);
  EXPECT_EQ(texts[3], "DataListReader: 1 further reads past end");
}

// A count is multiplied by an element size, and a product that needs more than 32 bits must stop
// the process instead of wrapping to a small allocation. For example, 0x20000001 * 8 is
// 0x100000008, which would wrap to 8 bytes.
TEST(DataListDeathTest, OverflowIsFatal) {
  const int32_t pointerCount = static_cast<int32_t>((uint64_t{1} << 32) / sizeof(void*) + 1);
  struct OverflowCase {
    const char* name;
    Bytes payload;
    void (*read)(DataListReader*);
    // Matched as a regular expression against the child's stderr, hence the escaped stars and
    // backslashes; (.|\n)* lets other output stand between the two expected parts.
    std::string pattern;
  };
  const std::string pointer = std::to_string(sizeof(void*));
  const std::string count = std::to_string(pointerCount);
  const OverflowCase cases[] = {
      {"array", le32(0x20000001), [](DataListReader* r) { r->readArray<int64_t>(nullptr); },
       "DLR RA overflow: 8 \\* 536870913(.|\n)*QJNSL Crashed @ bridge\\\\src\\\\DataList, 349, "
       "readArray"},
      {"array lengths", le32(0x40000000),
       [](DataListReader* r) { r->readArrayOfArrays(nullptr, nullptr); },
       "DLR RAOAL overflow: 4 \\* 1073741824(.|\n)*QJNSL Crashed @ bridge\\\\src\\\\DataList, 388, "
       "readArrayOfArrays"},
      {"attributes", cat({{1}, le32(0x10000000)}),
       [](DataListReader* r) { r->readAttributedString(); },
       "DLR RAS overflow: 16 \\* 268435456(.|\n)*QJNSL Crashed @ bridge\\\\include\\\\DataList, "
       "24, "
       "readAttributedString"},
      {"attributed string pointers", le32(pointerCount),
       [](DataListReader* r) { r->readAttributedStringArray(nullptr); },
       "DLR RASA overflow: " + pointer + " \\* " + count +
           "(.|\n)*QJNSL Crashed @ bridge\\\\include\\\\DataList, 49, readAttributedStringArray"},
  };
  for (const OverflowCase& c : cases) {
    EXPECT_EXIT(
        {
          DataListReader r;
          load(&r, c.payload);
          c.read(&r);
        },
        ::testing::KilledBySignal(SIGHUP), c.pattern)
        << c.name;
  }
}

// The int is needed to reach the overflow: it makes the size 4, and 4 + 4294967295 would wrap to 3
// in 32 bits, while on an empty writer the sum would still fit.
TEST(DataListDeathTest, WriterOverflowIsFatal) {
  EXPECT_EXIT(
      {
        DataListWriter w;
        w.writeInt(1);
        w.ensureAvailable(UINT32_MAX, false);
      },
      ::testing::KilledBySignal(SIGHUP),
      "DataListWriter: overflow(.|\n)*QJNSL Crashed @ bridge\\\\src\\\\DataList, 104, "
      "ensureAvailable");
}

}  // namespace
