// Read-only device files on the host (see DeviceFile.h).
#include "platform/DeviceFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/DevicePath.h"

namespace platform {
namespace {

// One-shot settings, where 0 means nothing is set. Taking one with exchange(0) reads and clears it
// in a single step, so of several racing calls just one gets it.
std::atomic<int> failOpen{0};
std::atomic<int> failRead{0};
std::atomic<size_t> shortenRead{0};
std::atomic<int> openCount{0};

}  // namespace

int deviceFileOpen(const char* devicePath, int deviceFlags) {
  if (deviceFlags != kDeviceOpenReadOnly) {
    errno = EINVAL;
    return -1;
  }
  // Taken after the flag check, so an open refused for its flags leaves the injected error
  // waiting.
  int injected = failOpen.exchange(0);
  if (injected != 0) {
    errno = injected;
    return -1;
  }
  int fd = deviceOpen(devicePath, O_RDONLY | O_CLOEXEC, 0);
  if (fd >= 0) openCount.fetch_add(1);
  return fd;
}

int64_t deviceFileRead(int fd, int64_t offset, void* buffer, size_t length) {
  int injected = failRead.exchange(0);
  if (injected != 0) {
    errno = injected;
    return -1;
  }
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  // Used up even when it has no effect: a limit of 100 is gone after a read of 10 bytes.
  size_t limit = shortenRead.exchange(0);
  if (limit != 0 && limit < length) {
    // One short host read; the caller sees what a single read gave.
    ssize_t n;
    do n = pread(fd, buffer, limit, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
  }
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, static_cast<char*>(buffer) + done, length - done,
                      static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes were read still answers -1; the count so far is dropped, though
      // the buffer already holds those bytes.
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t deviceFileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int deviceFileClose(int fd) {
  int rc = close(fd);
  // The descriptor is released even when close reports an error.
  if (fd >= 0 && !(rc != 0 && errno == EBADF)) openCount.fetch_sub(1);
  return rc;
}

void deviceFileFailNextOpen(int error) { failOpen.store(error); }
void deviceFileFailNextRead(int error) { failRead.store(error); }
void deviceFileShortenNextRead(size_t bytes) { shortenRead.store(bytes); }
int deviceFileOpenCount() { return openCount.load(); }
// Clears the pending settings only. The open count stays, since it follows descriptors that may
// still be open.
void deviceFileResetSeam() {
  failOpen.store(0);
  failRead.store(0);
  shortenRead.store(0);
}

}  // namespace platform
