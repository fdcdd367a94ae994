// The data reader (see SlDataReader.h).
#include "src/fonts/SlDataReader.h"

#include <cstring>

#include "src/text/SlText.h"

// Implements the reader as a cursor: position_ marks the next byte, and chunk_ is the pinned piece
// of the stream that reads are served from. The fixed-size reads take their bytes straight from
// the current chunk when it holds them all, and otherwise fall back to read(), which crosses chunk
// borders through chunkAt(). A direct stream bypasses chunks in read(). A plain buffer is served
// as a stream of one chunk, so the same paths cover it. The text functions build on these reads
// and step position_ back over what they did not use.
SlStreamChunk* SlDataReader::OneChunkStream::getChunk(SlResult* error, int32_t position) {
  if (position < 0 || position >= chunk_->length) {
    *error = kSlErrPositionRange;
    return nullptr;
  }
  *error = kSlOk;
  return chunk_;
}

SlDataReader::SlDataReader(SlStream* stream)
    : size_(stream->size()), stream_(stream), direct_(stream->prefersDirectRead() != 0) {}

// A negative length becomes an empty reader. inner_ already points at innerChunk_, so filling that
// here is enough to connect the buffer, which is not copied and must outlive the reader.
SlDataReader::SlDataReader(const uint8_t* data, int32_t length)
    : size_(length < 0 ? 0 : length), stream_(&inner_) {
  innerChunk_ = {data, 0, size_};
}

SlDataReader::SlDataReader(const SlDataReader& other) : stream_(nullptr) { copyFrom(other); }

SlDataReader& SlDataReader::operator=(const SlDataReader& other) {
  if (this != &other) {
    // Must come before copyFrom(), which overwrites stream_ and clears chunk_; the pin would
    // otherwise never go back to the stream that gave it.
    releaseCurrent();
    copyFrom(other);
  }
  return *this;
}

SlDataReader::~SlDataReader() { releaseCurrent(); }

void SlDataReader::copyFrom(const SlDataReader& other) {
  position_ = other.position_;
  size_ = other.size_;
  innerChunk_ = other.innerChunk_;
  // A buffer reader reads through its own inner stream, never the other's.
  stream_ = other.stream_ == &other.inner_ ? &inner_ : other.stream_;
  // Each pin is released once by its holder, so the copy must fetch its own chunk instead of
  // sharing this one.
  chunk_ = nullptr;
  encoding_ = other.encoding_;
  direct_ = other.direct_;
}

void SlDataReader::releaseCurrent() {
  if (chunk_ != nullptr) {
    stream_->releaseChunk(chunk_);
    chunk_ = nullptr;
  }
}

const SlStreamChunk* SlDataReader::chunkAt(SlResult* error, int32_t position) {
  if (inChunk(position, 1)) {
    *error = kSlOk;
    return chunk_;
  }
  if (position < 0 || position >= size_) {
    *error = kSlErrPositionRange;
    return nullptr;
  }
  // Released first, so that a cache with a small budget can reuse the page's room.
  releaseCurrent();
  // When this fails chunk_ is null, so the reader simply has no current chunk; position_ is not
  // touched.
  chunk_ = stream_->getChunk(error, position);
  return chunk_;
}

