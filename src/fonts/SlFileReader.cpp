// File readers and the descriptor pool (see SlFileReader.h).
#include "src/fonts/SlFileReader.h"

#include <cstring>

#include "platform/DeviceFile.h"

namespace {

// Reads through the platform and reports its outcome: 7 with count 0 when the read fails.
SlResult readAt(int fd, int64_t offset, void* buffer, int32_t length, int32_t* count) {
  *count = 0;
  if (offset < 0 || length < 0) return kSlErrPositionRange;
  int64_t n = platform::deviceFileRead(fd, offset, buffer, static_cast<size_t>(length));
  // Any other count is a success, even one below `length`; callers must check `count`.
  if (n < 0) return kSlErrShortRead;
  *count = static_cast<int32_t>(n);
  return kSlOk;
}

SlResult sizeOf(int fd, int32_t* size) {
  *size = 0;
  int64_t n = platform::deviceFileSize(fd);
  if (n < 0) return kSlErrShortRead;
  // Positions and sizes in the readers are 32-bit, so a file above 2147483647 bytes is refused
  // rather than cut.
  if (n > INT32_MAX) return kSlErrUnsupported;
  *size = static_cast<int32_t>(n);
  return kSlOk;
}

}  // namespace

// The copy includes the terminating zero. `path` must not be null; the result is null when memory
// runs out, and its owner frees it with slFree().
char* slCopyPath(const char* path) {
  size_t n = strlen(path);
  char* copy = static_cast<char*>(slMalloc(n + 1));
  if (copy != nullptr) memcpy(copy, path, n + 1);
  return copy;
}

// ---- SlFileStream -----------------------------------------------------------------------------

