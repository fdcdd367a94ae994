/*
 * Encodes and decodes the payloads that bridges exchange: little-endian integers, strings led by a
 * width byte, and arrays led by a count. The writer appends to an inline buffer and moves to the
 * heap when that is full. The reader owns one payload and walks a cursor through it in the order
 * the fields were written, filling with zeros whatever lies past the end. What the reader returns
 * is allocated with calloc and belongs to the caller, and the free functions at the end release
 * the nested results.
 */
#include "bridge/include/DataList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/DebugLog.h"
#include "util/CrashLines.h"
#include "util/Log.h"

// Array elements are copied as they lie in the payload: the host must be little-endian, as the
// device is.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "DataList arrays are little-endian");

namespace {

const char kSourceUnit[] = "bridge\\src\\DataList";
const char kTemplateUnit[] = "bridge\\include\\DataList";

// Allocations above 131072 bytes are logged but still carried out.
constexpr uint64_t kLargeAllocation = 0x20000;

/*
** The reader's allocations for counts that come from the payload. Each kind has its own
** diagnostics and crash lines; the checks are the same for all: a size that does not fit in 32
** bits is fatal, a large one is logged and allowed, a failed allocation is fatal.
*/
struct AllocationKind {
  const char* overflowText;  // formatted with (element size, count)
  const char* largeText;     // formatted with the byte count
  const char* unit;
  int overflowLine;
  int outOfMemoryLine;
  const char* function;
};

const AllocationKind kStringAllocation = {
    "DLR RS overflow: %d * %d",      "DLR RS large alloc: %d",           kSourceUnit,
    crash_line::kReadStringOverflow, crash_line::kReadStringOutOfMemory, "readString"};
const AllocationKind kArrayAllocation = {
    "DLR RA overflow: %d * %d",     "DLR RA large alloc: %d",          kSourceUnit,
    crash_line::kReadArrayOverflow, crash_line::kReadArrayOutOfMemory, "readArray"};
const AllocationKind kArrayLengthsAllocation = {"DLR RAOAL overflow: %d * %d",
                                                "DLR RAOAL large alloc: %d",
                                                kSourceUnit,
                                                crash_line::kReadArrayLengthsOverflow,
                                                crash_line::kReadArrayLengthsOutOfMemory,
                                                "readArrayOfArrays"};
const AllocationKind kArrayPointersAllocation = {"DLR RAOAV overflow: %d * %d",
                                                 "DLR RAOAV large alloc: %d",
                                                 kSourceUnit,
                                                 crash_line::kReadArrayPointersOverflow,
                                                 crash_line::kReadArrayPointersOutOfMemory,
                                                 "readArrayOfArrays"};
const AllocationKind kAttributesAllocation = {"DLR RAS overflow: %d * %d",
                                              "DLR RAS large alloc: %d",
                                              kTemplateUnit,
                                              crash_line::kReadAttributesOverflow,
                                              crash_line::kReadAttributesOutOfMemory,
                                              "readAttributedString"};
const AllocationKind kAttributedArrayAllocation = {"DLR RASA overflow: %d * %d",
                                                   "DLR RASA large alloc: %d",
                                                   kTemplateUnit,
                                                   crash_line::kReadAttributedArrayOverflow,
                                                   crash_line::kReadAttributedArrayOutOfMemory,
                                                   "readAttributedStringArray"};

[[noreturn]] void outOfMemory(const char* unit, int line, const char* function) {
  logMessage(0, "Out of memory");
  fatalAssert(unit, line, function);
}

// Zero-filled room for `count` elements of `elementSize` bytes (at least one byte, so that an
// empty array is told apart from an absent one).
void* allocateElements(const AllocationKind& kind, size_t elementSize, uint32_t count) {
  // The product is formed in 64 bits so that an oversized count shows up instead of wrapping: 8
  // bytes times 0x20000000 elements is 0x100000000, just over the 32-bit limit, and is fatal.
  uint64_t bytes = static_cast<uint64_t>(elementSize) * count;
  if (bytes > UINT32_MAX || bytes > SIZE_MAX) {
    logMessage(0, kind.overflowText, static_cast<int>(elementSize), static_cast<int>(count));
    fatalAssert(kind.unit, kind.overflowLine, kind.function);
  }
  if (bytes > kLargeAllocation) logMessage(0, kind.largeText, static_cast<int>(bytes));
  // Asking for at least one byte avoids the null that calloc may return for size zero, which would
  // look like a failed allocation here and like an absent array to the caller.
  void* memory = std::calloc(bytes == 0 ? 1 : static_cast<size_t>(bytes), 1);
  if (memory == nullptr) outOfMemory(kind.unit, kind.outOfMemoryLine, kind.function);
  return memory;
}

// The bytes of `count` elements, saturated so that ensureAvailable sees the overflow.
size_t elementBytes(int32_t count, uint64_t elementSize) {
  // The count must not be negative, since the cast would turn it into a huge number; the array
  // writer returns before this for counts below 1.
  uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
  return bytes > UINT32_MAX ? static_cast<size_t>(UINT32_MAX) : static_cast<size_t>(bytes);
}

uint32_t saturate32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// Lowest byte first, by shifting, so the result does not depend on the host: 0x01020304 in 4 bytes
// becomes 04 03 02 01.
void putLittleEndian(uint8_t* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t getLittleEndian(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  // Each byte is widened before the shift; as an int it could not be shifted by 32 or more, which
  // an 8-byte value needs.
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writer

DataListWriter::DataListWriter() : data_(inline_), capacity_(0), end_(inline_), inline_{} {}

// The capacity tells who owns the memory: above the inline size the data lies on the heap,
// otherwise it is the inline array and must not be freed.
DataListWriter::~DataListWriter() {
  if (capacity_ > kInlineCapacity) std::free(data_);
}

// Makes room for n more bytes without changing the size. This may move the data, so pointers into
// it obtained earlier are no longer valid after growth.
void DataListWriter::ensureAvailable(size_t n, bool exact) {
  uint32_t used = getSize();
  // Compares with the space left below the 32-bit limit, because adding first could wrap and pass
  // the check.
  if (n > static_cast<size_t>(UINT32_MAX - used)) {
    logMessage(0, "DataListWriter: overflow");
    fatalAssert(kSourceUnit, crash_line::kWriterOverflow, "ensureAvailable");
  }
  uint32_t need = used + static_cast<uint32_t>(n);
  if (capacity_ >= need) return;

  // Capacity is zero until the first request for room, and growth then starts from the inline
  // size. An exact request takes just what is needed, while others double: with 1024 bytes in use
  // as capacity and 3000 needed, exact gives 3000 and doubling gives 4096.
  uint64_t capacity = capacity_ == 0 ? kInlineCapacity : capacity_;
  if (exact) {
    if (capacity < need) capacity = need;
  } else {
    while (capacity < need) capacity *= 2;
    // Doubling runs in 64 bits and can step past the 32-bit range. The clamped value is still
    // enough, because the need itself fits in 32 bits.
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  }

  uint8_t* data;
  if (capacity <= kInlineCapacity) {
    data = inline_;  // only reached from an empty writer: nothing to move
  } else {
    if (capacity > kLargeAllocation) {
      logMessage(0, "DLW EA large alloc: %d", static_cast<int>(capacity));
    }
    data = capacity > SIZE_MAX ? nullptr : static_cast<uint8_t*>(std::malloc(capacity));
    if (data == nullptr) {
      outOfMemory(kSourceUnit, crash_line::kWriterOutOfMemory, "ensureAvailable");
    }
    // Unused room starts as zeros, like the inline buffer, so bytes reserved by append but not
    // filled in do not carry old heap contents.
    std::memset(data, 0, static_cast<size_t>(capacity));
    if (used > 0) std::memcpy(data, data_, used);
    // The old block is freed only after its bytes have been copied, and only if it was a heap
    // block.
    if (capacity_ > kInlineCapacity) std::free(data_);
  }
  data_ = data;
  capacity_ = static_cast<uint32_t>(capacity);
  end_ = data_ + used;
}

// Reserves n bytes and returns where they start, for the caller to fill in. The pointer holds only
// until the next write that makes the buffer grow.
uint8_t* DataListWriter::append(size_t n) {
  if (n > static_cast<size_t>(capacity_ - getSize())) ensureAvailable(n, false);
  uint8_t* at = end_;
  end_ += n;
  return at;
}

void DataListWriter::writeBytes(const void* data, size_t n) {
  if (n > static_cast<size_t>(capacity_ - getSize())) ensureAvailable(n, false);
  // Leaves before the copy, so that a null pointer with length zero is never handed to memcpy.
  if (n == 0) return;
  std::memcpy(end_, data, n);
  end_ += n;
}

void DataListWriter::writeInt(int32_t value) {
  uint8_t bytes[4];
  putLittleEndian(bytes, static_cast<uint32_t>(value), 4);
  writeBytes(bytes, sizeof bytes);
}

void DataListWriter::writeLong(int64_t value) {
  uint8_t bytes[8];
  putLittleEndian(bytes, static_cast<uint64_t>(value), 8);
  writeBytes(bytes, sizeof bytes);
}

// Null is the single byte 0. Other text is the byte 1, a 4-byte length and the characters without
// a terminator: "abc" becomes 01 03 00 00 00 61 62 63.
void DataListWriter::writeString(const char* text) {
  uint8_t width = text == nullptr ? 0 : 1;
  if (text == nullptr) {
    writeBytes(&width, 1);
    return;
  }
  size_t length = std::strlen(text);
  // The length travels as a signed int, and the reader takes a negative one as no text. The test
  // comes before anything is written.
  if (length > static_cast<size_t>(INT32_MAX)) {
    logMessage(0, "DataListWriter: overflow");
    fatalAssert(kSourceUnit, crash_line::kWriterOverflow, "ensureAvailable");
  }
  writeBytes(&width, 1);
  writeInt(static_cast<int32_t>(length));
  writeBytes(text, length);
}

namespace {

// Null data: the int -1. Otherwise the count, then the elements.
template <typename T>
void writeArrayOf(DataListWriter* writer, int32_t count, const T* data) {
  if (data == nullptr) {
    writer->writeInt(-1);
    return;
  }
  writer->writeInt(count);
  if (count < 1) return;
  // A size over 32 bits is cut to UINT32_MAX, which cannot fit behind the count already written,
  // so ensureAvailable stops the process rather than storing a shortened array.
  size_t bytes = elementBytes(count, sizeof(T));
  writer->ensureAvailable(bytes, false);
  // The elements lie in memory as the payload carries them (little-endian host): one copy.
  writer->writeBytes(data, bytes);
}

}  // namespace

void DataListWriter::writeIntArray(int32_t count, const int32_t* data) {
  writeArrayOf(this, count, data);
}

void DataListWriter::writeLongArray(int32_t count, const int64_t* data) {
  writeArrayOf(this, count, data);
}

void DataListWriter::writeByteArray(int32_t count, const void* data) {
  if (data == nullptr) {
    writeInt(-1);
    return;
  }
  // With data present the count is written as given, so an empty array is the int 0, distinct from
  // the -1 of null data.
  writeInt(count);
  if (count < 1) return;
  writeBytes(data, static_cast<size_t>(count));
}

// Must match writeString: one byte for null, otherwise the characters plus one width byte and four
// length bytes, so "abc" takes 8.
uint32_t encodedStringSize(const char* text) {
  return text == nullptr ? 1 : saturate32(static_cast<uint64_t>(std::strlen(text)) + 5);
}

uint32_t encodedByteArraySize(int32_t count) {
  return count < 1 ? kEncodedAbsentArraySize : saturate32(4 + static_cast<uint64_t>(count));
}

// Four bytes of count plus four for each element: 3 elements take 16 bytes. Zero and negative
// counts share the size used for absent arrays.
uint32_t encodedIntArraySize(int32_t count) {
  return count < 1 ? kEncodedAbsentArraySize : saturate32(4 + 4 * static_cast<uint64_t>(count));
}

uint32_t encodedLongArraySize(int32_t count) {
  // The largest counts times 8 exceed 32 bits, and the result then stays at UINT32_MAX instead of
  // wrapping to a small size.
  return count < 1 ? kEncodedAbsentArraySize : saturate32(4 + 8 * static_cast<uint64_t>(count));
}

// ---------------------------------------------------------------------------------------------
// Reader

DataListReader::DataListReader()
    : size_(0), cursor_(0), end_(0), furtherPastEnd_(0), pastEndLogged_(false) {}

// Only the first read past the end of a buffer is logged at once; later ones are counted, so a
// short payload cannot flood the log.
void DataListReader::notePastEnd(const char* text) {
  if (pastEndLogged_) {
    ++furtherPastEnd_;
    return;
  }
  pastEndLogged_ = true;
  platform::osDebugLog(3, text);
}

// Logs the count gathered for the current buffer and starts afresh. It runs when a buffer is
// replaced and when the reader is destroyed, so the count is not lost.
void DataListReader::reportPastEnd() {
  if (furtherPastEnd_ > 0) {
    char line[64];
    std::snprintf(line, sizeof(line), "DataListReader: %llu further reads past end",
                  static_cast<unsigned long long>(furtherPastEnd_));
    platform::osDebugLog(3, line);
  }
  furtherPastEnd_ = 0;
  pastEndLogged_ = false;
}

DataListReader::~DataListReader() { reportPastEnd(); }

void DataListReader::setBuffer(ReceivedPayload payload) {
  reportPastEnd();
  buffer_ = std::move(payload);
  // The payload carries its size in its deleter, so it is read from the buffer after the move.
  size_ = buffer_ == nullptr ? 0 : buffer_.get_deleter().size;
  cursor_ = 0;
  end_ = size_;
}

void DataListReader::setBuffer(uint8_t* data, uint32_t n) {
  // The buffer the reader already owns is taken again with its new size, not freed.
  if (data != nullptr && data == buffer_.get()) buffer_.release();
  setBuffer(adoptPayload(data, n));
}

// All fixed-size reads pass through here. The cursor advances by the full n even when bytes are
// missing: with 6 bytes and the cursor at 4, readInt gets two real bytes and two zeros, and the
// cursor ends at 8.
void DataListReader::memoryCopy(void* destination, size_t n) {
  uintptr_t base = reinterpret_cast<uintptr_t>(buffer_.get());
  if (cursor_ > UINTPTR_MAX - base || n > UINTPTR_MAX - base - cursor_) {
    logMessage(0, "DataListReader: overflow");
    fatalAssert(kSourceUnit, crash_line::kReaderOverflow, "memoryCopy");
  }
  uint8_t* out = static_cast<uint8_t*>(destination);
  // This test must come first: with the cursor beyond the end, the unsigned subtraction in the
  // next branch would wrap to a huge value.
  if (cursor_ >= end_) {
    notePastEnd("DataListReader: start of read is past end");
    if (n > 0) std::memset(out, 0, n);
  } else if (n <= end_ - cursor_) {
    if (n > 0) std::memcpy(out, buffer_.get() + cursor_, n);
  } else {
    notePastEnd("DataListReader: end of read is past end");
    size_t available = end_ - cursor_;
    std::memcpy(out, buffer_.get() + cursor_, available);
    std::memset(out + available, 0, n - available);
  }
  cursor_ += n;
}

uint8_t DataListReader::readByte() {
  uint8_t v;
  memoryCopy(&v, 1);
  return v;
}

// Past the end this yields 0, so a missing count reads as an empty array, not an absent one.
int32_t DataListReader::readInt() {
  uint8_t bytes[4];
  memoryCopy(bytes, sizeof bytes);
  return static_cast<int32_t>(static_cast<uint32_t>(getLittleEndian(bytes, 4)));
}

int64_t DataListReader::readLong() {
  uint8_t bytes[8];
  memoryCopy(bytes, sizeof bytes);
  return static_cast<int64_t>(getLittleEndian(bytes, 8));
}

/*
** 16-bit units to 8-bit characters: each unit keeps its low byte (the first of its little-endian
** pair). Unlike memoryCopy, the cursor moves only over the whole units actually copied.
*/
void DataListReader::stringPromote(char* destination, int32_t count) {
  size_t units = count < 0 ? 0 : static_cast<size_t>(count);
  // Cleared up front, so every early return and every missing unit leaves zeros in the
  // destination.
  std::memset(destination, 0, units);
  if (cursor_ >= end_) {
    notePastEnd("DataListReader: start of read is past end");
    return;
  }
  uint64_t bytes = 2 * static_cast<uint64_t>(units);
  if (bytes > UINT32_MAX) {
    logMessage(0, "DataListReader: overflow");
    fatalAssert(kSourceUnit, crash_line::kReaderPromoteOverflow, "stringPromote");
  }
  uintptr_t base = reinterpret_cast<uintptr_t>(buffer_.get());
  if (bytes > UINTPTR_MAX - base - cursor_) {
    logMessage(0, "DataListReader: overflow");
    fatalAssert(kSourceUnit, crash_line::kReaderPromoteAddressOverflow, "stringPromote");
  }
  // Counts whole units only. With 5 bytes left and 4 units wanted, 2 are copied, the cursor moves
  // by 4 and the odd byte remains unread.
  size_t available = (end_ - cursor_) / 2;
  if (units > available) {
    notePastEnd("DataListReader: end of read is past end");
    units = available;
  }
  for (size_t i = 0; i < units; ++i) destination[i] = static_cast<char>(buffer_[cursor_ + 2 * i]);
  cursor_ += 2 * units;
}

// Returns null with length -1 for an absent string. Otherwise the text is terminated and the
// length is the count from the payload, even when the payload ended early and the rest is zeros.
char* DataListReader::readString(int32_t* length) {
  int32_t ignored;
  if (length == nullptr) length = &ignored;
  uint8_t width = readByte();
  if (width == 0) {
    *length = -1;
    return nullptr;
  }
  int32_t count = readInt();
  *length = count;
  if (count < 0) return nullptr;

  char* text =
      static_cast<char*>(allocateElements(kStringAllocation, 1, static_cast<uint32_t>(count) + 1));
  if (width == 1) {
    memoryCopy(text, static_cast<size_t>(count));
  } else if (width == 2) {
    stringPromote(text, count);
  } else {
    // Characters of an unknown width are not read; the text stays zero-filled.
    platform::osDebugLog(3, "DataListReader: string width is not 1 or 2");
  }
  // The extra byte in the allocation is for this terminator. Adding 1 was done unsigned, as the
  // largest count would overflow an int.
  text[count] = '\0';
  return text;
}

// A negative count gives null, while zero gives a non-null block that must still be freed.
void* DataListReader::readArrayOfSize(size_t elementSize, int32_t* count) {
  int32_t ignored;
  if (count == nullptr) count = &ignored;
  int32_t n = readInt();
  *count = n;
  if (n < 0) return nullptr;
  void* data = allocateElements(kArrayAllocation, elementSize, static_cast<uint32_t>(n));
  // This product cannot wrap, because allocateElements has already ended the process for anything
  // over 32 bits.
  memoryCopy(data, elementSize * static_cast<size_t>(n));
  return data;
}

// An outer count, then that many byte arrays, each with a count of its own. The results are two
// parallel blocks, to be released with freeArrayOfArrays.
uint8_t** DataListReader::readArrayOfArrays(int32_t* count, int32_t** lengths) {
  int32_t ignoredCount;
  int32_t* ignoredLengths;
  if (count == nullptr) count = &ignoredCount;
  if (lengths == nullptr) lengths = &ignoredLengths;
  int32_t n = readInt();
  *count = n;
  *lengths = nullptr;
  if (n < 0) return nullptr;
  uint32_t entries = static_cast<uint32_t>(n);
  int32_t* sizes =
      static_cast<int32_t*>(allocateElements(kArrayLengthsAllocation, sizeof(int32_t), entries));
  uint8_t** arrays =
      static_cast<uint8_t**>(allocateElements(kArrayPointersAllocation, sizeof(uint8_t*), entries));
  // An absent inner array leaves a null pointer here, so callers must check entries one by one.
  for (uint32_t i = 0; i < entries; ++i) arrays[i] = readArray<uint8_t>(&sizes[i]);
  *lengths = sizes;
  return arrays;
}

// A zero byte means no record. Otherwise come the attribute count, the attributes and then the
// text in 16-bit units, and the reads must keep that order.
AttributedString* DataListReader::readAttributedString() {
  if (readByte() == 0) return nullptr;
  auto* record = static_cast<AttributedString*>(std::calloc(1, sizeof(AttributedString)));
  if (record == nullptr) outOfMemory(kTemplateUnit, 20, "readAttributedString");
  record->attributeCount = readInt();
  // With a count of zero or less the pointer stays null from calloc, which freeAttributedString
  // accepts.
  if (record->attributeCount > 0) {
    uint32_t m = static_cast<uint32_t>(record->attributeCount);
    record->attributes = static_cast<DataListAttribute*>(
        allocateElements(kAttributesAllocation, sizeof(DataListAttribute), m));
    for (uint32_t i = 0; i < m; ++i) {
      record->attributes[i].first = readInt();
      record->attributes[i].second = readInt();
      memoryCopy(record->attributes[i].raw, sizeof record->attributes[i].raw);
    }
  }
  record->text = readArray<uint16_t>(&record->textLength);
  return record;
}

AttributedString** DataListReader::readAttributedStringArray(int32_t* count) {
  int32_t ignored;
  if (count == nullptr) count = &ignored;
  int32_t n = readInt();
  *count = n;
  if (n < 0) return nullptr;
  uint32_t entries = static_cast<uint32_t>(n);
  auto** texts = static_cast<AttributedString**>(
      allocateElements(kAttributedArrayAllocation, sizeof(AttributedString*), entries));
  // Entries may be null, since each record has its own presence byte.
  for (uint32_t i = 0; i < entries; ++i) texts[i] = readAttributedString();
  return texts;
}

// The count must be the one the reader delivered. Null blocks, null entries and a count of -1 are
// all accepted, so the result of an absent array can be passed straight in.
void freeArrayOfArrays(uint8_t** arrays, int32_t* lengths, int32_t count) {
  if (arrays != nullptr) {
    for (int32_t i = 0; i < count; ++i) std::free(arrays[i]);
  }
  std::free(arrays);
  std::free(lengths);
}

// The members are freed before the record, since their pointers are stored in it.
void freeAttributedString(AttributedString* text) {
  if (text == nullptr) return;
  std::free(text->text);
  std::free(text->attributes);
  std::free(text);
}

void freeAttributedStringArray(AttributedString** texts, int32_t count) {
  if (texts != nullptr) {
    for (int32_t i = 0; i < count; ++i) freeAttributedString(texts[i]);
  }
  std::free(texts);
}
