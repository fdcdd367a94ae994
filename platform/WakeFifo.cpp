/*
 * Each function maps the device path with hostPathOf and makes one POSIX call on the result.
 */
#include "platform/WakeFifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include "platform/Channel.h"

namespace platform {

int fifoCreate(const char* devicePath, unsigned mode) {
  return ::mkfifo(hostPathOf(devicePath).c_str(), static_cast<mode_t>(mode));
}

int fifoOpenRead(const char* devicePath) {
  return ::open(hostPathOf(devicePath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int fifoOpenWrite(const char* devicePath) {
  // A non-blocking open for writing fails with ENXIO while nobody has the FIFO open for reading,
  // so fifoOpenRead has to come first.
  const int fd = ::open(hostPathOf(devicePath).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  noteFifoDescriptor(fd, true);
  return fd;
}

int fifoRemove(const char* devicePath) { return ::unlink(hostPathOf(devicePath).c_str()); }

}  // namespace platform
