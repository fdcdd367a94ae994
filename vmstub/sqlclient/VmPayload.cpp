/*
 * Encodes request values into a growing byte buffer and decodes reply values from a bounded one.
 * Integers are little-endian on every host, while doubles are copied as the machine holds them.
 * Variable-length values carry a count in front, and a negative count means absent, which stays
 * distinct from empty. Each read moves one shared position forward, so values must be read in the
 * order they were written, with expectEnd called after the last.
 */
#include "vmstub/sqlclient/VmPayload.h"

#include <cstring>
#include <type_traits>

namespace sqlclient {

namespace {

// Shifting the unsigned form makes the bytes independent of host order and sign: 258 as a 32-bit
// value gives 02 01 00 00, and -1 gives four FF bytes.
template <typename T>
void putLittleEndian(Bytes& out, T value) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(value);
  for (size_t b = 0; b < sizeof(T); ++b) out.push_back(static_cast<uint8_t>(u >> (8 * b)));
}

template <typename T>
T getLittleEndian(const uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  // The inner cast widens the byte before the shift; as a plain int, shifting by 32 or more for a
  // 64-bit value would be undefined.
  for (size_t b = 0; b < sizeof(T); ++b) u |= static_cast<U>(static_cast<U>(p[b]) << (8 * b));
  return static_cast<T>(u);
}

}  // namespace

void PayloadWriter::append(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + n);
}

void PayloadWriter::writeByte(uint8_t v) { bytes_.push_back(v); }
void PayloadWriter::writeInt(int32_t v) { putLittleEndian(bytes_, v); }
void PayloadWriter::writeLong(int64_t v) { putLittleEndian(bytes_, v); }

void PayloadWriter::writeRaw8(double v) {
  static_assert(sizeof(double) == 8, "doubles travel as 8 raw bytes");
  append(&v, sizeof v);
}

// A presence byte comes before the count: "ab" becomes 01, 02 00 00 00, 61 62. An absent string is
// the single byte 00, an empty one is 01 and a zero count.
void PayloadWriter::writeString(const std::optional<std::string>& text) {
  if (!text) {
    writeByte(0);
    return;
  }
  writeByte(1);
  writeInt(static_cast<int32_t>(text->size()));
  append(text->data(), text->size());
}

void PayloadWriter::writeBytes(const std::optional<Bytes>& data) {
  if (!data) {
    writeInt(-1);
    return;
  }
  writeInt(static_cast<int32_t>(data->size()));
  append(data->data(), data->size());
}

void PayloadWriter::writeIntArray(const std::optional<std::vector<int32_t>>& data) {
  if (!data) {
    writeInt(-1);
    return;
  }
  writeInt(static_cast<int32_t>(data->size()));
  for (int32_t v : *data) writeInt(v);
}

void PayloadWriter::writeLongArray(const std::optional<std::vector<int64_t>>& data) {
  if (!data) {
    writeInt(-1);
    return;
  }
  writeInt(static_cast<int32_t>(data->size()));
  for (int64_t v : *data) writeLong(v);
}

void PayloadWriter::writeDoubleArray(const std::optional<std::vector<double>>& data) {
  if (!data) {
    writeInt(-1);
    return;
  }
  writeInt(static_cast<int32_t>(data->size()));
  for (double v : *data) writeRaw8(v);
}

// Every element has its own count, so an absent element (-1) can stand beside an empty one (0)
// within a present list.
void PayloadWriter::writeByteArrays(const std::optional<std::vector<std::optional<Bytes>>>& data) {
  if (!data) {
    writeInt(-1);
    return;
  }
  writeInt(static_cast<int32_t>(data->size()));
  for (const auto& element : *data) writeBytes(element);
}

void PayloadReader::take(void* out, size_t n) {
  // Compares with the bytes left rather than adding n to pos_, which could wrap. A failed read
  // throws before pos_ moves.
  if (n > size_ - pos_) {
    throw PayloadError("reply ends " + std::to_string(n - (size_ - pos_)) +
                       " bytes early at offset " + std::to_string(pos_));
  }
  // An empty buffer may have a null pointer, which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(out, data_ + pos_, n);
  pos_ += n;
}

uint8_t PayloadReader::readByte() {
  uint8_t v;
  take(&v, 1);
  return v;
}