SlFileStream* SlFileStream::open(SlResult* error, const char* path, bool keepOpen) {
  if (path == nullptr) {
    *error = kSlErrBadArgument;
    return nullptr;
  }
  SlFileStream* stream = new SlFileStream();
  if (stream == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // With keepOpen a missing file is reported here and one descriptor serves every call. Without it
  // only the path is stored, so a missing file first shows up in read() or size().
  if (keepOpen) {
    stream->fd_ = platform::deviceFileOpen(path, platform::kDeviceOpenReadOnly);
    if (stream->fd_ < 0) {
      delete stream;
      *error = kSlErrNotFound;
      return nullptr;
    }
  } else {
    stream->path_ = slCopyPath(path);
    if (stream->path_ == nullptr) {
      delete stream;
      *error = kSlErrNoMemory;
      return nullptr;
    }
  }
  *error = kSlOk;
  return stream;
}

SlFileStream::~SlFileStream() {
  if (fd_ >= 0) platform::deviceFileClose(fd_);
  slFree(path_);
}

// `opened` tells the caller whether the descriptor was made for this call and must be closed by
// it; the kept one belongs to the stream.
int SlFileStream::acquire(bool* opened) {
  *opened = false;
  if (fd_ >= 0) return fd_;
  if (path_ == nullptr) return -1;
  int fd = platform::deviceFileOpen(path_, platform::kDeviceOpenReadOnly);
  *opened = fd >= 0;
  return fd;
}

SlResult SlFileStream::read(int64_t offset, void* buffer, int32_t length, int32_t* count) {
  *count = 0;
  bool opened;
  int fd = acquire(&opened);
  if (fd < 0) return kSlErrNotFound;
  SlResult rc = readAt(fd, offset, buffer, length, count);
  if (opened) platform::deviceFileClose(fd);
  return rc;
}

SlResult SlFileStream::size(int32_t* size) {
  *size = 0;
  bool opened;
  int fd = acquire(&opened);
  if (fd < 0) return kSlErrNotFound;
  SlResult rc = sizeOf(fd, size);
  if (opened) platform::deviceFileClose(fd);
  return rc;
}

SlFileReader* SlDirectFileOpener::open(SlResult* error, const char* path) {
  return SlFileStream::open(error, path, keepOpen_);
}

// ---- SlFilePool -------------------------------------------------------------------------------

SlFilePool* slCreateFilePool(SlResult* error) {
  SlFilePool* pool = new SlFilePool();
  *error = pool == nullptr ? kSlErrNoMemory : kSlOk;
  return pool;
}

SlFilePool::SlFilePool() {
  // An owner of null and a descriptor of -1 mark a slot as free.
  for (Slot& s : slots_) s = {nullptr, -1, 0};
}

SlFilePool::~SlFilePool() {
  for (Slot& s : slots_) {
    if (s.fd >= 0) platform::deviceFileClose(s.fd);
    // A stream that outlives the pool can still be destroyed, because its destructor goes to the
    // pool only while it has a slot. It must not be read any more.
    if (s.owner != nullptr) s.owner->slot_ = nullptr;
    s.owner = nullptr;
    s.fd = -1;
  }
}

SlFileReader* SlFilePool::open(SlResult* error, const char* path) {
  if (path == nullptr) {
    *error = kSlErrBadArgument;
    return nullptr;
  }
  char* copy = slCopyPath(path);
  // Opens no descriptor; acquire() does that at the first read or size call. The stream takes over
  // the path copy and frees it, so the copy is freed below only when no stream was made.
  SlPooledFileStream* stream = copy == nullptr ? nullptr : new SlPooledFileStream(this, copy);
  if (stream == nullptr) {
    slFree(copy);
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = kSlOk;
  return stream;
}

void SlFilePool::releaseSlot(Slot* slot) {
  if (slot->fd >= 0) platform::deviceFileClose(slot->fd);
  // Both directions of the link are cut. The former owner stays usable and gets a new descriptor
  // at its next acquire().
  if (slot->owner != nullptr) slot->owner->slot_ = nullptr;
  slot->owner = nullptr;
  slot->fd = -1;
}

SlResult SlFilePool::acquire(SlPooledFileStream* stream) {
  if (stream->slot_ != nullptr) {
    // Each use renews the stamp, which keeps busy streams from being chosen for eviction.
    stream->slot_->stamp = counter_++;
    return kSlOk;
  }
  Slot* chosen = nullptr;
  for (Slot& s : slots_) {
    if (s.owner == nullptr) {
      chosen = &s;
      break;
    }
    // A free slot wins at once; otherwise the least recently used one is taken. With stamps 7, 3
    // and 9 the slot stamped 3 is given up.
    if (chosen == nullptr || s.stamp < chosen->stamp) chosen = &s;
  }
  // Closed before the new file is opened, so the pool never holds more descriptors than it has
  // slots.
  if (chosen->owner != nullptr || chosen->fd >= 0) releaseSlot(chosen);
  int fd = platform::deviceFileOpen(stream->path_, platform::kDeviceOpenReadOnly);
  // The chosen slot stays free on failure, and a stream evicted for it has already lost its
  // descriptor.
  if (fd < 0) return kSlErrNotFound;
  chosen->owner = stream;
  chosen->fd = fd;
  chosen->stamp = counter_++;
  stream->slot_ = chosen;
  return kSlOk;
}

SlPooledFileStream::~SlPooledFileStream() {
  // Without this the slot would keep pointing at a destroyed stream and its descriptor would stay
  // open.
  if (slot_ != nullptr) pool_->releaseSlot(slot_);
  slFree(path_);
}

SlResult SlPooledFileStream::read(int64_t offset, void* buffer, int32_t length, int32_t* count) {
  *count = 0;
  // Needed before every access, since another stream may have taken the slot since the last call.
  // On success slot_ is set and its descriptor is open.
  SlResult rc = pool_->acquire(this);
  if (rc != kSlOk) return rc;
  return readAt(slot_->fd, offset, buffer, length, count);
}

SlResult SlPooledFileStream::size(int32_t* size) {
  *size = 0;
  SlResult rc = pool_->acquire(this);
  if (rc != kSlOk) return rc;
  return sizeOf(slot_->fd, size);
}
