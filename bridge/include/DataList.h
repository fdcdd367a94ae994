// DataList: the typed payload encoding of datagrams.
//
// A payload is a sequence of values written one after another, little-endian, with no
// alignment, no tags and no overall length; writer and reader agree on the order (each request
// type fixes it).
//
//   byte / boolean   1 byte
//   int              4 bytes, signed
//   long             8 bytes, signed
//   double           its 8 raw IEEE-754 bytes (written with writeBytes, read with memoryCopy)
//   string           width byte (0 absent, 1 8-bit units, 2 16-bit units), int count (negative
//                    also means absent), count units, no terminator; the writer uses width 1
//   array            int count (-1 absent), count elements of 1, 2, 4 or 8 bytes
//   array of arrays  int count (negative absent), count byte arrays
//   attributed text  flag byte (0 absent), int attribute count m, m attributes of 16 bytes
//                    (int, int, 8 raw bytes) when m > 0, then the text as a 16-bit array
//
// Memory: a reader owns the payload it walks (a ReceivedPayload, wiped before it is freed); every
// buffer a reader returns comes from malloc and is released with free() (freeArrayOfArrays and
// freeAttributedString release the nested results). Reader and writer belong to one thread at a
// time; neither locks.
//
// Malformed payloads never make a reader touch memory outside its buffer: reads past the end
// yield zeros (and one line at level 3 in the debug log). Only arithmetic overflow and
// exhausted memory are fatal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge/include/ReceivedPayload.h"

// Builds a payload in a growable buffer. Up to 24 bytes live in the writer itself (they also
// travel inline in the datagram); larger buffers come from the heap. A reply is reserved once
// at its exact size (see the size functions below) so that writing it never reallocates.
class DataListWriter {
 public:
  DataListWriter();
  ~DataListWriter();
  DataListWriter(const DataListWriter&) = delete;
  DataListWriter& operator=(const DataListWriter&) = delete;

  // Makes room for n more bytes. From an empty writer the capacity becomes 24; not exact, it
  // then doubles until it is large enough; exact, it becomes exactly what is needed.
  void ensureAvailable(size_t n, bool exact);
  void reserve(size_t n) { ensureAvailable(n, true); }
  // Drops what was written and keeps the buffer: a thread that reuses one writer for every
  // reply allocates (and touches fresh pages) only for a reply larger than all before it.
  void clear() { end_ = data_; }

  // Room for n bytes that the caller fills in place (they count as written at once): for
  // replies that put many small values one after another.
  uint8_t* append(size_t n);
  void writeBytes(const void* data, size_t n);
  void writeInt(int32_t value);
  void writeLong(int64_t value);
  // Null: the byte 0. Otherwise the byte 1, the length up to the terminator, the bytes.
  void writeString(const char* text);
  // Null data: the int -1. Otherwise count, then count elements (none when count < 1).
  void writeIntArray(int32_t count, const int32_t* data);
  void writeLongArray(int32_t count, const int64_t* data);
  void writeByteArray(int32_t count, const void* data);

  // The bytes written so far; valid until the next write.
  const uint8_t* getData() const { return data_; }
  uint32_t getSize() const { return static_cast<uint32_t>(end_ - data_); }
  uint32_t getCapacity() const { return capacity_; }

 private:
  static constexpr uint32_t kInlineCapacity = 24;

  uint8_t* data_;
  uint32_t capacity_;
  uint8_t* end_;
  uint8_t inline_[kInlineCapacity];
};

// Encoded sizes, for reserving a reply exactly.
uint32_t encodedStringSize(const char* text);  // length + 5, or 1 when absent
uint32_t encodedByteArraySize(int32_t count);  // 4 + count
uint32_t encodedIntArraySize(int32_t count);   // 4 + 4 count
uint32_t encodedLongArraySize(int32_t count);  // 4 + 8 count
// An absent array (null data, or count < 1) counts 4.
constexpr uint32_t kEncodedAbsentArraySize = 4;

// One attribute of an attributed string: two ints and 8 raw bytes, 16 bytes in the payload.
struct DataListAttribute {
  int32_t first;
  int32_t second;
  uint8_t raw[8];
};
static_assert(sizeof(DataListAttribute) == 16, "an attribute is 16 bytes");

// An attributed string as the reader returns it. textLength is negative (and text null) when
// the text array was absent; attributes is null when attributeCount < 1.
struct AttributedString {
  int32_t textLength;
  uint16_t* text;
  int32_t attributeCount;
  DataListAttribute* attributes;
};

// Walks a received payload with a cursor. Every read advances the cursor by the full encoded
// size of the value, also when the payload ends before it.
class DataListReader {
 public:
  DataListReader();
  ~DataListReader();
  DataListReader(const DataListReader&) = delete;
  DataListReader& operator=(const DataListReader&) = delete;

  // Takes ownership of the payload, drops the previous one and points the cursor at the start.
  void setBuffer(ReceivedPayload payload);
  // The same for `n` malloc'd bytes (or null).
  void setBuffer(uint8_t* data, uint32_t n);
  uint32_t getSize() const { return size_; }
  // Bytes consumed so far; may exceed getSize() after reads past the end.
  size_t getPosition() const { return cursor_; }

  // The raw read beneath all others: copies n bytes to `destination`, zero-filling what lies
  // past the end.
  void memoryCopy(void* destination, size_t n);

  uint8_t readByte();
  int32_t readInt();
  int64_t readLong();

  // A new NUL-terminated 8-bit copy (16-bit units keep their low byte) and its unit count; null
  // with length -1 (width 0) or with the negative count when absent. The caller frees it.
  char* readString(int32_t* length);

  // A new array of T (1-, 2-, 4- or 8-byte elements) and its count; null with the negative
  // count when absent. The caller frees it.
  template <typename T>
  T* readArray(int32_t* count) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8,
                  "DataList arrays have 1-, 2-, 4- or 8-byte elements");
    return static_cast<T*>(readArrayOfSize(sizeof(T), count));
  }

  // n byte arrays and their n lengths (each length negative, and its array null, when that
  // array was absent); null (and *lengths null) when n < 0. Release with freeArrayOfArrays.
  uint8_t** readArrayOfArrays(int32_t* count, int32_t** lengths);

  // Null when absent. Release with freeAttributedString.
  AttributedString* readAttributedString();
  // An int count, then that many attributed strings (entries may be null); null when the count
  // is negative. Release with freeAttributedStringArray.
  AttributedString** readAttributedStringArray(int32_t* count);

 private:
  void* readArrayOfSize(size_t elementSize, int32_t* count);
  void stringPromote(char* destination, int32_t count);
  // A payload's first read past its end is logged; later ones are only counted, and the count is
  // logged once when the payload is released, so that a huge element count cannot flood the log.
  void notePastEnd(const char* text);
  void reportPastEnd();

  ReceivedPayload buffer_;
  uint32_t size_;
  size_t cursor_;  // offset from buffer_; never used to form a pointer past the end
  size_t end_;
  uint64_t furtherPastEnd_;  // reads past the end after the logged one
  bool pastEndLogged_;
};

void freeArrayOfArrays(uint8_t** arrays, int32_t* lengths, int32_t count);
void freeAttributedString(AttributedString* text);
void freeAttributedStringArray(AttributedString** texts, int32_t count);