int32_t PayloadReader::readInt() {
  uint8_t raw[4];
  take(raw, sizeof raw);
  return getLittleEndian<int32_t>(raw);
}

int64_t PayloadReader::readLong() {
  uint8_t raw[8];
  take(raw, sizeof raw);
  return getLittleEndian<int64_t>(raw);
}

double PayloadReader::readRaw8() {
  double v;
  take(&v, sizeof v);
  return v;
}

std::optional<size_t> PayloadReader::readCount(size_t elementSize) {
  size_t at = pos_;
  int32_t count = readInt();
  if (count < 0) return std::nullopt;
  // Checked before callers allocate, so a corrupt count cannot demand a huge vector: 1000 elements
  // of 8 bytes with 20 bytes left throws here. The 64-bit product keeps the multiplication from
  // overflowing on hosts with a 32-bit size_t.
  if (static_cast<uint64_t>(count) * elementSize > remaining()) {
    throw PayloadError("count " + std::to_string(count) + " at offset " + std::to_string(at) +
                       " runs past the reply's " + std::to_string(size_) + " bytes");
  }
  return static_cast<size_t>(count);
}

std::optional<std::string> PayloadReader::readString() {
  size_t at = pos_;
  uint8_t width = readByte();
  if (width == 0) return std::nullopt;
  if (width != 1) {
    throw PayloadError("string width " + std::to_string(width) + " at offset " +
                       std::to_string(at) + " (the service writes width 1)");
  }
  std::optional<size_t> count = readCount(1);
  // A present string with a negative count is also read as absent.
  if (!count) return std::nullopt;
  std::string text(*count, '\0');
  take(text.data(), *count);
  return text;
}

std::optional<Bytes> PayloadReader::readBytes() {
  std::optional<size_t> count = readCount(1);
  if (!count) return std::nullopt;
  Bytes out(*count);
  take(out.data(), *count);
  return out;
}

// sizeof(T) serves as the element's size in the payload, so T must be a type whose memory size
// equals its encoded size.
template <typename T>
std::optional<std::vector<T>> PayloadReader::readArray(T (PayloadReader::*readOne)()) {
  std::optional<size_t> count = readCount(sizeof(T));
  if (!count) return std::nullopt;
  std::vector<T> out(*count);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The payload's order is the host's: the elements are taken in one copy.
  (void)readOne;
  take(out.data(), *count * sizeof(T));
#else
  for (auto& v : out) v = (this->*readOne)();
#endif
  return out;
}

std::optional<std::vector<int32_t>> PayloadReader::readIntArray() {
  return readArray<int32_t>(&PayloadReader::readInt);
}

std::optional<std::vector<int64_t>> PayloadReader::readLongArray() {
  return readArray<int64_t>(&PayloadReader::readLong);
}

std::optional<std::vector<double>> PayloadReader::readDoubleArray() {
  // Doubles travel as their raw bytes in the machine's order on every host.
  std::optional<size_t> count = readCount(8);
  if (!count) return std::nullopt;
  std::vector<double> out(*count);
  take(out.data(), *count * sizeof(double));
  return out;
}

// Steps over a byte array without copying it and reports where its bytes start, counted from the
// reply's beginning. For an absent array, *offset is left untouched.
std::optional<size_t> PayloadReader::skipBytes(size_t* offset) {
  std::optional<size_t> count = readCount(1);
  if (!count) return std::nullopt;
  *offset = pos_;
  pos_ += *count;  // readCount checked that the bytes are there
  return count;
}

void PayloadReader::expectEnd(const char* what) const {
  if (pos_ == size_) return;
  // An inline payload always arrives as the header's 24 bytes; what follows the values there
  // is the header's zero fill.
  bool padding = size_ == kInlinePayloadBytes;
  // Stops at the first nonzero byte. With values ending at byte 8 of a 24-byte reply, 16 zeros
  // pass, but one nonzero byte among them makes the reply an error.
  for (size_t i = pos_; padding && i < size_; ++i) padding = data_[i] == 0;
  if (!padding) {
    throw PayloadError(std::string(what ? what : "reply") + ": " + std::to_string(size_ - pos_) +
                       " bytes left after the last value of a " + std::to_string(size_) +
                       "-byte reply");
  }
}

}  // namespace sqlclient
