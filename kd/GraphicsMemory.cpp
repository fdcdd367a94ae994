// Mapping of graphics memory through the kernel graphics device (platform/GraphicsDevice.h).
//
// The device descriptor is opened by the first caller that needs it and kept for the life of the
// process. The open runs under gOpenMutex so two first callers cannot both open; later calls
// read the descriptor without the lock (acquire pairs with the release that publishes it). A
// failed open leaves it unset, so the next call tries again.
#include <atomic>
#include <mutex>

#include "kd/KdInternal.h"
#include "platform/GraphicsDevice.h"
#include "util/Log.h"

namespace {

std::atomic<int> gDevice{-1};
std::mutex gOpenMutex;

constexpr int kProtection = platform::kDevProtRead | platform::kDevProtWrite;

// The descriptor, or -1 after logging `failure` and setting KD_ENOENT.
int deviceDescriptor(const char* failure) {
  int fd = gDevice.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  std::lock_guard<std::mutex> lock(gOpenMutex);
  fd = gDevice.load(std::memory_order_relaxed);
  if (fd < 0) {
    int error = 0;
    fd = platform::graphicsDeviceOpen(platform::kGraphicsDevicePath, platform::kDevOpenReadWrite, 0,
                                      &error);
    if (fd < 0) {
      logMessage(3, "%s", failure);
      kdSetError(KD_ENOENT);
      return -1;
    }
    gDevice.store(fd, std::memory_order_release);
  }
  return fd;
}

}  // namespace

extern "C" {

void* kdMmapZel(KDsize numBytes) {
  logMessage(3, "kdMmapZel numBytes %zd", static_cast<ssize_t>(numBytes));
  int fd = deviceDescriptor("kdMmapZel unable to open /dev/graphics/driver");
  if (fd < 0) return nullptr;
  int error = 0;
  void* p = platform::graphicsDeviceMap(nullptr, numBytes, kProtection, platform::kDevMapShared, fd,
                                        0, &error);
  if (p == platform::kDevMapFailed) {
    _kdSetOsError(error);
    return nullptr;
  }
  return p;
}

KDint kdMunmapZel(void* address, KDsize numBytes) {
  logMessage(3, "kdMunmapZel addr 0x" KD_PTR_X08 " numBytes %zd", kd::ptrValue(address),
             static_cast<ssize_t>(numBytes));
  int fd = deviceDescriptor("kdMunmapZel unable to open /dev/graphics/driver");
  if (fd < 0) return -1;
  int error = 0;
  void* p = platform::graphicsDeviceMap(address, numBytes, kProtection, platform::kDevMapRelease,
                                        fd, 0, &error);
  if (p == platform::kDevMapFailed) {
    _kdSetOsError(error);
    return -1;
  }
  return 0;
}

}  // extern "C"

namespace kd {

void resetGraphicsDevice() { gDevice.store(-1, std::memory_order_relaxed); }

}  // namespace kd
