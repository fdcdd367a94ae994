/*
 * Turns a device path into a host path under DEVICE_ROOT and makes the host call on the result.
 * Open, stat, access and unlink go through deviceHostPath first, so a refused path reaches neither
 * the open hook nor the host. deviceGetcwd works the other way and takes the root off again. The
 * hook and its context are plain variables without a lock.
 */
#include "platform/DevicePath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// DEVICE_ROOT without trailing slashes; empty for the host's own root.
size_t rootPrefix(const char** root) {
  // Trailing slashes are cut from the length only; the pointer still leads to the whole
  // environment string, so callers need both. "/tmp/dev/" gives length 8, and "/" gives 0.
  const char* value = std::getenv("DEVICE_ROOT");
  if (value == nullptr) value = "";
  size_t length = std::strlen(value);
  while (length > 0 && value[length - 1] == '/') --length;
  *root = value;
  return length;
}

DeviceOpenHook gOpenHook = nullptr;
void* gOpenHookContext = nullptr;

}  // namespace

void setDeviceOpenHook(DeviceOpenHook hook, void* context) {
  gOpenHook = hook;
  gOpenHookContext = context;
}

bool devicePathHasParentComponent(const char* path) {
  if (path == nullptr) return false;
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    // The length test lets names such as "..." or "..a" pass.
    if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
  }
  return false;
}

bool deviceHostPath(const char* devicePath, char* out, size_t outSize) {
  if (devicePath == nullptr || devicePathHasParentComponent(devicePath)) {
    errno = EACCES;
    return false;
  }
  const char* root = nullptr;
  size_t rootLength = rootPrefix(&root);
  bool needsSlash = devicePath[0] != '/';
  size_t pathLength = std::strlen(devicePath);
  size_t total = rootLength + (needsSlash ? 1 : 0) + pathLength;
  // The total leaves out the terminator. Root "/tmp/d" with path "a/b" makes 6 + 1 + 3 = 10, so 11
  // bytes are needed.
  if (total + 1 > outSize) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out, root, rootLength);
  size_t at = rootLength;
  if (needsSlash) out[at++] = '/';
  std::memcpy(out + at, devicePath, pathLength + 1);
  return true;
}

int deviceOpen(const char* devicePath, int flags, mode_t mode) {
  char host[PATH_MAX];
  if (!deviceHostPath(devicePath, host, sizeof(host))) return -1;
  if (gOpenHook != nullptr) {
    int error = gOpenHook(gOpenHookContext, devicePath, flags);
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  int fd;
  do {
    fd = open(host, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int deviceStat(const char* devicePath, struct stat* st) {
  char host[PATH_MAX];
  if (!deviceHostPath(devicePath, host, sizeof(host))) return -1;
  return stat(host, st);
}

int deviceAccess(const char* devicePath, int mode) {
  char host[PATH_MAX];
  if (!deviceHostPath(devicePath, host, sizeof(host))) return -1;
  return access(host, mode);
}

int deviceUnlink(const char* devicePath) {
  char host[PATH_MAX];
  if (!deviceHostPath(devicePath, host, sizeof(host))) return -1;
  return unlink(host);
}

char* deviceGetcwd(char* out, size_t outSize) {
  char host[PATH_MAX];
  if (getcwd(host, sizeof(host)) == nullptr) return nullptr;
  const char* root = nullptr;
  size_t rootLength = rootPrefix(&root);
  const char* device = host;
  // The prefix must end at a component: with root "/tmp/dev", "/tmp/dev2" stays whole, while
  // "/tmp/dev" itself becomes "/".
  if (rootLength > 0 && std::strncmp(host, root, rootLength) == 0 &&
      (host[rootLength] == '/' || host[rootLength] == '\0')) {
    device = host[rootLength] == '\0' ? "/" : host + rootLength;
  }
  size_t length = std::strlen(device);
  if (length + 1 > outSize) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(out, device, length + 1);
  return out;
}

}  // namespace platform
