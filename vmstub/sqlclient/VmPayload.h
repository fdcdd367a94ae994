// The virtual machine's own encoding of DataList payloads, for the database client.
//
// The native side writes and reads payloads with DataListWriter and DataListReader. This is the
// other side's independent implementation of the same wire encoding (little-endian, untagged,
// no alignment), so that the end-to-end tests check one against the other instead of one
// codec against itself. Unlike the native reader it is strict: a reply that ends early, carries
// a count that cannot fit, a string width other than 0 or 1, or bytes left over after the last
// value is a protocol error (PayloadError), because a real virtual machine would be talking to
// a broken service and the tests must see it. The one exception is the zero fill of an inline
// payload: a 24-byte payload may end in zeros after its last value (the header carries no
// length, so values missing from an inline reply read as zeros there too).
//
// Not thread-safe; one writer or reader per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sqlclient {

using Bytes = std::vector<uint8_t>;

// A payload of up to this many bytes travels inside the datagram header, which carries no
// length for it: the receiver gets all of them, the unused ones zero.
constexpr size_t kInlinePayloadBytes = 24;

class PayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Appends values in request order. Absent optionals are written in their absent form.
class PayloadWriter {
 public:
  void writeByte(uint8_t v);
  void writeInt(int32_t v);
  void writeLong(int64_t v);
  // Eight raw bytes of the double in the machine's byte order (the service copies them back
  // into a double with a raw memory copy).
  void writeRaw8(double v);
  // Width 1, count, bytes; absent: the single byte 0.
  void writeString(const std::optional<std::string>& text);
  // Count (or -1 when absent), then the elements.
  void writeBytes(const std::optional<Bytes>& data);
  void writeIntArray(const std::optional<std::vector<int32_t>>& data);
  void writeLongArray(const std::optional<std::vector<int64_t>>& data);
  void writeDoubleArray(const std::optional<std::vector<double>>& data);
  // Count (or -1), then each element as a byte array; an absent element is written as -1.
  void writeByteArrays(const std::optional<std::vector<std::optional<Bytes>>>& data);

  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }

 private:
  void append(const void* data, size_t n);
  Bytes bytes_;
};

// Walks one reply payload; every read throws PayloadError when the payload ends early.
class PayloadReader {
 public:
  explicit PayloadReader(const Bytes& payload) : data_(payload.data()), size_(payload.size()) {}
  PayloadReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t readByte();
  int32_t readInt();
  int64_t readLong();
  double readRaw8();
  std::optional<std::string> readString();
  std::optional<Bytes> readBytes();
  std::optional<std::vector<int32_t>> readIntArray();
  std::optional<std::vector<int64_t>> readLongArray();
  std::optional<std::vector<double>> readDoubleArray();
  // Steps over a byte array without copying it: its count (nullopt when absent) and, in
  // *offset, where its bytes start in the payload.
  std::optional<size_t> skipBytes(size_t* offset);

  size_t remaining() const { return size_ - pos_; }
  // Throws PayloadError unless every byte of the payload was read (or the rest of an inline
  // payload is its zero fill); `what` names the request.
  void expectEnd(const char* what) const;

 private:
  // A count that is negative (absent) yields nullopt; one whose elements cannot be in the
  // rest of the payload is an error.
  std::optional<size_t> readCount(size_t elementSize);
  template <typename T>
  std::optional<std::vector<T>> readArray(T (PayloadReader::*readOne)());
  void take(void* out, size_t n);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace sqlclient
