// A font's bytes as a sequence of chunks, and where fonts come from.
//
// SlMemoryStream holds the whole font in one or more buffers and hands them out as they are.
// SlCachedFileStream reads 4096-byte pages through an SlFileReader into a byte-budgeted MRU
// cache; a page handed out by getChunk is pinned until releaseChunk, and a pinned page is never
// evicted (so the cache may exceed its budget only while pages are pinned). SlStreamAdapter
// forwards to a caller's stream that it does not own. SlFontSource says where a font comes from
// (kinds 0-4); slOpenFontSource turns it into a stream.
//
// Chunk records hold a data pointer, so they grow on a 64-bit host; none reaches a file. No
// locks: one thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/base/SlHashMap.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/fonts/SlFileReader.h"

class SlUtf16String;

struct SlStreamChunk {
  const uint8_t* data;
  int32_t start;
  int32_t length;
};

class SlStream : public SlObject {
 public:
  virtual ~SlStream() = default;
  virtual int32_t size() = 0;
  // The chunk that holds `position` (20 outside [0, size)); the caller hands it back with
  // releaseChunk.
  virtual SlStreamChunk* getChunk(SlResult* error, int32_t position) = 0;
  virtual void releaseChunk(SlStreamChunk* chunk) = 0;
  virtual int32_t noSingleBuffer() { return 0; }
  // Lets the stream drop what it can rebuild; the library's streams keep everything.
  virtual SlResult purge() { return kSlOk; }
  virtual int32_t prefersDirectRead() { return 0; }
  virtual SlResult readDirect(int32_t position, int32_t length, void* buffer) {
    return kSlErrUnsupported;
  }
};

class SlMemoryStream : public SlStream {
 public:
  SlMemoryStream(bool ownsBuffers) : chunks_(0), ownsBuffers_(ownsBuffers) {}
  ~SlMemoryStream() override;
  int32_t size() override { return size_; }
  SlStreamChunk* getChunk(SlResult* error, int32_t position) override;
  void releaseChunk(SlStreamChunk*) override {}

  // Adds a chunk that starts where the last one ends; a length of 0 adds nothing. 2 for a
  // negative length, a null buffer or a total past 2^31 - 1; 1 out of memory.
  SlResult appendChunk(const uint8_t* data, int32_t length);
  int32_t chunkCount() const { return chunks_.count(); }

 private:
  SlArrayOf<SlStreamChunk> chunks_;
  int32_t size_ = 0;
  bool ownsBuffers_;
};

class SlCachedFileStream : public SlStream {
 public:
  static constexpr int32_t kPageSize = 4096;
  static constexpr int32_t kPageCharge = kPageSize + 40;

  // Takes ownership of `reader` (also on failure).
  static SlCachedFileStream* create(SlResult* error, SlFileReader* reader, int32_t window);
  ~SlCachedFileStream() override;
  int32_t size() override { return size_; }
  SlStreamChunk* getChunk(SlResult* error, int32_t position) override;
  void releaseChunk(SlStreamChunk* chunk) override;

  const SlHashMap& cache() const { return cache_; }

 private:
  SlCachedFileStream(SlFileReader* reader, int32_t window)
      : reader_(reader), cache_(window, 0, true) {}

  SlFileReader* reader_;
  int32_t size_ = 0;
  SlHashMap cache_;
};

class SlStreamAdapter : public SlStream {
 public:
  explicit SlStreamAdapter(SlStream* inner) : inner_(inner) {}
  int32_t size() override { return inner_->size(); }
  SlStreamChunk* getChunk(SlResult* error, int32_t position) override {
    return inner_->getChunk(error, position);
  }
  void releaseChunk(SlStreamChunk* chunk) override { inner_->releaseChunk(chunk); }
  int32_t noSingleBuffer() override { return inner_->noSingleBuffer(); }
  SlResult purge() override { return inner_->purge(); }
  int32_t prefersDirectRead() override { return 0; }
  SlResult readDirect(int32_t, int32_t, void*) override { return kSlErrUnsupported; }

 private:
  SlStream* inner_;
};

// A caller's source of bytes (font source kind 2).
class SlPullReader {
 public:
  virtual ~SlPullReader() = default;
  // Points *data at up to `maximum` next bytes and stores their count; sets *atEnd when no more
  // data follows. An answer without error must carry at least one byte.
  virtual SlResult pull(const uint8_t** data, int32_t maximum, int32_t* count, int32_t* atEnd) = 0;
};

enum : int32_t {
  kSlSourcePath = 0,
  kSlSourceMemory = 1,
  kSlSourcePull = 2,
  kSlSourceCallerStream = 3,
  kSlSourceStream = 4,
};

struct SlFontSource {
  int32_t kind;
  const SlUtf16String* path;  // kind 0
  const uint8_t* data;        // kind 1
  int32_t size;               // kind 1
  int32_t copy;               // kind 1
  SlPullReader* pullReader;   // kind 2
  SlStream* stream;           // kinds 3 and 4
};

constexpr int32_t kSlPathSourceWindow = 5000;

// The stream for `source`; the caller owns it (for kind 4, the source's own stream).
SlStream* slOpenFontSource(SlResult* error, const SlFontSource* source);
// A cached file stream over `opener->open(path)` (the direct opener, keep-open, for a null
// opener). 2 for a null or empty path.
SlStream* slCreateFileStream(SlResult* error, const char* path, int32_t window, bool keepOpen,
                             SlFileOpener* opener);
SlStream* slCreateFileStreamUtf16(SlResult* error, const SlUtf16String* path, int32_t window,
                                  bool keepOpen, SlFileOpener* opener);
SlMemoryStream* slCreateMemoryStream(SlResult* error, const uint8_t* data, int32_t size, bool copy);
// The whole file in an owned buffer: 3 open failure, 1 out of memory, 7 short read, 4 a file of
// 2 GiB or more.
SlMemoryStream* slReadFileToMemory(SlResult* error, const char* path);
SlMemoryStream* slReadFileToMemoryUtf16(SlResult* error, const SlUtf16String* path);
// Everything the reader gives, in one owned buffer; 1 past 2^31 - 1 bytes or out of memory, 8 for
// an empty answer.
SlMemoryStream* slPullToMemory(SlResult* error, SlPullReader* reader);
// Pulls until `length` bytes were copied into `buffer` (null only counts) or the end; 8 for an
// empty answer.
SlResult slPullExactly(SlPullReader* reader, uint8_t* buffer, int32_t length, int32_t* count);
