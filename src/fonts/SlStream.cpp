// Memory, cached-file and adapter streams, font sources and pull readers (see SlStream.h).
#include "src/fonts/SlStream.h"

#include <cstring>

#include "src/text/SlUtf16String.h"

namespace {

// A page of a cached file stream. Its chunk record is what getChunk hands out; releaseChunk
// finds the page again through the record's owner.
struct SlPageChunk : SlStreamChunk {
  // The elaborated `class` form also introduces SlCachePage, which embeds this record by value and
  // can therefore only be defined after it.
  class SlCachePage* page;
};

// One cached page of the file. It matches by range rather than by a single key, so a lookup with
// any position inside the page finds it.
class SlCachePage : public SlHashValue {
 public:
  ~SlCachePage() override { slFree(buffer); }
  // The charge is the same for every page, including a short last one, because the buffer is
  // always allocated at full kPageSize.
  int32_t size() const override { return SlCachedFileStream::kPageCharge; }
  int32_t pinCount() const override { return pins; }
  // The first test keeps the subtraction from going negative. With start 8 and length 4, positions
  // 8 to 11 match and 12 does not.
  int32_t keyEquals(const void* key) const override {
    int32_t position = *static_cast<const int32_t*>(key);
    return position >= chunk.start && position - chunk.start < chunk.length;
  }
  SlListNode** chainLink() override { return nullptr; }

  SlPageChunk chunk{};
  int32_t pins = 0;
  // Owned by the page and freed with it; chunk.data points to the same memory, so a chunk must not
  // outlive its page.
  uint8_t* buffer = nullptr;
};

}  // namespace

// ---- memory stream ----------------------------------------------------------------------------

SlMemoryStream::~SlMemoryStream() {
  // Buffers passed in without ownership stay with the caller. The cast is needed because chunk
  // records hold const pointers.
  if (ownsBuffers_) {
    for (int32_t i = 0; i < chunks_.count(); ++i) slFree(const_cast<uint8_t*>(chunks_[i].data));
  }
}

// Adds bytes at the end of the stream. Ownership, where the stream has it, passes only when a
// chunk is really recorded: after an error, or with length 0, the buffer is still the caller's to
// free.
SlResult SlMemoryStream::appendChunk(const uint8_t* data, int32_t length) {
  // Comparing with INT32_MAX - size_ keeps the running total from overflowing.
  if (length < 0 || (length > 0 && data == nullptr) || length > INT32_MAX - size_) {
    return kSlErrBadArgument;
  }
  if (length == 0) return kSlOk;
  // Each chunk starts at the old size_, so chunks follow one another without gaps and in ascending
  // order, which both searches in getChunk depend on. size_ grows only once the push has
  // succeeded.
  SlStreamChunk chunk{data, size_, length};
  SlResult rc = chunks_.push(chunk);
  if (rc != kSlOk) return rc;
  size_ += length;
  return kSlOk;
}

