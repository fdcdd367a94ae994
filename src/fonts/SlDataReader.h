// A cursor over an SlStream with big-endian reads, bounds checks and text decoding: every font
// format reader parses through it.
//
// Font data is untrusted: every length is checked against the data (position + length in 64
// bits, negative lengths refused) before anything is copied. The current chunk stays pinned
// until the reader leaves it, is assigned or destroyed. A copy starts with no current chunk.
// The reader does not own its stream.
#pragma once

#include <cstdint>

#include "src/fonts/SlStream.h"

class SlDataReader {
 public:
  enum : int32_t { kBytes = 0, kUtf16BigEndian = 1, kUtf16LittleEndian = 2, kUtf8 = 3 };

  explicit SlDataReader(SlStream* stream);
  // A reader over a plain buffer.
  SlDataReader(const uint8_t* data, int32_t length);
  SlDataReader(const SlDataReader& other);
  SlDataReader& operator=(const SlDataReader& other);
  ~SlDataReader();

  int32_t position() const { return position_; }
  int32_t size() const { return size_; }
  void setEncoding(int32_t encoding) { encoding_ = encoding; }

  // Copies `length` bytes and advances; on failure nothing moves. 20 past the end or for a
  // negative length.
  SlResult read(int32_t length, void* buffer);
  uint32_t readU32(SlResult* error) {
    // Fast path: the four bytes lie in the current chunk.
    if (chunk_ != nullptr && !direct_) {
      int32_t offset = position_ - chunk_->start;
      if (offset >= 0 && offset <= chunk_->length - 4) {
        const uint8_t* p = chunk_->data + offset;
        position_ += 4;
        *error = kSlOk;
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
      }
    }
    return readBigEndian(error, 4);
  }
  uint32_t readU24(SlResult* error);
  uint32_t readU16(SlResult* error);
  uint32_t readU8(SlResult* error);
  // 20 unless 0 <= position <= size.
  SlResult seek(int32_t position);
  SlResult skip(int32_t count);
  // The chunk holding `position`, kept as the current chunk.
  const SlStreamChunk* chunkAt(SlResult* error, int32_t position);
  // The next `length` bytes when they lie in the current chunk, else null.
  const uint8_t* peek(int32_t length) const;
  // memcmp of the next `length` bytes with `buffer`, without advancing; 20 past the end.
  int32_t compare(SlResult* error, const void* buffer, int32_t length);
  int32_t readUtf8Char(SlResult* error);
  int32_t readChar(SlResult* error);
  // Skips blanks (U+0020, U+0009, U+000D, U+000A); the next other character, not consumed, or
  // the position at the end.
  int32_t skipSpace(SlResult* error);

 private:
  // Streams over one caller buffer.
  class OneChunkStream : public SlStream {
   public:
    explicit OneChunkStream(SlStreamChunk* chunk) : chunk_(chunk) {}
    int32_t size() override { return chunk_->length; }
    SlStreamChunk* getChunk(SlResult* error, int32_t position) override;
    void releaseChunk(SlStreamChunk*) override {}
    SlStreamChunk* chunk_;
  };

  bool inChunk(int32_t position, int32_t length) const {
    return chunk_ != nullptr && position >= chunk_->start &&
           static_cast<int64_t>(position) + length <=
               static_cast<int64_t>(chunk_->start) + chunk_->length;
  }
  void releaseCurrent();
  void copyFrom(const SlDataReader& other);
  uint32_t readBigEndian(SlResult* error, int32_t bytes);

  int32_t position_ = 0;
  int32_t size_ = 0;
  SlStream* stream_;
  SlStreamChunk* chunk_ = nullptr;
  SlStreamChunk innerChunk_{nullptr, 0, 0};
  OneChunkStream inner_{&innerChunk_};
  int32_t encoding_ = kBytes;
  uint8_t direct_ = 0;
};
