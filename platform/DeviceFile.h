// Read-only device files (fonts and other data files) on the host.
//
// A device file P is the host file $DEVICE_ROOT + P (the rules of DevicePath.h: a ".." component
// is refused). The device's open flag 1 means read-only; it maps to O_RDONLY (the host's flag 1
// would be O_WRONLY) and every other flag value is refused with EINVAL. Descriptors are
// close-on-exec. Reads take an offset and retry interrupted and partial reads up to the length
// asked or the end of the file.
//
// The test seam makes the next open or read fail with a chosen errno, shortens the next read,
// and counts the descriptors this unit has open. Its settings are atomic words; the functions
// are safe from several threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr int kDeviceOpenReadOnly = 1;

// A descriptor, or -1 with errno set.
int deviceFileOpen(const char* devicePath, int deviceFlags);
// Reads up to `length` bytes at `offset`; the bytes read (fewer only at the end of the file),
// or -1 with errno set.
int64_t deviceFileRead(int fd, int64_t offset, void* buffer, size_t length);
// The file's size, or -1 with errno set.
int64_t deviceFileSize(int fd);
// 0, or -1 with errno set.
int deviceFileClose(int fd);

// Test seam.
void deviceFileFailNextOpen(int error);
void deviceFileFailNextRead(int error);
// The next read returns at most `bytes` bytes (as a host read may).
void deviceFileShortenNextRead(size_t bytes);
// Descriptors opened by deviceFileOpen and not yet closed.
int deviceFileOpenCount();
void deviceFileResetSeam();

}  // namespace platform