SlStreamChunk* SlMemoryStream::getChunk(SlResult* error, int32_t position) {
  if (position < 0 || position >= size_) {
    *error = kSlErrPositionRange;
    return nullptr;
  }
  *error = kSlOk;
  int32_t n = chunks_.count();
  SlStreamChunk* c = chunks_.items();
  if (n == 1) return c;
  // Up to seven chunks are scanned in order. No lower bound is tested, since earlier chunks have
  // already been ruled out: with lengths 10 and 5, position 12 fails 12 < 10, then passes 2 < 5.
  if (n <= 7) {
    for (int32_t i = 0; i < n; ++i) {
      if (position - c[i].start < c[i].length) return &c[i];
    }
  }
  // Finds the last chunk that starts at or before the position. With eight chunks of 10 bytes and
  // position 35, lo and hi go 0..7, 0..3, 2..3, 3..3, giving the chunk at 30.
  int32_t lo = 0;
  int32_t hi = n - 1;
  while (lo < hi) {
    // Rounding up is essential: with lo 3 and hi 4, rounding down would give mid 3, and `lo = mid`
    // would loop for ever.
    int32_t mid = (lo + hi + 1) / 2;
    if (c[mid].start <= position) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return &c[lo];
}

// Without `copy` the stream refers to the caller's bytes, which must stay valid as long as it is
// used. Null data is refused even when size is 0.
SlMemoryStream* slCreateMemoryStream(SlResult* error, const uint8_t* data, int32_t size,
                                     bool copy) {
  if (data == nullptr) {
    *error = kSlErrNullSource;
    return nullptr;
  }
  if (size < 0) {
    *error = kSlErrBadArgument;
    return nullptr;
  }
  const uint8_t* bytes = data;
  if (copy) {
    uint8_t* owned = static_cast<uint8_t*>(slMalloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (owned == nullptr) {
      *error = kSlErrNoMemory;
      return nullptr;
    }
    memcpy(owned, data, static_cast<size_t>(size));
    bytes = owned;
  }
  SlMemoryStream* stream = new SlMemoryStream(copy);
  SlResult rc = stream == nullptr ? kSlErrNoMemory : kSlOk;
  if (rc == kSlOk) {
    // appendChunk does not record an empty chunk, so the stream would never free this one-byte
    // buffer.
    if (size == 0 && copy) {
      slFree(const_cast<uint8_t*>(bytes));
    } else {
      rc = stream->appendChunk(bytes, size);
    }
  }
  // A failed append leaves the buffer unrecorded, so freeing it here does not clash with the
  // stream's destructor.
  if (rc != kSlOk) {
    if (stream == nullptr && copy) slFree(const_cast<uint8_t*>(bytes));
    if (stream != nullptr && copy) slFree(const_cast<uint8_t*>(bytes));
    delete stream;
    *error = rc;
    return nullptr;
  }
  *error = kSlOk;
  return stream;
}

// ---- cached file stream -----------------------------------------------------------------------

SlCachedFileStream* SlCachedFileStream::create(SlResult* error, SlFileReader* reader,
                                               int32_t window) {
  // Takes over `reader`, which must not be null, on failure too: it is deleted directly if there
  // is no stream, otherwise by the stream's destructor.
  SlCachedFileStream* stream = new SlCachedFileStream(reader, window);
  if (stream == nullptr) {
    delete reader;
    *error = kSlErrNoMemory;
    return nullptr;
  }
  SlResult rc = reader->size(&stream->size_);
  if (rc != kSlOk) {
    delete stream;
    *error = rc;
    return nullptr;
  }
  *error = kSlOk;
  return stream;
}

SlCachedFileStream::~SlCachedFileStream() {
  cache_.clear();
  delete reader_;
}

// Finds the page holding the position, or reads it in, and pins it. Each successful call needs a
// matching releaseChunk.
SlStreamChunk* SlCachedFileStream::getChunk(SlResult* error, int32_t position) {
  if (reader_ == nullptr) {
    *error = kSlErrUnsupported;
    return nullptr;
  }
  if (position < 0 || position >= size_) {
    *error = kSlErrPositionRange;
    return nullptr;
  }
  SlCachePage* page = static_cast<SlCachePage*>(cache_.find(&position));
  if (page == nullptr) {
    page = new SlCachePage();
    uint8_t* buffer = static_cast<uint8_t*>(slMalloc(kPageSize));
    // The buffer is not yet attached to the page, so the two are released separately.
    if (page == nullptr || buffer == nullptr) {
      slFree(buffer);
      delete page;
      *error = kSlErrNoMemory;
      return nullptr;
    }
    page->buffer = buffer;
    // Pages start at multiples of kPageSize, and the last is cut to the file's end. If pages were
    // 1000 bytes and the file 2500, position 2100 would give start 2000 and length 500.
    int32_t start = position - position % kPageSize;
    int32_t length = size_ - start < kPageSize ? size_ - start : kPageSize;
    page->chunk.data = buffer;
    page->chunk.start = start;
    page->chunk.length = length;
    page->chunk.page = page;
    int32_t count = 0;
    SlResult rc = reader_->read(start, buffer, length, &count);
    // `length` already stops at the file's end, so fewer bytes are an error and not a normal last
    // page. The page enters the cache only after a full read, so a partly filled one is never
    // found.
    if (rc == kSlOk && count < length) rc = kSlErrShortRead;
    if (rc == kSlOk) rc = cache_.insert(page);
    if (rc != kSlOk) {
      delete page;
      *error = rc;
      return nullptr;
    }
  }
  ++page->pins;
  *error = kSlOk;
  return &page->chunk;
}

// Accepts only chunks from this class's getChunk, as the downcast relies on the SlPageChunk
// record. Dropping the last pin frees nothing here.
void SlCachedFileStream::releaseChunk(SlStreamChunk* chunk) {
  if (chunk == nullptr) return;
  SlCachePage* page = static_cast<SlPageChunk*>(chunk)->page;
  SL_ASSERT(page->pins > 0);
  --page->pins;
}

SlStream* slCreateFileStream(SlResult* error, const char* path, int32_t window, bool keepOpen,
                             SlFileOpener* opener) {
  if (path == nullptr || path[0] == 0) {
    *error = kSlErrBadArgument;
    return nullptr;
  }
  SlFileReader* reader;
  if (opener != nullptr) {
    reader = opener->open(error, path);
  } else {
    reader = SlFileStream::open(error, path, keepOpen);
  }
  // The opener has already set *error.
  if (reader == nullptr) return nullptr;
  return SlCachedFileStream::create(error, reader, window);
}

SlStream* slCreateFileStreamUtf16(SlResult* error, const SlUtf16String* path, int32_t window,
                                  bool keepOpen, SlFileOpener* opener) {
  if (path == nullptr || path->empty()) {
    *error = kSlErrBadArgument;
    return nullptr;
  }
  char* utf8 = slUtf16ToUtf8String(path->view());
  if (utf8 == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  SlStream* stream = slCreateFileStream(error, utf8, window, keepOpen, opener);
  // The converted path lives only for this call, so whatever opens the file must not keep the
  // pointer.
  slFree(utf8);
  return stream;
}

// ---- whole files and pull readers -------------------------------------------------------------

SlMemoryStream* slReadFileToMemory(SlResult* error, const char* path) {
  if (path == nullptr || path[0] == 0) {
    *error = kSlErrBadArgument;
    return nullptr;
  }
  SlFileStream* file = SlFileStream::open(error, path, true);
  if (file == nullptr) return nullptr;
  int32_t size = 0;
  SlResult rc = file->size(&size);
  uint8_t* buffer = nullptr;
  if (rc == kSlOk) {
    buffer = static_cast<uint8_t*>(slMalloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (buffer == nullptr) rc = kSlErrNoMemory;
  }
  if (rc == kSlOk) {
    int32_t count = 0;
    rc = file->read(0, buffer, size, &count);
    if (rc == kSlOk && count < size) rc = kSlErrShortRead;
  }
  delete file;
  SlMemoryStream* stream = nullptr;
  if (rc == kSlOk) {
    stream = new SlMemoryStream(true);
    if (stream == nullptr) rc = kSlErrNoMemory;
  }
  // After a successful append the stream owns the buffer. An empty file gives a valid stream
  // without chunks, so its buffer is freed here.
  if (rc == kSlOk && size > 0) {
    rc = stream->appendChunk(buffer, size);
  } else if (rc == kSlOk) {
    slFree(buffer);
    buffer = nullptr;
  }
  if (rc != kSlOk) {
    delete stream;
    slFree(buffer);
    *error = rc;
    return nullptr;
  }
  *error = kSlOk;
  return stream;
}

SlMemoryStream* slReadFileToMemoryUtf16(SlResult* error, const SlUtf16String* path) {
  if (path == nullptr || path->empty()) {
    *error = kSlErrBadArgument;
    return nullptr;
  }
  char* utf8 = slUtf16ToUtf8String(path->view());
  if (utf8 == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  SlMemoryStream* stream = slReadFileToMemory(error, utf8);
  slFree(utf8);
  return stream;
}

// Pulls until `length` bytes have arrived or the reader reports its end. An early end still
// returns kSlOk, so callers must compare *count with `length`. A null buffer skips the bytes.
SlResult slPullExactly(SlPullReader* reader, uint8_t* buffer, int32_t length, int32_t* count) {
  *count = 0;
  int32_t atEnd = 0;
  while (*count < length && !atEnd) {
    const uint8_t* data = nullptr;
    int32_t got = 0;
    SlResult rc = reader->pull(&data, length - *count, &got, &atEnd);
    if (rc != kSlOk) return rc;
    // Every pull must deliver at least one byte, even the one that sets atEnd.
    if (data == nullptr || got <= 0) return kSlErrEndOfData;
    // Surplus bytes are dropped: with length 10, 8 already there and 5 delivered, only 2 are
    // taken.
    if (got > length - *count) got = length - *count;
    if (buffer != nullptr) memcpy(buffer + *count, data, static_cast<size_t>(got));
    *count += got;
  }
  return kSlOk;
}

// Collects all the reader's data in one buffer that grows by kStep. 40000 bytes end up in a buffer
// of 65536, which passes to the stream untrimmed.
SlMemoryStream* slPullToMemory(SlResult* error, SlPullReader* reader) {
  constexpr int32_t kStep = 32768;
  uint8_t* buffer = nullptr;
  int32_t filled = 0;
  int32_t capacity = 0;
  SlResult rc = reader == nullptr ? kSlErrBadArgument : kSlOk;
  int32_t atEnd = 0;
  while (rc == kSlOk && !atEnd) {
    // Growing before the pull ensures that the reader is always asked for at least one byte.
    if (filled == capacity) {
      if (capacity > INT32_MAX - kStep) {
        rc = kSlErrNoMemory;
        break;
      }
      uint8_t* grown = static_cast<uint8_t*>(slMalloc(static_cast<size_t>(capacity) + kStep));
      if (grown == nullptr) {
        rc = kSlErrNoMemory;
        break;
      }
      if (filled > 0) memcpy(grown, buffer, static_cast<size_t>(filled));
      slFree(buffer);
      buffer = grown;
      capacity += kStep;
    }
    const uint8_t* data = nullptr;
    int32_t got = 0;
    rc = reader->pull(&data, capacity - filled, &got, &atEnd);
    if (rc != kSlOk) break;
    if (data == nullptr || got <= 0) {
      rc = kSlErrEndOfData;
      break;
    }
    if (got > capacity - filled) got = capacity - filled;
    memcpy(buffer + filled, data, static_cast<size_t>(got));
    filled += got;
  }
  SlMemoryStream* stream = nullptr;
  if (rc == kSlOk) {
    stream = new SlMemoryStream(true);
    if (stream == nullptr) rc = kSlErrNoMemory;
  }
  if (rc == kSlOk) rc = stream->appendChunk(buffer, filled);
  if (rc != kSlOk) {
    delete stream;
    slFree(buffer);
    *error = rc;
    return nullptr;
  }
  *error = kSlOk;
  if (filled == 0) slFree(buffer);
  return stream;
}

// Turns a source description into a stream. Cases that `break` out of the switch end in
// kSlErrBadArgument.
SlStream* slOpenFontSource(SlResult* error, const SlFontSource* source) {
  if (source == nullptr) {
    *error = kSlErrBadArgument;
    return nullptr;
  }
  switch (source->kind) {
    case kSlSourcePath:
      return slCreateFileStreamUtf16(error, source->path, kSlPathSourceWindow, true, nullptr);
    case kSlSourceMemory:
      return slCreateMemoryStream(error, source->data, source->size, source->copy != 0);
    case kSlSourcePull:
      // The reader is drained here, before the stream is returned.
      return slPullToMemory(error, source->pullReader);
    case kSlSourceCallerStream: {
      if (source->stream == nullptr) break;
      SlStreamAdapter* adapter = new SlStreamAdapter(source->stream);
      *error = adapter == nullptr ? kSlErrNoMemory : kSlOk;
      return adapter;
    }
    case kSlSourceStream:
      if (source->stream == nullptr) break;
      *error = kSlOk;
      // Hands back the caller's own stream object, not a wrapper as in the case above.
      return source->stream;
    default:
      break;
  }
  *error = kSlErrBadArgument;
  return nullptr;
}