SlResult SlDataReader::read(int32_t length, void* buffer) {
  if (length < 0 || static_cast<int64_t>(position_) + length > size_) return kSlErrPositionRange;
  if (length == 0) return kSlOk;
  if (direct_) {
    SlResult rc = stream_->readDirect(position_, length, buffer);
    if (rc == kSlOk) position_ += length;
    return rc;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (inChunk(position_, length)) {
    memcpy(out, chunk_->data + (position_ - chunk_->start), static_cast<size_t>(length));
    position_ += length;
    return kSlOk;
  }
  int32_t start = position_;
  int32_t done = 0;
  while (done < length) {
    SlResult rc;
    if (!inChunk(position_, 1) && chunkAt(&rc, position_) == nullptr) {
      // Earlier rounds may already have filled part of the buffer, but the cursor goes back to
      // where the call began.
      position_ = start;
      return rc;
    }
    int32_t offset = position_ - chunk_->start;
    // Takes what is left of this chunk, at least one byte, so the loop ends. With a chunk of bytes
    // 0 to 4095, a read of 10 at 4090 copies 6 here and 4 from the next chunk.
    int32_t n = chunk_->length - offset;
    if (n > length - done) n = length - done;
    memcpy(out + done, chunk_->data + offset, static_cast<size_t>(n));
    done += n;
    position_ += n;
  }
  return kSlOk;
}

// `bytes` must be 1 to 4, the room in `local` and in the result.
uint32_t SlDataReader::readBigEndian(SlResult* error, int32_t bytes) {
  const uint8_t* p;
  uint8_t local[4];
  if (!direct_ && inChunk(position_, bytes)) {
    p = chunk_->data + (position_ - chunk_->start);
    position_ += bytes;
  } else {
    SlResult rc = read(bytes, local);
    if (rc != kSlOk) {
      *error = rc;
      return 0;
    }
    p = local;
  }
  *error = kSlOk;
  uint32_t v = 0;
  for (int32_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

uint32_t SlDataReader::readU24(SlResult* error) { return readBigEndian(error, 3); }
uint32_t SlDataReader::readU16(SlResult* error) { return readBigEndian(error, 2); }

uint32_t SlDataReader::readU8(SlResult* error) {
  if (!direct_ && chunk_ != nullptr && position_ >= chunk_->start &&
      position_ - chunk_->start < chunk_->length) {
    *error = kSlOk;
    return chunk_->data[position_++ - chunk_->start];
  }
  return readBigEndian(error, 1);
}

SlResult SlDataReader::seek(int32_t position) {
  // The end itself is a valid position; a non-empty read from there then fails.
  if (position < 0 || position > size_) return kSlErrPositionRange;
  position_ = position;
  return kSlOk;
}

SlResult SlDataReader::skip(int32_t count) {
  // A negative count moves back. The sum is made in 64 bits so that a large count cannot wrap past
  // the check.
  int64_t target = static_cast<int64_t>(position_) + count;
  if (target < 0 || target > size_) return kSlErrPositionRange;
  position_ = static_cast<int32_t>(target);
  return kSlOk;
}

const uint8_t* SlDataReader::peek(int32_t length) const {
  // Never loads a chunk. A length of 0 still needs one byte in the chunk, so the end of the data
  // gives null. The pointer holds only while this chunk stays current.
  if (direct_ || length < 0 || !inChunk(position_, length > 0 ? length : 1)) return nullptr;
  return chunk_->data + (position_ - chunk_->start);
}

int32_t SlDataReader::compare(SlResult* error, const void* buffer, int32_t length) {
  if (length < 0 || static_cast<int64_t>(position_) + length > size_) {
    *error = kSlErrPositionRange;
    return 0;
  }
  const uint8_t* want = static_cast<const uint8_t*>(buffer);
  int32_t start = position_;
  int32_t result = 0;
  *error = kSlOk;
  int32_t done = 0;
  uint8_t local[64];
  while (done < length) {
    // Compares in pieces so that the range may span chunks or come from a direct stream: 150 bytes
    // go as 64, 64 and 22.
    int32_t n = length - done < 64 ? length - done : 64;
    SlResult rc = read(n, local);
    if (rc != kSlOk) {
      *error = rc;
      // The pieces before were equal, so the result is 0 here as well; the caller must look at the
      // error first.
      break;
    }
    result = memcmp(local, want + done, static_cast<size_t>(n));
    if (result != 0) break;
    done += n;
  }
  position_ = start;
  return result;
}

int32_t SlDataReader::readUtf8Char(SlResult* error) {
  if (position_ >= size_) {
    *error = kSlErrPositionRange;
    return 0;
  }
  // Four bytes are the longest UTF-8 sequence; near the end fewer are taken.
  int32_t n = size_ - position_ < 4 ? size_ - position_ : 4;
  uint8_t bytes[4];
  SlResult rc = read(n, bytes);
  if (rc != kSlOk) {
    *error = rc;
    return 0;
  }
  const uint8_t* p = bytes;
  int32_t c;
  if (slDecodeUtf8(&p, bytes + n, &c) == kSlErrEndOfData) {
    // The data ends inside a sequence: the cursor returns to its first byte.
    position_ -= n;
    *error = kSlErrPositionRange;
    return 0;
  }
  // Gives back the bytes past the decoded character: with 4 read and 2 used, the cursor moves back
  // 2.
  position_ -= n - static_cast<int32_t>(p - bytes);
  *error = kSlOk;
  return c;
}

int32_t SlDataReader::readChar(SlResult* error) {
  switch (encoding_) {
    case kBytes:
      return static_cast<int32_t>(readU8(error));
    case kUtf16BigEndian:
      return static_cast<int32_t>(readU16(error));
    case kUtf16LittleEndian: {
      uint32_t v = readU16(error);
      // readU16() joined the bytes big-endian, so they are swapped: 41 00 arrives as 0x4100 and
      // becomes 0x0041. Surrogate halves are returned one by one.
      return static_cast<int32_t>(((v & 0xFF) << 8) | (v >> 8));
    }
    case kUtf8:
      return readUtf8Char(error);
    default:
      *error = kSlErrBadArgument;
      return 0;
  }
}

int32_t SlDataReader::skipSpace(SlResult* error) {
  for (;;) {
    int32_t start = position_;
    // A position can look like a character, so callers tell the end by comparing position() with
    // size().
    if (start >= size_) {
      *error = kSlOk;
      return position_;
    }
    int32_t c = readChar(error);
    if (*error != kSlOk) return 0;
    if (c != 0x20 && c != 0x09 && c != 0x0D && c != 0x0A) {
      // start is taken anew each round, so only this character is given back and the blanks stay
      // skipped.
      position_ = start;
      return c;
    }
  }
}
