// Random-access readers of font files, and the bounded pool of descriptors behind them.
//
// SlFileStream opens its path itself (keeping the descriptor, or opening it for every call).
// SlPooledFileStream borrows one of the eight descriptors of an SlFilePool, so that any number
// of installed font files is read with at most eight open descriptors; a stream whose slot was
// taken over reopens its file on its next read. Paths are device paths (platform/DeviceFile.h).
//
// Ownership: a stream owns its path copy; the pool must outlive its streams. No locks: a pool,
// its streams and their readers are used by one thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"

class SlFileReader : public SlObject {
 public:
  virtual ~SlFileReader() = default;
  // Reads up to `length` bytes at `offset` and stores the count read (0 on failure). 7 when the
  // platform read fails, 3 when the file cannot be opened, 20 for a negative offset or length.
  virtual SlResult read(int64_t offset, void* buffer, int32_t length, int32_t* count) = 0;
  // The file's length; 4 when it does not fit in 31 bits, 3 or 7 as for read.
  virtual SlResult size(int32_t* size) = 0;
};

class SlFileOpener : public SlObject {
 public:
  virtual ~SlFileOpener() = default;
  // A new reader for the UTF-8 device path, owned by the caller, or null with *error set.
  virtual SlFileReader* open(SlResult* error, const char* path) = 0;
};

class SlFileStream : public SlFileReader {
 public:
  // With `keepOpen` the file is opened now (3 on failure) and kept open; otherwise every call
  // opens and closes it. 1 out of memory, 2 for a null path.
  static SlFileStream* open(SlResult* error, const char* path, bool keepOpen);
  ~SlFileStream() override;

  SlResult read(int64_t offset, void* buffer, int32_t length, int32_t* count) override;
  SlResult size(int32_t* size) override;

 private:
  SlFileStream() = default;
  // The descriptor to use (*opened when this call opened it), or -1.
  int acquire(bool* opened);

  int fd_ = -1;
  char* path_ = nullptr;  // null while the descriptor is kept open
};

// Makes SlFileStream readers.
class SlDirectFileOpener : public SlFileOpener {
 public:
  explicit SlDirectFileOpener(bool keepOpen) : keepOpen_(keepOpen) {}
  SlFileReader* open(SlResult* error, const char* path) override;

 private:
  bool keepOpen_;
};

class SlPooledFileStream;

class SlFilePool : public SlFileOpener {
 public:
  static constexpr int32_t kSlotCount = 8;

  ~SlFilePool() override;
  // A new SlPooledFileStream for the path; no descriptor is taken until its first read.
  SlFileReader* open(SlResult* error, const char* path) override;

  struct Slot {
    SlPooledFileStream* owner;
    int fd;
    uint32_t stamp;
  };
  const Slot& slot(int32_t index) const { return slots_[index]; }
  uint32_t counter() const { return counter_; }

 private:
  friend class SlPooledFileStream;
  friend SlFilePool* slCreateFilePool(SlResult* error);
  SlFilePool();
  // Gives `stream` a slot with an open descriptor; 3 when its file cannot be opened.
  SlResult acquire(SlPooledFileStream* stream);
  void releaseSlot(Slot* slot);

  Slot slots_[kSlotCount];
  uint32_t counter_ = 0;
};

SlFilePool* slCreateFilePool(SlResult* error);

class SlPooledFileStream : public SlFileReader {
 public:
  ~SlPooledFileStream() override;
  SlResult read(int64_t offset, void* buffer, int32_t length, int32_t* count) override;
  SlResult size(int32_t* size) override;
  bool holdsSlot() const { return slot_ != nullptr; }

 private:
  friend class SlFilePool;
  SlPooledFileStream(SlFilePool* pool, char* path) : pool_(pool), path_(path) {}

  SlFilePool* pool_;
  SlFilePool::Slot* slot_ = nullptr;
  char* path_;
};

// Copies a zero-terminated path with slMalloc; null when out of memory.
char* slCopyPath(const char* path);
