/*
 * Makes a directory tree under /tmp, points DEVICE_ROOT at it and undoes both on destruction. The
 * variable belongs to the whole process, so objects that overlap must be destroyed in reverse
 * order.
 */
#include "tests/support/DeviceRoot.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qjtest {

DeviceRoot::DeviceRoot(bool withGraphicsNode) {
  const char* old = getenv("DEVICE_ROOT");
  if (old != nullptr) {
    // The string is copied because setenv below may invalidate the pointer from getenv. The flag
    // tells an empty value from an unset one.
    previous_ = old;
    hadPrevious_ = true;
  }
  char pattern[] = "/tmp/qj-device-root-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    abort();
  }
  root_ = pattern;
  mkdir((root_ + "/dev").c_str(), 0700);
  mkdir((root_ + "/dev/graphics").c_str(), 0700);
  setenv("DEVICE_ROOT", root_.c_str(), 1);
  if (withGraphicsNode) makeGraphicsNode();
}

DeviceRoot::~DeviceRoot() {
  // rmdir removes only empty directories, so the node goes first and each child before its parent.
  removeGraphicsNode();
  rmdir((root_ + "/dev/graphics").c_str());
  rmdir((root_ + "/dev").c_str());
  rmdir(root_.c_str());
  if (hadPrevious_) {
    setenv("DEVICE_ROOT", previous_.c_str(), 1);
  } else {
    unsetenv("DEVICE_ROOT");
  }
}

void DeviceRoot::makeGraphicsNode() const {
  int fd = ::open(graphicsNode().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

void DeviceRoot::removeGraphicsNode() const { unlink(graphicsNode().c_str()); }

}  // namespace qjtest
