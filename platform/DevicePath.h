// Device paths on the host: every file operation on a device path P works on the host file
// $DEVICE_ROOT + P (DEVICE_ROOT unset or empty means "/", the device's own layout). Tests point
// DEVICE_ROOT at a temporary directory; it is read at every call, so set it before any thread
// uses these functions.
//
// A path with a ".." component is refused (errno EACCES) so that nothing outside the mapped root
// is reached through these functions.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace platform {

// Whether a component of `path` (between slashes) is exactly "..".
bool devicePathHasParentComponent(const char* path);

// Writes the host path of `devicePath` into `out` (`outSize` bytes with the terminator). False,
// with errno set, when the path has a ".." component or the result does not fit.
bool deviceHostPath(const char* devicePath, char* out, size_t outSize);

// The host calls of these names, on the host path of a device path. They answer -1 with errno
// set, EACCES for a refused path.
int deviceOpen(const char* devicePath, int flags, mode_t mode);
int deviceStat(const char* devicePath, struct stat* st);
int deviceAccess(const char* devicePath, int mode);
int deviceUnlink(const char* devicePath);

// Test seam: called before every deviceOpen with the device path and the open flags, on the
// calling thread; a non-zero answer fails the open with that error number (so a test can refuse
// write access even to a superuser). Null removes the hook. Install it only while no other thread
// opens device paths.
using DeviceOpenHook = int (*)(void* context, const char* devicePath, int flags);
void setDeviceOpenHook(DeviceOpenHook hook, void* context);

// The working directory as a device path: the host's working directory less DEVICE_ROOT when it
// lies below it, else the host's own. Null with errno set when it does not fit.
char* deviceGetcwd(char* out, size_t outSize);

}  // namespace platform
